// The quit protocol with fake clean-ups and hooks (short limits instead of 3 s), and its
// wiring in the composed application: the main window's appearance installs the clean-up,
// closing it, the Quit command (from every window), SIGTERM and SIGINT all start the protocol;
// Close closes the window it is pressed in.
#include "App/DesignSystem/WindowPlacement.h"
#include "App/Preview/PreviewWindow.h"
#include "App/Preview/QuickLook.h"
#include "App/Settings/SettingsWindow.h"
#include "App/Shell/AppCommands.h"
#include "App/Shell/Application.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/QuitController.h"
#include "StorageCore/Concurrency/Cancellation.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"
#include "tests/support/PostedResults.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;

namespace {

/// Records what happens, from any thread, in order.
class Journal {
public:
    // Locked because clean-ups and document flushes add entries from worker threads while the main
    // thread reads them.
    void add(const QString& entry) {
        std::lock_guard lock(mutex_);
        entries_.append(entry);
    }
    // Returns a copy taken under the lock, so callers can compare it without holding the mutex.
    QStringList entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    // mutable so the const entries() can still lock.
    mutable std::mutex mutex_;
    QStringList entries_;
};

/// A clean-up that ignores cancellation until the test lets it go.
class StuckCleanup {
public:
    // The predicate makes the wait end at once if release() already ran, and it survives spurious
    // wakeups. Cancellation cannot end this wait.
    void block() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return released_; });
    }
    // The flag is set under the lock and the notification is sent after unlocking, so a waiter
    // that wakes takes the lock without contention.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

class QuitControllerTest : public ::testing::Test {
protected:
    // The default limits are 200 ms each. With withTDLib false, stopReceiving stays empty and the
    // protocol skips the receiver step. The terminate hook counts calls so tests can check that
    // the process ends exactly once.
    QuitController& make(QuitController::Limits limits = {200ms, 200ms}, bool withTDLib = true) {
        QuitController::Hooks hooks;
        if (withTDLib)
            hooks.stopReceiving = [this] { journal.add(QStringLiteral("stopReceiving")); };
        hooks.terminate = [this] {
            journal.add(QStringLiteral("terminate"));
            ++terminations;
        };
        controller = std::make_unique<QuitController>(std::move(hooks), limits);
        return *controller;
    }
    // qWaitFor keeps processing events, which lets a worker's posted result reach the controller
    // and move it on to terminate.
    bool waitForTermination(std::chrono::milliseconds timeout = 5s) {
        return QTest::qWaitFor([this] { return terminations > 0; }, int(timeout.count()));
    }

    Journal journal;
    int terminations = 0;
    std::unique_ptr<QuitController> controller;
};

TEST_F(QuitControllerTest, WithoutACleanupItTerminatesAtOnce) {
    QuitController& quit = make();
    // With no clean-up installed, terminate runs inside requestQuit itself and the receiver is
    // never stopped.
    quit.requestQuit();
    EXPECT_EQ(terminations, 1);
    // Nothing else ran: not even the receive thread is stopped.
    EXPECT_EQ(journal.entries(), QStringList({"terminate"}));
    EXPECT_EQ(quit.state(), QuitController::State::terminated);
    quit.requestQuit(); // a request after termination does nothing
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitControllerTest, AFastCleanupRunsOnAWorkerThenTheReceiverStopsThenItTerminates) {
    QuitController& quit = make();
    QSignalSpy states(&quit, &QuitController::stateChanged);
    std::atomic<bool> onWorker{false};
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    quit.setPrepareForQuit([&] {
        onWorker = QThread::currentThreadId() != mainThread;
        journal.add(QStringLiteral("cleanup"));
    });
    quit.requestQuit();
    // With a clean-up installed, requestQuit returns first and the rest happens as later events.
    EXPECT_EQ(terminations, 0); // deferred
    ASSERT_TRUE(waitForTermination());
    EXPECT_TRUE(onWorker);
    // The order is the protocol's: the clean-up, then the receive thread stops, then termination.
    EXPECT_EQ(journal.entries(), QStringList({"cleanup", "stopReceiving", "terminate"}));
    ASSERT_EQ(states.size(), 3);
    EXPECT_EQ(states.at(0).at(0).value<QuitController::State>(), QuitController::State::cleaningUp);
    EXPECT_EQ(states.at(1).at(0).value<QuitController::State>(), QuitController::State::stoppingReceiver);
    EXPECT_EQ(states.at(2).at(0).value<QuitController::State>(), QuitController::State::terminated);
    // A request consumes the installed clean-up, so it cannot run twice.
    EXPECT_FALSE(quit.hasPrepareForQuit()); // taken by the request
}

