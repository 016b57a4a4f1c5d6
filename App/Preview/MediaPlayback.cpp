#include "App/Preview/MediaPlayback.h"

#include "App/Preview/MediaBackEnd.h"
#include "App/Preview/MediaPipeline.h"
#include "App/Preview/VideoFrameHandOff.h"
#include "StorageCore/Concurrency/TaskRunner.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QVideoSink>

#include <algorithm>
#include <atomic>

namespace tw {

namespace {

std::atomic<int> alive{0};

} // namespace

/// The player's side, on the media thread: makes the player, follows the commands, reports
/// what the player says, and takes the player down.
class MediaPlayback::Worker : public QObject {
    Q_OBJECT
public:
    void make() {
        pipeline_ = MediaPipeline::capture([this] { player_ = new QMediaPlayer(this); });
        MediaPipeline::clockByOutput(pipeline_);
        alive.fetch_add(1);
        output_ = new QAudioOutput(player_);
        player_->setAudioOutput(output_);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus status) {
                    Q_EMIT mediaStatusChanged(status);
                    switch (status) {
                    case QMediaPlayer::LoadedMedia:
                    case QMediaPlayer::BufferedMedia:
                        settle(false);
                        break;
                    case QMediaPlayer::EndOfMedia: {
                        // A stream's length may be known only roughly before its end: one
                        // that played past it is at least as long as where it ended.
                        const qint64 end = player_->position();
                        endSeen_ = std::max(endSeen_, end);
                        if (end > reportedDuration_) {
                            reportedDuration_ = end;
                            Q_EMIT durationChanged(end);
                        }
                        pendingSeek_.reset();
                        playWhenReady_ = false;
                        break;
                    }
                    case QMediaPlayer::InvalidMedia:
                        pendingSeek_.reset();
                        playWhenReady_ = false;
                        break;
                    default:
                        break;
                    }
                });
        connect(player_, &QMediaPlayer::playbackStateChanged, this, &Worker::playbackStateChanged);
        connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
            if (!quiet_)
                Q_EMIT positionChanged(position);
        });
        connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
            // Never shorter than where the stream was seen to end: Qt tells the length the
            // stream's header claims again when it leaves the end (leaveEnd()).
            duration = std::max(duration, endSeen_);
            if (duration != reportedDuration_) {
                reportedDuration_ = duration;
                Q_EMIT durationChanged(duration);
            }
            if (loaded_ && pendingSeek_)
                settle(false);
        });
        connect(player_, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
            Q_EMIT seekableChanged(seekable);
            if (seekable && loaded_)
                settle(false);
        });
        connect(player_, &QMediaPlayer::errorOccurred, this, &Worker::errorOccurred);
        connect(output_, &QAudioOutput::volumeChanged, this, &Worker::volumeChanged);
        connect(output_, &QAudioOutput::mutedChanged, this, &Worker::mutedChanged);
    }

    void open(const QUrl& source, QVideoSink* picture, bool play, std::optional<qint64> startAt,
              bool withinKnownLength) {
        seekPipeline_ = withinKnownLength ? nullptr : pipeline_;
        // The output first: the decoder negotiates its format with the sink it finds.
        if (picture)
            setVideoSink(picture);
        pendingSeek_ = startAt;
        playWhenReady_ = play;
        loaded_ = false;
        endSeen_ = 0;
        player_->setSource(source);
        if (play) {
            // With a place to resume at, the player prerolls paused and plays once it is there.
            if (pendingSeek_)
                player_->pause();
            else
                player_->play();
        }
    }

    void play() {
        if (pendingSeek_) {
            playWhenReady_ = true;
            player_->pause();
            return;
        }
        const bool atEnd = player_->mediaStatus() == QMediaPlayer::EndOfMedia;
        player_->play();
        // Qt starts a finished stream over with a seek that ends at the length it knows, an
        // estimate for a streamed Ogg file: started over once more, without an end, once Qt's
        // own seek has settled (see leaveEnd()).
        if (atEnd && seekPipeline_) {
            MediaPipeline::waitSettled(seekPipeline_);
            MediaPipeline::seek(seekPipeline_, 0);
        }
    }
    void pause() {
        playWhenReady_ = false;
        player_->pause();
    }
    void setPosition(qint64 position) {
        pendingSeek_.reset();
        seekTo(position);
    }
    /// Shows the frames in `picture` (null: nowhere). The player renders into a sink of its
    /// own, made here and attached once (the first time a picture is asked for), and its
    /// frames are handed on to the picture on the picture's thread, the newest only
    /// (VideoFrameHandOff): a window that is busy for a while is shown the frame of the moment
    /// when it gets back, and the frames made meanwhile never queue up for it. A picture's sink
    /// belongs to its window, which changes the sink's rendering set-up (QVideoSink::setRhi) from
    /// the GUI thread whenever it gets or loses its graphics context: in a player's pipeline, that
    /// replaces the pipeline's video sink element from the GUI thread while the pipeline's
    /// state changes on this one, and the element taken out can be raised again by the state
    /// change and then dropped outside GStreamer's NULL state. The player's own sink is never
    /// shown in a window, so nothing but this thread ever changes the pipeline.
    void setVideoSink(QVideoSink* picture) {
        handOff_->setPicture(picture);
        if (!picture || ownSink_)
            return;
        ownSink_ = new QVideoSink(this);
        player_->setVideoSink(ownSink_);
        // On whichever thread the sink reports its frames.
        connect(
            ownSink_, &QVideoSink::videoFrameChanged, this,
            [handOff = handOff_](const QVideoFrame& frame) { handOff->offer(frame); },
            Qt::DirectConnection);
    }
    QAudioOutput* output() const { return output_; }

    /// Stops the player and destroys it with its output, in the order GStreamer expects: the
    /// pipeline goes to its NULL state and is waited for there (its streaming threads and its
    /// HTTP source's reads are over then; Qt alone waits a second at most and then takes the
    /// pipeline's elements out while they may still run), then the player is destroyed, and
    /// the sink it rendered into after it. Only after that (gone()) does the host end the
    /// stream's server side.
    ///
    /// Qt's own stop is not asked first: it seeks the stream back to its start and waits (a
    /// second at most) for the pipeline to fill again there, new reads of a stream that is
    /// about to close, and the next preview's player waits behind it on this thread. It is the
    /// way down only where the pipeline is not known or did not reach NULL.
    void tearDown() {
        if (!player_)
            return;
        player_->disconnect(this);
        output_->disconnect(this);
        handOff_->setPicture(nullptr);
        if (!MediaPipeline::stop(pipeline_)) {
            player_->stop();
            player_->setSource(QUrl());
        }
        delete player_;
        // The sink after the player: its elements left with the pipeline, in the NULL state.
        delete ownSink_;
        ownSink_ = nullptr;
        player_ = nullptr;
        pipeline_ = nullptr;
        output_ = nullptr;
        Q_EMIT gone(); // queued to the GUI thread before the count says the player is gone
        alive.fetch_sub(1);
    }

