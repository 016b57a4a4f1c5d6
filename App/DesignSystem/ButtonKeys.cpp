#include "App/DesignSystem/ButtonKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace tw {

namespace {

/// Whether Qt presses the push button on Return by itself.
bool takesReturnItself(const QAbstractButton* button) {
    const auto* push = qobject_cast<const QPushButton*>(button);
    return push && (push->autoDefault() || push->isDefault());
}

} // namespace

void ButtonKeys::install() {
    static QPointer<ButtonKeys> installed;
    if (installed || !qApp)
        return;
    installed = new ButtonKeys(qApp);
    qApp->installEventFilter(installed);
}

void ButtonKeys::press(QAbstractButton* button) {
    if (auto* tool = qobject_cast<QToolButton*>(button);
        tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup) {
        tool->showMenu();
        return;
    }
    if (auto* push = qobject_cast<QPushButton*>(button); push && push->menu()) {
        push->showMenu();
        return;
    }
    button->click();
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() || takesReturnItself(button))
        return false;
    if (!key->isAutoRepeat())
        press(button);
    return true;
}

} // namespace tw