TEST_F(QuitControllerTest, WithoutTDLibTheReceiverStopIsSkipped) {
    QuitController& quit = make({200ms, 200ms}, /*withTDLib=*/false);
    quit.setPrepareForQuit([this] { journal.add(QStringLiteral("cleanup")); });
    quit.requestQuit();
    ASSERT_TRUE(waitForTermination());
    EXPECT_EQ(journal.entries(), QStringList({"cleanup", "terminate"}));
}

TEST_F(QuitControllerTest, ACleanupPastTheLimitIsCancelledAndAwaited) {
    // The 150 ms first limit cancels the clean-up. The 5000 ms second limit is far longer than the
    // clean-up needs after cancellation, so the end timing shows the clean-up is awaited, not
    // abandoned.
    QuitController& quit = make({150ms, 5000ms});
    std::atomic<bool> sawCancellation{false};
    quit.setPrepareForQuit([&] {
        try {
            // The cancellation surfaces as a StorageError thrown out of sleepFor, which the
            // clean-up catches and records.
            Cancellation::sleepFor(30s);
        } catch (const StorageError& error) {
            sawCancellation = error.isCancelled();
        }
        // A cancelled clean-up still finishes its step before it ends.
        std::this_thread::sleep_for(50ms);
        journal.add(QStringLiteral("cleanup ended"));
    });
    QElapsedTimer clock;
    clock.start();
    quit.requestQuit();
    ASSERT_TRUE(waitForTermination());
    EXPECT_TRUE(sawCancellation);
    // At least 150 ms, because cancellation comes only at the first limit. Under 3000 ms, because
    // the 30 s sleep was cut short.
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_LT(clock.elapsed(), 3000);
    // The receiver is stopped only after the cancelled clean-up has ended.
    EXPECT_EQ(journal.entries(), QStringList({"cleanup ended", "stopReceiving", "terminate"}));
}

TEST_F(QuitControllerTest, ACleanupStuckPastItsCancellationDoesNotKeepTheProcess) {
    // The block ignores cancellation, so only the second limit (150 ms after the first 100 ms)
    // lets the protocol move on without it.
    QuitController& quit = make({100ms, 150ms});
    auto stuck = std::make_shared<StuckCleanup>();
    quit.setPrepareForQuit([stuck, this] {
        stuck->block();
        journal.add(QStringLiteral("cleanup ended"));
    });
    quit.requestQuit();
    ASSERT_TRUE(waitForTermination());
    // "cleanup ended" is missing because the process was told to terminate while the clean-up was
    // still blocked.
    EXPECT_EQ(journal.entries(), QStringList({"stopReceiving", "terminate"}));
    // The worker ends later, and its late end changes nothing.
    stuck->release();
    // deliverPostedResults hands the worker's late completion to the controller on this thread.
    // The checks after it show the late completion starts nothing more.
    ASSERT_TRUE(deliverPostedResults()); // the clean-up's late end reaches the controller
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(journal.entries(), QStringList({"stopReceiving", "terminate", "cleanup ended"}));
}

TEST_F(QuitControllerTest, ASecondRequestDuringTheCleanupTerminatesAtOnce) {
    QuitController& quit = make({5000ms, 5000ms});
    auto stuck = std::make_shared<StuckCleanup>();
    quit.setPrepareForQuit([stuck] { stuck->block(); });
    quit.requestQuit();
    // The clean-up is blocked and the limits are 5 s, so the protocol is still in its first step
    // here.
    EXPECT_EQ(quit.state(), QuitController::State::cleaningUp);
    // A second request during the clean-up terminates at once, skipping stopReceiving as well.
    quit.requestQuit();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(quit.state(), QuitController::State::terminated);
    stuck->release();
    ASSERT_TRUE(deliverPostedResults());
    // The first request's clean-up ending later starts nothing more.
    EXPECT_EQ(terminations, 1);
    // The late end adds nothing, since this clean-up writes no journal entry and terminate ran
    // only once.
    EXPECT_EQ(journal.entries(), QStringList({"terminate"}));
}