Q_SIGNALS:
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
    void seekableChanged(bool seekable);
    void errorOccurred(QMediaPlayer::Error error, const QString& errorString);
    void volumeChanged(float volume);
    void mutedChanged(bool muted);
    void gone();

private:
    /// Whether the player can go to `position` now: it says it can seek, and the place is
    /// reached without Qt's own seek or is within the length Qt knows (Qt seeks up to that
    /// length; GStreamer refuses a place past it).
    bool canSeekTo(qint64 position) const {
        return player_->isSeekable() && (seekPipeline_ || position < player_->duration());
    }

    /// Goes to `position`: through the pipeline, with no end time, so a stream whose length is
    /// known only roughly plays on to its real end; without the pipeline, through Qt where it
    /// can (canSeekTo), else not at all.
    void seekTo(qint64 position) {
        if (seekPipeline_) {
            if (player_->mediaStatus() == QMediaPlayer::EndOfMedia)
                leaveEnd();
            if (MediaPipeline::seek(seekPipeline_, position)) {
                Q_EMIT positionChanged(position);
                return;
            }
        }
        if (canSeekTo(position))
            player_->setPosition(position);
    }

    /// Takes Qt's player out of its end without playing, so that the next play goes on from
    /// the place gone to next rather than from the start. At its end Qt starts over from the
    /// start on play() and on pause(); pause() first seeks to where the stream ended, up to the
    /// length it knows, which GStreamer refuses ("start <= stop") when the stream ended past
    /// that length (one whose length was told short), and that seek's flush then races the
    /// seeks after it. Only Qt's own seek leaves the end without either: one to the start,
    /// which GStreamer takes whatever length is known. What Qt reports of the start is not
    /// passed on; the caller goes to its place right after, once that seek has settled: a
    /// flushing seek sent while the one before still runs can deadlock the pipeline (an Ogg
    /// demuxer exposes its streams again after its end, and Qt links each new stream from the
    /// streaming thread under a lock the second seek holds while it waits for that thread).
    void leaveEnd() {
        quiet_ = true;
        player_->setPosition(0);
        MediaPipeline::waitSettled(pipeline_);
        quiet_ = false;
    }

    /// Once the stream is loaded: goes to the remembered place (once the player says it can
    /// seek there, which may come after the load), then plays if asked to. A stream that
    /// cannot seek there soon after its load plays from where it is.
    void settle(bool giveUpSeeking) {
        if (!loaded_) {
            loaded_ = true;
            QTimer::singleShot(seekableWaitMs, this, [this] {
                if (player_)
                    settle(true);
            });
        }
        if (pendingSeek_) {
            if (canSeekTo(*pendingSeek_)) {
                seekTo(*pendingSeek_);
                pendingSeek_.reset();
            } else if (giveUpSeeking) {
                pendingSeek_.reset();
            } else {
                return;
            }
        }
        if (playWhenReady_) {
            playWhenReady_ = false;
            player_->play();
        }
    }

    /// How long a loaded stream may take to say it can seek before it plays from the start.
    static constexpr int seekableWaitMs = 3000;

    QMediaPlayer* player_ = nullptr;
    /// The player's GStreamer pipeline (MediaPipeline), or null where it was not found.
    void* pipeline_ = nullptr;
    /// The pipeline, where seeks go through it (see open()); else null.
    void* seekPipeline_ = nullptr;
    QAudioOutput* output_ = nullptr;
    /// The sink the player renders into (setVideoSink()), and its frames' way to the picture.
    QVideoSink* ownSink_ = nullptr;
    const std::shared_ptr<VideoFrameHandOff> handOff_ = std::make_shared<VideoFrameHandOff>();
    std::optional<qint64> pendingSeek_;
    bool playWhenReady_ = false;
    bool loaded_ = false;
    /// Whether what Qt reports of its position is held back (leaveEnd()).
    bool quiet_ = false;
    qint64 reportedDuration_ = 0;
    /// Where the stream was seen to end (0: not yet).
    qint64 endSeen_ = 0;
};

