// The main window over the real model and fake back ends: onboarding gives way to the split
// view, the detail pane follows the model, the uploads button follows the job list, and the
// presenter shows one sheet and one alert at a time with the right buttons.
#include "App/Shell/MainWindow.h"
#include "App/Home/HomeView.h"
#include "App/Onboarding/OnboardingView.h"
#include "App/Preview/QuickLook.h"
#include "App/Search/SearchField.h"
#include "App/Shell/WindowPresenter.h"
#include "App/Sidebar/Sidebar.h"
#include "App/SignIn/ConnectingSheet.h"
#include "App/SignIn/NameStorageSheet.h"
#include "App/SignIn/TelegramLoginSheet.h"
#include "App/Uploads/SmartUploadView.h"
#include "App/Uploads/UploadToastView.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"
#include "tests/support/ShownText.h"

#include <QAbstractAnimation>
#include <QAbstractItemView>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTest>

using namespace tw;
using namespace tw::test;
using Op = FakeStorageProvider::Op;
using Code = StorageError::Code;
using Sheet = WindowPresenter::Sheet;

namespace {

// Gives each test a main window over the real model and the fake back ends, made only when a test
// first asks for it, so the test can store accounts, build the model and set flags before the
// window reads them; previews lists every target the window hands to its preview callback, in
// order.
class MainWindowTest : public AppModelFixture {
protected:
    // The window is made over *model on the first call only, so build() has to come before it; it
    // is shown at once, and later calls return the same window for the rest of the test.
    MainWindow& window() {
        if (!window_) {
            window_ = std::make_unique<MainWindow>(*model, quickLook, [this](const PreviewTarget& t) {
                previews.append(t);
            });
            window_->show();
        }
        return *window_;
    }
    // Sorting the titles makes the result the set of buttons, whatever order the message box lays
    // them out in, so a case can list its expected buttons in any order and sort them the same
    // way.
    static QStringList buttons(QMessageBox* box) {
        QStringList titles;
        for (QAbstractButton* button : box->buttons())
            titles.append(button->text());
        titles.sort();
        return titles;
    }
    // Destroys the window when each test ends, so no window or sheet built in one test is still on
    // screen in the next.
    void TearDown() override { window_.reset(); }

