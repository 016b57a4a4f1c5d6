// The desktop's start-up tokens (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID) serve one window
// activation each and then leave the process environment: an application launched later
// ("Open With…", the browser) must not inherit a stale one.
#include "App/Shell/AppCommands.h"
#include "App/Shell/Application.h"
#include "App/Shell/MainWindow.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"

#include <QAction>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;

namespace {

const char* const kTokenNames[] = {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

class StartupTokens : public AppModelFixture {
protected:
    void TearDown() override {
        if (app) {
            app->commands().quit()->trigger();
            EXPECT_TRUE(QTest::qWaitFor([this] { return terminated; }, 30'000));
        }
        app.reset();
        for (const char* name : kTokenNames)
            qunsetenv(name);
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

    RecordingQuickLook quickLook;
    std::unique_ptr<Application> app;
    bool terminated = false;
};

TEST_F(StartupTokens, TheFirstShowUsesTheProcessTokensOnce) {
    qputenv("XDG_ACTIVATION_TOKEN", "first-start-token");
    qputenv("DESKTOP_STARTUP_ID", "first-start-id");
    Application& application = compose();
    application.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&application.mainWindow()));
    for (const char* name : kTokenNames)
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    const QString launched = launchedEnvironment();
    EXPECT_FALSE(launched.contains(QStringLiteral("first-start"))) << launched.toStdString();
}

// A later start's tokens are offered for its activation only; the window still comes forward.
TEST_F(StartupTokens, AnActivationLeavesNoTokenBehind) {
    Application& application = compose();
    application.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&application.mainWindow()));
    application.mainWindow().showMinimized();

    struct Case {
        QHash<QByteArray, QByteArray> tokens;
        const char* staleBefore; // a token already in the environment (a stale one)
    };
    const Case cases[] = {
        {{{"XDG_ACTIVATION_TOKEN", "later-start-token"}}, nullptr},
        {{{"DESKTOP_STARTUP_ID", "later-start-id"}}, "XDG_ACTIVATION_TOKEN"},
        {{{"XDG_ACTIVATION_TOKEN", "later-a"}, {"DESKTOP_STARTUP_ID", "later-b"}}, nullptr},
        {{}, "DESKTOP_STARTUP_ID"},
    };
    for (const Case& c : cases) {
        if (c.staleBefore)
            qputenv(c.staleBefore, "stale-token");
        application.activate(c.tokens);
        EXPECT_FALSE(application.mainWindow().isMinimized());
        EXPECT_TRUE(application.mainWindow().isVisible());
        for (const char* name : kTokenNames)
            EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
        const QString launched = launchedEnvironment();
        EXPECT_FALSE(launched.contains(QStringLiteral("later-"))) << launched.toStdString();
        EXPECT_FALSE(launched.contains(QStringLiteral("stale-token"))) << launched.toStdString();
    }
}

} // namespace
