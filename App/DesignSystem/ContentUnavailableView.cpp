/*
 * Builds the placeholder shown where content is missing: a spinner, a symbol, a title, a
 * description and a row of buttons, laid out either as a centred pane or as a compact row.
 * showMessage() is the common reset: it hides the spinner, clears the added buttons and the
 * recovery, restores the symbol's palette and then sets the three texts, so showSpinner() and
 * showError() both pass through it before adding their own state. Each text setter hides its label
 * when the text is empty and copies the text into the view's accessible name or description.
 * recoveryAction_ holds an error's recovery until the next reset, and the recovery button emits
 * it.
 */
#include "App/DesignSystem/ContentUnavailableView.h"

#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/DesignSystem.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

namespace {

// Word wrap lets a long title or description take more lines instead of widening the view.
QLabel* textLabel(const QString& objectName, QWidget* parent) {
    QLabel* label = DisplayText::label(QString(), parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

// Scales the point size: a 10 pt font with factor 1.3 becomes 13 pt.
QFont resized(QFont font, double factor, QFont::Weight weight) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

} // namespace

ContentUnavailableView::ContentUnavailableView(Shape shape, QWidget* parent)
    : QWidget(parent), shape_(shape) {
    // The spinner, the symbol and the button row start hidden; the two labels start visible but
    // empty until a setter runs.
    spinner_ = new BusyIndicator(18, this);
    spinner_->setObjectName(QStringLiteral("stateSpinner"));
    spinner_->setAccessibleName(QStringLiteral("Loading"));
    spinner_->hide();
    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("stateSymbol"));
    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->hide();
    title_ = textLabel(QStringLiteral("stateTitle"), this);
    description_ = textLabel(QStringLiteral("stateDescription"), this);
    description_->setForegroundRole(QPalette::PlaceholderText);
    buttons_ = new QWidget(this);
    buttons_->hide();

    if (shape_ == Shape::pane) {
        // A centred column of limited width: the texts wrap inside it. The column itself is
        // bounded (the stretches beside it take the rest, evenly): a text bounded inside a
        // wider column would be put at the column's left.
        title_->setAlignment(Qt::AlignCenter);
        title_->setFont(resized(font(), 1.3, QFont::Bold));
        description_->setAlignment(Qt::AlignCenter);
        auto* outer = new QHBoxLayout(this);
        outer->setContentsMargins(24, 24, 24, 24);
        auto* body = new QWidget(this);
        body->setMaximumWidth(440);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        outer->addStretch(1);
        // With stretches of 1, 4 and 1 the body takes four sixths of the width until its 440-pixel
        // maximum stops it; the outer stretches then share the rest equally, which keeps it
        // centred.
        outer->addWidget(body, 4);
        outer->addStretch(1);
        // The stretches above and below centre the column's contents vertically.
        column->addStretch(1);
        column->addWidget(spinner_, 0, Qt::AlignHCenter);
        column->addWidget(symbol_);
        column->addWidget(title_);
        column->addWidget(description_);
        column->addWidget(buttons_, 0, Qt::AlignHCenter);
        column->addStretch(1);
        buttonRow_ = new QHBoxLayout(buttons_);
        buttonRow_->setContentsMargins(0, 6, 0, 0);
        buttonRow_->setSpacing(10);
    } else {
        title_->setFont(resized(font(), 1.0, QFont::Medium));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // Top-aligned, so the spinner, symbol and buttons stay level with the title's first line
        // when the description wraps.
        row->addWidget(spinner_, 0, Qt::AlignTop);
        row->addWidget(symbol_, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(title_);
        texts->addWidget(description_);
        row->addLayout(texts, 1);
        row->addWidget(buttons_, 0, Qt::AlignTop);
        buttonRow_ = new QHBoxLayout(buttons_);
        buttonRow_->setContentsMargins(8, 0, 0, 0);
        buttonRow_->setSpacing(8);
    }
    // Made once and shares the row with added buttons, but clearButtons() only hides it and never
    // deletes it.
    recovery_ = new QPushButton(buttons_);
    recovery_->setObjectName(QStringLiteral("stateRecovery"));
    // Not auto-default, so Qt does not make it a dialog's default button when it takes the
    // keyboard.
    recovery_->setAutoDefault(false);
    recovery_->hide();
    buttonRow_->addWidget(recovery_);
    connect(recovery_, &QPushButton::clicked, this, [this] {
        // showMessage() resets recoveryAction_, so a click arriving after a reset emits nothing.
        if (recoveryAction_)
            Q_EMIT recover(*recoveryAction_);
    });
}

ContentUnavailableView::ContentUnavailableView(const QString& symbol, const QString& title,
                                               const QString& description, QWidget* parent)
    : ContentUnavailableView(Shape::pane, parent) {
    showMessage(symbol, title, description);
}

void ContentUnavailableView::setSymbol(const QString& symbol) {
    // Kept as a property so that symbol() can give back the name; the label itself holds only the
    // drawn icon.
    symbol_->setProperty("symbol", symbol);
    symbol_->setVisible(!symbol.isEmpty());
    if (symbol.isEmpty())
        return;
    const int size = shape_ == Shape::pane ? 48 : 16;
    SymbolIcons::setSymbol(symbol_, symbol, size);
}

void ContentUnavailableView::setTitle(const QString& title) {
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
    // An empty title clears the view's accessible name as well.
    setAccessibleName(title);
}

void ContentUnavailableView::setDescription(const QString& description) {
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
    setAccessibleDescription(description);
}

void ContentUnavailableView::showMessage(const QString& symbol, const QString& title,
                                         const QString& description) {
    spinner_->hide();
    clearButtons();
    symbol_->setPalette(QPalette()); // back to the text colour after a failure's
    setSymbol(symbol);
    setTitle(title);
    setDescription(description);
}

QPushButton* ContentUnavailableView::addButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text, buttons_);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    buttonRow_->addWidget(button);
    buttons_->show();
    return button;
}

