// The settings window's tabs and the Telegram sign-in sheet against the real model over fakes.
#include "App/DesignSystem/ElidedLabel.h"
#include "App/Model/TelegramLoginCoordinator.h"
#include "App/Settings/AccountDetail.h"
#include "App/Settings/AccountsSettings.h"
#include "App/Settings/GeneralSettings.h"
#include "App/Settings/PrivacySettings.h"
#include "App/Settings/SettingsWindow.h"
#include "App/SignIn/TelegramLoginSheet.h"
#include "StorageCore/Activity/ActivityLog.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/support/Contrast.h"
#include "tests/support/DarkPalette.h"
#include "tests/support/PostedResults.h"
#include "tests/support/RunningTask.h"
#include "tests/support/ShownText.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <condition_variable>
#include <mutex>

using namespace tw;
using namespace tw::test;

namespace {

// Fixture that stores two accounts before each test: Work on Google Drive and Chats on Telegram
// (the trailing 1 passed to storedAccount). Tests call build() themselves, so a test can first
// replace the stored accounts or previewCache.
class SettingsTest : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
        chats = storedAccount(ProviderKind::telegram, QStringLiteral("Chats"), 1);
        storeAccounts({work, chats});
    }
    // Looks the child up by object name. A miss records a non-fatal failure naming the object and
    // still returns null, so the log says which name was absent.
    template <typename T> static T* child(QObject* parent, const QString& name) {
        T* found = parent->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    StorageAccount work;
    StorageAccount chats;
};

/// A clock that parks whoever reads it while the gate is closed. The preview cache reads the
/// clock inside its turn when it moves a fetched copy into place, so a closed gate holds every
/// other cache operation (a clear, a size reading) until it opens.
class ClockGate {
public:
    // Each read checks the gate under the mutex. When it is closed, the read sets parked_ and
    // wakes waitUntilParked, then sleeps on the same condition variable until open() clears
    // closed_. Either way it returns the current UTC time. The lambda captures this, so the gate
    // must outlive any cache holding the clock.
    Clock clock() {
        return [this] {
            std::unique_lock lock(mutex_);
            if (closed_) {
                parked_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return !closed_; });
            }
            return QDateTime::currentDateTimeUtc();
        };
    }
    // Holds only reads that begin after this call; a reader already past the closed_ check is not
    // parked.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Wakes every parked reader. parked_ is left set, so a later waitUntilParked returns at once.
    void open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    // Returns false if no reader parked within 5 seconds; callers assert on the result rather than
    // hang.
    bool waitUntilParked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return parked_; });
    }

private:
    // Guards closed_ and parked_. The single condition variable carries wake-ups both ways: reader
    // to waiter on parking, opener to readers on opening.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    bool parked_ = false;
};

TEST_F(SettingsTest, AccountsTabRenamesOnLeavingAndDisconnectsAfterConfirming) {
    AppModel& app = build();
    SettingsWindow window(app);
    window.show();
    auto* accounts = child<AccountsSettings>(&window, QStringLiteral("accountsSettings"));
    ASSERT_EQ(accounts->selection(), work.id); // the first account, selected on showing
    auto* name = child<QLineEdit>(accounts->detail(), QStringLiteral("accountName"));
    // The surrounding spaces are there to show that the stored alias comes out trimmed, as
    // "Clients", once the detail is left.
    name->setText(QStringLiteral("  Clients  "));
    accounts->select(chats.id); // leaving the detail renames the account it showed
    EXPECT_EQ(app.accounts()->account(work.id)->alias, QStringLiteral("Clients"));
    EXPECT_EQ(app.accounts()->account(chats.id)->alias, QStringLiteral("Chats"));
    auto* storage = child<QLabel>(accounts->detail(), QStringLiteral("accountStorage"));
    // Chats is the Telegram account, so its detail, now shown, is expected to state a per-file
    // size limit in its storage line.
    EXPECT_TRUE(storage->text().contains(QStringLiteral("up to 2 GB per file")));

    // A blank name puts the alias back.
    name = child<QLineEdit>(accounts->detail(), QStringLiteral("accountName"));
    name->setText(QStringLiteral("   "));
    accounts->detail()->commit();
    EXPECT_EQ(name->text(), QStringLiteral("Chats"));

    // The − button acts on the current selection, Chats. The confirmation is looked up straight
    // after click() returns, so it must already exist as a child of the accounts page by then.
    child<QToolButton>(accounts, QStringLiteral("accountsDisconnect"))->click();
    auto* box = accounts->findChild<QMessageBox*>(QStringLiteral("disconnectConfirmation"));
    ASSERT_TRUE(box);
    // The alias is set between curly quotes.
    EXPECT_EQ(box->text(), QStringLiteral("Disconnect \u201cChats\u201d?"));
    EXPECT_TRUE(shownInformativeText(box).contains(QStringLiteral("from this computer")));
    child<QPushButton>(box, QStringLiteral("disconnectConfirm"))->click();
    // The removal finishes later, so both conditions are polled. Selection is expected to fall
    // back to Work, the only account left.
    waitFor([&] { return !app.accounts()->account(chats.id); });
    waitFor([&] { return accounts->selection() == work.id; });
}

