#include "App/Preview/MediaViewer.h"

#include "App/DesignSystem/SymbolIcons.h"
#include "App/Preview/MediaPlayback.h"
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

namespace tw {

namespace {

QToolButton* transportButton(const QString& symbol, const QString& name, const QString& label,
                             QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    // Tinted for the bar it sits on, whatever colours the picture above it has.
    button->setIcon(SymbolIcons::icon(symbol, button));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    return button;
}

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
    // what it is.
    setAccessibleName(isAudio ? QStringLiteral("Audio") : QStringLiteral("Video"));
    setAccessibleDescription(isAudio ? QStringLiteral("Audio player, Space plays and pauses")
                                     : QStringLiteral("Video player, Space plays and pauses"));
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
            start_->setToolTip(QStringLiteral("Play"));
            start_->setAccessibleName(QStringLiteral("Play"));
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
    play_ = transportButton(QStringLiteral("play.fill"), QStringLiteral("mediaPlayPause"),
                            QStringLiteral("Play"), bar);
    connect(play_, &QToolButton::clicked, this, &MediaViewer::togglePlayback);
    row->addWidget(play_);
    position_ = new QSlider(Qt::Horizontal, bar);
    position_->setObjectName(QStringLiteral("mediaPosition"));
    position_->setAccessibleName(QStringLiteral("Position"));
    position_->setFocusPolicy(Qt::NoFocus);
    connect(position_, &QSlider::sliderMoved, this, [this](int value) {
        if (player_)
            player_->setPosition(value);
    });
    row->addWidget(position_, 1);
    time_ = new QLabel(timeText(0) + QStringLiteral(" / ") + timeText(0), bar);
    time_->setObjectName(QStringLiteral("mediaTime"));
    time_->setTextFormat(Qt::PlainText);
    time_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(time_);
    mute_ = transportButton(QStringLiteral("speaker.wave.2"), QStringLiteral("mediaMute"),
                            QStringLiteral("Mute"), bar);
    connect(mute_, &QToolButton::clicked, this, [this] {
        if (player_)
            player_->setMuted(!player_->isMuted());
    });
    row->addWidget(mute_);
    volume_ = new QSlider(Qt::Horizontal, bar);
    volume_->setObjectName(QStringLiteral("mediaVolume"));
    volume_->setAccessibleName(QStringLiteral("Volume"));
    volume_->setFocusPolicy(Qt::NoFocus);
    volume_->setRange(0, 100);
    volume_->setFixedWidth(compact ? 60 : 90);
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        if (player_)
            player_->setVolume(value / 100.0f);
    });
    row->addWidget(volume_);
    if (!compact) {
        fullScreen_ =
            transportButton(QStringLiteral("arrow.up.left.and.arrow.down.right"),
                            QStringLiteral("mediaFullScreen"), QStringLiteral("Full Screen"), bar);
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
    if (!player_) {
        updatePlayState();
        return;
    }
    if (video_)
        player_->setVideoSink(video_->videoSink());
    connect(player_, &MediaPlayback::playbackStateChanged, this, &MediaViewer::updatePlayState);
    connect(player_, &MediaPlayback::mediaStatusChanged, this, &MediaViewer::updatePlayState);
    connect(player_, &MediaPlayback::positionChanged, this, &MediaViewer::updatePosition);
    connect(player_, &MediaPlayback::durationChanged, this, &MediaViewer::updatePosition);
    volume_->setValue(qRound(player_->volume() * 100));
    connect(player_, &MediaPlayback::mutedChanged, this, [this](bool muted) {
        mute_->setIcon(SymbolIcons::icon(
            muted ? QStringLiteral("speaker.slash") : QStringLiteral("speaker.wave.2"), mute_));
        mute_->setToolTip(muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
        mute_->setAccessibleName(mute_->toolTip());
    });
    updatePlayState();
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
    play_->setIcon(SymbolIcons::icon(
        playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), play_));
    // The start cover goes once the video first plays; the picture shows from then on.
    if (cover_ && player_ && player_->playbackState() == QMediaPlayer::PlayingState) {
        pictureLayout_->setCurrentWidget(video_ ? static_cast<QWidget*>(video_) : cover_);
        pictureLayout_->removeWidget(cover_);
        cover_->deleteLater();
        cover_ = nullptr;
        start_ = nullptr;
    }
    play_->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    play_->setAccessibleName(play_->toolTip());
}

void MediaViewer::updatePosition() {
    if (!player_)
        return;
    // The player may know a streamed file's length only roughly at first (an estimate from
    // its first pages, or nothing) and learn it later, or only at its end: the length shown is
    // what it knows now, and a stream that played past that is at least as long as where it
    // is. The position is never held back, and the slider reaches as far as the stream did.
    const qint64 position = std::max<qint64>(0, player_->position());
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
