#include "App/Preview/MediaViewer.h"

#include "App/DesignSystem/SymbolIcons.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaPositionSlider.h"
#include "App/Preview/PreviewSupport.h"
#include "App/Preview/VideoWidgetPool.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>

#include <cstdlib>

namespace tw {

namespace {

/// A screen reader takes a button's description from its tool tip when it has none of its
/// own, and hears no change of the tool tip: each button has a description of its own that
/// holds in every state, and its name follows what it does.
QToolButton* transportButton(const QString& symbol, const QString& name, const QString& label,
                             const QString& description, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    // Tinted for the bar it sits on, whatever colours the picture above it has.
    button->setIcon(SymbolIcons::icon(symbol, button));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAccessibleDescription(description);
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    return button;
}

/// A report this near the place picked on the position bar says the player is there (a seek
/// reports the place itself, then playback goes on from it).
constexpr qint64 seekReachedWithinMs = 250;
/// Reports away from the place picked after which the player is taken not to go there (it
/// refused the seek); a player playing reports about ten a second.
constexpr int reportsBeforeGivingUpASeek = 6;

} // namespace

QString MediaViewer::timeText(qint64 milliseconds) {
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    const qint64 h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

MediaViewer::MediaViewer(MediaPlayback* player, bool isAudio, bool compact, QWidget* parent)
    : QWidget(parent), isAudio_(isAudio) {
    setObjectName(QStringLiteral("mediaViewer"));
    setFocusPolicy(Qt::StrongFocus);
    // Its owner names it after the file; until then, and for a screen reader's description,
    // what it is. Space plays and pauses while it has the keys: in the panel, which never
    // takes the keyboard, once Tab has taken the table's keys there (QuickLookKeys).
    const QString kind = isAudio ? QStringLiteral("Audio player") : QStringLiteral("Video player");
    setAccessibleName(isAudio ? QStringLiteral("Audio") : QStringLiteral("Video"));
    setAccessibleDescription(kind + QStringLiteral(", Space plays and pauses"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!isAudio) {
        // The picture on black; the transport bar below it in the window's own colours, so
        // its symbols and time read in any palette.
        picture_ = new QWidget(this);
        picture_->setObjectName(QStringLiteral("mediaPicture"));
        picture_->setAutoFillBackground(true);
        QPalette dark = picture_->palette();
        dark.setColor(QPalette::Window, Qt::black);
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 97));
        picture_->setPalette(dark);
        pictureLayout_ = new QStackedLayout(picture_);
        pictureLayout_->setContentsMargins(0, 0, 0, 0);
        video_ = VideoWidgetPool::take(picture_);
        video_->setObjectName(QStringLiteral("mediaVideo"));
        video_->setAspectRatioMode(Qt::KeepAspectRatio);
        video_->setFocusPolicy(Qt::NoFocus);
        if (compact) {
            // In the panel a video waits for the user: a large Play on the black area shows
            // how to start it, until it first plays.
            cover_ = new QWidget(picture_);
            cover_->setObjectName(QStringLiteral("mediaStartCover"));
            auto* centre = new QVBoxLayout(cover_);
            start_ = new QToolButton(cover_);
            start_->setObjectName(QStringLiteral("mediaStart"));
            start_->setIcon(SymbolIcons::icon(QStringLiteral("play.fill"), start_));
            // Named apart from the transport bar's Play, for what it does to the cover.
            start_->setToolTip(QStringLiteral("Play Video"));
            start_->setAccessibleName(QStringLiteral("Play Video"));
            start_->setAccessibleDescription(
                QStringLiteral("Starts the video and shows its picture in place of this cover"));
            start_->setAutoRaise(true);
            start_->setIconSize(QSize(56, 56));
            start_->setFocusPolicy(Qt::NoFocus);
            connect(start_, &QToolButton::clicked, this, &MediaViewer::togglePlayback);
            centre->addWidget(start_, 0, Qt::AlignCenter);
            pictureLayout_->addWidget(cover_);
        }
        pictureLayout_->addWidget(video_);
        layout->addWidget(picture_, 1);
    }
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("mediaTransport"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    bar_ = bar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    play_ =
        transportButton(QStringLiteral("play.fill"), QStringLiteral("mediaPlayPause"),
                        QStringLiteral("Play"), QStringLiteral("Starts and pauses playback"), bar);
    connect(play_, &QToolButton::clicked, this, &MediaViewer::togglePlayback);
    row->addWidget(play_);
    position_ = new MediaPositionSlider(bar);
    position_->setObjectName(QStringLiteral("mediaPosition"));
    position_->setAccessibleName(QStringLiteral("Position"));
    connect(position_, &MediaPositionSlider::picked, this, &MediaViewer::seek);
    row->addWidget(position_, 1);
    time_ = new QLabel(timeText(0) + QStringLiteral(" / ") + timeText(0), bar);
    time_->setObjectName(QStringLiteral("mediaTime"));
    time_->setTextFormat(Qt::PlainText);
    time_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(time_);
    mute_ =
        transportButton(QStringLiteral("speaker.wave.2"), QStringLiteral("mediaMute"),
                        QStringLiteral("Mute"), QStringLiteral("Turns the sound off and on"), bar);
    connect(mute_, &QToolButton::clicked, this, [this] {
        if (player_)
            player_->setMuted(!player_->isMuted());
    });
    row->addWidget(mute_);
    volume_ = new QSlider(Qt::Horizontal, bar);
    volume_->setObjectName(QStringLiteral("mediaVolume"));
    volume_->setAccessibleName(QStringLiteral("Volume"));
    volume_->setRange(0, 100);
    // The arrows change the volume by a twentieth, Page Up and Down by a fifth.
    volume_->setSingleStep(5);
    volume_->setPageStep(20);
    volume_->setFixedWidth(compact ? 60 : 90);
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        if (player_)
            player_->setVolume(value / 100.0f);
    });
    row->addWidget(volume_);
    if (!compact) {
        fullScreen_ = transportButton(
            QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("mediaFullScreen"),
            QStringLiteral("Full Screen"),
            QStringLiteral("Shows the preview on the whole screen, and back in its window"), bar);
        connect(fullScreen_, &QToolButton::clicked, this, &MediaViewer::toggleFullScreen);
        row->addWidget(fullScreen_);
    }
    layout->addWidget(bar);
    setPlayer(player);
}

