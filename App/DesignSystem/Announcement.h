#pragma once

#include <QAccessible>

#include <functional>

class QObject;
class QWidget;

namespace tw {

/// Tells assistive technology of a change it would not notice by itself: a screen reader hears
/// no label change on its own, so a new step or error of a sheet is announced on its message.
namespace Announcement {

/// Announces that the object's text (a label's: its accessible name) changed.
void textChanged(QObject* object);

/// Sets the widget's accessible name, and tells assistive technology once, only when it
/// changes: Qt 6.4 reports a change on every call, even one that repeats the text, so a
/// widget renamed on every refresh would be heard again and again.
void setName(QWidget* widget, const QString& name);
/// The same for the widget's accessible description.
void setDescription(QWidget* widget, const QString& description);

/// Says `text` where the keyboard is: on `focus`, the widget that has it (or has it again once
/// its window is active). Orca presents the changes of the focused object only (a window that
/// opens without taking the keyboard is not heard), so the text becomes the accessible
/// description of that widget, which is announced; it stays there until the keyboard moves on
/// from it within its window, or unsay() takes it back, and the widget's own description comes
/// back then. Nothing is said on null.
void sayAt(QWidget* focus, const QString& text);
/// Gives the widget its own description back, if what sayAt() said is still there.
void unsay(QWidget* widget);

/// Also hands every announcement, and every name or description change made here, to the
/// observer while one is set (tests: the platforms they run on have no accessibility bridge,
/// and Qt drops the events there). Empty: none.
using Observer = std::function<void(QObject* object, QAccessible::Event type)>;
void setObserver(Observer observer);

} // namespace Announcement

} // namespace tw
