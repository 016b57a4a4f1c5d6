#include "App/DesignSystem/Announcement.h"

#include <QObject>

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

void setObserver(Observer next) {
    observer() = std::move(next);
}

} // namespace tw::Announcement
