// Media previews through the media source's loopback range server with a slow fake back end:
// playing to the end, resuming at the remembered position, remembering where playback
// stopped, the panel waiting for the user, the transport bar per place, and closing that never
// waits on the player.
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/Preview/MediaBackEnd.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaPositionSlider.h"
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PlayerHost.h"
#include "App/Preview/PreviewContentView.h"
#include "App/Preview/PreviewSupport.h"
#include "StorageCore/Preview/PreviewCache.h"
#include "tests/App/Preview/MediaFixtures.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/BusyCores.h"
#include "tests/support/Contrast.h"
#include "tests/support/DarkPalette.h"
#include "tests/support/GLibLog.h"
#include "tests/support/QtPrinters.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVideoSink>
#include <QVideoWidget>

#include <cmath>
#include <functional>

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;
using Op = FakeStorageProvider::Op;

namespace {

class MediaPreviewTest : public MediaFixture {
protected:
    MediaPreviewTest() : MediaFixture(60ms) {}
    /// About three seconds of tone (or `buffers` of 1024 samples).
    FileItem wav(int buffers = 130, const QString& name = QStringLiteral("tone.wav")) {
        return makeMedia(name, QStringLiteral("audio/wav"),
                         {QStringLiteral("audiotestsrc"),
                          QStringLiteral("num-buffers=%1").arg(buffers), QStringLiteral("!"),
                          QStringLiteral("wavenc")});
    }
    /// A Theora video of `frames` frames in Matroska: streamed from the media source (an Ogg
    /// one of this size is downloaded first).
    FileItem streamedVideo(int frames = 20, const QString& name = QStringLiteral("clip.mkv")) {
        return makeMedia(name, QStringLiteral("video/x-matroska"),
                         {QStringLiteral("videotestsrc"),
                          QStringLiteral("num-buffers=%1").arg(frames), QStringLiteral("!"),
                          QStringLiteral("theoraenc"), QStringLiteral("!"),
                          QStringLiteral("matroskamux")});
    }
    /// Waits for the player to reach status; false when it failed. A failed player is taken
    /// down by its host a turn later (the failure shows instead), so its error is kept here.
    bool waitFor(MediaPlayback* player, QMediaPlayer::MediaStatus status) {
        const QPointer<MediaPlayback> watched(player);
        const bool reached = QTest::qWaitFor(
            [&] { return !watched || watched->mediaStatus() == status || watched->error(); },
            20000);
        lastError = watched ? watched->errorString() : QStringLiteral("the player failed");
        return reached && watched && !watched->error();
    }
    /// Whether the host's player, whichever it is now (a failed first start is tried once more
    /// with a new one), reaches status before the host shows a failure.
    bool hostReaches(PlayerHost* h, QMediaPlayer::MediaStatus status) {
        const bool reached = QTest::qWaitFor(
            [&] {
                return h->failureView() || (h->player() && h->player()->mediaStatus() == status);
            },
            20000);
        lastError = h->failureView() ? QStringLiteral("the host showed its failure")
                                     : QStringLiteral("not reached in 20 s");
        return reached && !h->failureView();
    }
    /// Whether the GUI thread's event loop turns: a timer started now fires.
    static bool eventLoopTurns() {
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        return QTest::qWaitFor([&] { return ticked; }, 10000);
    }
    /// The lines GLib's log got since `heard` was taken (it holds one per line), each marked
    /// with the round it showed in.
    static QStringList newLines(const GLibLog& glib, const QStringList& heard, int round) {
        QStringList fresh;
        const QStringList lines = glib.lines();
        for (qsizetype i = heard.size(); i < lines.size(); ++i)
            fresh.append(QStringLiteral("round %1: %2").arg(round).arg(lines.at(i)));
        return fresh;
    }
    QString lastError;
};

TEST_F(MediaPreviewTest, AWindowPlaysToTheEndAndForgetsThePosition) {
    const FileItem item = wav();
    model->playbackPositions().insert(item.ref, 2.2);
    auto h = host(item, true, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
    MediaPlayback* player = h->player();
    // Every position heard while playing, before the end.
    QList<qint64> heard;
    QObject::connect(player, &MediaPlayback::positionChanged, [&](qint64 p) {
        if (player->playbackState() == QMediaPlayer::PlayingState &&
            player->mediaStatus() != QMediaPlayer::EndOfMedia)
            heard.append(p);
    });
    ASSERT_TRUE(waitFor(player, QMediaPlayer::EndOfMedia)) << lastError.toStdString();
    // It resumed at the remembered place: nothing was played from the start first.
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_GE(*std::min_element(heard.begin(), heard.end()), 2000)
        << "first heard at " << heard.first();
    EXPECT_FALSE(model->playbackPositions().contains(item.ref))
        << "played to the end: next time from the start";
    h.reset();
    EXPECT_FALSE(model->playbackPositions().contains(item.ref));
}

TEST_F(MediaPreviewTest, StoppingRemembersWherePlaybackWasAndEndsTheReads) {
    const FileItem item = wav();
    auto h = host(item, true, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
    const QPointer<MediaPlayback> player = h->player();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !player || player->position() >= 1200 || player->error(); }, 20000));
    ASSERT_TRUE(player && !player->error()) << "the player failed";
    const auto source = model->previewLoader(item)->phase().content()->mediaSource();
    h.reset();
    ASSERT_TRUE(model->playbackPositions().contains(item.ref));
    EXPECT_GT(model->playbackPositions().value(item.ref), 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return source->runningRequests() == 0; }, 3000));
}

