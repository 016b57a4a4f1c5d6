// The video previews' pictures are made once and used again (VideoWidgetPool): Qt Multimedia's
// video window, drawing without a GPU as it does here (offscreen), never frees the backing store
// it draws into, so every video widget destroyed once shown left about a megabyte behind. Video
// previews shown one after the other, a few at once, closed before their player was made and
// failing, each played into a picture; no more pictures are ever made than were shown at once.
#include "App/Preview/MediaBackEnd.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PlayerHost.h"
#include "App/Preview/VideoWidgetPool.h"
#include "tests/App/Preview/MediaFixtures.h"
#include "tests/App/Preview/PreviewFixtures.h"

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <memory>

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;
using Op = FakeStorageProvider::Op;

namespace {

class VideoWidgetReuseTest : public MediaFixture {
protected:
    VideoWidgetReuseTest() : MediaFixture(0ms) {}
    /// Half a second of Theora in Matroska (streamed from the media source), or bytes that are
    /// no video at all.
    FileItem video(const QString& name, bool playable = true) {
        if (!playable)
            return addFile(name, QStringLiteral("video/x-matroska"), "not a video, a few bytes");
        return makeMedia(name, QStringLiteral("video/x-matroska"),
                         {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=15"),
                          QStringLiteral("!"), QStringLiteral("video/x-raw,width=320,height=240"),
                          QStringLiteral("!"), QStringLiteral("theoraenc"), QStringLiteral("!"),
                          QStringLiteral("matroskamux")});
    }
    /// A video preview in a window of its own, shown; whether a frame reached its picture is
    /// watched from the start (a short video may end before it is looked at).
    std::unique_ptr<PlayerHost> shown(const FileItem& item) {
        auto host = this->host(item, false, false);
        if (MediaViewer* viewer = host->mediaViewer(); viewer && viewer->videoWidget()) {
            auto framed = std::make_shared<bool>(false);
            framedPictures[host.get()] = framed;
            QObject::connect(
                viewer->videoWidget()->videoSink(), &QVideoSink::videoFrameChanged, host.get(),
                [framed](const QVideoFrame& frame) { *framed = *framed || frame.isValid(); });
        }
        return host;
    }
    /// Waits until a frame of the host's video reached its picture.
    bool playsIntoItsPicture(PlayerHost* host) {
        const std::shared_ptr<bool> framed = framedPictures.value(host);
        if (!framed)
            return false;
        return QTest::qWaitFor([&] { return *framed || host->failureView(); }, 20000) &&
               !host->failureView();
    }
    /// The video widgets in the process, in use or kept.
    static QSet<QVideoWidget*> videoWidgets() {
        QSet<QVideoWidget*> found;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* video = qobject_cast<QVideoWidget*>(widget))
                found.insert(video);
        return found;
    }
    /// Waits until every player is gone and then `spares` pictures are kept; false at once
    /// when one of `pictures` is deleted instead.
    static bool keptSpares(int spares, const QList<QPointer<QVideoWidget>>& pictures) {
        const auto deleted = [&] {
            return std::any_of(pictures.cbegin(), pictures.cend(),
                               [](const auto& picture) { return picture.isNull(); });
        };
        return QTest::qWaitFor(
                   [&] {
                       return deleted() || (MediaPlayback::playersAlive() == 0 &&
                                            VideoWidgetPool::spareCount() == spares);
                   },
                   30000) &&
               !deleted();
    }

    QHash<PlayerHost*, std::shared_ptr<bool>> framedPictures;
};

TEST_F(VideoWidgetReuseTest, VideosShownOneAfterTheOtherShareOnePicture) {
    const FileItem item = video(QStringLiteral("clip.mkv"));
    const int sparesBefore = VideoWidgetPool::spareCount();
    QPointer<QVideoWidget> first;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto host = shown(item);
        ASSERT_NE(host->mediaViewer(), nullptr);
        QVideoWidget* picture = host->mediaViewer()->videoWidget();
        ASSERT_NE(picture, nullptr);
        // Each starts on black: the last video's frame was dropped.
        EXPECT_FALSE(picture->videoSink()->videoFrame().isValid());
        ASSERT_TRUE(playsIntoItsPicture(host.get()));
        EXPECT_TRUE(picture->isVisible()) << "a picture used again shows as a new one does";
        EXPECT_EQ(picture->parentWidget()->window(), host.get());
        if (round == 0)
            first = picture;
        else
            EXPECT_EQ(picture, first.data()) << "the picture of the last preview is used again";
        EXPECT_EQ(videoWidgets().size(), sparesBefore + 1);
        host.reset();
        ASSERT_TRUE(keptSpares(std::max(1, sparesBefore), {first}))
            << "the picture of a closed preview is kept";
        EXPECT_FALSE(first->isVisible());
        EXPECT_EQ(first->parentWidget(), nullptr);
    }
}

