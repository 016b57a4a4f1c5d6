#pragma once

#include <QObject>

class QAbstractButton;
class QWidget;

namespace tw {

/// Return and Enter press the focused button, as Space does and as on the rest of the desktop:
/// Qt leaves them to a push button only when it is a default or auto-default one, and never
/// gives them to a tool button or a check box. A button whose menu drops at once (a tool
/// button in instant-popup mode, a push button with a menu) opens its menu; any other button is
/// clicked. Down opens such a button's menu too, as it does a combo box's list. A held key
/// presses once. One filter for the whole application.
class ButtonKeys : public QObject {
    Q_OBJECT
public:
    /// Installs the filter on the application (once).
    static void install();
    /// Presses the button as Return does: opens its menu or clicks it.
    static void press(QAbstractButton* button);
    /// Whether the button's menu drops at once when it is pressed.
    static bool dropsMenu(const QAbstractButton* button);
    /// Whether the widget does something of its own with Space (a button presses, a menu
    /// button opens its menu, a combo box opens its list), so that a window's own use of Space
    /// gives way to it while it has the keyboard.
    static bool usesSpaceItself(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace tw