TEST_F(MediaPreviewTest, AStopBeforeOneSecondKeepsTheEarlierPosition) {
    const FileItem item = wav();
    model->playbackPositions().insert(item.ref, 42.5);
    auto h = host(item, true, false);
    h.reset();
    EXPECT_EQ(model->playbackPositions().value(item.ref), 42.5);
}

TEST_F(MediaPreviewTest, ThePanelWaitsForTheUser) {
    const FileItem item = wav();
    auto h = host(item, true, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
    MediaPlayback* player = h->player();
    QSignalSpy states(player, &MediaPlayback::playbackStateChanged);
    // Loaded and ready to play: a player told to play would be playing by now.
    ASSERT_TRUE(waitFor(player, QMediaPlayer::LoadedMedia) ||
                (h->player() && player->mediaStatus() == QMediaPlayer::BufferedMedia));
    EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(h->findChild<FileTypeTile*>()->width(), 64);
    EXPECT_EQ(h->mediaViewer()->fullScreenButton(), nullptr);
    h->mediaViewer()->playButton()->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player->playbackState() == QMediaPlayer::PlayingState; }, 3000));
}

TEST_F(MediaPreviewTest, AFailureBeforeAnythingPlayedIsTriedOnceMoreWithANewPlayer) {
    // A player reports one failure twice, as an error and as invalid media: the second report
    // must not end the new player of the retry.
    const FileItem item = wav();
    auto h = host(item, true, true); // the panel waits for the user: nothing plays
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
    const QPointer<MediaPlayback> first = h->player();
    Q_EMIT first->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("decoding failed"));
    Q_EMIT first->mediaStatusChanged(QMediaPlayer::InvalidMedia);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() && h->player() != first; }, 20000));
    MediaPlayback* second = h->player();
    ASSERT_TRUE(waitFor(second, QMediaPlayer::LoadedMedia) ||
                (h->player() == second && second->mediaStatus() == QMediaPlayer::BufferedMedia))
        << lastError.toStdString();
    EXPECT_EQ(h->failureView(), nullptr);
    EXPECT_NE(h->mediaViewer(), nullptr);
    // A failure of the new player is the file's: it shows, with no third try.
    Q_EMIT second->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("decoding failed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->failureView() != nullptr; }, 20000));
    EXPECT_EQ(h->player(), nullptr);
}

