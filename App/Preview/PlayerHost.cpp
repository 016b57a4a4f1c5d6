#include "App/Preview/PlayerHost.h"

#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/Model/AppModel.h"
#include "App/Preview/MediaBackEnd.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PreviewSupport.h"
#include "App/Preview/VideoWidgetPool.h"
#include "StorageCore/Domain/StorageError.h"
#include "StorageCore/Preview/RemoteMediaSource.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <cmath>

namespace tw {

PlayerHost::PlayerHost(AppModel& model, const FileItem& item, const PreviewContent& content,
                       bool isAudio, bool compact, QWidget* parent)
    : QWidget(parent), model_(&model), item_(item), content_(content), isAudio_(isAudio),
      compact_(compact) {
    setObjectName(QStringLiteral("playerHost"));
    setAccessibleName(item.name);
    auto* layout = new QVBoxLayout(this);
    if (isAudio) {
        layout->setContentsMargins(12, 12, 12, 12);
        layout->addStretch(1);
        layout->addWidget(makeTile(item, compact ? 64 : 128, this), 0, Qt::AlignHCenter);
        layout->addSpacing(16);
        auto* name = new QLabel(item.name, this);
        name->setObjectName(QStringLiteral("playerTitle"));
        name->setTextFormat(Qt::PlainText);
        name->setAlignment(Qt::AlignCenter);
        name->setWordWrap(true);
        QFont font = name->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * (compact ? 1.05 : 1.6));
        name->setFont(font);
        layout->addWidget(name);
        layout->addSpacing(60);
        layout->addStretch(1);
    } else {
        // The viewer paints the picture's area black itself; its transport bar keeps the
        // window's colours.
        layout->setContentsMargins(0, 0, 0, 0);
    }
}

PlayerHost::~PlayerHost() {
    stop();
}

void PlayerHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_)
        start();
}

void PlayerHost::start() {
    if (started_)
        return;
    if (content_.isLocalFile())
        source_ = content_.localFileURL();
    else if (auto media = content_.mediaSource())
        source_ = media->makeAsset();
    else
        return;
    started_ = true;
    // The transport bar shows at once; the player joins it when made.
    viewer_ = new MediaViewer(nullptr, isAudio_, compact_, this);
    // A screen reader hears the player by the file's name; the keyboard given to the host
    // goes to it.
    viewer_->setAccessibleName(item_.name);
    setFocusProxy(viewer_);
    auto* box = static_cast<QVBoxLayout*>(layout());
    if (isAudio_) {
        viewer_->setFixedHeight(std::max(50, viewer_->sizeHint().height()));
        box->addWidget(viewer_);
    } else {
        box->addWidget(viewer_, 1);
    }
    viewer_->setFocus();
    if (QVideoWidget* picture = viewer_->videoWidget())
        connect(picture->videoSink(), &QVideoSink::videoFrameChanged, this,
                [this](const QVideoFrame& frame) {
                    if (frame.isValid())
                        played_ = true;
                });
    if (auto media = content_.mediaSource()) {
        headFetch_ = media->fetchHead(this, [this](bool) {
            // Without its head (a failed read) the player reads everything itself and
            // reports the failure as it would.
            headReady_ = true;
            openWhenReady();
        });
    } else {
        headReady_ = true;
    }
    MediaBackEnd::whenReady(this, [this] {
        backEndReady_ = true;
        openWhenReady();
    });
}