MediaPlayback::MediaPlayback(QObject* parent) : QObject(parent) {
    worker_ = new Worker;
    connect(worker_, &Worker::mediaStatusChanged, this, &MediaPlayback::reportMediaStatus);
    connect(worker_, &Worker::playbackStateChanged, this, &MediaPlayback::reportPlaybackState);
    connect(worker_, &Worker::positionChanged, this, &MediaPlayback::reportPosition);
    connect(worker_, &Worker::durationChanged, this, &MediaPlayback::reportDuration);
    connect(worker_, &Worker::seekableChanged, this, &MediaPlayback::reportSeekable);
    connect(worker_, &Worker::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& text) {
                error_ = error;
                errorString_ = text;
                Q_EMIT errorOccurred(error, text);
            });
    connect(worker_, &Worker::volumeChanged, this, [this](float volume) {
        volume_ = volume;
        Q_EMIT volumeChanged(volume);
    });
    connect(worker_, &Worker::mutedChanged, this, [this](bool muted) {
        muted_ = muted;
        Q_EMIT mutedChanged(muted);
    });
    worker_->moveToThread(MediaBackEnd::thread());
    post([](Worker& worker) { worker.make(); });
}

MediaPlayback::MediaPlayback(Scripted, QObject* parent) : QObject(parent) {}

