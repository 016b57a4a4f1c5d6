// The desktop's start-up tokens (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID) are taken from the
// process environment before any thread of ours starts; after that the environment never
// changes (a setenv() or unsetenv() while other threads call getenv() may have them read freed
// memory), whatever the window does, and no launched application inherits a stale token.
#include "App/Shell/AppCommands.h"
#include "App/Shell/Application.h"
#include "App/Shell/MainWindow.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"

#include <QAction>
#include <QProcess>
#include <QTest>

#include <vector>

extern char** environ;

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;

namespace {

const char* const kTokenNames[] = {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

class StartupTokenTest : public AppModelFixture {
protected:
    void TearDown() override {
        if (app) {
            app->commands().quit()->trigger();
            EXPECT_TRUE(QTest::qWaitFor([this] { return terminated; }, 30'000));
        }
        app.reset();
        for (const char* name : kTokenNames)
            qunsetenv(name);
        (void)takeStartupTokens(); // none recorded for the next test
    }

    Application& compose() {
        build();
        Application::Parts parts;
        parts.model = std::move(model);
        parts.quickLook = &quickLook;
        parts.previewOpener = [](AppModel&) { return OpenPreview([](const PreviewTarget&) {}); };
        parts.quitHooks.stopReceiving = [] {};
        parts.quitHooks.terminate = [this] { terminated = true; };
        parts.quitLimits = {200ms, 200ms};
        parts.watchUnixSignals = false;
        app = std::make_unique<Application>(std::move(parts));
        return *app;
    }

    /// The environment an application launched now would start with.
    static QString launchedEnvironment() {
        QProcess env;
        env.start(QStringLiteral("env"), {});
        EXPECT_TRUE(env.waitForFinished(30'000));
        return QString::fromLocal8Bit(env.readAllStandardOutput());
    }

    /// The process environment as it is now: its array and every entry, by address. Any
    /// setenv(), putenv() or unsetenv() changes one of them.
    static std::vector<const void*> environmentSnapshot() {
        std::vector<const void*> snapshot{static_cast<const void*>(environ)};
        for (char** entry = environ; *entry; ++entry)
            snapshot.push_back(*entry);
        return snapshot;
    }

    /// Compares the environment with a snapshot at every event the watched window receives
    /// (an activation sends several while it runs): a change undone before the call returns is
    /// seen too.
    class EnvironmentWatch : public QObject {
    public:
        EnvironmentWatch(QObject* watched, std::vector<const void*> expected)
            : expected_(std::move(expected)) {
            watched->installEventFilter(this);
        }
        int changes() const { return changes_; }
        int events() const { return events_; }

    protected:
        bool eventFilter(QObject*, QEvent*) override {
            ++events_;
            if (environmentSnapshot() != expected_)
                ++changes_;
            return false;
        }

    private:
        std::vector<const void*> expected_;
        int changes_ = 0;
        int events_ = 0;
    };

    RecordingQuickLook quickLook;
    std::unique_ptr<Application> app;
    bool terminated = false;
};

TEST_F(StartupTokenTest, TheTokensAreTakenFromTheEnvironmentBeforeTheWindowComes) {
    qputenv("XDG_ACTIVATION_TOKEN", "first-start-token");
    qputenv("DESKTOP_STARTUP_ID", "first-start-id");
    const tw::StartupTokens taken = takeStartupTokens();
    EXPECT_EQ(taken.activation, "first-start-token");
    EXPECT_EQ(taken.startupID, "first-start-id");
    EXPECT_EQ(startupTokens().activation, "first-start-token");
    // Not under Wayland (this is the offscreen platform): nothing is left for a plug-in.
    for (const char* name : kTokenNames)
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    const QString launched = launchedEnvironment();
    EXPECT_FALSE(launched.contains(QStringLiteral("first-start"))) << launched.toStdString();
}

// Once the tokens are taken, nothing the application does to its window changes the process
// environment: not the first show with the desktop's token, not the activations of later
// starts with theirs; the window still comes forward each time.
TEST_F(StartupTokenTest, TheEnvironmentNeverChangesAfterTheStart) {
    qputenv("XDG_ACTIVATION_TOKEN", "first-start-token");
    (void)takeStartupTokens();
    Application& application = compose();
    const std::vector<const void*> before = environmentSnapshot();
    const EnvironmentWatch watch(&application.mainWindow(), before);
    application.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&application.mainWindow()));
    EXPECT_EQ(environmentSnapshot(), before) << "changed by the first show";

    const QHash<QByteArray, QByteArray> cases[] = {
        {{"XDG_ACTIVATION_TOKEN", "later-start-token"}},
        {{"DESKTOP_STARTUP_ID", "later-start-id"}},
        {{"XDG_ACTIVATION_TOKEN", "later-a"}, {"DESKTOP_STARTUP_ID", "later-b"}},
        {},
    };
    for (const auto& tokens : cases) {
        application.mainWindow().showMinimized();
        application.activate(tokens);
        EXPECT_FALSE(application.mainWindow().isMinimized());
        EXPECT_TRUE(application.mainWindow().isVisible());
        EXPECT_EQ(environmentSnapshot(), before) << "changed by an activation";
    }
    EXPECT_GT(watch.events(), 0);
    EXPECT_EQ(watch.changes(), 0) << "changed while the window was shown or activated";
    const QString launched = launchedEnvironment();
    EXPECT_FALSE(launched.contains(QStringLiteral("later-"))) << launched.toStdString();
    EXPECT_FALSE(launched.contains(QStringLiteral("first-start"))) << launched.toStdString();
}

} // namespace
