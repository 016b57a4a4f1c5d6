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

/// Sets the widget's accessible name, which Qt announces (a name-change event), when it is
/// another: Qt 6.4 announces every call, the same name again included.
void setName(QWidget* widget, const QString& name);

/// Also hands every announcement to the observer while one is set (tests: the platforms they
/// run on have no accessibility bridge, and Qt drops the events there). Empty: none.
using Observer = std::function<void(QObject* object, QAccessible::Event type)>;
void setObserver(Observer observer);

} // namespace Announcement

} // namespace tw
