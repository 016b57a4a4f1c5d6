// The first-run screen: the Google sign-in's waiting row and its Cancel, how the last
// attempt's failure is shown below the buttons, and the keys it takes at the first start.
#include "App/Onboarding/OnboardingView.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/Shell/MainWindow.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"

#include <QApplication>

#include <QLabel>
#include <QPushButton>

using namespace tw;
using namespace tw::test;
using Op = FakeStorageProvider::Op;
using Code = StorageError::Code;

namespace {

class OnboardingViewTest : public AppModelFixture {
protected:
    template <typename T> static T* child(QWidget* parent, const QString& name) {
        T* found = parent->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
};

TEST_F(OnboardingViewTest, GoogleWaitsWithCancelAndCancellingShowsNoError) {
    AppModel& app = build();
    OnboardingView view(app);
    view.show();
    auto* google = child<QPushButton>(&view, QStringLiteral("connectGoogle"));
    auto* waiting = child<QWidget>(&view, QStringLiteral("onboardingWaiting"));
    EXPECT_TRUE(google->isVisible());
    EXPECT_FALSE(waiting->isVisible());

    auto gate = drive->gateNext(Op::connect);
    google->click();
    ASSERT_TRUE(gate->waitEntered());
    waitFor([&] { return waiting->isVisible(); });
    EXPECT_FALSE(google->isVisible());
    EXPECT_FALSE(child<QPushButton>(&view, QStringLiteral("connectTelegram"))->isVisible());

    child<QPushButton>(&view, QStringLiteral("onboardingCancel"))->click();
    gate->release();
    waitFor([&] { return !app.isConnecting(); });
    waitFor([&] { return google->isVisible(); });
    EXPECT_FALSE(waiting->isVisible());
    EXPECT_FALSE(child<QWidget>(&view, QStringLiteral("onboardingError"))->isVisible());
}

TEST_F(OnboardingViewTest, FailuresShowBelowTheButtonsWithoutRecovery) {
    AppModel& app = build(/*googleConfigured=*/false);
    OnboardingView view(app);
    view.show();
    auto* error = child<ContentUnavailableView>(&view, QStringLiteral("onboardingError"));
    auto* notConfigured = child<QLabel>(&view, QStringLiteral("onboardingNotConfigured"));

    // A service this build has no credentials for gets its own sentence.
    child<QPushButton>(&view, QStringLiteral("connectGoogle"))->click();
    waitFor([&] { return notConfigured->isVisible(); });
    EXPECT_EQ(notConfigured->text(), QStringLiteral("Google Drive sign-in isn't available in this build."));
    EXPECT_FALSE(error->isVisible());

    // Any other failure: its title and message, no Try Again even though it offers one.
    app.setPresentedError(PresentedError::make(StorageError(Code::network)));
    waitFor([&] { return error->isVisible(); });
    EXPECT_FALSE(notConfigured->isVisible());
    EXPECT_FALSE(error->recoveryButton()->isVisible());
    const ErrorPresentation presentation = StorageError(Code::network).presentation();
    EXPECT_EQ(error->findChild<QLabel*>(QStringLiteral("stateTitle"))->text(), presentation.title);

    // notConfigured without a known service shows nothing.
    app.setPresentedError(PresentedError::make(StorageError(Code::notConfigured)));
    waitFor([&] { return !error->isVisible(); });
    EXPECT_FALSE(notConfigured->isVisible());
}

} // namespace

// The first start, as the application opens its window: the primary button holds the focus,
// so Return (or Space) presses it without a Tab first; it takes the focus back after a
// cancelled sign-in; Return presses whichever button has the focus.
TEST_F(OnboardingViewTest, TheFirstStartTakesReturnOnItsPrimaryButton) {
    AppModel& app = build();
    RecordingQuickLook quickLook;
    MainWindow window(
        app, quickLook, [](const PreviewTarget&) {}, nullptr, MainWindow::Build::afterFirstFrame);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    waitFor([&] { return window.isShowingOnboarding(); });
    auto* google = window.findChild<QPushButton*>(QStringLiteral("connectGoogle"));
    ASSERT_NE(google, nullptr);
    waitFor([&] { return google->hasFocus(); });
    EXPECT_TRUE(google->isDefault());

    struct Press {
        const char* name;
        Qt::Key key;
    };
    for (const Press& press : {Press{"Return", Qt::Key_Return}, Press{"Space", Qt::Key_Space}}) {
        SCOPED_TRACE(press.name);
        auto gate = drive->gateNext(Op::connect);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, google);
        QTest::keyClick(focus, press.key);
        ASSERT_TRUE(gate->waitEntered());
        waitFor([&] { return app.isConnecting(); });
        app.cancelConnection();
        gate->release();
        waitFor([&] { return !app.isConnecting() && google->isVisible(); });
        waitFor([&] { return google->hasFocus(); });
    }

    // Tab to the other service: Return presses that button.
    auto* telegramButton = window.findChild<QPushButton*>(QStringLiteral("connectTelegram"));
    ASSERT_NE(telegramButton, nullptr);
    QTest::keyClick(google, Qt::Key_Tab);
    ASSERT_TRUE(telegramButton->hasFocus());
    QTest::keyClick(telegramButton, Qt::Key_Return);
    // This build has no Telegram credentials: the attempt ends in the sentence that says so.
    waitFor([&] {
        const auto& error = app.presentedError();
        return app.connectingKind() == ProviderKind::telegram ||
               (error && error->kind == ProviderKind::telegram);
    });
    app.cancelConnection();
}