MediaPlayback* MediaViewer::player() const {
    return player_;
}

QVideoWidget* MediaViewer::takeVideoWidget() {
    QVideoWidget* video = video_;
    if (!video)
        return nullptr;
    video_ = nullptr;
    if (pictureLayout_)
        pictureLayout_->removeWidget(video);
    video->hide();
    video->setParent(nullptr);
    return video;
}

void MediaViewer::setPlayer(MediaPlayback* player) {
    if (player_ == player)
        return;
    if (player_) {
        player_->disconnect(this);
        if (video_ && player_->videoSink() == video_->videoSink())
            player_->setVideoSink(nullptr);
    }
    player_ = player;
    seekTarget_.reset();
    if (!player_) {
        updatePlayState();
        updateMuteState();
        return;
    }
    if (video_)
        player_->setVideoSink(video_->videoSink());
    connect(player_, &MediaPlayback::playbackStateChanged, this, &MediaViewer::updatePlayState);
    connect(player_, &MediaPlayback::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                // Ended (or failed) before it got to the place picked: it will not now.
                if (seekTarget_ &&
                    (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)) {
                    seekTarget_.reset();
                    updatePosition();
                }
                updatePlayState();
            });
    connect(player_, &MediaPlayback::positionChanged, this, &MediaViewer::positionReported);
    connect(player_, &MediaPlayback::durationChanged, this, &MediaViewer::updatePosition);
    volume_->setValue(qRound(player_->volume() * 100));
    connect(player_, &MediaPlayback::mutedChanged, this, &MediaViewer::updateMuteState);
    updatePlayState();
    updateMuteState();
    updatePosition();
}

void MediaViewer::togglePlayback() {
    if (!player_)
        return;
    if (player_->playbackState() == QMediaPlayer::PlayingState &&
        player_->mediaStatus() != QMediaPlayer::EndOfMedia)
        player_->pause();
    else
        player_->play();
}

void MediaViewer::updatePlayState() {
    // At the end the player may still say it plays (a stream that ends without stopping): the
    // end shows Play.
    const bool playing = player_ && player_->playbackState() == QMediaPlayer::PlayingState &&
                         player_->mediaStatus() != QMediaPlayer::EndOfMedia;
    // The start cover goes once the video first plays; the picture shows from then on.
    if (cover_ && player_ && player_->playbackState() == QMediaPlayer::PlayingState) {
        pictureLayout_->setCurrentWidget(video_ ? static_cast<QWidget*>(video_) : cover_);
        pictureLayout_->removeWidget(cover_);
        cover_->deleteLater();
        cover_ = nullptr;
        start_ = nullptr;
    }
    // The player reports its state and its status apart, often with nothing changed for the
    // button: only a change of what it does is shown, and announced.
    if (showsPause_ == playing)
        return;
    showsPause_ = playing;
    play_->setIcon(SymbolIcons::icon(
        playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), play_));
    play_->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    play_->setAccessibleName(play_->toolTip());
}

void MediaViewer::updateMuteState() {
    const bool muted = player_ && player_->isMuted();
    if (showsMuted_ == muted)
        return;
    showsMuted_ = muted;
    mute_->setIcon(SymbolIcons::icon(
        muted ? QStringLiteral("speaker.slash") : QStringLiteral("speaker.wave.2"), mute_));
    mute_->setToolTip(muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    mute_->setAccessibleName(mute_->toolTip());
}

void MediaViewer::seek(qint64 position) {
    if (!player_)
        return;
    seekTarget_ = position;
    reportsAwayFromTarget_ = 0;
    player_->setPosition(position);
    updatePosition();
}

void MediaViewer::positionReported() {
    if (seekTarget_ && player_ &&
        (std::abs(player_->position() - *seekTarget_) <= seekReachedWithinMs ||
         ++reportsAwayFromTarget_ >= reportsBeforeGivingUpASeek))
        seekTarget_.reset();
    updatePosition();
}

void MediaViewer::updatePosition() {
    if (!player_)
        return;
    // The player may know a streamed file's length only roughly at first (an estimate from
    // its first pages, or nothing) and learn it later, or only at its end: the length shown is
    // what it knows now, and a stream that played past that is at least as long as where it
    // is. The position is never held back, and the slider reaches as far as the stream did.
    // A place picked on the bar shows until the player is there.
    const qint64 position = std::max<qint64>(0, seekTarget_.value_or(player_->position()));
    const qint64 length = std::max(player_->duration(), position);
    position_->setRange(0, int(std::min<qint64>(length, INT_MAX)));
    if (!position_->isSliderDown())
        position_->setValue(int(std::min<qint64>(position, INT_MAX)));
    time_->setText(timeText(position) + QStringLiteral(" / ") + timeText(length));
}

void MediaViewer::toggleFullScreen() {
    QWidget* top = window();
    if (top->isFullScreen())
        top->showNormal();
    else
        top->showFullScreen();
}

void MediaViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && !(event->modifiers() & ~Qt::KeypadModifier)) {
        if (!event->isAutoRepeat())
            togglePlayback();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tw