    RecordingQuickLook quickLook;
    QList<PreviewTarget> previews;
    std::unique_ptr<MainWindow> window_;
};

// The model's window starts on the welcome screen, then goes to the split view with the naming
// sheet once the account connects, and Save closes that sheet.
TEST_F(MainWindowTest, OnboardingGivesWayToTheSplitViewWithOneSheetAtATime) {
    AppModel& app = build();
    MainWindow& main = window();
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Kelvanor"));
    EXPECT_GE(main.minimumWidth(), 820);
    EXPECT_TRUE(main.isShowingOnboarding());
    EXPECT_FALSE(main.toolBar()->isVisible());
    // The welcome screen's first paint builds nothing of the split view behind it.
    EXPECT_EQ(main.findChild<Sidebar*>(), nullptr);
    EXPECT_EQ(main.findChild<HomeView*>(), nullptr);
    EXPECT_EQ(main.detailWidget(), nullptr);

    // gateNext holds the next connect inside the fake back end; waitEntered returns once the call
    // is held there, and processEvents lets the window react to the connecting state before its
    // sheet kind is read.
    drive->setConnection(connection(QStringLiteral("alice")));
    auto gate = drive->gateNext(Op::connect);
    app.connectAccount(ProviderKind::googleDrive);
    ASSERT_TRUE(gate->waitEntered());
    QCoreApplication::processEvents();
    // On the onboarding screen the Google sign-in waits inline, without a sheet.
    EXPECT_EQ(main.presenter()->sheetKind(), Sheet::none);
    gate->release();
    // Releasing the gate lets the connect finish; the window leaves onboarding only as a result of
    // it, so the wait cannot pass early.
    waitFor([&] { return !main.isShowingOnboarding(); });
    // Connected: the split view, and the naming sheet as the only sheet.
    EXPECT_NE(main.findChild<Sidebar*>(), nullptr);
    waitFor([&] { return main.presenter()->sheetKind() == Sheet::naming; });
    auto* naming = qobject_cast<NameStorageSheet*>(main.presenter()->sheet());
    ASSERT_NE(naming, nullptr);
    // Exactly one QDialog child shows that the connecting state left no other sheet behind the
    // naming sheet.
    EXPECT_EQ(main.findChildren<QDialog*>().size(), 1);
    auto* name = naming->findChild<QLineEdit*>(QStringLiteral("storageName"));
    EXPECT_EQ(name->text(), app.accountToName()->alias);

    // Save: the account is renamed and opened, the sheet is gone.
    const QUuid id = app.accountToName()->id;
    // The padded text checks that Save trims it: "  Team  " is stored as the alias "Team".
    name->setText(QStringLiteral("  Team  "));
    naming->findChild<QPushButton*>(QStringLiteral("nameStorageSave"))->click();
    waitFor([&] { return main.presenter()->sheetKind() == Sheet::none; });
    EXPECT_FALSE(app.accountToName());
    EXPECT_EQ(app.accounts()->account(id)->alias, QStringLiteral("Team"));
    EXPECT_EQ(app.selection(), SidebarItem::storage(id));
    // processEvents lets the window follow the new selection before its detail is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(main.detail(), MainWindow::Detail::storage);
}

/// What the window holds each time it is drawn, until its content is there.
class FrameRecorder : public QObject {
public:
    // The filter is installed on construction, so a recorder made before show() sees the window's
    // first paint; each pass of the test below makes a new recorder for a new window.
    explicit FrameRecorder(MainWindow& window) : window_(window) { window.installEventFilter(this); }
    // One snapshot per paint of the window: each flag is true when a child of that type exists in
    // the window at that moment, shown or not.
    struct Frame {
        bool searchField;
        bool onboarding;
        bool sidebar;
        bool home;
    };
    QList<Frame> frames;

protected:
    // Only paints of the window itself are recorded, not those of its children; returning false
    // lets every event, paints included, go on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint)
            frames.append({window_.findChild<SearchField*>() != nullptr,
                           window_.findChild<OnboardingView*>() != nullptr,
                           window_.findChild<Sidebar*>() != nullptr,
                           window_.findChild<HomeView*>() != nullptr});
        return false;
    }

private:
    MainWindow& window_;
};