TEST_F(MediaPreviewTest, VideoInAWindowHasAPictureAndFullScreen) {
    const FileItem item = streamedVideo();
    auto h = host(item, false, false);
    MediaViewer* viewer = h->mediaViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->videoWidget(), nullptr);
    EXPECT_EQ(viewer->videoWidget()->aspectRatioMode(), Qt::KeepAspectRatio);
    ASSERT_NE(viewer->fullScreenButton(), nullptr);
    EXPECT_EQ(h->findChild<FileTypeTile*>(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
    // The picture is shown: frames reach the window's video output.
    QSignalSpy frames(viewer->videoWidget()->videoSink(), &QVideoSink::videoFrameChanged);
    ASSERT_TRUE(hostReaches(h.get(), QMediaPlayer::EndOfMedia)) << lastError.toStdString();
    EXPECT_EQ(h->player()->videoSink(), viewer->videoWidget()->videoSink());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty(); }, 10000));
    // Another player shows in the same view (swapped once playback is over: GStreamer may fail
    // a pipeline whose video sink is taken away while it prerolls).
    MediaPlayback replacement;
    viewer->setPlayer(&replacement);
    EXPECT_EQ(viewer->player(), &replacement);
    EXPECT_EQ(replacement.videoSink(), viewer->videoWidget()->videoSink());
    EXPECT_EQ(h->player()->videoSink(), nullptr);
    viewer->setPlayer(h->player());
    EXPECT_EQ(viewer->player(), h->player());
    EXPECT_EQ(h->player()->videoSink(), viewer->videoWidget()->videoSink());
}

TEST_F(MediaPreviewTest, ThePlayerGetsItsSourceOnlyOnceTheHeadIsHeld) {
    const FileItem item = wav();
    PreviewLoader* loader = readyLoader(item);
    const auto source = loader->phase().content()->mediaSource();
    ASSERT_TRUE(source);
    auto gate = drive->gateNext(Op::read);
    PlayerHost h(*model, item, *loader->phase().content(), true, false);
    QSignalSpy ready(&h, &PlayerHost::playerReady);
    h.show();
    ASSERT_TRUE(gate->waitEntered());
    EXPECT_TRUE(source->fetchingHead());
    // The back end is prepared meanwhile; the player still waits for the head.
    ASSERT_TRUE(QTest::qWaitFor([] { return MediaBackEnd::isReady(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.player(), nullptr);
    EXPECT_TRUE(ready.isEmpty());
    gate->release();
    ASSERT_TRUE(ready.wait(20000));
    EXPECT_TRUE(source->hasHead());
    ASSERT_NE(h.player(), nullptr);
    EXPECT_EQ(h.mediaViewer()->player(), h.player());
    EXPECT_FALSE(h.player()->source().isEmpty());
    ASSERT_TRUE(waitFor(h.player(), QMediaPlayer::EndOfMedia)) << lastError.toStdString();
}

TEST_F(MediaPreviewTest, ClosingThePreviewWhileTheHeadIsReadCancelsTheRead) {
    const FileItem item = wav();
    PreviewLoader* loader = readyLoader(item);
    const auto source = loader->phase().content()->mediaSource();
    ASSERT_TRUE(source);
    // The head's read would take far longer than the test waits.
    drive->setDelay(Op::read, 60s);
    auto h = host(item, true, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->fetchingHead(); }, 5000));
    h.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !source->fetchingHead(); }, 5000));
    EXPECT_FALSE(source->hasHead());
}

TEST_F(MediaPreviewTest, AFileThePlayerCannotPlayShowsItsFailureInsteadOfTheTransport) {
    struct Case {
        QString name;
        QString mime;
        bool isAudio;
    };
    const Case cases[] = {
        {QStringLiteral("broken.mp4"), QStringLiteral("video/mp4"), false},
        {QStringLiteral("broken.mp3"), QStringLiteral("audio/mpeg"), true},
    };
    for (const Case& c : cases) {
        const FileItem item = addFile(c.name, c.mime, QByteArray("not media, a few bytes"));
        auto h = host(item, c.isAudio, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->failureView() != nullptr; }, 20000))
            << c.name.toStdString();
        EXPECT_EQ(h->failureView()->title(), QStringLiteral("This file couldn't be displayed."));
        EXPECT_TRUE(h->failureView()->isVisible());
        // No black picture, no Play or Pause: nothing is left that could play.
        EXPECT_EQ(h->findChild<MediaViewer*>(), nullptr);
        EXPECT_EQ(h->findChild<QVideoWidget*>(), nullptr);
        EXPECT_EQ(h->mediaViewer(), nullptr);
        EXPECT_EQ(h->player(), nullptr);
        EXPECT_FALSE(h->autoFillBackground());
        EXPECT_FALSE(model->playbackPositions().contains(item.ref));
    }
}