// The documents still being written are waited for (on a worker) before the event loop ends,
// after the receive thread stopped; the real wait covers every write-behind store.
TEST_F(QuitControllerTest, TheDocumentsBeingWrittenAreFlushedBeforeTerminating) {
    // The hooks are built by hand here because make() sets no flushDocuments hook.
    QuitController::Hooks hooks;
    hooks.stopReceiving = [this] { journal.add(QStringLiteral("stopReceiving")); };
    hooks.terminate = [this] {
        journal.add(QStringLiteral("terminate"));
        ++terminations;
    };
    auto stuck = std::make_shared<StuckCleanup>();
    std::atomic<bool> onWorker{false};
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    // The lambda captures stuck by value, keeping the blocker alive on the worker. It captures the
    // flag and the main thread id by reference.
    hooks.flushDocuments = [&, stuck] {
        onWorker = QThread::currentThreadId() != mainThread;
        journal.add(QStringLiteral("flush started"));
        stuck->block();
        journal.add(QStringLiteral("flushed"));
    };
    QuitController quit(std::move(hooks), {200ms, 200ms});
    quit.setPrepareForQuit([this] { journal.add(QStringLiteral("cleanup")); });
    quit.requestQuit();
    // The test waits until the flush has started on its worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return journal.entries().contains("flush started"); }, 5000));
    // The extra event pass shows the controller does not terminate while the flush is blocked.
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0);
    stuck->release();
    ASSERT_TRUE(waitForTermination());
    EXPECT_TRUE(onWorker);
    // The flush starts only after stopReceiving, and terminate waits until the flush has returned.
    EXPECT_EQ(journal.entries(),
              QStringList({"cleanup", "stopReceiving", "flush started", "flushed", "terminate"}));
}

TEST_F(QuitControllerTest, TheLastInstalledCleanupIsTheOneThatRuns) {
    QuitController& quit = make();
    quit.setPrepareForQuit([this] { journal.add(QStringLiteral("first")); });
    // A second install replaces the first, so "first" never runs.
    quit.setPrepareForQuit([this] { journal.add(QStringLiteral("second")); });
    quit.requestQuit();
    ASSERT_TRUE(waitForTermination());
    EXPECT_EQ(journal.entries(), QStringList({"second", "stopReceiving", "terminate"}));
}

// ---- the composed application --------------------------------------------------------------

class ComposedApplicationTest : public AppModelFixture {
protected:
    // The fixture's model is moved into the parts, so after this call the model is reached through
    // the application, as app.model() is used below. Signal watching is off unless a test asks for
    // it.
    std::unique_ptr<Application> compose(bool watchSignals = false,
                                         bool contentAfterFirstFrame = false) {
        build();
        Application::Parts parts;
        parts.contentAfterFirstFrame = contentAfterFirstFrame;
        parts.model = std::move(model);
        parts.quickLook = &quickLook;
        // The preview opener only counts requests here instead of opening a window.
        parts.previewOpener = [this](AppModel&) {
            return OpenPreview([this](const PreviewTarget&) { ++previewsOpened; });
        };
        parts.quitHooks.stopReceiving = [this] { journal.add(QStringLiteral("stopReceiving")); };
        parts.quitHooks.terminate = [this] {
            journal.add(QStringLiteral("terminate"));
            ++terminations;
        };
        // Short limits keep the composed protocol quick, and fixed hooks journal the stopReceiving
        // and terminate steps.
        parts.quitLimits = {200ms, 200ms};
        parts.watchUnixSignals = watchSignals;
        return std::make_unique<Application>(std::move(parts));
    }

    RecordingQuickLook quickLook;
    Journal journal;
    int terminations = 0;
    int previewsOpened = 0;
};

TEST_F(ComposedApplicationTest, QuittingBeforeTheMainWindowCameOnScreenTerminatesAtOnce) {
    auto app = compose();
    // No clean-up exists until the main window has appeared, so quit goes straight to terminate.
    EXPECT_FALSE(app->quitController().hasPrepareForQuit());
    app->commands().quit()->trigger();
    EXPECT_EQ(journal.entries(), QStringList({"terminate"}));
}

// A start's first frame is the bare window: the menus come with the content, built after it,
// and the start-up's background work is handed to the workers only then.
TEST_F(ComposedApplicationTest, TheMenusAndTheStartupWorkComeAfterTheFirstFrame) {
    // Work given before release is held. The composed application is expected to release it only
    // once the content is built.
    startupWork = std::make_shared<StartupWork>();
    std::atomic<bool> ran = false;
    startupWork->run([&ran] { ran = true; });
    auto app = compose(/*watchSignals=*/false, /*contentAfterFirstFrame=*/true);
    app->show();
    // Right after show, the bare first frame has no menu bar yet.
    EXPECT_EQ(app->mainWindow().menuWidget(), nullptr);
    EXPECT_FALSE(startupWork->isReleased());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->mainWindow().isContentBuilt(); }, 5000));
    ASSERT_NE(app->mainWindow().menuWidget(), nullptr);
    // Three menus: File, Go and Help.
    EXPECT_EQ(app->mainWindow().menuBar()->actions().size(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 5000));
    EXPECT_TRUE(startupWork->isReleased());
    // Quitting here lets the protocol end before the fixture goes away.
    app->commands().quit()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
}