// A start puts the window on screen first: its first frame holds none of the screens (nor the
// toolbar), which are built right after it and shown by the next frame, the
// welcome screen without accounts, the sidebar beside Home with one.
TEST_F(MainWindowTest, AStartDrawsTheWindowBeforeItBuildsItsScreens) {
    // The account is made once; each pass then stores it or not, which decides what the fresh
    // model and window show.
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    for (const bool withAccount : {false, true}) {
        SCOPED_TRACE(withAccount ? "one account" : "no account");
        // The window goes before the model it was made over, and the onboarding flag is removed so
        // build() takes it from the stored accounts alone: false with none, true with one, as the
        // ASSERT checks.
        window_.reset();
        model.reset();
        storeAccounts(withAccount ? QList<StorageAccount>{work} : QList<StorageAccount>{});
        defaults->remove(QStringLiteral("hasCompletedOnboarding"));
        AppModel& app = build();
        ASSERT_EQ(app.hasCompletedOnboarding(), withAccount);
        // Build::afterFirstFrame leaves the screens unbuilt until the window has been drawn once;
        // the fourth argument is passed as nullptr here.
        window_ = std::make_unique<MainWindow>(
            app, quickLook, [](const PreviewTarget&) {}, nullptr, MainWindow::Build::afterFirstFrame);
        FrameRecorder recorder(*window_);
        window_->show();
        // Straight after show() nothing is built yet and there is no toolbar at all, not just a
        // hidden one.
        EXPECT_FALSE(window_->isContentBuilt());
        EXPECT_EQ(window_->toolBar(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // At least two paints are needed: the first is checked to hold none of the screens and the
        // last to hold what was built after it.
        waitFor([&] { return window_->isContentBuilt() && recorder.frames.size() >= 2; });
        const FrameRecorder::Frame first = recorder.frames.first();
        EXPECT_FALSE(first.searchField || first.onboarding || first.sidebar || first.home);
        const FrameRecorder::Frame next = recorder.frames.last();
        EXPECT_TRUE(next.searchField);
        EXPECT_EQ(next.onboarding, !withAccount);
        EXPECT_EQ(next.sidebar, withAccount);
        EXPECT_EQ(next.home, withAccount);
        EXPECT_EQ(window_->isShowingOnboarding(), !withAccount);
        ASSERT_NE(window_->toolBar(), nullptr);
        // The toolbar exists in both passes but is visible only with an account, since onboarding
        // hides it.
        EXPECT_EQ(window_->toolBar()->isVisible(), withAccount);
        EXPECT_EQ(window_->detail(), MainWindow::Detail::home);
        if (withAccount) {
            EXPECT_EQ(window_->detailWidget(), window_->findChild<HomeView*>());
        }
    }
}

// Changes of the model that come before the content is built are shown once it is.
TEST_F(MainWindowTest, ChangesBeforeTheFirstFrameAreShownWithTheContent) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    // The same deferred build as above, this time with one stored account.
    window_ = std::make_unique<MainWindow>(
        app, quickLook, [](const PreviewTarget&) {}, nullptr, MainWindow::Build::afterFirstFrame);
    window_->show();
    // The selection changes after show() but before the window is exposed and built, so the
    // content built later has to reflect the model as it is then, not as it was at construction.
    app.setSelection(SidebarItem::uploads());
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    waitFor([&] { return window_->isContentBuilt(); });
    EXPECT_EQ(window_->detail(), MainWindow::Detail::smartUpload);
    EXPECT_NE(qobject_cast<SmartUploadView*>(window_->detailWidget()), nullptr);
}

// Each case sets a selection and a search text and reads which detail the window shows.
TEST_F(MainWindowTest, TheDetailPaneFollowsSearchSelectionAndRemovedAccounts) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    app.setHasCompletedOnboarding(true);
    MainWindow& main = window();
    QCoreApplication::processEvents();
    struct Case {
        std::optional<SidebarItem> selection;
        QString search;
        MainWindow::Detail detail;
    };
    // No selection and an account id that is not stored both fall back to Home; a search of only
    // blanks, " \t", still shows the account's folder, while "report" switches to search results.
    const Case cases[] = {
        {SidebarItem::home(), {}, MainWindow::Detail::home},
        {std::nullopt, {}, MainWindow::Detail::home},
        {SidebarItem::uploads(), {}, MainWindow::Detail::smartUpload},
        {SidebarItem::storage(work.id), {}, MainWindow::Detail::storage},
        {SidebarItem::storage(QUuid::createUuid()), {}, MainWindow::Detail::home},
        {SidebarItem::storage(work.id), QStringLiteral(" \t"), MainWindow::Detail::storage},
        {SidebarItem::storage(work.id), QStringLiteral("report"), MainWindow::Detail::search},
    };
    for (const Case& c : cases) {
        app.setSelection(c.selection);
        app.setSearchText(c.search);
        QCoreApplication::processEvents();
        // The case's search text is printed with a failure to tell the cases apart.
        EXPECT_EQ(main.detail(), c.detail) << c.search.toStdString();
    }
    // The search is cleared first, so the selection alone decides the detail widget checked next.
    app.setSearchText(QString());
    app.setSelection(SidebarItem::uploads());
    QCoreApplication::processEvents();
    EXPECT_NE(qobject_cast<SmartUploadView*>(main.detailWidget()), nullptr);
    app.setSelection(SidebarItem::home());
    QCoreApplication::processEvents();
    EXPECT_NE(qobject_cast<HomeView*>(main.detailWidget()), nullptr);

    // The shown account goes away: Home instead.
    app.setSelection(SidebarItem::storage(work.id));
    QCoreApplication::processEvents();
    // disconnect finishes asynchronously and reports through its callback; after waiting for it,
    // processEvents lets the window react to the removed account before its detail is read.
    bool done = false;
    app.disconnect(work.id, [&] { done = true; });
    waitFor([&] { return done; });
    QCoreApplication::processEvents();
    EXPECT_EQ(main.detail(), MainWindow::Detail::home);
}