TEST_F(MediaPreviewTest, ClosingNeverWaitsForThePlayersTeardown) {
    // The media thread is held while previews close, as a pipeline stuck in its teardown would
    // hold it: the window closes them and goes on; their players go once it is free.
    struct Case {
        FileItem item;
        bool isAudio;
    };
    const Case cases[] = {{wav(), true}, {streamedVideo(), false}};
    for (const Case& c : cases) {
        auto h = host(c.item, c.isAudio, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
        const QPointer<MediaPlayback> player = h->player();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !player || player->position() > 0 || player->error(); }, 20000));
        // (A player that failed on a starved machine is closed in that state just the same.)
        ASSERT_TRUE(player);
        const auto source = model->previewLoader(c.item)->phase().content()->mediaSource();
        QSemaphore held, entered;
        QObject anchor;
        anchor.moveToThread(MediaBackEnd::thread());
        QMetaObject::invokeMethod(&anchor, [&] {
            entered.release();
            held.acquire();
        });
        ASSERT_TRUE(entered.tryAcquire(1, 20000));
        h.reset();
        EXPECT_TRUE(eventLoopTurns());
        EXPECT_EQ(MediaPlayback::playersAlive(), 1) << "taken down on the media thread";
        held.release();
        EXPECT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return source->runningRequests() == 0; }, 20000));
        QMetaObject::invokeMethod(
            &anchor, [&] { anchor.moveToThread(qApp->thread()); }, Qt::BlockingQueuedConnection);
    }
}

TEST_F(MediaPreviewTest, PreviewsCloseWhileStartingPlayingAndAtTheEndManyTimes) {
    // Short files, closed at every stage, audio and video in turn, on two busy cores; the
    // window keeps turning, every player is taken down, and GLib hears nothing from the media
    // stack.
    BusyCores busy;
    GLibLog glib;
    ASSERT_TRUE(glib.isFollowing());
    const FileItem audio = wav(25, QStringLiteral("short.wav"));
    const FileItem video = streamedVideo(12, QStringLiteral("short.mkv"));
    enum class When { starting, playing, atTheEnd };
    QStringList heard;
    for (int round = 0; round < 18; ++round) {
        const bool isAudio = round % 2 == 0;
        const When when = When(round / 2 % 3);
        auto h = host(isAudio ? audio : video, isAudio, false);
        if (when != When::starting) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
            const QPointer<MediaPlayback> player = h->player();
            // Closing is what is checked here: a player that failed on a starved machine
            // (Qt's video sink gives up when the main thread answers late) is closed in that
            // state just the same; playback itself is checked by the tests above.
            if (when == When::playing)
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return !player || player->position() > 0 || player->error(); }, 20000));
            else
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return !player || player->error() ||
                               player->mediaStatus() == QMediaPlayer::EndOfMedia;
                    },
                    40000))
                    << "round " << round;
            ASSERT_TRUE(player) << "round " << round;
        }
        h.reset();
        ASSERT_TRUE(eventLoopTurns()) << "round " << round;
        heard += newLines(glib, heard, round);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 30000));
    QCoreApplication::sendPostedEvents();
    heard += newLines(glib, heard, 18);
    EXPECT_EQ(heard, QStringList());
}

