/*
 * Holds one process-wide listener. The bridge that Qt creates forwards each accessibility event to
 * it, and listen replaces it.
 */
#include "tests/support/RecordingBridge.h"

#include <QAccessible>
#include <QtPlugin>

namespace tw::test {

namespace {
RecordingBridge::Listener& listener() {
    static RecordingBridge::Listener current;
    return current;
}
} // namespace

void RecordingBridge::notifyAccessibilityUpdate(QAccessibleEvent* event) {
    if (listener())
        listener()(event);
}

void RecordingBridge::listen(Listener next) {
    listener() = std::move(next);
    // Only a non-empty listener turns accessibility on, and clearing leaves it active.
    if (listener())
        QAccessible::setActive(true);
}

} // namespace tw::test

Q_IMPORT_PLUGIN(RecordingBridgePlugin)
