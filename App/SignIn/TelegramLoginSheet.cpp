/*
 * Runs the Telegram sign-in dialog from a TelegramLoginCoordinator. refresh() reads the
 * coordinator's current step, busy flag and error text, then updates the title, message, field,
 * error line, spinner and Continue from them. refresh() runs on every coordinator change and every
 * keystroke, so it clears the field, moves focus or announces text only when the step, the input
 * state or the error has actually changed. Continue and Return send the trimmed field text through
 * submit(), while Cancel and Escape only ask the coordinator to cancel, leaving the sheet open.
 */
#include "App/SignIn/TelegramLoginSheet.h"

#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/DesignSystem.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/SheetWindow.h"
#include "App/Model/TelegramLoginCoordinator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

namespace {

using Kind = TelegramLoginStep::Kind;

// A word-wrapped label from DisplayText::label that starts empty; refresh() fills the labels that
// change.
QLabel* plainLabel(QWidget* parent) {
    QLabel* label = DisplayText::label(QString(), parent);
    label->setWordWrap(true);
    return label;
}

// The weight is always set, to Normal unless one is given, so the result never inherits bold from
// base.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

} // namespace

// With no step, the title is the same as for the phone-number step.
QString TelegramLoginSheet::title(const std::optional<TelegramLoginStep>& step) {
    if (step && step->kind == Kind::code)
        return QStringLiteral("Enter the Code");
    if (step && step->kind == Kind::password)
        return QStringLiteral("Two-Step Verification");
    return QStringLiteral("Sign In to Telegram");
}

QString TelegramLoginSheet::message(const std::optional<TelegramLoginStep>& step) {
    // No step gets the same explanation as the phone-number step.
    if (!step || step->kind == Kind::phoneNumber)
        return QStringLiteral(
            "Enter the phone number of your Telegram account, including the country code.");
    if (step->kind == Kind::code) {
        // Only the exact value "SMS" selects the SMS wording; any other sentVia gets the
        // other-apps wording. An empty phone number becomes "your phone" in the first wording and
        // is left out of the second.
        if (step->sentVia == QStringLiteral("SMS"))
            return QStringLiteral("We sent a code by SMS to ") +
                   (step->phoneNumber.isEmpty() ? QStringLiteral("your phone")
                                                : step->phoneNumber) +
                   QStringLiteral(".");
        QString text = QStringLiteral("Telegram sent a code to your other Telegram apps");
        if (!step->phoneNumber.isEmpty())
            text += QStringLiteral(" for ") + step->phoneNumber;
        return text + QStringLiteral(". Check the chat from \u201cTelegram\u201d.");
    }
    const QString base = QStringLiteral("Your account is protected with an additional password.");
    // A hint is appended only when present: hint X gives "…additional password. Hint: X".
    return step->hint.isEmpty() ? base : base + QStringLiteral(" Hint: ") + step->hint;
}

QString TelegramLoginSheet::fieldName(const std::optional<TelegramLoginStep>& step) {
    if (step && step->kind == Kind::password)
        return QStringLiteral("Password");
    if (step && step->kind == Kind::code)
        return QStringLiteral("Code");
    return QStringLiteral("Phone number");
}

QString TelegramLoginSheet::placeholder(const std::optional<TelegramLoginStep>& step) {
    if (step && step->kind == Kind::password)
        return QStringLiteral("Password");
    if (step && step->kind == Kind::code)
        return QStringLiteral("Code");
    return QStringLiteral("+1 555 123 4567");
}

TelegramLoginSheet::TelegramLoginSheet(TelegramLoginCoordinator* coordinator, QWidget* parent)
    : QDialog(parent), coordinator_(coordinator) {
    setObjectName(QStringLiteral("telegramLoginSheet"));
    setWindowTitle(QStringLiteral("Sign In to Telegram"));
    SheetWindow::prepare(*this, 400);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    title_ = plainLabel(this);
    title_->setFont(scaled(font(), 1.1, QFont::Bold));
    title_->setObjectName(QStringLiteral("telegramLoginTitle"));
    layout->addWidget(title_);

    message_ = plainLabel(this);
    message_->setObjectName(QStringLiteral("telegramLoginMessage"));
    message_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(message_);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("telegramLoginField"));
    // Initial name for the state with no step; refresh() renames the field for each step.
    field_->setAccessibleName(fieldName(std::nullopt));
    layout->addWidget(field_);

    error_ = plainLabel(this);
    error_->setObjectName(QStringLiteral("telegramLoginError"));
    // The error line draws its WindowText in the failure colour.
    QPalette orange = error_->palette();
    orange.setColor(QPalette::WindowText, DS::failureColor());
    error_->setPalette(orange);
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    // Spinner and caption are shown together; refresh() shows them while the coordinator works or
    // before any step has arrived.
    working_ = new QWidget(this);
    auto* workingLayout = new QHBoxLayout(working_);
    workingLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new BusyIndicator(16, working_);
    auto* contacting = plainLabel(working_);
    contacting->setWordWrap(false);
    contacting->setText(QStringLiteral("Contacting Telegram\u2026"));
    contacting->setForegroundRole(QPalette::PlaceholderText);
    workingLayout->addWidget(spinner);
    workingLayout->addWidget(contacting);
    buttons->addWidget(working_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("telegramLoginCancel"));
    // Not auto-default, so giving Cancel the focus does not make Return press it.
    cancel_->setAutoDefault(false);
    continue_ = new QPushButton(QStringLiteral("Continue"), this);
    continue_->setObjectName(QStringLiteral("telegramLoginContinue"));
    // Return reaches the dialog once, through its default button; the field's own
    // returnPressed is left unconnected so one key press never submits twice.
    continue_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(continue_);
    layout->addLayout(buttons);

    auto* note = plainLabel(this);
    note->setText(QStringLiteral("Kelvanor is an independent app that uses the Telegram API. It "
                                 "isn't made by Telegram."));
    note->setFont(scaled(font(), 0.85));
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);

    connect(cancel_, &QPushButton::clicked, this, &TelegramLoginSheet::reject);
    connect(continue_, &QPushButton::clicked, this, &TelegramLoginSheet::submit);
    // Each keystroke re-runs refresh(), which re-enables or disables Continue.
    connect(field_, &QLineEdit::textChanged, this, &TelegramLoginSheet::refresh);
    connect(coordinator_, &TelegramLoginCoordinator::changed, this, &TelegramLoginSheet::refresh);
    refresh();
}