void PlayerHost::openWhenReady() {
    if (!backEndReady_ || !headReady_ || player_ || stopped_)
        return;
    std::optional<qint64> resume;
    if (model_) {
        const auto remembered = model_->playbackPositions().constFind(item_.ref);
        if (remembered != model_->playbackPositions().constEnd())
            resume = qint64(std::llround(*remembered * 1000.0));
    }
    player_ = new MediaPlayback(this);
    player_->setObjectName(QStringLiteral("previewPlayer"));
    connect(player_, &MediaPlayback::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::EndOfMedia) {
                    played_ = true;
                    if (model_)
                        model_->playbackPositions().remove(item_.ref);
                }
                if (status == QMediaPlayer::InvalidMedia)
                    failedLater(player_);
            });
    connect(player_, &MediaPlayback::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError)
            failedLater(player_);
    });
    connect(player_, &MediaPlayback::positionChanged, this, [this](qint64 position) {
        if (position > 0 && player_ && player_->playbackState() == QMediaPlayer::PlayingState)
            played_ = true;
    });
    QVideoSink* sink = viewer_->videoWidget() ? viewer_->videoWidget()->videoSink() : nullptr;
    // The picture's output is attached before the source; a remembered place is gone to before
    // anything plays.
    // A streamed Ogg file (one too large to be downloaded first) is seeked only within the
    // length the player knows: GStreamer's Ogg demuxer, reading a stream, can hang the
    // pipeline's teardown after a seek past it. The stream's item is the file as served, so
    // a file typed by its content counts as what its bytes are.
    const std::shared_ptr<RemoteMediaSource> stream = content_.mediaSource();
    const bool streamedOgg = stream && PreviewKinds::isOgg(stream->item());
    player_->open(source_, sink, !compact_, resume, streamedOgg);
    viewer_->setPlayer(player_);
    Q_EMIT playerReady();
}

void PlayerHost::failedLater(MediaPlayback* player) {
    // Taken down a turn later, outside the player's own signal. A player reports one failure
    // twice (an error, then invalid media): only the first of the player still shown counts, so
    // the second never ends the new player of a retry.
    QMetaObject::invokeMethod(
        this,
        [this, failing = QPointer<MediaPlayback>(player)] {
            if (failing && failing == player_)
                playerFailed();
        },
        Qt::QueuedConnection);
}

void PlayerHost::playerFailed() {
    if (!player_ || failure_)
        return;
    if (!played_ && !retried_ && !stopped_) {
        retried_ = true;
        releasePlayer(false);
        openWhenReady();
        return;
    }
    showFailure();
}

void PlayerHost::showFailure() {
    if (failure_)
        return;
    stop();
    // Everything the host showed goes: the picture, the transport bar, an audio file's tile.
    QLayout* box = layout();
    while (QLayoutItem* entry = box->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    viewer_ = nullptr;
    box->setContentsMargins(0, 0, 0, 0);
    const ErrorPresentation shown =
        StorageError(StorageError::Code::previewUnavailable).presentation();
    failure_ = new ContentUnavailableView(QStringLiteral("exclamationmark.triangle"), shown.title,
                                          shown.message, this);
    box->addWidget(failure_);
    failure_->show();
    setFocusProxy(failure_);
}

void PlayerHost::stop() {
    stopped_ = true;
    headFetch_.cancel();
    if (!player_) {
        if (viewer_) // nothing ever showed into the picture
            VideoWidgetPool::giveBack(viewer_->takeVideoWidget());
        return;
    }
    const double seconds = player_->position() / 1000.0;
    const bool ended = player_->mediaStatus() == QMediaPlayer::EndOfMedia;
    if (model_ && !ended && std::isfinite(seconds) && seconds > 1.0)
        model_->playbackPositions().insert(item_.ref, seconds);
    releasePlayer(true);
}

void PlayerHost::releasePlayer(bool last) {
    if (!player_)
        return;
    // The stream stays served until the player is gone (a player whose reads are cut retries
    // them while it shuts down, and GStreamer's HTTP source must not outlive the server it
    // reads from); the picture it shows into is kept as long. Then, on this thread, its reads
    // end and this host's hold on the source goes.
    std::shared_ptr<RemoteMediaSource> media = last ? content_.mediaSource() : nullptr;
    QPointer<QVideoWidget> picture = last && viewer_ ? viewer_->takeVideoWidget() : nullptr;
    player_->shutDown(nullptr, [media = std::move(media), picture]() mutable {
        if (media) {
            media->cancelAll();
            media.reset();
        }
        VideoWidgetPool::giveBack(picture.data());
    });
    if (viewer_)
        viewer_->setPlayer(nullptr);
    delete player_;
    player_ = nullptr;
}

} // namespace tw
