// Where Qt sends the accessibility events it would tell a screen reader, for tests: Qt hands
// every event to the bridges its platform loaded, while an update handler hears them only once
// a screen reader has connected, which never happens on the offscreen platform. Linked into a
// test program as a static plug-in (listening is what links it in), it passes the events to
// whoever listens.
#pragma once

#include <QAccessibleBridge>
#include <QObject>

#include <functional>

namespace tw::test {

class RecordingBridge : public QObject, public QAccessibleBridge {
public:
    using Listener = std::function<void(QAccessibleEvent*)>;

    using QObject::QObject;
    void setRootObject(QAccessibleInterface*) override {}
    void notifyAccessibilityUpdate(QAccessibleEvent* event) override;

    /// Hands every event to the listener from now on (empty: to no one). Qt sends the events
    /// that widgets send only while accessibility is active (a screen reader listens): this
    /// turns it on.
    static void listen(Listener listener);
};

/// Qt keeps the bridges it made to the end and leaves them there: the plug-in owns them.
class RecordingBridgePlugin : public QAccessibleBridgePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QAccessibleBridgeFactoryInterface_iid FILE "RecordingBridge.json")
public:
    QAccessibleBridge* create(const QString&) override { return new RecordingBridge(this); }
};

} // namespace tw::test