TEST_F(VideoWidgetReuseTest, VideosShownAtOnceKeepAsManyPicturesAsWereShown) {
    const FileItem a = video(QStringLiteral("a.mkv"));
    const FileItem b = video(QStringLiteral("b.mkv"));
    const FileItem c = video(QStringLiteral("c.mkv"));
    // Every video widget alive now is a kept one, none in use.
    const QSet<QVideoWidget*> before = videoWidgets();
    ASSERT_EQ(before.size(), VideoWidgetPool::spareCount());
    QSet<QVideoWidget*> shownFirst;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Two, then three at once: the third picture is the one new widget.
        std::vector<std::unique_ptr<PlayerHost>> hosts;
        for (const FileItem& item : round == 2 ? QList<FileItem>{a, b, c} : QList<FileItem>{a, b})
            hosts.push_back(shown(item));
        QSet<QVideoWidget*> pictures;
        QList<QPointer<QVideoWidget>> watched;
        for (const auto& host : hosts) {
            ASSERT_TRUE(playsIntoItsPicture(host.get()));
            pictures.insert(host->mediaViewer()->videoWidget());
            watched.append(host->mediaViewer()->videoWidget());
        }
        EXPECT_EQ(pictures.size(), qsizetype(hosts.size())) << "each preview has its own";
        if (round == 0)
            shownFirst = pictures;
        else
            EXPECT_TRUE(pictures.contains(shownFirst)) << "the pictures shown before are used";
        // The kept ones first; a new one only for a preview beyond them.
        const qsizetype most = std::max<qsizetype>(before.size(), qsizetype(hosts.size()));
        EXPECT_EQ(videoWidgets().size(), most);
        hosts.clear();
        ASSERT_TRUE(keptSpares(int(most), watched)) << "the pictures of closed previews are kept";
    }
}

TEST_F(VideoWidgetReuseTest, PicturesOfPreviewsThatNeverPlayedAreKept) {
    // Closed while the head of the file is read, before its player is made.
    const FileItem waiting = video(QStringLiteral("slow.mkv"));
    PreviewLoader* loader = readyLoader(waiting);
    auto gate = drive->gateNext(Op::read);
    const int sparesBefore = VideoWidgetPool::spareCount();
    auto host = shown(waiting);
    ASSERT_TRUE(gate->waitEntered());
    ASSERT_NE(host->mediaViewer(), nullptr);
    QPointer<QVideoWidget> unused = host->mediaViewer()->videoWidget();
    ASSERT_FALSE(unused.isNull());
    EXPECT_EQ(host->player(), nullptr);
    host.reset();
    gate->release();
    ASSERT_FALSE(unused.isNull()) << "a picture shown without a player is kept too";
    EXPECT_EQ(VideoWidgetPool::spareCount(), std::max(1, sparesBefore));
    Q_UNUSED(loader);

    // A file that is no video: its player fails twice (a first failure is tried again), the
    // failure shows in place of the picture, and the picture is kept once the player is gone.
    const FileItem broken = video(QStringLiteral("broken.mkv"), false);
    const int sparesNow = VideoWidgetPool::spareCount();
    auto failing = shown(broken);
    ASSERT_NE(failing->mediaViewer(), nullptr);
    QPointer<QVideoWidget> picture = failing->mediaViewer()->videoWidget();
    EXPECT_TRUE(picture == unused) << "the kept picture is used again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing->failureView() != nullptr; }, 20000));
    EXPECT_EQ(failing->findChild<QVideoWidget*>(), nullptr);
    ASSERT_TRUE(keptSpares(sparesNow, {picture})) << "the picture of a failed preview is kept";
    EXPECT_EQ(picture->parentWidget(), nullptr);
}

} // namespace
