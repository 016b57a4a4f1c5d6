// A player's frames reach the picture the newest only: while the GUI thread is held up, one
// frame waits for it and one delivery is pending, whatever the decoder makes meanwhile. First
// the hand-off itself with frames offered from another thread, then a real player whose window
// is busy for a second while it plays.
#include "App/Preview/VideoFrameHandOff.h"
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PlayerHost.h"
#include "tests/App/Preview/MediaFixtures.h"
#include "tests/App/Preview/PreviewFixtures.h"

#include <QCoreApplication>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QVideoWidget>

#include <memory>
#include <thread>
#include <vector>

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;

namespace {

/// A small frame told apart by its start time.
QVideoFrame frameNumber(qint64 number) {
    QVideoFrame frame(QVideoFrameFormat(QSize(4, 4), QVideoFrameFormat::Format_RGBX8888));
    frame.setStartTime(number);
    return frame;
}

/// The start times of the frames `sink` was given, in order.
std::shared_ptr<std::vector<qint64>> framesShownIn(QVideoSink& sink) {
    auto shown = std::make_shared<std::vector<qint64>>();
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                     [shown](const QVideoFrame& frame) { shown->push_back(frame.startTime()); });
    return shown;
}

TEST(VideoFrameHandOffTest, AHeldUpWindowIsHandedTheNewestFrameOnce) {
    QVideoSink picture;
    const auto shown = framesShownIn(picture);
    auto handOff = std::make_shared<VideoFrameHandOff>();
    handOff->setPicture(&picture);

    // Sixty frames from a decoder's thread while the GUI thread waits (it runs no event).
    std::thread decoder([&] {
        for (int number = 1; number <= 60; ++number)
            handOff->offer(frameNumber(number));
    });
    decoder.join();
    EXPECT_EQ(handOff->deliveriesPosted(), 1) << "one delivery waits, not one per frame";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(*shown, std::vector<qint64>{60}) << "the newest frame, once";

    // Frames after a delivery are delivered in turn: none is lost.
    handOff->offer(frameNumber(61));
    QCoreApplication::sendPostedEvents();
    handOff->offer(frameNumber(62));
    handOff->offer(frameNumber(63));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(*shown, (std::vector<qint64>{60, 61, 63}));
    EXPECT_EQ(handOff->deliveriesPosted(), 3);
}

TEST(VideoFrameHandOffTest, AFrameWaitingForAPictureGoesWithIt) {
    QVideoSink first, second;
    const auto shownFirst = framesShownIn(first);
    const auto shownSecond = framesShownIn(second);
    auto handOff = std::make_shared<VideoFrameHandOff>();

    handOff->offer(frameNumber(1)); // no picture yet: nowhere
    handOff->setPicture(&first);
    handOff->offer(frameNumber(2));
    handOff->setPicture(&second); // the frame for the first picture is dropped
    QCoreApplication::sendPostedEvents();
    handOff->offer(frameNumber(3));
    QCoreApplication::sendPostedEvents();
    handOff->offer(frameNumber(4));
    handOff->setPicture(nullptr); // the player is going: nothing more is shown
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(shownFirst->empty());
    EXPECT_EQ(*shownSecond, std::vector<qint64>{3});

    // A picture destroyed while its delivery is pending is left alone.
    {
        QVideoSink gone;
        handOff->setPicture(&gone);
        handOff->offer(frameNumber(5));
    }
    QCoreApplication::sendPostedEvents();
    handOff->setPicture(&second);
    handOff->offer(frameNumber(6));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(*shownSecond, (std::vector<qint64>{3, 6}));
}

class VideoFrameHandOffPlayerTest : public MediaFixture {
protected:
    VideoFrameHandOffPlayerTest() : MediaFixture(0ms) {}
};

TEST_F(VideoFrameHandOffPlayerTest, AWindowBusyForASecondIsShownTheFrameOfTheMomentOnce) {
    // Ten seconds of 30 frames a second.
    const FileItem item = makeMedia(
        QStringLiteral("busy.mkv"), QStringLiteral("video/x-matroska"),
        {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=300"), QStringLiteral("!"),
         QStringLiteral("video/x-raw,width=320,height=240,framerate=30/1"), QStringLiteral("!"),
         QStringLiteral("theoraenc"), QStringLiteral("!"), QStringLiteral("matroskamux")});
    auto h = host(item, false, false);
    ASSERT_NE(h->mediaViewer(), nullptr);
    QVideoSink* picture = h->mediaViewer()->videoWidget()->videoSink();
    const auto shown = framesShownIn(*picture);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (h->player() && h->player()->position() > 300) || h->failureView(); }, 20000));
    ASSERT_EQ(h->failureView(), nullptr);

    // The window is busy (its thread held) while the player plays on; then the frames that
    // reached it meanwhile are counted, up to a mark posted as it gets back. A machine too
    // busy to play on meanwhile is given another try.
    qint64 advanced = 0;
    size_t burst = 0;
    qint64 firstShownMs = -1, reachedMs = -1;
    for (int attempt = 0; attempt < 5 && advanced < 600; ++attempt) {
        const qint64 before = h->player()->position();
        const size_t shownBefore = shown->size();
        std::this_thread::sleep_for(1s); // the window's thread held, as by a long layout
        bool marked = false;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                marked = true;
                burst = shown->size() - shownBefore;
                advanced = h->player()->position() - before;
                reachedMs = h->player()->position();
                firstShownMs = burst > 0 ? (*shown)[shownBefore] / 1000 : -1;
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return marked; }, 10000));
    }
    ASSERT_GE(advanced, 600) << "the player never played on while the window was busy";
    EXPECT_EQ(burst, 1u) << "frames queued up for the busy window, or none reached it";
    EXPECT_GE(firstShownMs, reachedMs - 250) << "the frame shown on return is not the newest ("
                                             << firstShownMs << " ms at " << reachedMs << " ms)";
}

} // namespace
