#include "App/Preview/PDFPasswordView.h"

#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/DesignSystem.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tw {

namespace {

QString titleText() {
    return QStringLiteral("This PDF is protected by a password.");
}

QString promptText() {
    return QStringLiteral("Enter its password to open it.");
}

QString checkingText() {
    return QStringLiteral("Checking the password\u2026");
}

QString rejectedText() {
    return QStringLiteral("The password is incorrect. Try again.");
}

} // namespace

PDFPasswordView::PDFPasswordView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pdfPassword"));
    setAccessibleName(titleText());

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("pdfPasswordSymbol"));
    symbol->setAlignment(Qt::AlignCenter);
    SymbolIcons::setSymbol(symbol, QStringLiteral("lock"), 48);

    title_ = DisplayText::label(titleText(), this);
    title_->setObjectName(QStringLiteral("pdfPasswordTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    QFont bold = title_->font();
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    bold.setBold(true);
    title_->setFont(bold);

    message_ = DisplayText::label(QString(), this);
    message_->setObjectName(QStringLiteral("pdfPasswordMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setForegroundRole(QPalette::PlaceholderText);
    // A refused password is said in the colour of a refused answer, as the Telegram sign-in
    // says a wrong code: in the grey of the prompt it would read as the same prompt again.
    QPalette refused = message_->palette();
    refused.setColor(QPalette::WindowText, DS::failureColor());
    message_->setPalette(refused);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("pdfPasswordField"));
    field_->setAccessibleName(QStringLiteral("Password"));
    field_->setPlaceholderText(QStringLiteral("Password"));
    // Shown as dots, never copied out, never offered to an input method's memory.
    field_->setEchoMode(QLineEdit::Password);
    field_->setContextMenuPolicy(Qt::NoContextMenu);
    field_->setMinimumWidth(220);

    unlock_ = new QPushButton(QStringLiteral("Unlock"), this);
    unlock_->setObjectName(QStringLiteral("pdfPasswordUnlock"));
    unlock_->setAccessibleName(unlock_->text());
    // Return in the field unlocks once (its returnPressed); the button is no default.
    unlock_->setAutoDefault(false);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(field_);
    row->addWidget(unlock_);
    row->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(symbol);
    column->addWidget(title_);
    column->addWidget(message_);
    column->addSpacing(6);
    column->addLayout(row);
    column->addStretch(1);

    setFocusProxy(field_);
    connect(field_, &QLineEdit::textChanged, this, &PDFPasswordView::updateUnlock);
    const auto submit = [this] {
        if (!checking_ && !field_->text().isEmpty())
            Q_EMIT unlockRequested();
    };
    connect(field_, &QLineEdit::returnPressed, this, submit);
    connect(unlock_, &QPushButton::clicked, this, submit);
    setMessage(promptText());
    updateUnlock();
}

QString PDFPasswordView::message() const {
    return message_->text();
}

QString PDFPasswordView::takePassword() {
    QString password = field_->text();
    // The field lets go of its text: the caller's string is then the only one holding it.
    field_->clear();
    return password;
}

void PDFPasswordView::setChecking(bool checking) {
    checking_ = checking;
    // Read-only rather than disabled: a disabled field would hand the keyboard on to the next
    // control, which a screen reader would announce.
    field_->setReadOnly(checking);
    if (checking)
        setMessage(checkingText());
    updateUnlock();
}

void PDFPasswordView::rejectPassword() {
    setChecking(false);
    field_->clear();
    setMessage(rejectedText(), true);
    field_->setFocus();
}

void PDFPasswordView::setMessage(const QString& text, bool refused) {
    message_->setText(text);
    message_->setForegroundRole(refused ? QPalette::WindowText : QPalette::PlaceholderText);
    // The field carries what the view says; each change is heard where the keyboard is.
    Announcement::setDescription(field_, titleText() + u' ' + text);
}

void PDFPasswordView::updateUnlock() {
    unlock_->setEnabled(!checking_ && !field_->text().isEmpty());
}

} // namespace tw