TEST_F(MediaPreviewTest, OpeningPlayingSteppingAndClosingManyTimesLeavesGStreamerQuiet) {
    // Video and audio previews opened and closed 64 times on two busy cores, in a window and in
    // the panel: closed at once, once the player is made, while it plays, and after a step;
    // now and then while the source waits on a read that hangs. Every pipeline is stopped
    // before its stream's source goes, and GLib hears nothing from the media stack (no element
    // dropped outside its NULL state, no unref of a gone object, no seek it refuses).
    //
    // Where the picture's window draws with a graphics context (a display with OpenGL: the
    // test App_MediaPreviewTest_X11 runs this on one), the window sets its video sink up for
    // that context from the GUI thread: on its first frame, and again whenever it gets a new
    // one. That is done here again and again while each player starts and plays; none of it may
    // reach the player's pipeline, which only the media thread changes.
    BusyCores busy;
    GLibLog glib;
    ASSERT_TRUE(glib.isFollowing());
    const bool contextExpected = qEnvironmentVariableIsSet("TW_MEDIA_PICTURE_CONTEXT");
    const FileItem video = makeMedia(
        QStringLiteral("churn.mkv"), QStringLiteral("video/x-matroska"),
        {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=30"), QStringLiteral("!"),
         QStringLiteral("video/x-raw,width=160,height=120"), QStringLiteral("!"),
         QStringLiteral("theoraenc"), QStringLiteral("!"), QStringLiteral("matroskamux")});
    const FileItem audio = wav(60, QStringLiteral("churn.wav"));
    enum class When { atOnce, made, playing, stepped };
    QStringList heard;
    // What GLib heard so far, for a failure that ends the test early.
    const auto said = [&] { return glib.lines().join(QLatin1Char('\n')).toStdString(); };
    int setUps = 0;
    for (int round = 0; round < 64; ++round) {
        const When when = When(round % 4);
        const bool isVideo = round / 4 % 4 != 3;
        const bool compact = round % 3 == 1;
        drive->setDelay(Op::read, round % 32 == 5 || round % 32 == 29 ? 1500ms : 10ms);
        auto h = host(isVideo ? video : audio, !isVideo, compact);
        QVideoSink* picture = isVideo ? h->mediaViewer()->videoWidget()->videoSink() : nullptr;
        if (picture && contextExpected && !compact) {
            // (In the panel the picture shows only once the video plays.)
            ASSERT_TRUE(QTest::qWaitFor([&] { return picture->rhi() != nullptr; }, 20000))
                << "round " << round << ": the picture's window drew without a graphics context\n"
                << said();
        }
        // The window sets its sink up for its context anew, where it draws with one.
        const auto setUpAgain = [&] {
            if (QRhi* context = picture ? picture->rhi() : nullptr) {
                picture->setRhi(nullptr);
                picture->setRhi(context);
                ++setUps;
            }
        };
        if (when != When::atOnce) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000))
                << "round " << round << "\n"
                << said();
            const QPointer<MediaPlayback> player = h->player();
            setUpAgain();
            if (when != When::made) {
                player->play();
                setUpAgain();
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return !player || player->error() || player->position() > 0 ||
                               player->mediaStatus() == QMediaPlayer::EndOfMedia;
                    },
                    20000))
                    << "round " << round << "\n"
                    << said();
                setUpAgain();
            }
            if (when == When::stepped && player && player->isSeekable()) {
                player->setPosition(player->position() + 300); // as the slider would
                setUpAgain();
            }
        }
        h.reset();
        ASSERT_TRUE(eventLoopTurns()) << "round " << round << "\n" << said();
        heard += newLines(glib, heard, round);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 30000));
    QCoreApplication::sendPostedEvents();
    heard += newLines(glib, heard, 64);
    EXPECT_EQ(heard, QStringList());
    if (contextExpected) {
        EXPECT_GT(setUps, 0);
    }
}

