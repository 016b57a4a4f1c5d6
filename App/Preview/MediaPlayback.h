#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVideoSink>

#include <functional>
#include <optional>

namespace tw {

/// One media player driven from the GUI thread while the player itself (a QMediaPlayer with
/// its audio output) lives on the media thread (MediaBackEnd::thread()). Everything that makes,
/// links, starts or takes down the player's pipeline runs there, so the window never waits on
/// GStreamer: not while the playback chain is set up, not while a stream is opened, not while a
/// pipeline's streaming threads are stopped.
///
/// Commands are queued to the player in the order given. The getters read what the player last
/// reported (its signals are re-emitted here, on the GUI thread, in the order it sent them).
///
/// open() starts a source: the video output is attached before the source is set, so the
/// decoder negotiates with it; with a start position the player prerolls paused, seeks there,
/// and only then plays, so nothing is heard from 0.
///
/// The picture (a window's video sink) is never part of the player's pipeline: the player
/// renders into a sink of its own on the media thread and hands its frames to the picture,
/// the newest only (a busy window never gets a queue of them).
/// A window changes its sink's rendering set-up from the GUI thread (when it gets or loses its
/// graphics context); in a pipeline, that would swap the pipeline's video sink element from the
/// GUI thread while the media thread changes the pipeline's state.
///
/// shutDown() (also the destructor) takes the player down on the media thread and runs its
/// callback on the GUI thread once the player is gone; a video sink handed to the player must
/// live until then.
class MediaPlayback : public QObject {
    Q_OBJECT
public:
    explicit MediaPlayback(QObject* parent = nullptr);
    ~MediaPlayback() override;

    /// Shows the picture in `videoSink` (may be null for audio), then sets the source; plays
    /// at once when `play`, seeking to `startAt` first. Seeks go through the pipeline with no
    /// end time (MediaPipeline) unless `withinKnownLength`: then only Qt's own seek is used,
    /// and only within the length the player knows (for streamed Ogg, whose demuxer can hang
    /// its pipeline's teardown after such a seek).
    void open(const QUrl& source, QVideoSink* videoSink, bool play,
              std::optional<qint64> startAt = std::nullopt, bool withinKnownLength = false);
    void play();
    void pause();
    void setPosition(qint64 milliseconds);
    void setVolume(float volume);
    void setMuted(bool muted);
    /// Shows the picture in another sink (null: none).
    void setVideoSink(QVideoSink* sink);

    /// Stops and destroys the player on the media thread; `onGone` then runs on the GUI thread
    /// (unless `context` is gone by then). Later commands are ignored.
    void shutDown(QObject* context = nullptr, std::function<void()> onGone = {});
    bool isShutDown() const { return shutDown_; }

    QUrl source() const { return source_; }
    /// Whether the source was opened to be seeked only within the length the player knows.
    bool seeksWithinKnownLength() const { return withinKnownLength_; }
    QVideoSink* videoSink() const { return videoSink_; }
    QMediaPlayer::MediaStatus mediaStatus() const { return status_; }
    QMediaPlayer::PlaybackState playbackState() const { return state_; }
    QMediaPlayer::Error error() const { return error_; }
    QString errorString() const { return errorString_; }
    qint64 position() const { return position_; }
    qint64 duration() const { return duration_; }
    bool isSeekable() const { return seekable_; }
    float volume() const { return volume_; }
    bool isMuted() const { return muted_; }

    /// Players made and not yet destroyed on the media thread, in the whole process.
    static int playersAlive();

protected:
    /// A playback without a player: nothing is made on the media thread, commands are
    /// dropped, and what it reports comes only from the report functions below (a stand-in
    /// that scripts what a player says, in the order a test chooses).
    struct Scripted {};
    MediaPlayback(Scripted, QObject* parent);

    /// What the player reports, taken in and re-emitted as it arrives from the media thread.
    void reportMediaStatus(QMediaPlayer::MediaStatus status);
    void reportPlaybackState(QMediaPlayer::PlaybackState state);
    void reportPosition(qint64 position);
    void reportDuration(qint64 duration);
    void reportSeekable(bool seekable);

Q_SIGNALS:
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
    void seekableChanged(bool seekable);
    void errorOccurred(QMediaPlayer::Error error, const QString& errorString);
    void volumeChanged(float volume);
    void mutedChanged(bool muted);

private:
    class Worker;
    /// Runs `command` on the media thread with the worker, unless shut down.
    void post(std::function<void(Worker&)> command);

    Worker* worker_ = nullptr;
    bool shutDown_ = false;
    QUrl source_;
    bool withinKnownLength_ = false;
    QPointer<QVideoSink> videoSink_;
    QMediaPlayer::MediaStatus status_ = QMediaPlayer::NoMedia;
    QMediaPlayer::PlaybackState state_ = QMediaPlayer::StoppedState;
    QMediaPlayer::Error error_ = QMediaPlayer::NoError;
    QString errorString_;
    qint64 position_ = 0;
    qint64 duration_ = 0;
    bool seekable_ = false;
    float volume_ = 1.0f;
    bool muted_ = false;
};

} // namespace tw