void ContentUnavailableView::clearButtons() {
    recoveryAction_.reset();
    recovery_->hide();
    // Walked from the end because takeAt() shifts the later items down; items without a widget are
    // kept, and so is the recovery button.
    for (int i = buttonRow_->count() - 1; i >= 0; --i) {
        QWidget* widget = buttonRow_->itemAt(i)->widget();
        if (!widget || widget == recovery_)
            continue;
        // takeAt() detaches only the layout item; deleting that item leaves the widget alive.
        delete buttonRow_->takeAt(i);
        // Never deleted at once: the click that changes the state may come from it.
        widget->hide();
        widget->deleteLater();
    }
    // The row is hidden even when only the recovery was in it; addButton() or showError() shows it
    // again.
    buttons_->hide();
}

void ContentUnavailableView::showSpinner(const QString& label) {
    showMessage({}, {}, label);
    // Set after showMessage(), whose setTitle() has just cleared the view's name; an empty label
    // falls back to Loading.
    spinner_->setAccessibleName(label.isEmpty() ? QStringLiteral("Loading") : label);
    setAccessibleName(spinner_->accessibleName());
    spinner_->show();
}

bool ContentUnavailableView::isSpinning() const {
    // isHidden() rather than isVisible(): true even while the view or one of its parents is not
    // shown.
    return !spinner_->isHidden();
}

void ContentUnavailableView::showError(const StorageError& error) {
    const ErrorPresentation presentation = error.presentation();
    // A row always gets the filled warning sign; a pane gets wifi.slash for offline and the
    // outline triangle for every other code.
    if (shape_ == Shape::row) {
        // A failure among other rows stands out by its orange warning sign, whatever the cause.
        showMessage(QStringLiteral("exclamationmark.triangle.fill"), presentation.title,
                    presentation.message);
        // The tint is applied after showMessage(), since that call resets the symbol's palette.
        QPalette orange = symbol_->palette();
        orange.setColor(QPalette::WindowText, DS::failureColor());
        symbol_->setPalette(orange);
    } else {
        showMessage(error.code() == StorageError::Code::offline
                        ? QStringLiteral("wifi.slash")
                        : QStringLiteral("exclamationmark.triangle"),
                    presentation.title, presentation.message);
    }
    // Overrides the name that setTitle() gave, so the title and the message are read together.
    setAccessibleName(presentation.title + QStringLiteral(", ") + presentation.message);
    // With no recovery on offer, the error's texts stay shown without a button.
    if (!offersRecovery_ || !presentation.recovery)
        return;
    recoveryAction_ = presentation.recovery;
    // The button's text and its accessible name both come from the recovery's title.
    recovery_->setText(*presentation.recoveryTitle());
    recovery_->setAccessibleName(recovery_->text());
    recovery_->show();
    buttons_->show();
}

QString ContentUnavailableView::symbol() const {
    return symbol_->property("symbol").toString();
}

QString ContentUnavailableView::title() const {
    return title_->text();
}

QString ContentUnavailableView::description() const {
    return description_->text();
}

} // namespace tw