TEST_F(MediaPreviewTest, AnOggFileShowsItsLengthAndPlayAtTheEnd) {
    // 4.64 s of Ogg Vorbis: the shown position never passes the shown length, the length is
    // the file's, and the end shows Play.
    const FileItem item =
        makeMedia(QStringLiteral("tone.ogg"), QStringLiteral("audio/ogg"),
                  {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=200"),
                   QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
                   QStringLiteral("vorbisenc"), QStringLiteral("!"), QStringLiteral("oggmux")});
    auto h = host(item, true, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
    MediaPlayback* player = h->player();
    MediaViewer* viewer = h->mediaViewer();
    QStringList passed;
    const auto check = [&] {
        const QStringList parts = viewer->timeLabel()->text().split(QStringLiteral(" / "));
        const auto seconds = [](const QString& t) {
            return t.section(QLatin1Char(':'), 0, 0).toInt() * 60 +
                   t.section(QLatin1Char(':'), 1, 1).toInt();
        };
        if (parts.size() != 2 || seconds(parts[0]) > seconds(parts[1]))
            passed.append(viewer->timeLabel()->text());
    };
    QObject::connect(player, &MediaPlayback::positionChanged, viewer, check);
    QObject::connect(player, &MediaPlayback::durationChanged, viewer, check);
    ASSERT_TRUE(waitFor(player, QMediaPlayer::EndOfMedia)) << lastError.toStdString();
    EXPECT_TRUE(passed.isEmpty()) << passed.join(QLatin1Char(' ')).toStdString();
    EXPECT_NEAR(player->duration(), 4643, 150);
    EXPECT_EQ(viewer->timeLabel()->text(), QStringLiteral("0:04 / 0:04"));
    EXPECT_EQ(viewer->playButton()->toolTip(), QStringLiteral("Play"));
}

/// A back end whose files are as long as they are listed: a file's bytes come first, then
/// zeros, as the later bytes of a file too large to be made for a test would.
class ListedLengths : public FakeStorageProvider {
public:
    QByteArray read(const FileRef& ref, ByteRange range) override {
        QByteArray bytes = FakeStorageProvider::read(ref, range);
        bytes.append(QByteArray(range.length() - bytes.size(), '\0'));
        return bytes;
    }
};

TEST_F(MediaPreviewTest, AStreamedOggFileTypedByItsContentIsSeekedOnlyWithinItsKnownLength) {
    // Files kept with no extension and a type that says nothing. An Ogg file too large to be
    // downloaded first is streamed, and its player, as any streamed Ogg file's, seeks only
    // within the length it knows (GStreamer's Ogg demuxer can hang its pipeline's teardown
    // after a seek past it); a streamed sound in another container seeks as usual.
    const auto files = std::make_shared<ListedLengths>();
    const auto cache = std::make_shared<PreviewCache>(media.filePath(QStringLiteral("cache")),
                                                      PreviewCache::standardMaxBytes,
                                                      PreviewCache::standardMaxAge);
    const QString bang = QStringLiteral("!");
    struct Case {
        QString made; // the file GStreamer writes
        QStringList pipeline;
        qint64 listedSize; // 0: its own
        bool withinKnownLength;
    };
    const Case cases[] = {
        {QStringLiteral("tone.ogg"),
         {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=200"), bang,
          QStringLiteral("audioconvert"), bang, QStringLiteral("vorbisenc"), bang,
          QStringLiteral("oggmux")},
         PreviewLoader::mediaLocalCopyLimit + 1,
         true},
        {QStringLiteral("tone.wav"),
         {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=200"), bang,
          QStringLiteral("wavenc")},
         0,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made.toStdString());
        const QByteArray bytes = encodedMedia(media.filePath(c.made), c.pipeline);
        FileItem item;
        item.ref = FileRef{account.id, QStringLiteral("untyped-%1").arg(++n)};
        item.name = QStringLiteral("recording");
        item.mimeType = QStringLiteral("application/octet-stream");
        item.sizeBytes = c.listedSize > 0 ? c.listedSize : bytes.size();
        files->addItem(item, bytes);
        const auto loader = std::make_shared<PreviewLoader>(item, files, cache, nullptr);
        PreviewContentView view(*model, loader, PreviewMode::full);
        view.resize(640, 400);
        view.show();
        PlayerHost* h = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                h = view.findChild<PlayerHost*>();
                return h && (h->player() || h->failureView());
            },
            20000));
        ASSERT_EQ(loader->kind(), PreviewKind::audio);
        ASSERT_TRUE(loader->phase().content()->isStream()) << "downloaded first";
        ASSERT_NE(h->player(), nullptr) << "the player failed at once";
        EXPECT_EQ(h->player()->seeksWithinKnownLength(), c.withinKnownLength);
    }
}