TEST_F(MainWindowTest, SpaceInTheEmptySearchFieldActsOnTheFolderTable) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    // Three files at the account's root, which is why the table's row count is waited for as 3 and
    // row 1 exists below.
    drive->addFiles(work.id, std::nullopt, 3);
    AppModel& app = build();
    app.setHasCompletedOnboarding(true);
    app.setSelection(SidebarItem::storage(work.id));
    MainWindow& main = window();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QAbstractItemView* table = nullptr;
    // The table is searched by object name and waited for until it is visible with all three rows
    // loaded.
    waitFor([&] {
        table = main.findChild<QAbstractItemView*>(QStringLiteral("folderTable"));
        return table && table->isVisible() && table->model()->rowCount() == 3;
    });
    auto* field = main.findChild<QLineEdit*>(QStringLiteral("searchText"));
    ASSERT_NE(field, nullptr);

    // Nothing selected: the space is typed into the field (and starts no search of blanks).
    field->setFocus();
    // Nothing is selected in the table yet, so the field takes the space as text and no preview
    // "show" call is recorded.
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), QStringLiteral(" "));
    EXPECT_TRUE(quickLook.calls.filter(QStringLiteral("show")).isEmpty());
    field->clear();

    // A selected file: Space in the empty field opens the panel, the table takes the focus.
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::ClearAndSelect |
                                        QItemSelectionModel::Rows);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(quickLook.visible);
    // The panel shows the item named in the selected row's first column.
    EXPECT_EQ(quickLook.shown->name, table->model()->index(1, 0).data().toString());
    EXPECT_TRUE(table->hasFocus());
    // Escape closes it from wherever the keys are not typed.
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_FALSE(quickLook.visible);

    // Typing in a field with text is never taken.
    field->setFocus();
    // Row 1 is still selected here, so only the field's text keeps Space from being taken: it is
    // typed and "re" becomes "re ".
    field->setText(QStringLiteral("re"));
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), QStringLiteral("re "));
    EXPECT_FALSE(quickLook.visible);
    // Leaves the model with an empty search text when the test ends.
    app.setSearchText(QString());
}

