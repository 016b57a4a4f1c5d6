// The Telegram sign-in sheet by keyboard: keys typed into whatever holds the focus, as a person
// types them, the trimming of what is sent, and what a screen reader is told at each step.
#include "App/DesignSystem/Announcement.h"
#include "App/Model/TelegramLoginCoordinator.h"
#include "App/SignIn/TelegramLoginSheet.h"
#include "StorageCore/Concurrency/TaskRunner.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tw;

namespace {

class TelegramLoginSheetKeys : public ::testing::Test {
protected:
    void SetUp() override {
        coordinator.setOnCancel([this] { cancelled = true; });
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        field = sheet.findChild<QLineEdit*>(QStringLiteral("telegramLoginField"));
        next = sheet.findChild<QPushButton*>(QStringLiteral("telegramLoginContinue"));
        ASSERT_TRUE(field && next);
    }

    void TearDown() override {
        // No worker is left parked on a question: the process joins its workers at exit.
        if (coordinator.hasPendingRequest()) {
            answer.reset();
            coordinator.cancel();
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        }
    }

    /// A worker asks for `step` (after `error`), as the sign-in does; returns once the sheet
    /// shows it.
    void askFor(const TelegramLoginStep& step, const std::optional<QString>& error = std::nullopt) {
        answer.reset();
        runTask(
            &coordinator, [this, step, error] { return coordinator.requestInput(step, error); },
            [this](TaskResult<QString> r) { answer = std::move(r); });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return coordinator.hasPendingRequest() && !field->isReadOnly(); }, 5000));
    }

    /// Types into the widget that has the keyboard focus, as a person would.
    void type(const QString& text) {
        for (const QChar c : text) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c.toLatin1());
        }
    }

    TelegramLoginCoordinator coordinator;
    TelegramLoginSheet sheet{&coordinator};
    QLineEdit* field = nullptr;
    QPushButton* next = nullptr;
    bool cancelled = false;
    std::optional<TaskResult<QString>> answer;
};

TEST_F(TelegramLoginSheetKeys, TypedNumberAndCodeReachTheFieldThatWaitsForThem) {
    // The sheet opens before Telegram asks for anything: the field holds the focus, but takes
    // no typing then.
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_TRUE(field->isReadOnly());
    type(QStringLiteral("5"));
    EXPECT_TRUE(field->text().isEmpty());

    askFor(TelegramLoginStep::phone());
    EXPECT_EQ(QApplication::focusWidget(), field);
    type(QStringLiteral("+1 555 0100")); // its spaces must not press Cancel
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(sheet.isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer->value(), QStringLiteral("+1 555 0100"));

    // While the number is checked the field takes no typing; the code step takes it again.
    askFor(TelegramLoginStep::code(QStringLiteral("+1 555 0100"), QStringLiteral("SMS")));
    EXPECT_EQ(QApplication::focusWidget(), field);
    type(QStringLiteral("12345"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer->value(), QStringLiteral("12345"));
    EXPECT_FALSE(cancelled);
}

TEST_F(TelegramLoginSheetKeys, SpaceSeparatorsAndTabsAroundTheValueAreNotSent) {
    askFor(TelegramLoginStep::phone());
    struct Case {
        QString typed;
        std::optional<QString> sent; // nullopt: Continue stays disabled
    };
    const QChar nbsp(0x00A0), thin(0x2009), ideographic(0x3000);
    const Case cases[] = {
        {QString(2, nbsp), std::nullopt},
        {QString(nbsp) + thin + QLatin1Char('\t') + ideographic, std::nullopt},
        {QStringLiteral("+1 555 0100") + nbsp, QStringLiteral("+1 555 0100")},
        {QString(ideographic) + QStringLiteral("+44 7700") + thin + QLatin1Char('\t'),
         QStringLiteral("+44 7700")},
        // Inner spaces are the number's own.
        {QStringLiteral(" +1\u00a0555 "), QStringLiteral("+1\u00a0555")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        field->setText(c.typed);
        EXPECT_EQ(next->isEnabled(), c.sent.has_value());
        if (!c.sent)
            continue;
        next->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(answer->value(), *c.sent);
        askFor(TelegramLoginStep::phone());
    }
}

// Each step and each refusal is announced on the sheet's message, and the field that waits
// is named by what it asks for, as the keyboard lands on it.
TEST_F(TelegramLoginSheetKeys, StepsAndErrorsAreAnnouncedAndTheFieldIsNamedInWords) {
    QList<std::pair<QObject*, QAccessible::Event>> announced;
    Announcement::setObserver([&](QObject* object, QAccessible::Event type) {
        announced.append({object, type});
    });
    const auto count = [&](QObject* object) {
        return int(announced.count(std::pair{object, QAccessible::NameChanged}));
    };
    auto* message = sheet.findChild<QLabel*>(QStringLiteral("telegramLoginMessage"));
    auto* error = sheet.findChild<QLabel*>(QStringLiteral("telegramLoginError"));
    ASSERT_TRUE(message && error);
    const auto nameOf = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };

    struct Step {
        TelegramLoginStep step;
        QString name;
    };
    const Step steps[] = {
        {TelegramLoginStep::phone(), QStringLiteral("Phone number")},
        {TelegramLoginStep::code(QStringLiteral("+1 555 0100"), QStringLiteral("SMS")),
         QStringLiteral("Code")},
        {TelegramLoginStep::password(QStringLiteral("pet")), QStringLiteral("Password")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name.toStdString());
        const int before = count(message);
        askFor(step.step);
        EXPECT_EQ(count(message), before + 1);
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(nameOf(field), step.name);
        type(QStringLiteral("1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    }
    // Refused: the error is announced, and the field tells it too.
    askFor(TelegramLoginStep::password(QStringLiteral("pet")), QStringLiteral("Wrong password."));
    EXPECT_EQ(count(error), 1);
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(field)
                    ->text(QAccessible::Description)
                    .contains(QStringLiteral("Wrong password.")));
    Announcement::setObserver({});
}

} // namespace