TEST_F(SettingsTest, LongAccountNamesAreCutAtTheirEndWithoutSidewaysScrolling) {
    const QString longName =
        QStringLiteral("Photographs of the family reunion at the lake house, summer edition");
    // Replaces the fixture's accounts so that the long-named account comes first and Chats second.
    storeAccounts({storedAccount(ProviderKind::googleDrive, longName), chats});
    AppModel& app = build();
    SettingsWindow window(app);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* list = child<QListWidget>(&window, QStringLiteral("accountsList"));
    ElidedLabel* shown = nullptr;
    // Rows are matched by the label's full text rather than by position, so list order does not
    // matter. Only the label whose untruncated text is the long name is kept.
    for (ElidedLabel* alias : list->findChildren<ElidedLabel*>(QStringLiteral("accountsRowAlias")))
        if (alias->fullText() == longName)
            shown = alias;
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // 0x2026 is the horizontal ellipsis. Dropping it with chopped(1) must leave a prefix of the
    // name, which proves the cut falls at the end and not in the middle.
    EXPECT_TRUE(shown->text().endsWith(QChar(0x2026))) << shown->text().toStdString();
    EXPECT_TRUE(longName.startsWith(shown->text().chopped(1)));
    EXPECT_EQ(shown->toolTip(), longName);
    // The label's right edge, mapped into the viewport, must lie within the viewport's width.
    // Otherwise the label would be clipped instead of elided.
    EXPECT_LE(shown->mapTo(list->viewport(), QPoint(shown->width(), 0)).x(),
              list->viewport()->width());
}

