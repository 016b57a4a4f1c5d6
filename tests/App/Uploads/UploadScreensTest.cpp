// The upload screens against the real model over fakes: the toolbar button and its popover,
// the smart upload pane with its rows, sheets and rules, and the toast.
#include "App/DesignSystem/Format.h"
#include "App/Uploads/FolderPickerSheet.h"
#include "App/Uploads/NewRuleSheet.h"
#include "App/Uploads/SmartUploadView.h"
#include "App/Uploads/UploadRowDelegate.h"
#include "App/Uploads/UploadToastView.h"
#include "App/Uploads/UploadsPopover.h"
#include "App/Uploads/UploadsToolbarButton.h"
#include "StorageCore/Files/FolderListing.h"
#include "StorageCore/Transfers/SmartUploadStore.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/support/ShownText.h"
#include "tests/support/UploadJobPrinters.h"

#include <QAbstractItemModelTester>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Op = FakeStorageProvider::Op;

namespace {

/// The largest file Telegram takes, as the core knows it.
const qint64 kTelegramLimit = *ProviderKinds::capabilities(ProviderKind::telegram).maxFileSize;

// Before each test, the fixture stores two accounts: a Google Drive one shown as "Work" and a
// Telegram one shown as "R&D". It also creates real files in a temporary directory for the tests
// to upload or drop.
class UploadScreensTest : public AppModelFixture {
protected:
    // The accounts are stored before any test calls build(), so the model it builds sees both. A
    // test can still replace them before building.
    void SetUp() override {
        AppModelFixture::SetUp();
        // file() writes into this directory, so it must exist before any test runs.
        ASSERT_TRUE(files.isValid());
        work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
        chats = storedAccount(ProviderKind::telegram, QStringLiteral("R&D"), 1);
        storeAccounts({work, chats});
    }
    // Creates or truncates a real file and sets its size, which fills it with zeros. It returns
    // the file's local URL. Callers rely on the default of 10 bytes; the summary below adds 10 to
    // the big file's size.
    QUrl file(const QString& name, qint64 size = 10) {
        QFile f(files.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));
        return QUrl::fromLocalFile(files.filePath(name));
    }
    // Looks up a widget by object name anywhere below parent. It reports a missing widget together
    // with its name, so a renamed control is easy to find.
    template <typename T> static T* child(QWidget* parent, const QString& name) {
        T* found = parent->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    /// Clicks the trailing control of a row of a job list.
    static void clickControl(QListView* list, int row, UploadRowDelegate::Control control) {
        // The control's area is computed from the row's visual rect and the list's own font
        // metrics. This gives the same place the delegate draws it, so the click lands on the
        // drawn control.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        const QRect area = UploadRowDelegate::controlRect(rect, control, list->fontMetrics());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, area.center());
    }
    QTemporaryDir files;
    StorageAccount work;
    StorageAccount chats;
};

TEST_F(UploadScreensTest, TheButtonShowsTheQueueAndThePopoverStepsIt) {
    AppModel& app = build();
    // A limit of zero keeps every job queued, so the jobs stay active while the button and popover
    // are checked.
    app.uploads()->setMaxConcurrentUploads(0);
    UploadsToolbarButton button(app);
    // The button shows idle while there is no job and shows progress as soon as jobs are queued.
    EXPECT_EQ(button.face(), UploadsToolbarButton::Face::idle);
    app.upload({file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt"))},
               app.destination(work.id, std::nullopt));
    EXPECT_EQ(button.face(), UploadsToolbarButton::Face::progress);

    button.show();
    // Clicking the button also sets the model's popover-shown flag. The popover itself belongs to
    // the button.
    button.click();
    ASSERT_TRUE(app.isUploadsPopoverShown());
    UploadsPopover* popover = button.popover();
    ASSERT_TRUE(popover && popover->isVisible());
    auto* clear = child<QPushButton>(popover, QStringLiteral("uploadsClear"));
    EXPECT_FALSE(clear->isEnabled()); // every job is active
    QListView* list = popover->list();
    ASSERT_EQ(list->model()->rowCount(), 2);

    // Stop the newest (first row): it shows "Stopped" and offers to try again.
    clickControl(list, 0, UploadRowDelegate::Control::stop);
    // jobs() holds the oldest first, so last() is b, the newest job, which is row 0 of the
    // newest-first list.
    const UploadJob stopped = app.uploads()->jobs().last();
    EXPECT_EQ(stopped.state, UploadJob::State::cancelled());
    EXPECT_EQ(UploadRowDelegate::statusText(stopped), QStringLiteral("Stopped"));
    // Clear becomes enabled once at least one job is finished; a cancelled job counts.
    EXPECT_TRUE(clear->isEnabled());
    // After the stop, the same row now draws a retry control, and clicking it puts the job back in
    // the queue.
    clickControl(list, 0, UploadRowDelegate::Control::retry);
    EXPECT_EQ(app.uploads()->jobs().last().state.kind, UploadJob::State::Kind::queued);

    // A failure that needs sign-in offers "Reconnect…" for the job's account.
    drive->failAlways(Op::upload, StorageError(Code::reauthRequired));
    // Raising the limit lets both queued jobs start. Both fail with reauthRequired, and that
    // failure marks the Work account as needing sign-in.
    app.uploads()->setMaxConcurrentUploads(2);
    waitFor([&] {
        const auto& jobs = app.uploads()->jobs();
        return std::all_of(jobs.begin(), jobs.end(), [](const UploadJob& j) { return j.isFinished(); });
    });
    EXPECT_EQ(button.face(), UploadsToolbarButton::Face::failure);
    EXPECT_EQ(app.accounts()->account(work.id)->status, StorageAccount::Status::reauthRequired);
    // first() is a, the oldest job. Its sign-in failure together with the account's status gives
    // reconnect.
    EXPECT_EQ(UploadRowDelegate::control(app.uploads()->jobs().first(), app.accounts()->account(work.id)),
              UploadRowDelegate::Control::reconnect);
    // The failure is removed and a connection is supplied first, so the reconnect started by the
    // click can succeed.
    drive->failAlways(Op::upload, std::nullopt);
    drive->setConnection(connection(work.providerAccountID));
    // Row 0 is b, which also failed for sign-in, so its control is reconnect.
    clickControl(list, 0, UploadRowDelegate::Control::reconnect);
    EXPECT_TRUE(app.isConnecting());
    waitFor([&] { return !app.isConnecting(); });
    // Signed in again: the same row now offers to try again, and it goes through.
    ASSERT_EQ(app.accounts()->account(work.id)->status, StorageAccount::Status::connected);
    // The limit goes back to zero, so the retried job stays queued long enough for its state to be
    // checked.
    app.uploads()->setMaxConcurrentUploads(0);
    clickControl(list, 0, UploadRowDelegate::Control::retry);
    EXPECT_EQ(app.uploads()->jobs().last().state.kind, UploadJob::State::Kind::queued);
    app.uploads()->setMaxConcurrentUploads(2);
    waitFor([&] { return app.uploads()->jobs().last().state.kind == UploadJob::State::Kind::completed; });

    // Clearing the finished jobs empties the list, and an empty popover closes itself.
    clear->click();
    // The completed b and the failed a both count as finished, so clearing leaves no job. An empty
    // list makes the popover hide and reset the model's flag.
    EXPECT_TRUE(app.uploads()->jobs().isEmpty());
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(app.isUploadsPopoverShown());
}

// Deleting the button while its popover is shown must also clear the model's flag. The button is
// created on the heap so it can be destroyed in the middle of the test.
TEST_F(UploadScreensTest, ThePopoverClosesWithItsButton) {
    AppModel& app = build();
    app.uploads()->setMaxConcurrentUploads(0);
    app.upload({file(QStringLiteral("a.txt"))}, app.destination(work.id, std::nullopt));
    auto* button = new UploadsToolbarButton(app);
    button->show();
    // The popover is shown through the model flag rather than a click, which shows that the flag
    // alone opens it.
    app.setUploadsPopoverShown(true);
    ASSERT_TRUE(button->popover()->isVisible());
    delete button;
    EXPECT_FALSE(app.isUploadsPopoverShown());
}

// Opened from a button at the window's right edge, in a short window, the popover stays inside
// the window: moved left, its list shortened (it scrolls).
TEST_F(UploadScreensTest, ThePopoverStaysInsideItsWindow) {
    AppModel& app = build();
    app.uploads()->setMaxConcurrentUploads(0);
    QList<QUrl> many;
    // Twelve queued rows make a list far taller than the 260-pixel window.
    for (int i = 0; i < 12; ++i)
        many.append(file(QStringLiteral("file-%1.txt").arg(i)));
    app.upload(many, app.destination(work.id, std::nullopt));
    QWidget window;
    window.resize(500, 260);
    window.move(40, 40);
    // The stretch pushes the button to the window's right edge and top-aligned, which is the
    // hardest place for the popover to fit.
    auto* row = new QHBoxLayout(&window);
    row->addStretch(1);
    auto* button = new UploadsToolbarButton(app, &window);
    row->addWidget(button, 0, Qt::AlignTop);
    row->setContentsMargins(0, 0, 0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    button->click();
    UploadsPopover* popover = button->popover();
    ASSERT_TRUE(popover && popover->isVisible());
    // The window's own rect in global coordinates, the same space as the popover's frame.
    const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect shown = popover->frameGeometry();
    EXPECT_TRUE(inside.contains(shown))
        << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    // The popover opens below the button, not over it.
    EXPECT_GE(shown.top(), button->mapToGlobal(QPoint(0, button->height())).y());
    // The list is shorter than twelve rows need, so it scrolls instead of growing past the window.
    EXPECT_LT(popover->list()->height(), 12 * popover->list()->sizeHintForRow(0));
    popover->hide();
}

TEST_F(UploadScreensTest, TheToastAnnouncesItsMessage) {
    UploadToastView toast;
    // For 3 files to Work, the message reads "Saved 3 files to Work". The toast uses it as its
    // accessible name.
    toast.setMessage(UploadToast{3, QStringLiteral("Work")}.message());
    EXPECT_EQ(toast.accessibleName(), QStringLiteral("Saved 3 files to Work"));
    EXPECT_GT(toast.sizeHint().width(), 0);
}

// The capsule is as wide as the message, to the fraction of a pixel: at its size hint every
// message shows whole, in any font size; only one wider than the widest capsule is shortened.
TEST_F(UploadScreensTest, TheToastShowsItsWholeMessage) {
    // Messages of different lengths and letters, each checked at every size below.
    const QStringList messages{
        UploadToast{2, QStringLiteral("Personal")}.message(),
        UploadToast{1, QStringLiteral("Work › Reports")}.message(),
        UploadToast{12, QStringLiteral("Family photos")}.message(),
        UploadToast{3, QStringLiteral("Ilâ’s Drive")}.message(),
        UploadToast{7, QStringLiteral("wwwwwwwiiiii")}.message(),
    };
    // Fractional point sizes are included, since a width rounded to whole pixels could cut the
    // last glyph.
    for (const qreal points : {8.5, 9.0, 10.0, 11.0, 12.5, 13.0, 14.5}) {
        for (const QString& message : messages) {
            SCOPED_TRACE(message.toStdString() + " at " + std::to_string(points) + " pt");
            UploadToastView toast;
            QFont font = toast.font();
            font.setPointSizeF(points);
            toast.setFont(font);
            toast.setMessage(message);
            // At its size hint, each toast must show the message whole, with no elision.
            toast.resize(toast.sizeHint());
            EXPECT_EQ(toast.shownText(), message);
        }
    }
    UploadToastView toast;
    // A 300-letter destination makes a message wider than the widest capsule. Only this one is
    // shortened, and it ends with an ellipsis (U+2026).
    const QString endless = UploadToast{2, QString(300, QLatin1Char('W'))}.message();
    toast.setMessage(endless);
    toast.resize(toast.sizeHint());
    EXPECT_NE(toast.shownText(), endless);
    EXPECT_TRUE(toast.shownText().contains(QChar(0x2026)));
}

TEST_F(UploadScreensTest, TheSmartUploadPaneGathersPlacesAndSends) {
    AppModel& app = build();
    // A limit of zero keeps the uploaded job queued, so the in-progress part of the pane stays
    // visible.
    app.uploads()->setMaxConcurrentUploads(0);
    SmartUploadView pane(app);
    pane.resize(700, 600);
    pane.show();
    auto* zone = child<QWidget>(&pane, QStringLiteral("smartUploadDropZone"));
    auto* upload = child<QPushButton>(&pane, QStringLiteral("smartUploadUpload"));
    auto* summary = child<QLabel>(&pane, QStringLiteral("smartUploadSummary"));
    // The batch and job lists keep the item-model rules through every change below.
    QList<std::shared_ptr<QAbstractItemModelTester>> testers;
    // Every list view in the pane gets a Fatal tester. The check for at least three lists ensures
    // the batch and job lists are all covered.
    for (const QListView* list : pane.findChildren<QListView*>())
        testers.append(std::make_shared<QAbstractItemModelTester>(
            list->model(), QAbstractItemModelTester::FailureReportingMode::Fatal));
    ASSERT_GE(testers.size(), 3);
    EXPECT_TRUE(zone->isVisible());
    EXPECT_TRUE(child<QPushButton>(&pane, QStringLiteral("smartUploadChooseFiles"))->isEnabled());

    // A drop of local files joins the batch.
    QMimeData data;
    // a.pdf is 10 bytes. big.bin is one byte over Telegram's limit, so it can never go to the
    // Telegram account.
    data.setUrls({file(QStringLiteral("a.pdf")), file(QStringLiteral("big.bin"), kTelegramLimit + 1)});
    // The drag must be accepted on entry before a drop is sent.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &drop);
    // Both files join the batch, and the drop zone hides once the batch is not empty.
    ASSERT_EQ(app.smartBatch().size(), 2);
    EXPECT_FALSE(zone->isVisible());

    // Only Telegram left free space for nothing: send everything to "R&D" (the menu shows the
    // alias with its "&"), the big file keeps its own destination.
    auto* sendAll = child<QPushButton>(&pane, QStringLiteral("smartUploadSendAll"));
    // The send-all menu has one action per account; action 1 is the Telegram account "R&D".
    QList<QAction*> actions = sendAll->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    // A QAction reads a single & as a mnemonic marker, so the alias is stored with the & doubled
    // to show it literally.
    EXPECT_EQ(actions[1]->text(), QStringLiteral("R&&D"));
    // a.pdf goes to R&D. big.bin exceeds Telegram's limit and keeps a destination on another
    // account.
    actions[1]->trigger();
    EXPECT_EQ(app.smartBatch()[0].target->accountID, chats.id);
    EXPECT_NE(app.smartBatch()[1].target->accountID, chats.id);
    // The summary gives the file count and the total size: 10 bytes plus the limit plus one,
    // formatted by Format::byteCount.
    EXPECT_EQ(summary->text(), QStringLiteral("2 files, ") +
                                   Format::byteCount(10 + kTelegramLimit + 1));
    EXPECT_EQ(upload->text(), QStringLiteral("Upload 2 Files"));

    // One file without a destination stays behind when the others go.
    QList<SmartUploadItem> batch = app.smartBatch();
    // When big.bin loses its destination, the summary reports it. The upload button then counts
    // only the one ready file.
    batch[1].target.reset();
    app.setSmartBatch(batch);
    EXPECT_EQ(summary->text(), QStringLiteral("1 file(s) need a destination"));
    EXPECT_EQ(upload->text(), QStringLiteral("Upload 1 File"));
    // Return uploads only the ready file. The file left without a destination stays in the batch,
    // and one job appears.
    QTest::keyClick(&pane, Qt::Key_Return);
    EXPECT_EQ(app.smartBatch().size(), 1);
    ASSERT_EQ(app.uploads()->jobs().size(), 1);
    EXPECT_TRUE(child<QWidget>(&pane, QStringLiteral("smartUploadInProgress"))->isVisible());
    EXPECT_TRUE(child<QToolButton>(&pane, QStringLiteral("smartUploadStopAll"))->isVisible());
    // With no ready file left, the upload button is disabled, and a second Return does nothing.
    EXPECT_FALSE(upload->isEnabled());
    QTest::keyClick(&pane, Qt::Key_Return); // nothing ready: nothing happens
    EXPECT_EQ(app.uploads()->jobs().size(), 1);

    // Clearing the batch empties it and brings the drop zone back.
    child<QPushButton>(&pane, QStringLiteral("smartUploadClearBatch"))->click();
    EXPECT_TRUE(app.smartBatch().isEmpty());
    EXPECT_TRUE(zone->isVisible());
}

TEST_F(UploadScreensTest, WithoutAccountsNothingCanBeGathered) {
    // Stored accounts are replaced with none before the model is built, so the pane has no
    // destination at all.
    storeAccounts({});
    AppModel& app = build();
    SmartUploadView pane(app);
    pane.show();
    EXPECT_FALSE(child<QPushButton>(&pane, QStringLiteral("smartUploadChooseFiles"))->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&pane, QStringLiteral("smartUploadAddRule"))->isEnabled());
    QMimeData data;
    data.setUrls({file(QStringLiteral("a.pdf"))});
    // Without accounts, the drop is refused and the batch stays empty.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(app.smartBatch().isEmpty());
}

TEST_F(UploadScreensTest, TheFolderPickerBrowsesWritableFoldersAndChooses) {
    // Two nested folders and one file are added. Only folders are listed, so notes.txt never
    // appears.
    drive->addItem(folderItem(work.id, QStringLiteral("f1"), QStringLiteral("Reports")));
    drive->addItem(folderItem(work.id, QStringLiteral("f2"), QStringLiteral("2026"), QStringLiteral("f1")));
    drive->addItem(fileItem(work.id, QStringLiteral("x"), QStringLiteral("notes.txt")));
    AppModel& app = build();
    std::optional<UploadTarget> picked;
    FolderPickerSheet sheet(app, FolderPickRequest{QUuid::createUuid(), work, std::nullopt,
                                                   [&](const UploadTarget& t) { picked = t; }});
    sheet.show();
    auto* list = child<QListWidget>(&sheet, QStringLiteral("folderPickerList"));
    auto* choose = child<QPushButton>(&sheet, QStringLiteral("folderPickerChoose"));
    // At the top level, the button names the account and Back is disabled.
    EXPECT_EQ(choose->text(), QStringLiteral("Choose \u201cWork\u201d"));
    EXPECT_FALSE(child<QToolButton>(&sheet, QStringLiteral("folderPickerBack"))->isEnabled());
    // Listings load asynchronously, so each level is awaited before it is clicked.
    waitFor([&] { return list->count() == 1 && list->item(0)->text() == QStringLiteral("Reports"); });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    waitFor([&] { return list->count() == 1 && list->item(0)->text() == QStringLiteral("2026"); });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    // An empty folder shows a placeholder row instead of an empty list.
    waitFor([&] { return list->item(0)->text() == QStringLiteral("No folders here."); });
    // Return chooses the folder now open, f2. The callback receives its id and the path of names
    // leading to it.
    QTest::keyClick(&sheet, Qt::Key_Return);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->folderID, QStringLiteral("f2"));
    EXPECT_EQ(picked->folderPath, (QStringList{QStringLiteral("Reports"), QStringLiteral("2026")}));
}

TEST_F(UploadScreensTest, TheFolderPickerAndNewRuleSheetShowNamesAsWritten) {
    // The names contain markup, an ampersand, quotes and an entity, and each must appear exactly
    // as written.
    const QStringList names = {QStringLiteral("<b>Bold</b>"), QStringLiteral("R&D"),
                               QStringLiteral("Say \"hi\""), QStringLiteral("&amp;")};
    for (const QString& name : names)
        drive->addItem(folderItem(work.id, QStringLiteral("id ") + name, name));
    work.alias = QStringLiteral("Tom & <i>Jerry</i>");
    storeAccounts({work, chats});
    AppModel& app = build();
    FolderPickerSheet sheet(app, FolderPickRequest{QUuid::createUuid(), work, std::nullopt, {}});
    sheet.show();
    auto* list = child<QListWidget>(&sheet, QStringLiteral("folderPickerList"));
    auto* choose = child<QPushButton>(&sheet, QStringLiteral("folderPickerChoose"));
    // The account alias appears literally on the button. The mnemonic check confirms its & did not
    // become a keyboard shortcut.
    EXPECT_EQ(shownButtonText(choose->text()),
              QStringLiteral("Choose \u201cTom & <i>Jerry</i>\u201d"));
    EXPECT_TRUE(QKeySequence::mnemonic(choose->text()).isEmpty());
    waitFor([&] { return list->count() == names.size(); });
    for (const QString& name : names) {
        const QList<QListWidgetItem*> rows = list->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1) << name.toStdString();
        // Each row's tooltip shows the name as written, without rendering it as markup.
        EXPECT_EQ(shownToolTip(rows.first()->toolTip()), name);
    }
    const QListWidgetItem* rd = list->findItems(QStringLiteral("R&D"), Qt::MatchExactly).first();
    // Clicking a folder retitles the button with that folder's name, again without a shortcut.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(rd).center());
    waitFor([&] {
        return shownButtonText(choose->text()) == QStringLiteral("Choose \u201cR&D\u201d");
    });
    EXPECT_TRUE(QKeySequence::mnemonic(choose->text()).isEmpty());
    // The location label uses plain text, so tags in names are never rendered.
    EXPECT_EQ(child<QLabel>(&sheet, QStringLiteral("folderPickerLocation"))->textFormat(),
              Qt::PlainText);

