// Moving through a window by Tab as a keyboard user does: each press goes to whatever holds
// the focus, so a table that walks its cells on Tab costs one press per cell.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace tw::test {

/// How many Tab presses (Shift+Tab when backwards), each sent to the focused widget, take the
/// focus from `from` to `to`; -1 when it is not there after `limit` presses. `from` must be in
/// the active window.
inline int tabPresses(QWidget* from, QWidget* to, bool backwards = false, int limit = 200) {
    from->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    if (!from->hasFocus())
        return -1;
    for (int presses = 1; presses <= limit; ++presses) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return -1;
        // Shift+Tab arrives as Backtab, as the desktop sends it.
        if (backwards)
            QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(focus, Qt::Key_Tab);
        if (QApplication::focusWidget() == to)
            return presses;
    }
    return -1;
}

/// A window to Tab through: a line edit before the widget under test and a button after it.
struct TabWindow {
    QWidget window;
    QLineEdit* before = new QLineEdit(&window);
    QPushButton* after = nullptr;

    /// Puts `widget` between the two (the window owns it from then on), shows the window at
    /// `size` and waits until it is active; false when it did not become active.
    bool show(QWidget* widget, QSize size) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(widget);
        // Made after the widget joined the window, so that it follows it in the Tab order.
        after = new QPushButton(QStringLiteral("After"), &window);
        layout->addWidget(after);
        window.resize(size);
        window.show();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }
};

/// The widgets that Tab (Shift+Tab when backwards), each press sent to the focused widget, takes
/// the focus to from `from`, in order, until it is back on `from` (the last entry); the list
/// ends with a null entry when the focus went nowhere, or after `limit` presses. `from` must be
/// in the active window.
inline QList<QWidget*> tabCycle(QWidget* from, bool backwards = false, int limit = 100) {
    QList<QWidget*> stops;
    from->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    if (!from->hasFocus())
        return {nullptr};
    for (int presses = 1; presses <= limit; ++presses) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            break;
        if (backwards)
            QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(focus, Qt::Key_Tab);
        stops.append(QApplication::focusWidget());
        if (stops.last() == from)
            return stops;
    }
    stops.append(nullptr);
    return stops;
}

/// The object names of the widgets, "(none)" for a null entry.
inline QStringList objectNames(const QList<QWidget*>& widgets) {
    QStringList names;
    for (const QWidget* widget : widgets)
        names.append(widget ? widget->objectName() : QStringLiteral("(none)"));
    return names;
}

} // namespace tw::test