TEST_F(MainWindowTest, TheUploadsButtonStaysWhileAnyJobIsListed) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    app.setHasCompletedOnboarding(true);
    MainWindow& main = window();
    auto* button = main.toolBar()->findChild<QToolButton*>(QStringLiteral("uploadsButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
    // A real five-byte local file for the upload below.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QCoreApplication::processEvents();
    // The toolbar's height and the content's top-left corner are taken while the button is still
    // hidden, to compare with the same measures once it shows.
    const int rowHeight = main.toolBar()->height();
    const QPoint contentAt = main.centralWidget()->mapTo(&main, QPoint(0, 0));
    // The upload goes to the root of the account, as the nullopt folder means.
    app.upload({QUrl::fromLocalFile(path)}, app.destination(work.id, std::nullopt));
    waitFor([&] { return button->isVisible(); });
    QCoreApplication::processEvents();
    // Its first appearance leaves the toolbar row and the content where they were.
    EXPECT_EQ(main.toolBar()->height(), rowHeight);
    EXPECT_EQ(main.centralWidget()->mapTo(&main, QPoint(0, 0)), contentAt);
    EXPECT_GE(main.toolBar()->height(), button->height());
    // Waits until the job is finished, as opposed to merely present, to show that a finished job
    // still keeps the button.
    waitFor([&] {
        const auto& jobs = app.uploads()->jobs();
        return !jobs.isEmpty() && jobs.first().isFinished();
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(button->isVisible()); // a finished job still counts
    // With its only job cleared, the list is empty and the button hides.
    app.uploads()->clearFinished();
    waitFor([&] { return !button->isVisible(); });
}

TEST_F(MainWindowTest, AToastArrivingWhileTheLastOneFadesOutStaysShown) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    app.setHasCompletedOnboarding(true);
    MainWindow& main = window();
    auto* toast = main.findChild<UploadToastView*>(QStringLiteral("uploadToast"));
    ASSERT_NE(toast, nullptr);
    QTemporaryDir dir;
    // Writes a five-byte file named in the temporary folder and returns its URL; the write is
    // checked with EXPECT so a failure does not stop the test.
    auto localFile = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
        return QUrl::fromLocalFile(dir.filePath(name));
    };
    const UploadDestination destination = app.destination(work.id, std::nullopt);
    // True while any animation owned by the toast is running, so its fade in or out can be told
    // apart from rest.
    auto running = [&] {
        const QList<QAbstractAnimation*> animations = toast->findChildren<QAbstractAnimation*>();
        return std::any_of(animations.cbegin(), animations.cend(), [](const QAbstractAnimation* a) {
            return a->state() == QAbstractAnimation::Running;
        });
    };

    app.upload({localFile(QStringLiteral("a.txt"))}, destination);
    waitFor([&] { return app.uploadToast() && toast->isVisible(); });
    // The first toast must have finished fading in before its time runs out below.
    waitFor([&] { return !running(); });
    // The next upload waits at the back end while the toast's time runs out.
    auto gate = drive->gateNext(Op::upload);
    app.upload({localFile(QStringLiteral("b.txt"))}, destination);
    ASSERT_TRUE(gate->waitEntered());
    // scheduler.fire() runs the pending timer that ends the toast's time, so the model drops the
    // first toast while the second upload is still held at the gate.
    scheduler.fire();
    EXPECT_FALSE(app.uploadToast());
    waitFor([&] { return running(); }); // fading out
    // Releasing the gate during the fade-out lets the second upload finish and the model set a new
    // toast while the old one is still leaving.
    gate->release();
    waitFor([&] { return app.uploadToast().has_value(); });
    // Once every animation has ended the toast is still there, as the model holds it.
    waitFor([&] { return !running(); });
    QCoreApplication::processEvents();
    ASSERT_TRUE(app.uploadToast());
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->message(), app.uploadToast()->message());

    // Dropped for good, it fades out and goes.
    scheduler.fire();
    waitFor([&] { return !toast->isVisible(); });
}

