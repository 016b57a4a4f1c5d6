#pragma once

#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tw {

/// Hands a player's video frames on to the picture that shows them (a window's video sink) on
/// the GUI thread, the newest only. A frame offered (from any thread: the media thread or a
/// decoder's streaming thread) takes the place of one that waits to be shown, and a delivery to
/// the GUI thread is posted only when none is pending: however long the GUI thread is held up,
/// one frame waits for it and one delivery is queued, and the frames the decoder made meanwhile
/// go back to it at once instead of queueing up (60 frames of 1080p video, 3 MiB each, held
/// in one stalled second).
///
/// Shared by the player's side and the deliveries posted (make it with std::make_shared). The
/// picture must live on the GUI thread.
class VideoFrameHandOff : public std::enable_shared_from_this<VideoFrameHandOff> {
public:
    /// Frames offered from now on go to `picture` (null: nowhere); a frame waiting for the
    /// picture before is dropped. Any thread.
    void setPicture(const QPointer<QVideoSink>& picture);
    /// Keeps `frame` as the next one to show, in place of one not shown yet, and posts its
    /// delivery unless one is pending. Any thread.
    void offer(const QVideoFrame& frame);

    /// Deliveries posted so far (each one runs once, on the GUI thread).
    int deliveriesPosted() const { return posted_.load(); }

private:
    /// On the GUI thread: shows the newest frame offered, if any.
    void deliver();

    std::mutex mutex_;
    QPointer<QVideoSink> picture_;
    std::optional<QVideoFrame> latest_;
    /// A delivery is posted and has not started yet.
    std::atomic<bool> pending_{false};
    std::atomic<int> posted_{0};
};

} // namespace tw