TEST_F(MediaPreviewTest, CloudFilesResumeAndPlayToTheirRealEnd) {
    // Files of 4.5 s made by GStreamer's encoders, in cloud storage, remembered midway (2.5 s)
    // and near their end (3.9 s, as a file closed at 9.5 s of 11), on two busy cores: each
    // resumes there (never from the start), plays on to its real end whatever length the player
    // knew when it seeked (an MP3's is told only after it can seek), and shows that length at
    // the end, with nothing said by GStreamer on the way. Ogg files (Vorbis, Opus, Theora) are
    // played from a downloaded copy (streamed, the Ogg demuxer often learns their length only at
    // the end, and a place past what it knows is not gone to), the others streamed from the
    // media source.
    constexpr qint64 length = encodedFormatLength;
    BusyCores busy;
    GLibLog glib;
    ASSERT_TRUE(glib.isFollowing());
    for (const EncodedFormat& f : formatsAtHand()) {
        const FileItem item = makeMedia(f.name, f.mime, f.pipeline);
        EXPECT_EQ(readyLoader(item)->phase().content()->isStream(), f.streamed)
            << f.name.toStdString();
        for (const qint64 remembered : {2500, 3900}) {
            SCOPED_TRACE((f.name + QStringLiteral(" from %1 ms").arg(remembered)).toStdString());
            model->playbackPositions().insert(item.ref, remembered / 1000.0);
            auto h = host(item, f.isAudio, false);
            // Every position heard while playing, before the end (from a second player too,
            // where a first start failed on the busy machine and was tried again).
            // Each with the time it was heard at, in milliseconds of the test's clock.
            QList<qint64> heard;
            QList<std::pair<qint64, qint64>> heardAt;
            QElapsedTimer clock;
            clock.start();
            QObject::connect(h.get(), &PlayerHost::playerReady, h.get(),
                             [&heard, &heardAt, &clock, owner = h.get()] {
                                 MediaPlayback* player = owner->player();
                                 QObject::connect(player, &MediaPlayback::positionChanged,
                                                  [&heard, &heardAt, &clock, player](qint64 p) {
                                                      if (player->playbackState() ==
                                                              QMediaPlayer::PlayingState &&
                                                          player->mediaStatus() !=
                                                              QMediaPlayer::EndOfMedia) {
                                                          heard.append(p);
                                                          heardAt.append({p, clock.elapsed()});
                                                      }
                                                  });
                             });
            ASSERT_TRUE(hostReaches(h.get(), QMediaPlayer::EndOfMedia))
                << lastError.toStdString() << "; heard " << heard.size() << " positions, the last "
                << (heard.isEmpty() ? -1 : heard.last());
            MediaPlayback* player = h->player();
            // Playing on, the position keeps time: it never goes back, and never runs ahead of
            // the time that passed (as an audio output whose clock went wrong leaps).
            for (qsizetype i = 1; i < heardAt.size(); ++i) {
                const qint64 advanced = heardAt[i].first - heardAt[i - 1].first;
                const qint64 passed = heardAt[i].second - heardAt[i - 1].second;
                EXPECT_GE(advanced, 0) << "went back from " << heardAt[i - 1].first;
                EXPECT_LE(advanced - passed, 400) << "leapt from " << heardAt[i - 1].first << " to "
                                                  << heardAt[i].first << " in " << passed << " ms";
            }
            EXPECT_FALSE(heard.isEmpty());
            const qint64 first =
                heard.isEmpty() ? -1 : *std::min_element(heard.begin(), heard.end());
            EXPECT_GE(first, remembered - 500) << "resumed at " << first;
            EXPECT_NEAR(player->position(), length, 300) << "ended early";
            EXPECT_NEAR(player->duration(), length, 300);
            EXPECT_EQ(h->mediaViewer()->timeLabel()->text(), QStringLiteral("0:04 / 0:04"));
            EXPECT_FALSE(model->playbackPositions().contains(item.ref)) << "played to the end";
            h.reset();
            EXPECT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 20000));
        }
    }
    EXPECT_EQ(glib.lines(), QStringList());
}

