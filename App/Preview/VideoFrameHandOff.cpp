#include "App/Preview/VideoFrameHandOff.h"

#include <QCoreApplication>

namespace tw {

void VideoFrameHandOff::setPicture(const QPointer<QVideoSink>& picture) {
    std::optional<QVideoFrame> dropped;
    std::lock_guard lock(mutex_);
    picture_ = picture;
    dropped.swap(latest_); // released outside the lock, after the guard
}

void VideoFrameHandOff::offer(const QVideoFrame& frame) {
    std::optional<QVideoFrame> replaced(frame);
    {
        std::lock_guard lock(mutex_);
        if (!picture_)
            return;
        latest_.swap(replaced);
    }
    // The frame it replaced goes back to the decoder here, outside the lock.
    replaced.reset();
    if (pending_.exchange(true))
        return; // the delivery posted before takes this frame
    posted_.fetch_add(1);
    // Delivered on the application's (the GUI) thread; the posted call keeps this alive.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->deliver(); },
        Qt::QueuedConnection);
}

void VideoFrameHandOff::deliver() {
    // Cleared before the frame is taken: a frame offered from now on posts a delivery of its
    // own (one that finds nothing left, when this one took it, does nothing).
    pending_.store(false);
    std::optional<QVideoFrame> frame;
    QPointer<QVideoSink> picture;
    {
        std::lock_guard lock(mutex_);
        frame.swap(latest_);
        picture = picture_;
    }
    if (frame && picture)
        picture->setVideoFrame(*frame);
}

} // namespace tw
