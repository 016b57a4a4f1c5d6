#include "App/DesignSystem/Announcement.h"

#include <QObject>
#include <QWidget>

namespace tw::Announcement {

namespace {

Observer& observer() {
    static Observer current;
    return current;
}

} // namespace

void textChanged(QObject* object) {
    if (observer())
        observer()(object, QAccessible::NameChanged);
    QAccessibleEvent event(object, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void setName(QWidget* widget, const QString& name) {
    if (widget->accessibleName() == name)
        return;
    widget->setAccessibleName(name); // Qt sends the event itself
    if (observer())
        observer()(widget, QAccessible::NameChanged);
}

void setObserver(Observer next) {
    observer() = std::move(next);
}

} // namespace tw::Announcement