TEST_F(ComposedApplicationTest, TheMainWindowsAppearanceInstallsTheCleanupAndClosingItQuits) {
    auto app = compose();
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
    // The window's appearance installed the application's clean-up.
    EXPECT_TRUE(app->quitController().hasPrepareForQuit());

    // Closing the window asks to quit; the window stays until the protocol says terminate.
    EXPECT_FALSE(app->mainWindow().close());
    EXPECT_TRUE(app->mainWindow().isVisible());
    EXPECT_EQ(app->quitController().state(), QuitController::State::cleaningUp);
    ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
    // The application's own clean-up journals nothing, so only the hook steps appear.
    EXPECT_EQ(journal.entries(), QStringList({"stopReceiving", "terminate"}));
    // Once terminated the window may close.
    EXPECT_TRUE(app->mainWindow().close());
}

TEST_F(ComposedApplicationTest, TheQuitCommandRunsTheProtocol) {
    auto app = compose();
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
    QAction* quit = app->commands().quit();
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
    EXPECT_EQ(journal.entries(), QStringList({"stopReceiving", "terminate"}));
}

/// Presses keys in a window as the user would: activated, at its focus widget (or itself).
void pressInWindow(QWidget* window, Qt::Key key) {
    // Activation is awaited so that the shortcut is resolved in this window's context rather than
    // another's.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* focus = QApplication::focusWidget();
    // Keys go to the focused widget when it belongs to this window, otherwise to the window
    // itself.
    QTest::keyClick(focus && focus->window() == window ? focus : window, key, Qt::ControlModifier);
}

TEST_F(ComposedApplicationTest, QuitAndCloseWorkFromEveryWindow) {
    const StorageAccount account = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({account});
    FileItem note;
    note.ref = FileRef{account.id, QStringLiteral("note-1")};
    note.name = QStringLiteral("note.txt");
    note.mimeType = QStringLiteral("text/plain");
    drive->addItem(note, "a note");
    // Declared outside the table so the preview lambda can keep the window alive, and each round
    // can reset it.
    std::unique_ptr<PreviewWindow> preview;
    const struct {
        const char* name;
        std::function<QWidget*(Application&)> open;
    } windows[] = {
        {"settings",
         [](Application& app) -> QWidget* {
             app.showSettings();
             return app.settingsWindow();
         }},
        {"preview",
         [&](Application& app) -> QWidget* {
             // A PreviewTarget with only the note's reference; the other three fields are empty.
             preview = std::make_unique<PreviewWindow>(
                 app.model(), PreviewTarget{note.ref, std::nullopt, std::nullopt, std::nullopt});
             preview->show();
             return preview.get();
         }},
        {"about",
         [](Application& app) -> QWidget* {
             app.showAbout();
             // About is found among the top-level windows by its objectName, visible ones only.
             for (QWidget* widget : QApplication::topLevelWidgets()) {
                 if (widget->objectName() == QLatin1String("aboutPanel") && widget->isVisible())
                     return widget;
             }
             return nullptr;
         }},
    };
    // Each window kind gets a fresh application and a zeroed termination count, so one round's
    // quit cannot affect the next.
    for (const auto& window : windows) {
        SCOPED_TRACE(window.name);
        terminations = 0;
        auto app = compose();
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
        // Close closes the window it is pressed in, and nothing else.
        QPointer<QWidget> shown = window.open(*app);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        pressInWindow(shown, Qt::Key_W);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, 5000));
        // Posted deferred deletes are delivered now, so windows deleted on close are gone before
        // the main window and the quit state are checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // deleted on close
        EXPECT_TRUE(app->mainWindow().isVisible());
        // Ctrl+W in a secondary window closed only that window and did not start quitting.
        EXPECT_EQ(app->quitController().state(), QuitController::State::running);
        // Quit from that window runs the application's quit protocol.
        shown = window.open(*app);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        pressInWindow(shown, Qt::Key_Q);
        EXPECT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
        // The preview is destroyed before the application whose model it uses.
        preview.reset();
        app.reset();
    }

    // Quick Look floats over the main window, which keeps the keyboard: Close closes Quick Look
    // first, then the main window (which quits).
    terminations = 0;
    auto app = compose();
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
    // Marking the fake Quick Look visible simulates it floating while the main window keeps focus.
    quickLook.visible = true;
    // The first Ctrl+W goes to Quick Look, which is closed, and the main window stays.
    pressInWindow(&app->mainWindow(), Qt::Key_W);
    EXPECT_TRUE(quickLook.calls.contains(QStringLiteral("close")));
    EXPECT_FALSE(quickLook.visible);
    EXPECT_EQ(app->quitController().state(), QuitController::State::running);
    // With Quick Look gone, Ctrl+W closes the main window, which starts the quit protocol.
    pressInWindow(&app->mainWindow(), Qt::Key_W);
    EXPECT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
}

