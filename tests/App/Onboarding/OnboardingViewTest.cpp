// The first-run screen: the Google sign-in's waiting row and its Cancel, how the last
// attempt's failure is shown below the buttons, and the keys it takes at the first start.
#include "App/Onboarding/OnboardingView.h"
#include "App/Browser/StorageBrowserPane.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/WindowPresenter.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"
#include "tests/support/HeardFocus.h"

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

// The column is centred in the window, and the message below the buttons has its room kept:
// neither the sentence of a service this build cannot sign in to nor a failure moves the
// column as it comes or goes.
TEST_F(OnboardingViewTest, AMessageBelowTheButtonsMovesNothing) {
    AppModel& app = build(/*googleConfigured=*/false);
    OnboardingView view(app);
    view.resize(800, 720);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* google = child<QPushButton>(&view, QStringLiteral("connectGoogle"));
    auto* title = child<QLabel>(&view, QStringLiteral("onboardingTitle"));
    auto* error = child<ContentUnavailableView>(&view, QStringLiteral("onboardingError"));
    auto* notConfigured = child<QLabel>(&view, QStringLiteral("onboardingNotConfigured"));
    const auto where = [&] {
        // As drawn: the layout's pending request is run, and the view painted.
        QCoreApplication::processEvents();
        view.grab();
        std::string at;
        for (QWidget* widget : {static_cast<QWidget*>(title), static_cast<QWidget*>(google)}) {
            const QPoint point = widget->mapTo(&view, QPoint());
            at += std::to_string(point.x()) + "," + std::to_string(point.y()) + " ";
        }
        return at;
    };
    const std::string before = where();

    QTest::mouseClick(google, Qt::LeftButton);
    waitFor([&] { return notConfigured->isVisible(); });
    EXPECT_EQ(where(), before) << "the sentence";
    app.setPresentedError(PresentedError::make(StorageError(Code::network)));
    waitFor([&] { return error->isVisible(); });
    EXPECT_EQ(where(), before) << "a failure";
    app.setPresentedError(std::nullopt);
    waitFor([&] { return !error->isVisible() && !notConfigured->isVisible(); });
    EXPECT_EQ(where(), before) << "none";
}

} // namespace

// The Google sign-in's steps by keyboard, as a screen reader hears them: Continue with Google
// hands the focus straight to the waiting row's Cancel, heard with what to do; Cancel hands it
// back to Continue with Google; signed in, the account's folder has it. Nothing else is heard on
// the way, and the focus is never left on a hidden control.
TEST_F(OnboardingViewTest, TheGoogleSignInStepsHandTheFocusToWhatShows) {
    AppModel& app = build();
    RecordingQuickLook quickLook;
    MainWindow window(app, quickLook, [](const PreviewTarget&) {});
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* google = window.findChild<QPushButton*>(QStringLiteral("connectGoogle"));
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("onboardingCancel"));
    ASSERT_TRUE(google && cancel);
    waitFor([&] { return google->hasFocus(); });
    HeardFocus heard;

    auto gate = drive->gateNext(Op::connect);
    QTest::keyClick(google, Qt::Key_Space);
    ASSERT_TRUE(gate->waitEntered());
    waitFor([&] { return cancel->isVisible(); });
    EXPECT_EQ(QApplication::focusWidget(), cancel);
    ASSERT_EQ(heard.events.size(), 1) << heard.names().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(heard.events.first().object, cancel);
    EXPECT_EQ(heard.events.first().name, QStringLiteral("Cancel"));
    EXPECT_EQ(heard.events.first().description,
              QStringLiteral("Finish signing in in your browser\u2026"));

    heard.clear();
    QTest::keyClick(cancel, Qt::Key_Space);
    gate->release();
    waitFor([&] { return !app.isConnecting() && google->isVisible(); });
    EXPECT_EQ(QApplication::focusWidget(), google);
    EXPECT_EQ(heard.outside(google), QStringList());
    EXPECT_EQ(heard.names(), QStringList{QStringLiteral("Continue with Google")});

    // Signed in: the split view comes with the naming sheet over it, each heard where it
    // shows; the sheet's Save puts the focus in the new account's folder, heard there only.
    drive->setConnection(connection(QStringLiteral("dana")));
    gate = drive->gateNext(Op::connect);
    QTest::keyClick(google, Qt::Key_Space);
    ASSERT_TRUE(gate->waitEntered());
    waitFor([&] { return cancel->hasFocus(); });
    heard.clear();
    gate->release();
    QDialog* naming = nullptr;
    waitFor([&] {
        naming = window.presenter()->sheet();
        return naming && QApplication::activeWindow() == naming;
    });
    for (const HeardFocus::Event& event : heard.events) {
        const QWidget* widget = event.widget();
        EXPECT_TRUE(widget && widget->isVisible() &&
                    (widget->window() == &window || widget->window() == naming))
            << event.text().toStdString();
    }
    heard.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* pane = qobject_cast<StorageBrowserPane*>(window.detailWidget());
    waitFor([&] {
        pane = qobject_cast<StorageBrowserPane*>(window.detailWidget());
        return !window.presenter()->sheet() && pane && pane->content() &&
               pane->content()->isAncestorOf(QApplication::focusWidget());
    });
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(heard.outside(pane->content()), QStringList());
}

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