// Each account row's name and address read on what they are drawn on: the selected row's on
// the highlight (the secondary text's grey reads on the list, not on the highlight), the
// others on the list, in a light palette and a dark one, as the selection moves.
TEST_F(SettingsTest, AccountRowsReadOnTheSelectionAndOffIt) {
    AppModel& app = build();
    // A fresh window is built for each palette, because the palette is set before show() and the
    // rows take their colours from it.
    for (const QPalette& palette : {QApplication::palette(), darkPalette()}) {
        SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
        SettingsWindow window(app);
        window.setPalette(palette);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* accounts = window.findChild<AccountsSettings*>();
        auto* list = child<QListWidget>(&window, QStringLiteral("accountsList"));
        ASSERT_TRUE(accounts && list);
        for (const StorageAccount& chosen : {work, chats}) {
            SCOPED_TRACE(chosen.alias.toStdString());
            accounts->select(chosen.id);
            // grab() yields device pixels. Scaling to the viewport's logical size makes image
            // pixels line up with the rectangles that mapTo() gives in widget coordinates on
            // high-DPI screens.
            const QImage image = list->viewport()->grab().toImage().scaled(
                list->viewport()->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
            for (int row = 0; row < list->count(); ++row) {
                QWidget* shown = list->itemWidget(list->item(row));
                ASSERT_NE(shown, nullptr);
                SCOPED_TRACE(list->item(row)->isSelected() ? "selected" : "not selected");
                for (const char* name : {"accountsRowAlias", "accountsRowAddress"}) {
                    auto* text = shown->findChild<QLabel*>(QString::fromLatin1(name));
                    ASSERT_NE(text, nullptr) << name;
                    const QRect area(text->mapTo(list->viewport(), QPoint()), text->size());
                    // textContrast measures only inside the label's own rectangle. The selected
                    // row is measured against the highlight, the others against the list
                    // background.
                    EXPECT_GE(textContrast(image, area), 3.0) << name;
                }
            }
        }
    }
}

// Opened from a window that hangs off the screen's edge, the settings come up whole on the
// screen, over that window.
TEST_F(SettingsTest, TheWindowOpensWholeOnScreenOverTheWindowItWasOpenedFrom) {
    AppModel& app = build();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    main.resize(700, 500);
    // The 700-pixel-wide window starts 200 pixels from the right edge, so 500 pixels of it hang
    // off the screen.
    main.move(area.right() - 200, area.top() + 40);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // Making this window active gives the settings window a window to centre over when it opens.
    QApplication::setActiveWindow(&main);
    SettingsWindow window(app);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " in "
        << area.width() << "x" << area.height();
    // The window may come up narrower than its default size to fit, never wider.
    EXPECT_LE(window.width(), SettingsWindow::defaultSize.width());
    // As close to the window's centre as the screen lets it: against the right edge.
    EXPECT_GT(window.frameGeometry().center().x(), area.center().x());
}

TEST_F(SettingsTest, TheDisconnectConfirmationShowsNamesAsWritten) {
    // Names carrying markup, an ampersand, quotes, and an entity show whether any of them gets
    // interpreted instead of shown literally.
    for (const QString& name : {QStringLiteral("<b>Bold</b>"), QStringLiteral("R&D"),
                                QStringLiteral("Say \"hi\""), QStringLiteral("&amp;")}) {
        StorageAccount account = storedAccount(ProviderKind::googleDrive, name);
        account.email = name + QStringLiteral("@example.com");
        storeAccounts({account});
        // Dropping the model makes build() create a new one that reads the single account just
        // stored.
        model.reset();
        AppModel& app = build();
        AccountsSettings accounts(app);
        accounts.show();
        // Called directly to raise the confirmation for this account, with no list selection or
        // button press involved.
        accounts.confirmDisconnect(account);
        auto* box = accounts.findChild<QMessageBox*>(QStringLiteral("disconnectConfirmation"));
        ASSERT_TRUE(box);
        // Plain text format keeps "<b>" and "&amp;" from being rendered as markup or entities.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(),
                  QStringLiteral("Disconnect \u201c") + name + QStringLiteral("\u201d?"));
        EXPECT_EQ(shownInformativeText(box),
                  QStringLiteral("Your files stay in Google Drive. Kelvanor removes ") + name +
                      QStringLiteral("@example.com and its sign-in from this computer."));
        // The list shows the alias as it is.
        bool listed = false;
        // Passes if any plain-text label on the page shows the name exactly as stored.
        for (const QLabel* label : accounts.findChildren<QLabel*>())
            listed = listed || (label->textFormat() == Qt::PlainText && label->text() == name);
        EXPECT_TRUE(listed) << name.toStdString();
    }
}

TEST_F(SettingsTest, GeneralTabSetsTheUploadLimitAndClearsHistory) {
    AppModel& app = build();
    app.activity()->record(ActivityEvent::Kind::connectedAccount, work, std::nullopt);
    GeneralSettings general(app);
    general.show();
    auto* simultaneous = child<QComboBox>(&general, QStringLiteral("simultaneousUploads"));
    // Two simultaneous uploads is the starting value.
    EXPECT_EQ(simultaneous->currentText(), QStringLiteral("2"));
    // setCurrentIndex does not emit activated, which fires only on user choice, so the test emits
    // it by hand. Index 3 is the entry "4".
    simultaneous->setCurrentIndex(3);
    Q_EMIT simultaneous->activated(3);
    EXPECT_EQ(app.uploads()->maxConcurrentUploads(), 4);

    // The test waits up to 5 seconds for the asynchronous size reading before checking the
    // clear-cache button, which it expects to be disabled.
    QSignalSpy read(&general, &GeneralSettings::previewCacheSizeRead);
    ASSERT_TRUE(read.count() > 0 || read.wait(5000));
    EXPECT_FALSE(child<QPushButton>(&general, QStringLiteral("clearPreviewCache"))->isEnabled());

    auto* clear = child<QPushButton>(&general, QStringLiteral("clearHistory"));
    ASSERT_TRUE(clear->isEnabled());
    clear->click();
    auto* box = general.findChild<QMessageBox*>(QStringLiteral("clearHistoryConfirmation"));
    ASSERT_TRUE(box);
    child<QPushButton>(box, QStringLiteral("clearHistoryConfirm"))->click();
    EXPECT_TRUE(app.activity()->events().isEmpty());
    // With the history emptied, the button turns itself off.
    EXPECT_FALSE(clear->isEnabled());
}