void MediaPlayback::reportMediaStatus(QMediaPlayer::MediaStatus status) {
    if (status_ == status)
        return;
    status_ = status;
    Q_EMIT mediaStatusChanged(status);
}

void MediaPlayback::reportPlaybackState(QMediaPlayer::PlaybackState state) {
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT playbackStateChanged(state);
}

void MediaPlayback::reportPosition(qint64 position) {
    position_ = position;
    Q_EMIT positionChanged(position);
}

void MediaPlayback::reportDuration(qint64 duration) {
    if (duration_ == duration)
        return;
    duration_ = duration;
    Q_EMIT durationChanged(duration);
}

void MediaPlayback::reportSeekable(bool seekable) {
    seekable_ = seekable;
    Q_EMIT seekableChanged(seekable);
}

MediaPlayback::~MediaPlayback() {
    shutDown();
}

void MediaPlayback::post(std::function<void(Worker&)> command) {
    if (shutDown_ || !worker_)
        return;
    // Commands reach the worker in the order given; the last one (the teardown) deletes it.
    detail::queueOn(worker_,
                    [worker = worker_, command = std::move(command)] { command(*worker); });
}

void MediaPlayback::open(const QUrl& source, QVideoSink* videoSink, bool play,
                         std::optional<qint64> startAt, bool withinKnownLength) {
    if (shutDown_)
        return;
    source_ = source;
    videoSink_ = videoSink;
    withinKnownLength_ = withinKnownLength;
    const QPointer<QVideoSink> sink(videoSink);
    post([source, sink, play, startAt, withinKnownLength](Worker& worker) {
        worker.open(source, sink.data(), play, startAt, withinKnownLength);
    });
}

void MediaPlayback::play() {
    post([](Worker& worker) { worker.play(); });
}

void MediaPlayback::pause() {
    post([](Worker& worker) { worker.pause(); });
}

void MediaPlayback::setPosition(qint64 milliseconds) {
    post([milliseconds](Worker& worker) { worker.setPosition(milliseconds); });
}

void MediaPlayback::setVolume(float volume) {
    post([volume](Worker& worker) { worker.output()->setVolume(volume); });
}

void MediaPlayback::setMuted(bool muted) {
    post([muted](Worker& worker) { worker.output()->setMuted(muted); });
}

void MediaPlayback::setVideoSink(QVideoSink* sink) {
    if (shutDown_ || videoSink_ == sink)
        return;
    videoSink_ = sink;
    const QPointer<QVideoSink> guarded(sink);
    post([guarded](Worker& worker) { worker.setVideoSink(guarded.data()); });
}

void MediaPlayback::shutDown(QObject* context, std::function<void()> onGone) {
    if (shutDown_)
        return;
    if (!worker_) { // scripted: there is no player to take down
        shutDown_ = true;
        if (onGone)
            QMetaObject::invokeMethod(context ? context : QCoreApplication::instance(),
                                      std::move(onGone), Qt::QueuedConnection);
        return;
    }
    // What the player says from now on is no longer shown.
    worker_->disconnect(this);
    if (onGone)
        connect(worker_, &Worker::gone, context ? context : QCoreApplication::instance(),
                std::move(onGone));
    post([](Worker& worker) {
        worker.tearDown();
        worker.deleteLater();
    });
    shutDown_ = true;
    worker_ = nullptr;
}

int MediaPlayback::playersAlive() {
    return alive.load();
}

} // namespace tw

#include "MediaPlayback.moc"
