#include "App/Preview/VideoWidgetPool.h"

#include <QList>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

namespace tw {

namespace {

/// The spares, for the whole process (never destroyed: they stay reachable to the end);
/// pointers that only watch, in case the application deletes its windows first.
QList<QPointer<QVideoWidget>>& spares() {
    static auto* const kept = new QList<QPointer<QVideoWidget>>;
    return *kept;
}

} // namespace

QVideoWidget* VideoWidgetPool::take(QWidget* parent) {
    while (!spares().isEmpty()) {
        QVideoWidget* widget = spares().takeLast();
        if (!widget)
            continue;
        widget->setParent(parent);
        return widget;
    }
    return new QVideoWidget(parent);
}

void VideoWidgetPool::giveBack(QVideoWidget* widget) {
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    // A picture that drew through a graphics context is not shown again: closing its window
    // took its native window down, and Qt 6.4's video window makes its swap chain anew only for
    // a window of another size than the last one's, so at the same size it would draw nothing.
    // On that path the widget frees what it drew with when destroyed.
    if (widget->videoSink()->rhi()) {
        spares().removeAll(widget);
        delete widget;
        return;
    }
    // The last frame of the video it showed goes: the next preview starts on black. (The
    // player hands its frames on to the picture; its last ones reached it before this, which
    // runs once the player is gone.)
    widget->videoSink()->setVideoFrame(QVideoFrame());
    if (!spares().contains(widget))
        spares().append(widget);
}

int VideoWidgetPool::spareCount() {
    spares().removeAll(nullptr);
    return int(spares().size());
}

} // namespace tw