TEST_F(SettingsTest, ClosingTheWindowWhileThePreviewCacheClearsLeavesTheClearToFinish) {
    const QString folder = cacheDir.filePath(QStringLiteral("Previews"));
    // Seeds the cache folder with one 4096-byte file, so the size read when the window opens must
    // be 4096.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile old(folder + QStringLiteral("/old.bin"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write(QByteArray(4096, 'x')) == 4096);
    old.close();
    ClockGate gate;
    auto cache = std::make_shared<PreviewCache>(folder, PreviewCache::standardMaxBytes,
                                                PreviewCache::standardMaxAge, gate.clock());
    // Set before build() so the model uses this cache with the gated clock.
    previewCache = cache;
    AppModel& app = build();

    // With delete-on-close, closing destroys the window and its tabs. The QPointer turns null when
    // that happens, which is what the wait below detects.
    QPointer<SettingsWindow> window = new SettingsWindow(app);
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* general = child<GeneralSettings>(window, QStringLiteral("generalSettings"));
    QSignalSpy read(general, &GeneralSettings::previewCacheSizeRead);
    window->tabs()->setCurrentWidget(general);
    window->show();
    ASSERT_TRUE(read.count() > 0 || read.wait(5000));
    EXPECT_EQ(general->previewCacheBytes(), 4096);
    auto* clear = child<QPushButton>(general, QStringLiteral("clearPreviewCache"));
    ASSERT_TRUE(clear->isEnabled());

    // A preview's copy moving into place holds the cache's turn at the gate, so the clear
    // started next waits behind it while the window closes.
    gate.close();
    // Runs localCopy on another task. Its writer puts 3 bytes into the target and throws a
    // local-write error if opening or writing fails. The copy stops at the closed gate while
    // holding the cache's turn.
    test::Running<QUrl> copy([&] {
        return cache->localCopy(fileItem(work.id, QStringLiteral("f1"), QStringLiteral("a.txt")),
                                QStringLiteral("original"), QStringLiteral("txt"),
                                [](const QUrl& to) {
                                    QFile file(to.toLocalFile());
                                    if (!file.open(QIODevice::WriteOnly) || file.write("new") != 3)
                                        throw StorageError(StorageError::Code::localWriteFailed);
                                });
    });
    // Continues only once the copy is parked inside the clock. Only then is the clear sure to
    // queue behind it.
    ASSERT_TRUE(gate.waitUntilParked());
    // The clear is started and the window closed while the clear still waits, so its completion
    // arrives after GeneralSettings is destroyed.
    clear->click();
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));

    // Opening the gate lets the copy finish first, then the queued clear.
    gate.open();
    EXPECT_TRUE(copy.wait().isValid());
    ASSERT_TRUE(deliverPostedResults()); // the clear's completion, after its tab is gone
    // The clear finished: the old file is gone; the copy that was moving into place while it
    // ran was in use and stays.
    QStringList left = QDir(folder).entryList(QDir::Files);
    // The cache's tag file is left out of the count.
    left.removeAll(QStringLiteral("CACHEDIR.TAG"));
    EXPECT_FALSE(left.contains(QStringLiteral("old.bin")));
    // At most the fresh copy remains, since it was in use while the clear ran.
    EXPECT_LE(left.size(), 1) << left.join(QStringLiteral(", ")).toStdString();
}