TEST_F(MainWindowTest, ErrorAlertButtonsFollowTheRecoveryAndDismissalClearsIt) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    app.setHasCompletedOnboarding(true);
    MainWindow& main = window();
    const QString tryAgain = QStringLiteral("Try Again");
    const QString reconnect = QStringLiteral("Reconnect");
    const QString ok = QStringLiteral("OK");
    struct Case {
        Code code;
        std::optional<QUuid> account;
        QStringList buttons;
    };
    // A network error with an account shows only OK, without one it adds Try Again; reauthRequired
    // with an account adds Reconnect; permissionDenied shows only OK.
    const Case cases[] = {
        {Code::network, work.id, {ok}},
        {Code::network, std::nullopt, {ok, tryAgain}},
        {Code::reauthRequired, work.id, {ok, reconnect}},
        {Code::permissionDenied, std::nullopt, {ok}},
    };
    // This fixes network's recovery as retry, so the first two cases show that whether an account
    // is named decides if Try Again appears.
    ASSERT_EQ(StorageError(Code::network).presentation().recovery, RecoveryAction::retry);
    for (const Case& c : cases) {
        app.setPresentedError(PresentedError::make(StorageError(c.code), c.account));
        QCoreApplication::processEvents();
        auto* alert = main.presenter()->alert();
        ASSERT_NE(alert, nullptr);
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons(alert), expected);
        EXPECT_EQ(alert->text(), StorageError(c.code).presentation().title);
        // Plain text, so any markup in the title is shown as written.
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        // OK must both clear the model's error and take the alert down; the next case then starts
        // with no alert.
        alert->findChild<QPushButton*>(QStringLiteral("errorAlertOK"))->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(app.presentedError());
        EXPECT_EQ(main.presenter()->alert(), nullptr);
    }

    // Reconnect recovers the named account.
    auto gate = drive->gateNext(Op::connect);
    app.setPresentedError(PresentedError::make(StorageError(Code::reauthRequired), work.id));
    QCoreApplication::processEvents();
    main.presenter()->alert()->findChild<QPushButton*>(QStringLiteral("errorAlertRecovery"))->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.isConnecting());
    gate->release();
    waitFor([&] { return !app.isConnecting(); });

    // A notice waits for the error before it, and is shown as plain text.
    app.setPresentedError(PresentedError::make(StorageError(Code::notFound)));
    // The notice is set while the error is still shown, and it waits: the alert stays the error's
    // until its OK, then becomes the notice.
    app.setNotice(
        Notice::make(QStringLiteral("<b>R&D</b> is already connected."),
                     QStringLiteral("<i>me</i>&amp;co@example.com [*] stays \"as is\".")));
    QCoreApplication::processEvents();
    EXPECT_EQ(main.presenter()->alertKind(), WindowPresenter::Alert::error);
    main.presenter()->alert()->findChild<QPushButton*>(QStringLiteral("errorAlertOK"))->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(main.presenter()->alertKind(), WindowPresenter::Alert::notice);
    // The notice's tags, ampersands and entities come out exactly as given, as the plain text
    // format shows.
    EXPECT_EQ(main.presenter()->alert()->text(), QStringLiteral("<b>R&D</b> is already connected."));
    EXPECT_EQ(main.presenter()->alert()->textFormat(), Qt::PlainText);
    EXPECT_EQ(shownInformativeText(main.presenter()->alert()),
              QStringLiteral("<i>me</i>&amp;co@example.com [*] stays \"as is\"."));
    main.presenter()->alert()->findChild<QPushButton*>(QStringLiteral("noticeAlertOK"))->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(app.notice());
}