TEST_F(MediaPreviewTest, VideoControlsStandOutFromWhatTheySitOnInLightAndDarkPalettes) {
    // Every symbol of a video's controls (and, in the panel, the large Play over the picture)
    // is drawn in an ink that stands out from the surface under it: at least a glyph's worth
    // of its pixels are 3:1 or more against the surface, in a light and a dark palette.
    // TW_MEDIA_SHOTS=<folder> keeps the screens.
    const FileItem item = streamedVideo();
    const QPalette before = QApplication::palette();
    struct Scheme {
        QString name;
        QPalette palette;
    };
    const Scheme schemes[] = {{QStringLiteral("light"), QApplication::style()->standardPalette()},
                              {QStringLiteral("dark"), darkPalette()}};
    const QString shots = qEnvironmentVariable("TW_MEDIA_SHOTS");
    for (const Scheme& scheme : schemes) {
        QApplication::setPalette(scheme.palette);
        for (const bool compact : {false, true}) {
            SCOPED_TRACE(
                (scheme.name + (compact ? QStringLiteral(" panel") : QStringLiteral(" window")))
                    .toStdString());
            auto h = host(item, false, compact);
            ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
            MediaViewer* viewer = h->mediaViewer();
            QList<QToolButton*> symbols{
                viewer->playButton(), viewer->findChild<QToolButton*>(QStringLiteral("mediaMute"))};
            if (compact) {
                ASSERT_NE(viewer->startButton(), nullptr) << "nothing shows how to start";
                EXPECT_TRUE(viewer->startButton()->isVisible());
                symbols.append(viewer->startButton());
            } else {
                EXPECT_EQ(viewer->startButton(), nullptr) << "a window plays by itself";
                symbols.append(viewer->fullScreenButton());
            }
            QCoreApplication::processEvents();
            const QImage shot = h->grab().toImage();
            if (!shots.isEmpty())
                shot.save(QDir(shots).filePath(
                    QStringLiteral("video-%1-%2.png")
                        .arg(scheme.name,
                             compact ? QStringLiteral("panel") : QStringLiteral("window"))));
            const qreal dpr = shot.devicePixelRatio();
            for (QToolButton* button : symbols) {
                ASSERT_NE(button, nullptr);
                const QRect area(button->mapTo(h.get(), QPoint(0, 0)) * dpr, button->size() * dpr);
                const QColor surface = shot.pixelColor(area.topLeft() + QPoint(1, 1));
                int standingOut = 0;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        if (contrastRatio(shot.pixelColor(x, y), surface) >= 3.0)
                            ++standingOut;
                EXPECT_GE(standingOut, 20)
                    << button->objectName().toStdString() << " on " << surface.name().toStdString();
            }
            if (compact) {
                // The large Play starts the video and gives way to the picture.
                viewer->startButton()->click();
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return viewer->startButton() == nullptr; }, 20000));
                EXPECT_EQ(h->player()->playbackState(), QMediaPlayer::PlayingState);
                EXPECT_TRUE(viewer->videoWidget()->isVisible());
            }
            h.reset();
        }
    }
    QApplication::setPalette(before);
}

TEST(MediaViewerLength, FollowsWhatThePlayerKnowsAndNeverHoldsThePositionAtAnEstimate) {
    // A streamed Ogg file: the player first tells an estimate of its length (2,523 ms), plays
    // past it, and learns the file's length (4,659 ms) only later.
    ScriptedMediaPlayback player;
    MediaViewer viewer(&player, true, false);
    QSlider* slider = viewer.positionSlider();
    struct Step {
        std::function<void()> report;
        QString shown;
        int sliderEnd;
        int sliderAt;
    };
    const Step steps[] = {
        {[&] { player.reportDuration(2523); }, QStringLiteral("0:00 / 0:02"), 2523, 0},
        {[&] { player.reportPosition(1200); }, QStringLiteral("0:01 / 0:02"), 2523, 1200},
        // Past the estimate: the position goes on, the length is at least where it is.
        {[&] { player.reportPosition(3100); }, QStringLiteral("0:03 / 0:03"), 3100, 3100},
        {[&] { player.reportPosition(3600); }, QStringLiteral("0:03 / 0:03"), 3600, 3600},
        // The file's length, told late: it shows, the position stays where it is.
        {[&] { player.reportDuration(4659); }, QStringLiteral("0:03 / 0:04"), 4659, 3600},
        {[&] { player.reportPosition(4659); }, QStringLiteral("0:04 / 0:04"), 4659, 4659},
    };
    player.reportPlaybackState(QMediaPlayer::PlayingState);
    player.reportMediaStatus(QMediaPlayer::BufferedMedia);
    for (const Step& step : steps) {
        step.report();
        EXPECT_EQ(viewer.timeLabel()->text(), step.shown);
        EXPECT_EQ(slider->maximum(), step.sliderEnd) << step.shown.toStdString();
        EXPECT_EQ(slider->value(), step.sliderAt) << step.shown.toStdString();
    }
    player.reportMediaStatus(QMediaPlayer::EndOfMedia);
    EXPECT_EQ(viewer.playButton()->toolTip(), QStringLiteral("Play"));
}

TEST_F(MediaPreviewTest, TimesReadAsMinutesAndSeconds) {
    EXPECT_EQ(MediaViewer::timeText(0), QStringLiteral("0:00"));
    EXPECT_EQ(MediaViewer::timeText(42'500), QStringLiteral("0:42"));
    EXPECT_EQ(MediaViewer::timeText(61'000), QStringLiteral("1:01"));
    EXPECT_EQ(MediaViewer::timeText(3'723'000), QStringLiteral("1:02:03"));
}

} // namespace