TEST_F(SettingsTest, WithoutAPreviewCacheTheWindowOpensAndHasNothingToClear) {
    // An empty pointer means the model gets no preview cache at all.
    previewCache = std::shared_ptr<PreviewCache>();
    AppModel& app = build();
    SettingsWindow window(app);
    auto* general = child<GeneralSettings>(&window, QStringLiteral("generalSettings"));
    QSignalSpy read(general, &GeneralSettings::previewCacheSizeRead);
    window.tabs()->setCurrentWidget(general);
    window.show();
    ASSERT_TRUE(read.count() > 0 || read.wait(5000));
    // With no cache the size is reported as 0, and there is nothing to clear.
    EXPECT_EQ(general->previewCacheBytes(), 0);
    EXPECT_FALSE(child<QPushButton>(general, QStringLiteral("clearPreviewCache"))->isEnabled());

    // The Privacy tab names no previews folder.
    auto* privacy = child<PrivacySettings>(&window, QStringLiteral("privacySettings"));
    bool namesData = false;
    // Every label is checked for the absent folder line, and at least one must describe the stored
    // data.
    for (const QLabel* label : privacy->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("Previews:")));
        namesData = namesData || label->text().contains(QStringLiteral("Account names, rules"));
    }
    EXPECT_TRUE(namesData);
}

TEST(TelegramLoginSheet, StepsThroughPhoneCodeAndPasswordAndCancels) {
    TelegramLoginCoordinator coordinator;
    bool cancelled = false;
    coordinator.setOnCancel([&] { cancelled = true; });
    TelegramLoginSheet sheet(&coordinator);
    sheet.show();
    auto* field = sheet.findChild<QLineEdit*>(QStringLiteral("telegramLoginField"));
    auto* next = sheet.findChild<QPushButton*>(QStringLiteral("telegramLoginContinue"));
    auto* title = sheet.findChild<QLabel*>(QStringLiteral("telegramLoginTitle"));
    ASSERT_TRUE(field && next && title);
    // The field is read-only until the coordinator asks for something.
    EXPECT_TRUE(field->isReadOnly()); // nothing asked yet

    std::optional<TaskResult<QString>> answer;
    // Runs requestInput as a task that waits for the sheet's answer. It then polls until a request
    // is pending and the field is editable, which means the sheet has taken the step. answer is
    // reset first so each wait sees only the new reply.
    auto askFor = [&](const TelegramLoginStep& step, std::optional<QString> error = std::nullopt) {
        answer.reset();
        runTask(
            &coordinator, [&coordinator, step, error] { return coordinator.requestInput(step, error); },
            [&](TaskResult<QString> r) { answer = std::move(r); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.hasPendingRequest() && !field->isReadOnly(); }, 5000));
    };

    askFor(TelegramLoginStep::phone());
    // Continue stays disabled while the field is empty.
    EXPECT_FALSE(next->isEnabled());
    // Leading spaces and a trailing tab are typed so the reply shows that whitespace is trimmed.
    QTest::keyClicks(field, QStringLiteral("  +44 7700 900123\t"));
    QTest::keyClick(field, Qt::Key_Return); // one Return, one answer
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer->value(), QStringLiteral("+44 7700 900123"));
    // After answering, the field turns read-only again until the next request.
    EXPECT_TRUE(field->isReadOnly()); // working

    askFor(TelegramLoginStep::code(QStringLiteral("+44 7700 900123"), QStringLiteral("SMS")));
    EXPECT_EQ(title->text(), QStringLiteral("Enter the Code"));
    EXPECT_TRUE(field->text().isEmpty()); // a new step empties the field
    QTest::keyClicks(field, QStringLiteral("11111"));
    next->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    // Refused: the same step again with the reason; the typed text stays.
    askFor(TelegramLoginStep::code(QStringLiteral("+44 7700 900123"), QStringLiteral("SMS")),
           QStringLiteral("The code is wrong."));
    // A refused step repeats with an error; the earlier entry is kept so the user can correct it.
    EXPECT_EQ(field->text(), QStringLiteral("11111"));
    auto* error = sheet.findChild<QLabel*>(QStringLiteral("telegramLoginError"));
    EXPECT_TRUE(error->text().contains(QStringLiteral("The code is wrong.")));
    field->setText(QStringLiteral("22222"));
    next->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));

    askFor(TelegramLoginStep::password(QStringLiteral("pet")));
    // The password step hides what is typed.
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QTest::keyClick(&sheet, Qt::Key_Escape); // Escape is Cancel
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    // Cancelling answers the pending request as cancelled and also runs the coordinator's cancel
    // callback.
    EXPECT_TRUE(answer->isCancelled());
    EXPECT_TRUE(cancelled);
    // close() does not hide the sheet; it stays visible afterwards.
    sheet.close(); // only the presenter removes it
    EXPECT_TRUE(sheet.isVisible());
}

} // namespace