TEST_F(MainWindowTest, ConnectingSheetsFollowTheKindAndCannotBeDismissed) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    app.setHasCompletedOnboarding(true);
    MainWindow& main = window();

    // Held at the gate, the connect keeps the model connecting, so the sheet stays while the
    // checks below run.
    auto gate = drive->gateNext(Op::connect);
    app.connectAccount(ProviderKind::googleDrive);
    ASSERT_TRUE(gate->waitEntered());
    QCoreApplication::processEvents();
    ASSERT_EQ(main.presenter()->sheetKind(), Sheet::connecting);
    auto* sheet = qobject_cast<ConnectingSheet*>(main.presenter()->sheet());
    ASSERT_NE(sheet, nullptr);
    // close() stands for the window manager's close button; the sheet stays visible afterwards.
    sheet->close(); // the window manager's close: ignored
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    // Escape cancels the sign-in; the sheet goes once the model stops connecting.
    QTest::keyClick(sheet, Qt::Key_Escape);
    gate->release();
    waitFor([&] { return !app.isConnecting(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(main.presenter()->sheetKind(), Sheet::none);
    // Cancelling leaves the model with no error to present.
    EXPECT_FALSE(app.presentedError()); // a cancelled sign-in says nothing

    // Telegram's sign-in sheet, while a Telegram account is being connected.
    telegram->setConnection(connection(QStringLiteral("tg"), ProviderKind::telegram));
    auto tgGate = telegram->gateNext(Op::connect);
    app.connectAccount(ProviderKind::telegram);
    // Connecting Telegram may not start at all; only when it does is the sheet checked, and the
    // gate is released either way.
    if (app.isConnecting()) {
        ASSERT_TRUE(tgGate->waitEntered());
        QCoreApplication::processEvents();
        EXPECT_EQ(main.presenter()->sheetKind(), Sheet::telegram);
        EXPECT_NE(qobject_cast<TelegramLoginSheet*>(main.presenter()->sheet()), nullptr);
        tgGate->release();
        waitFor([&] { return !app.isConnecting(); });
        QCoreApplication::processEvents();
        EXPECT_NE(main.presenter()->sheetKind(), Sheet::telegram);
    } else {
        tgGate->release(); // Telegram is not configured in this build of the fixture
    }
}

// canSave refuses empty text and text of only spaces and tabs, yet accepts "\n"; the suggestions
// menu lists six fixed names in order, and choosing one replaces the text already typed.
TEST(NameStorageSheet, BlankNamesCannotBeSavedAndSuggestionsReplaceTheText) {
    EXPECT_FALSE(NameStorageSheet::canSave(QString()));
    EXPECT_FALSE(NameStorageSheet::canSave(QStringLiteral(" \t ")));
    EXPECT_TRUE(NameStorageSheet::canSave(QStringLiteral("\n")));
    EXPECT_TRUE(NameStorageSheet::canSave(QStringLiteral(" Work ")));
    StorageNameField field;
    field.lineEdit()->setText(QStringLiteral("My own"));
    const auto actions = field.suggestionsButton()->menu()->actions();
    QStringList titles;
    for (QAction* action : actions)
        titles.append(action->text());
    EXPECT_EQ(titles, StorageNameField::suggestions());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Personal"), QStringLiteral("Work"),
                                   QStringLiteral("Freelance"), QStringLiteral("Clients"),
                                   QStringLiteral("School"), QStringLiteral("Archive")}));
    // Action 1 is "Work", which replaces "My own" rather than adding to it.
    actions[1]->trigger();
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Work"));
}

// Adds nothing to AppModelFixture; the test below builds the model and a sheet with no main
// window.
class NameSheetReturnTest : public AppModelFixture {};

TEST_F(NameSheetReturnTest, OneReturnSavesOnceAndABlankNameNever) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    // A shown parent gives the sheet a window to open over.
    QWidget parent;
    parent.show();
    NameStorageSheet sheet(app, work, &parent);
    sheet.open();
    auto* name = sheet.findChild<QLineEdit*>(QStringLiteral("storageName"));
    name->setFocus();
    // Return with only blanks keeps the sheet open and the alias unchanged, and Escape does not
    // close it either.
    name->setText(QStringLiteral("   "));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(app.accounts()->account(work.id)->alias, QStringLiteral("Work"));
    QTest::keyClick(name, Qt::Key_Escape); // no Cancel
    EXPECT_TRUE(sheet.isVisible());

    // Counting accountsChanged proves a single Return saves once, not twice.
    QSignalSpy accounts(app.accounts(), &AccountManager::accountsChanged);
    name->setText(QStringLiteral("Clients"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(accounts.count(), 1);
    EXPECT_EQ(app.accounts()->account(work.id)->alias, QStringLiteral("Clients"));
    // Saving also selects the renamed account in the sidebar.
    EXPECT_EQ(app.selection(), SidebarItem::storage(work.id));
}

} // namespace
