// Where a screen reader hears the focus go: every focus event Qt sends for assistive technology
// (through the recording bridge), with the control, or the item of a list, and the name and
// description it had at that moment.
#pragma once

#include "tests/support/RecordingBridge.h"

#include <QAccessible>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace tw::test {

/// The name a screen reader hears for `object` (empty for none or no object).
inline QString accessibleName(QObject* object) {
    QAccessibleInterface* accessible =
        object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

class HeardFocus {
public:
    struct Event {
        QPointer<QObject> object;
        int child = -1; // the item of a list or table, -1 for the control itself
        QString name;
        QString description;

        QWidget* widget() const { return qobject_cast<QWidget*>(object.data()); }
        QString text() const {
            return (object ? QString::fromLatin1(object->metaObject()->className())
                           : QStringLiteral("(gone)")) +
                   QStringLiteral(" \"") + name + QStringLiteral("\"");
        }
    };

    HeardFocus() {
        RecordingBridge::listen([this](QAccessibleEvent* event) {
            if (event->type() != QAccessible::Focus)
                return;
            const QAccessibleInterface* heard = event->accessibleInterface();
            events.append({event->object(), event->child(),
                           heard ? heard->text(QAccessible::Name) : QString(),
                           heard ? heard->text(QAccessible::Description) : QString()});
        });
    }
    ~HeardFocus() { RecordingBridge::listen({}); }
    HeardFocus(const HeardFocus&) = delete;
    HeardFocus& operator=(const HeardFocus&) = delete;

    void clear() { events.clear(); }
    QStringList names() const {
        QStringList out;
        for (const Event& event : events)
            out.append(event.name);
        return out;
    }
    /// The events (as text) on anything but a visible control inside `where`, as it is now: a
    /// control that took the focus in passing on its way elsewhere, one in another window, or
    /// one gone since.
    QStringList outside(const QWidget* where) const {
        QStringList out;
        for (const Event& event : events) {
            const QWidget* widget = event.widget();
            if (!widget || !widget->isVisible() ||
                !(widget == where || where->isAncestorOf(widget)))
                out.append(event.text());
        }
        return out;
    }

    QList<Event> events;
};

} // namespace tw::test
