#pragma once

#include <QObject>

class QAbstractButton;

namespace tw {

/// Return and Enter press the focused button, as Space does and as on the rest of the desktop:
/// Qt leaves them to a push button only when it is a default or auto-default one, and never
/// gives them to a tool button or a check box. A button whose menu drops at once (a tool
/// button in instant-popup mode, a push button with a menu) opens its menu; any other button is
/// clicked. A held key presses once. One filter for the whole application.
class ButtonKeys : public QObject {
    Q_OBJECT
public:
    /// Installs the filter on the application (once).
    static void install();
    /// Presses the button as Return does: opens its menu or clicks it.
    static void press(QAbstractButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace tw