    NewRuleSheet rule(app);
    rule.show();
    auto* destination = child<QToolButton>(&rule, QStringLiteral("newRuleDestination"));
    const QList<QAction*> items = destination->menu()->actions();
    ASSERT_FALSE(items.isEmpty());
    // The new-rule sheet's destination menu and button show the alias literally too.
    EXPECT_EQ(shownButtonText(items[0]->text()), QStringLiteral("Tom & <i>Jerry</i> (top level)"));
    items[0]->trigger();
    EXPECT_EQ(shownButtonText(destination->text()), QStringLiteral("Tom & <i>Jerry</i>"));
    EXPECT_TRUE(QKeySequence::mnemonic(destination->text()).isEmpty());
}

TEST_F(UploadScreensTest, ANewRuleNeedsADestinationAndARealExtension) {
    AppModel& app = build();
    NewRuleSheet sheet(app);
    sheet.show();
    auto* add = child<QPushButton>(&sheet, QStringLiteral("newRuleAdd"));
    auto* destination = child<QToolButton>(&sheet, QStringLiteral("newRuleDestination"));
    // Add stays disabled until a destination is chosen.
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(destination->text(), QStringLiteral("Choose\u2026"));
    const QList<QAction*> items = destination->menu()->actions();
    // Each of the two accounts offers a top-level item and a folder item, making four.
    ASSERT_EQ(items.size(), 4); // two accounts, top level and folder each
    EXPECT_EQ(items[0]->text(), QStringLiteral("Work (top level)"));
    items[0]->trigger();
    EXPECT_EQ(destination->text(), QStringLiteral("Work"));
    EXPECT_TRUE(add->isEnabled());

    // Switching to matching by extension needs an extension, so Add turns disabled again.
    child<QPushButton>(&sheet, QStringLiteral("newRuleByExtension"))->click();
    auto* extension = child<QLineEdit>(&sheet, QStringLiteral("newRuleExtension"));
    EXPECT_FALSE(add->isEnabled());
    // Dots and spaces alone do not make an extension.
    QTest::keyClicks(extension, QStringLiteral(" .. "));
    EXPECT_FALSE(add->isEnabled());
    // Surrounding spaces and the leading dot are dropped and the letters lowered, so " .PDF " is
    // stored as "pdf".
    extension->setText(QStringLiteral(" .PDF "));
    EXPECT_TRUE(add->isEnabled());
    // Return adds exactly one rule and closes the sheet.
    QTest::keyClick(extension, Qt::Key_Return); // one Return, one rule
    ASSERT_EQ(app.smartUpload()->rules().size(), 1);
    EXPECT_EQ(app.smartUpload()->rules().first().match, UploadRule::Match::fileExtension(QStringLiteral("pdf")));
    EXPECT_FALSE(sheet.isVisible());
}

} // namespace
