// Where Qt sends the accessibility events it would tell a screen reader, for the preview tests.
#pragma once

#include <QAccessibleBridge>
#include <QObject>

#include <functional>

namespace tw::test {

/// Qt hands every accessibility event to the bridges its platform loaded, while an update
/// handler hears them only once a screen reader has connected, which never happens on the
/// offscreen platform. Linked into the preview tests' program as a static plug-in
/// (MediaTransportTest.cpp registers it for the whole program), it passes the events to
/// whoever listens. Qt keeps the bridges it made to the end and leaves them there: the plug-in
/// owns this one.
class RecordingBridge : public QObject, public QAccessibleBridge {
public:
    using QObject::QObject;
    void setRootObject(QAccessibleInterface*) override {}
    void notifyAccessibilityUpdate(QAccessibleEvent* event) override {
        if (listener)
            listener(event);
    }
    static inline std::function<void(QAccessibleEvent*)> listener;
};

} // namespace tw::test
