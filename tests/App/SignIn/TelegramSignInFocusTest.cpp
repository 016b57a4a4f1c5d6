// The Telegram sign-in sheet through a real sign-in: the provider over the fake libtdjson
// (loaded by the real dynamic loader) asks its steps through the coordinator, and the answers
// are typed into whatever holds the focus. Every focus change and every name change is
// recorded, as a screen reader meets them.
#include "App/DesignSystem/Announcement.h"
#include "App/Model/TelegramLoginCoordinator.h"
#include "App/SignIn/TelegramLoginSheet.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "TelegramProvider/TelegramStorageProvider.h"
#include "tests/TelegramProvider/TelegramTestSupport.h"
#include "tests/support/HeardFocus.h"
#include "tests/support/InMemorySecretStore.h"
#include "tests/support/QtPrinters.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;

namespace {

/// What a screen reader is told: the focus arriving somewhere, or the focused widget's name
/// changing; each with the name it has then.
struct Heard {
    enum class Kind { focus, rename };
    Kind kind;
    QPointer<QObject> object;
    QString name;
};

/// The focused widget's name, for failure messages.
std::string focusedName() {
    return accessibleName(QApplication::focusWidget()).toStdString();
}

class TelegramSignInFocusTest : public FakeTDLibTest {
protected:
    void SetUp() override {
        FakeTDLibTest::SetUp();
        fakeTd().configure({{"code_type", "authenticationCodeTypeSms"},
                            {"code", "24680"},
                            {"password", "correct horse"},
                            {"password_hint", "the usual"}});
        provider = std::make_unique<TelegramStorageProvider>(
            testConfiguration(), std::make_shared<InMemorySecretStore>(), coordinator, runtime,
            base, fastLimits());
        sheet = std::make_unique<TelegramLoginSheet>(coordinator.get());
        sheet->show();
        QApplication::setActiveWindow(sheet.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        field = sheet->findChild<QLineEdit*>(QStringLiteral("telegramLoginField"));
        ASSERT_NE(field, nullptr);

        QObject::connect(qApp, &QApplication::focusChanged, sheet.get(),
                         [this](QWidget*, QWidget* now) {
                             heard.append({Heard::Kind::focus, now, accessibleName(now)});
                         });
        Announcement::setObserver([this](QObject* object, QAccessible::Event type) {
            if (type == QAccessible::NameChanged && object == QApplication::focusWidget())
                heard.append({Heard::Kind::rename, object, accessibleName(object)});
        });
    }
    void TearDown() override {
        Announcement::setObserver({});
        // No worker is left parked on a question or inside TDLib.
        if (connecting.isValid() && !done) {
            connecting.cancel();
            if (coordinator->hasPendingRequest())
                coordinator->cancel();
            EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        }
        sheet.reset();
        provider->closeAllSessions();
        FakeTDLibTest::TearDown();
    }

    /// Waits until the sheet asks for the step's kind and takes typing.
    void waitForStep(TelegramLoginStep::Kind kind) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return coordinator->step() && coordinator->step()->kind == kind &&
                       coordinator->hasPendingRequest() && !field->isReadOnly();
            },
            5000));
    }
    /// Types into the widget that has the keyboard focus, as a person would, and presses
    /// Return there.
    void typeAndReturn(const QString& text) {
        for (const QChar c : text) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c.toLatin1());
        }
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    QStringList focusedNames() const {
        QStringList names;
        for (const Heard& h : heard)
            if (h.kind == Heard::Kind::focus)
                names.append(h.name);
        return names;
    }

    std::shared_ptr<TelegramLoginCoordinator> coordinator =
        std::make_shared<TelegramLoginCoordinator>();
    std::unique_ptr<TelegramStorageProvider> provider;
    std::unique_ptr<TelegramLoginSheet> sheet;
    QLineEdit* field = nullptr;
    QList<Heard> heard;
    TaskHandle connecting;
    bool done = false;
    std::optional<QString> connectedAs;
};

// Phone number, code and two-step password, each answered by keyboard: the focus stays in the
// one field from before the first step to the end, also while Telegram checks an answer, and
// each step is heard by the field's new name; no button takes the focus in between.
TEST_F(TelegramSignInFocusTest, TheFocusStaysInTheFieldFromStepToStep) {
    ASSERT_EQ(QApplication::focusWidget(), field) << focusedName();
    EXPECT_EQ(accessibleName(field), QStringLiteral("Phone number"));
    connecting = runTask(
        coordinator.get(),
        [provider = provider.get()] { return provider->connect(std::nullopt).email; },
        [this](TaskResult<QString> result) {
            done = true;
            if (result.ok())
                connectedAs = result.value();
        });

    waitForStep(TelegramLoginStep::Kind::phoneNumber);
    EXPECT_EQ(QApplication::focusWidget(), field) << focusedName();
    // While Telegram checks the number the field keeps the focus and takes no typing.
    fakeTd().hold(QStringLiteral("setAuthenticationPhoneNumber"));
    typeAndReturn(QStringLiteral("+1 555 0100"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->isWorking(); }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), field) << focusedName();
    EXPECT_TRUE(field->isReadOnly());
    // It looks it: its text in the disabled ink.
    EXPECT_EQ(field->palette().color(QPalette::Active, QPalette::Text),
              field->palette().color(QPalette::Disabled, QPalette::Text));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(field->text(), QStringLiteral("+1 555 0100"));
    EXPECT_FALSE(done) << "a typed space pressed Cancel";
    fakeTd().release(QStringLiteral("setAuthenticationPhoneNumber"));

    waitForStep(TelegramLoginStep::Kind::code);
    EXPECT_EQ(QApplication::focusWidget(), field) << focusedName();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->palette().color(QPalette::Active, QPalette::Text),
              sheet->palette().color(QPalette::Active, QPalette::Text));
    typeAndReturn(QStringLiteral("24680"));

    waitForStep(TelegramLoginStep::Kind::password);
    EXPECT_EQ(QApplication::focusWidget(), field) << focusedName();
    // Each new step was heard by the field's new name, once.
    QStringList renames;
    for (const Heard& h : heard)
        if (h.kind == Heard::Kind::rename && h.object == field)
            renames.append(h.name);
    EXPECT_EQ(renames, (QStringList{QStringLiteral("Code"), QStringLiteral("Password")}));
    typeAndReturn(QStringLiteral("correct horse"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_TRUE(connectedAs.has_value()) << "the sign-in failed";

    // No focus change at all after the field took it, to the end of the sign-in.
    EXPECT_TRUE(focusedNames().isEmpty()) << focusedNames().join(u'|').toStdString();
    EXPECT_EQ(QApplication::focusWidget(), field) << focusedName();
}

} // namespace