QString TelegramLoginSheet::trimmedValue() const {
    // Space separators (no-break and the like included) and tabs only: a pasted line break is
    // left for Telegram to refuse.
    const QString text = field_->text();
    // Two spaces, then 12345, then a tab give 12345; 12345 followed by a line break keeps the
    // break.
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) {
        return c.category() == QChar::Separator_Space || c == QLatin1Char('\t');
    };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

void TelegramLoginSheet::refresh() {
    const std::optional<TelegramLoginStep> step = coordinator_->step();
    const bool working = coordinator_->isWorking();
    // Compared with the step last shown, so a repeat of the same step keeps the typed text.
    const bool stepChanged = step != shownStep_;
    // Read before the read-only state is updated below, to detect when the field starts taking
    // input again.
    const bool wasTaking = !field_->isReadOnly();
    if (stepChanged) {
        shownStep_ = step;
        // A new step starts with an empty field, masked for the password step.
        field_->clear();
        field_->setEchoMode(step && step->kind == Kind::password ? QLineEdit::Password
                                                                 : QLineEdit::Normal);
    }
    title_->setText(title(step));
    message_->setText(message(step));
    field_->setPlaceholderText(placeholder(step));
    // Named and described anew only when the words change (refresh() runs on every key).
    Announcement::setName(field_, fieldName(step));
    // The field keeps the focus from step to step: while nothing is asked, or an answer is
    // checked, it only takes no typing. A disabled field would hand the focus on to Cancel,
    // which a screen reader would announce and a typed space would press.
    const bool taking = step.has_value() && !working;
    // Read-only equal to taking means the state is out of date: it is flipped and the text is
    // re-inked.
    if (field_->isReadOnly() == taking) {
        field_->setReadOnly(!taking);
        inkField();
    }
    // Focus returns only on a new step or when input resumes, not on every keystroke.
    if (taking && (stepChanged || !wasTaking))
        field_->setFocus();
    const std::optional<QString> error = coordinator_->errorText();
    error_->setVisible(error.has_value());
    const QString errorText = error ? QStringLiteral("\u26a0 ") + *error : QString();
    // Compared before setText, so the announcement below fires only for new wording.
    const bool errorChanged = errorText != error_->text();
    error_->setText(errorText);
    // The field carries what the sheet says about it; a new step or a new error is announced
    // on its message, as a screen reader hears no change of a label by itself.
    Announcement::setDescription(field_,
                                 error ? message_->text() + u' ' + *error : message_->text());
    if (stepChanged && step)
        Announcement::textChanged(message_);
    if (errorChanged && error)
        Announcement::textChanged(error_);
    // The spinner also shows before the first step, while nothing is being asked.
    working_->setVisible(working || !step);
    // Continue needs a step, an idle coordinator and trimmed text that is not empty.
    continue_->setEnabled(step.has_value() && !working && !trimmedValue().isEmpty());
}

void TelegramLoginSheet::submit() {
    // Rechecks the rules that enable Continue before anything is sent.
    if (!continue_->isEnabled())
        return;
    const QString text = trimmedValue();
    if (text.isEmpty())
        return;
    // The trimmed text is sent, while the field keeps what was typed.
    coordinator_->submit(text);
}

void TelegramLoginSheet::reject() {
    // Only asks the coordinator to cancel; QDialog::reject is not called, so the sheet stays open.
    coordinator_->cancel();
}

void TelegramLoginSheet::inkField() {
    // A field that takes no typing looks it: its text in the disabled ink, as a disabled
    // field's would be; the rest of its palette follows the sheet's.
    QPalette ink;
    // While the field is read-only, the sheet's palette is copied with the disabled text ink in
    // the Active and Inactive groups; otherwise a default QPalette is set.
    if (field_->isReadOnly()) {
        ink = palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            ink.setColor(group, QPalette::Text, ink.color(QPalette::Disabled, QPalette::Text));
    }
    field_->setPalette(ink);
}

void TelegramLoginSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A palette change on the sheet re-derives the disabled ink from the new colours.
    if (event->type() == QEvent::PaletteChange)
        inkField();
}

void TelegramLoginSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The field takes the focus when the sheet is shown, whether or not it is read-only.
    field_->setFocus();
}

} // namespace tw
