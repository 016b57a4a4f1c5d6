#pragma once

#include <QPointer>
#include <QVideoWidget>
#include <QWidget>

#include <optional>

class QLabel;
class QSlider;
class QStackedLayout;
class QToolButton;

namespace tw {

class MediaPlayback;
class MediaPositionSlider;

/// A player's picture (video only, on black) over its transport bar (in the window's own
/// colours): play/pause, position, time, volume and, in a preview window, full screen. In the
/// panel, where a video waits for the user, a large Play covers the picture until it first
/// plays. It only shows the player; the player host
/// owns it and starts and stops it. Space toggles playback while the viewer has the focus.
/// The length shows what the player knows of it at each moment, and never less than the
/// position (a streamed file's length may be known only roughly before its end); Play shows
/// once the player reached the end.
///
/// Play, the position bar, Mute, the volume and Full Screen are Tab stops. A click on the
/// position bar, a drag of its handle, or its keys (Left and Right: 5 s back and on; Home, End:
/// the start and the end) seek there; the arrows on the volume change it. The place picked shows
/// (handle and time) until the player reports a position near it: reports it sent before it
/// went there never pull the handle back. A player that does not get there (it refused the
/// seek) is shown again after a few reports.
///
/// Each button is named by what it does now ("Play" or "Pause", "Mute" or "Unmute"), its tool
/// tip says the same, and its description (which a screen reader would otherwise take from
/// the tool tip, and not hear change) is fixed and fits every state; a name changes, and is
/// announced, only when the state it shows changes. The panel's large button is "Play Video",
/// apart from the transport bar's "Play".
class MediaViewer : public QWidget {
    Q_OBJECT
public:
    MediaViewer(MediaPlayback* player, bool isAudio, bool compact, QWidget* parent = nullptr);

    MediaPlayback* player() const;
    /// Shows another player in the same view (the picture moves to it from the previous one).
    void setPlayer(MediaPlayback* player);

    QVideoWidget* videoWidget() const { return video_; }
    /// Takes the picture out of the view, for its owner to keep until the player that shows
    /// into it is gone; the view shows none from then on.
    QVideoWidget* takeVideoWidget();
    QToolButton* fullScreenButton() const { return fullScreen_; }
    QToolButton* playButton() const { return play_; }
    MediaPositionSlider* positionSlider() const { return position_; }
    /// The large Play over the black area of a panel's video until it first plays; else null.
    QToolButton* startButton() const { return start_; }
    QWidget* transportBar() const { return bar_; }
    QLabel* timeLabel() const { return time_; }

    /// "m:ss" (or "h:mm:ss") of a time in milliseconds.
    static QString timeText(qint64 milliseconds);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void togglePlayback();
    void updatePlayState();
    void updateMuteState();
    /// The player reported a position: a place picked is let go once the player is near it.
    void positionReported();
    void updatePosition();
    /// Seeks to a place the user picked on the position bar (pointer or keys), and shows it
    /// until reached.
    void seek(qint64 position);
    void toggleFullScreen();

    QPointer<MediaPlayback> player_;
    bool isAudio_;
    QWidget* picture_ = nullptr;
    QStackedLayout* pictureLayout_ = nullptr;
    QPointer<QVideoWidget> video_;
    QWidget* cover_ = nullptr;
    QToolButton* start_ = nullptr;
    QWidget* bar_ = nullptr;
    QToolButton* play_;
    /// Whether the play button shows Pause now.
    bool showsPause_ = false;
    MediaPositionSlider* position_;
    /// The place last picked on the position bar, until the player reported it is there.
    std::optional<qint64> seekTarget_;
    /// Positions the player reported since that place was picked, none of them near it.
    int reportsAwayFromTarget_ = 0;
    QLabel* time_;
    QToolButton* mute_;
    bool showsMuted_ = false;
    QSlider* volume_;
    QToolButton* fullScreen_ = nullptr;
};

} // namespace tw