TEST_F(ComposedApplicationTest, SigtermAndSigintStartTheProtocol) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        terminations = 0;
        auto app = compose(/*watchSignals=*/true);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
        // raise() returns 0 and the test keeps running, which shows the application's watcher
        // replaced the default action that would end the process.
        ASSERT_EQ(::raise(number), 0); // handled: the process lives on
        ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
        // Only the last two entries are compared, the steps this signal's protocol run adds.
        EXPECT_EQ(journal.entries().mid(journal.entries().size() - 2),
                  QStringList({"stopReceiving", "terminate"}));
        // The application is destroyed before the next loop iteration.
        app.reset(); // the next application installs its own watcher
    }
}

TEST_F(ComposedApplicationTest, SettingsAndAboutEachShowOneWindow) {
    auto app = compose();
    app->show();
    app->commands().settings()->trigger();
    QPointer<SettingsWindow> settings = app->settingsWindow();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isVisible());
    // A second trigger brings back the same window, as the pointer and top-level count checks
    // confirm.
    app->commands().settings()->trigger(); // raised, not another one
    EXPECT_EQ(app->settingsWindow(), settings.data());
    EXPECT_EQ(QApplication::topLevelWidgets().count(settings.data()), 1);
    settings->close();
    // Closing the window deletes it, and the application then reports no settings window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.isNull(); })); // deleted on close
    EXPECT_EQ(app->settingsWindow(), nullptr);
    // After the deletion, a new trigger creates a new window.
    app->commands().settings()->trigger();
    settings = app->settingsWindow();
    EXPECT_TRUE(settings);

    app->commands().about()->trigger();
    // Two About triggers still leave one visible panel.
    app->commands().about()->trigger();
    QList<QPointer<QWidget>> abouts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("aboutPanel") && widget->isVisible())
            abouts.append(widget);
    }
    ASSERT_EQ(abouts.size(), 1);
    // Each opens whole on the screen, About as wide as its title needs.
    QWidget* about = abouts.first();
    const QRect area = WindowPlacement::availableArea(about);
    // Both windows lie wholly inside the available screen area.
    EXPECT_TRUE(area.contains(settings->frameGeometry()));
    EXPECT_TRUE(area.contains(about->frameGeometry()));
    // About is at least as wide as WindowPlacement says its title needs within that area.
    EXPECT_GE(about->width(), WindowPlacement::widthForTitle(about->windowTitle(), area));
    // Closing the application object closes what it opened.
    app.reset();
    EXPECT_TRUE(settings.isNull());
    EXPECT_TRUE(abouts.first().isNull());
}

TEST(LaunchMode, OnlyTheExactArgumentStartsTheSelfCheck) {
    const struct {
        std::vector<const char*> argv;
        LaunchMode mode;
    } cases[] = {
        {{"kelvanor"}, LaunchMode::application},
        {{"kelvanor", "-TWSelfCheck"}, LaunchMode::selfCheck},
        {{"kelvanor", "-TWSelfCheck", "-TWInventory"}, LaunchMode::selfCheck},
        {{"kelvanor", "--", "-TWSelfCheck"}, LaunchMode::selfCheck},
        {{"kelvanor", "-TWSelfCheckNow"}, LaunchMode::application},
        {{"kelvanor", "-TWSELFCHECK"}, LaunchMode::application},
        {{"kelvanor", "-twselfcheck"}, LaunchMode::application},
        {{"kelvanor", "--TWSelfCheck"}, LaunchMode::application},
        {{"kelvanor", "-TWInventory"}, LaunchMode::application},
    };
    for (const auto& c : cases) {
        // launchMode takes char**, so the string literals are copied into a vector of non-const
        // pointers.
        std::vector<char*> argv;
        for (const char* a : c.argv)
            argv.push_back(const_cast<char*>(a));
        // The message names the last argument, which tells the failing case apart.
        EXPECT_EQ(launchMode(int(argv.size()), argv.data()), c.mode) << c.argv.back();
    }
}

} // namespace
