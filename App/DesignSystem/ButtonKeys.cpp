/*
 * Filters key presses for the whole application, so Return, Enter and Down reach this filter
 * before the focused widget, and it decides from the button's kind whether Qt already handles the
 * key. press() and dropsMenu() are shared with eventFilter(), so a button pressed from elsewhere
 * opens its menu or is clicked just as Return would do it. usesSpaceItself() answers other
 * windows' question about Space and holds no state.
 */
#include "App/DesignSystem/ButtonKeys.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace tw {

namespace {

/// Whether Qt presses the push button on Return by itself.
bool takesReturnItself(const QAbstractButton* button) {
    // Only a push button can be default or auto-default; a tool button or check box casts to null
    // and so gets false.
    const auto* push = qobject_cast<const QPushButton*>(button);
    return push && (push->autoDefault() || push->isDefault());
}

} // namespace

void ButtonKeys::install() {
    // The QPointer goes null when the filter dies with its application, so a later QApplication
    // gets a filter again, while a second call on the same one does nothing.
    static QPointer<ButtonKeys> installed;
    if (installed || !qApp)
        return;
    installed = new ButtonKeys(qApp);
    qApp->installEventFilter(installed);
}

bool ButtonKeys::dropsMenu(const QAbstractButton* button) {
    if (const auto* tool = qobject_cast<const QToolButton*>(button)) {
        // A toolbar's button holds the menu of its action.
        const bool hasMenu =
            tool->menu() || (tool->defaultAction() && tool->defaultAction()->menu());
        // A tool button in MenuButtonPopup or DelayedPopup mode keeps its click on Return; only
        // InstantPopup drops the menu.
        return hasMenu && tool->popupMode() == QToolButton::InstantPopup;
    }
    const auto* push = qobject_cast<const QPushButton*>(button);
    return push && push->menu();
}

bool ButtonKeys::usesSpaceItself(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget);
}

void ButtonKeys::press(QAbstractButton* button) {
    if (dropsMenu(button)) {
        if (auto* tool = qobject_cast<QToolButton*>(button))
            tool->showMenu();
        else
            static_cast<QPushButton*>(button)->showMenu();
        return;
    }
    button->click();
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool down = key->key() == Qt::Key_Down;
    // KeypadModifier is masked out so keypad Enter counts; any other modifier, such as
    // Shift+Return or Ctrl+Down, is left alone.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && !down) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    // Every object's events pass here, so only a button that is itself focused and enabled is
    // pressed.
    if (!button || !button->hasFocus() || !button->isEnabled())
        return false;
    // Down is a menu button's only: on any other button it keeps its own meaning (a radio
    // button's group, or nothing).
    if (down ? !dropsMenu(button) : takesReturnItself(button))
        return false;
    // A repeated key is still consumed, so a held Return presses once and goes no further.
    if (!key->isAutoRepeat())
        press(button);
    return true;
}

} // namespace tw
