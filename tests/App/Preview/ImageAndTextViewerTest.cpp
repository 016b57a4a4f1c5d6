// The image viewer (fit, zoom limits, actual size, centring, rotation, EXIF orientation,
// animation, unreadable files; decoding by tasks, reduced for the screen and again in full
// when zoomed past it) and the platform preview of other files.
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/Format.h"
#include "App/Preview/AnimationPlayer.h"
#include "App/Preview/HeifImageReader.h"
#include "App/Preview/ImageController.h"
#include "App/Preview/ImageDecoder.h"
#include "App/Preview/ImageViewer.h"
#include "App/Preview/PreviewSupport.h"
#include "App/Preview/QuickLookViewer.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Preview/PreviewKind.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/Requirement.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;

namespace {

// Fixture for the viewer tests: each test gets a fresh temporary directory, write puts files in
// it, shown opens a viewer and waits until its first decode ends, and pipe with writerOnceRead and
// writeAndClose let a test hold a decode back until it hands over the bytes.
class ImageViewerTest : public ::testing::Test {
protected:
    // Creates or truncates the file and writes all bytes; the QFile is closed when the function
    // returns, so the file is complete before any caller opens the URL. Writing an existing name
    // replaces its content, which the spoilt-animation test relies on.
    QUrl write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(dir.filePath(name));
    }
    /// A viewer whose image area is exactly the size, shown and laid out.
    std::unique_ptr<ImageViewer> shown(const QUrl& url, ImageController* controller,
                                       QSize area = QSize(800, 600)) {
        auto viewer = std::make_unique<ImageViewer>(url, url.fileName(), controller);
        // Resizing before show makes the first layout, and so the first fit, use the given area.
        viewer->resize(area);
        viewer->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        // Decoded and fitted to the laid-out view.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer->isLoading(); }, 10000));
        return viewer;
    }
    /// A named pipe: a decode reading it waits until the test writes the image.
    QString pipe(const QString& name) {
        // mkfifo with mode 0600 creates a FIFO; a reader opening it blocks until a writer opens
        // the other end, so a decode of this path stalls there.
        const QString path = dir.filePath(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    /// The pipe's writing end, once a decode has opened it for reading; -1 if none does.
    static int writerOnceRead(const QString& path) {
        int fd = -1;
        (void)QTest::qWaitFor(
            [&] {
                // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so
                // the first success marks the moment the decode opened the file.
                fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                return fd >= 0;
            },
            5000);
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    static void writeAndClose(int fd, const QByteArray& bytes) {
        qsizetype done = 0;
        // write may take only part of the bytes; the loop goes on from where it stopped and gives
        // up on an error or a zero-byte write.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
    }
    // Removed with everything in it when the fixture is destroyed, so files never carry over
    // between tests.
    QTemporaryDir dir;
};

/// A JPEG whose pixels tell where they are: red grows to the right, green downwards, as
/// stored; shown turned by its EXIF orientation (1 to 8) when it has one.
QByteArray gradientJPEG(QSize size, int exifOrientation = 0) {
    // x * 255 / (width - 1) runs from 0 at the left column to 255 at the right, e.g. width 300: x
    // 0 gives 0, x 299 gives 255; green likewise downwards, blue fixed at 128. A size of 1 in
    // either direction would divide by zero.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x * 255 / (size.width() - 1), y * 255 / (size.height() - 1), 128);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(image);
    if (exifOrientation > 0) {
        // An APP1 segment right after the start marker: "Exif", a little-endian TIFF header
        // and one directory entry, the orientation (tag 0x0112, one SHORT).
        const char exif[] = {'\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0, 0,
                             'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                             0x12, 0x01, 3, 0, 1, 0, 0, 0, char(exifOrientation), 0, 0, 0,
                             0, 0, 0, 0};
        // The segment is spliced into the bytes after encoding, so Qt's writer never sees the
        // orientation; only a reader that honours EXIF turns the picture.
        bytes.insert(2, exif, sizeof exif);
    }
    return bytes;
}

TEST_F(ImageViewerTest, OpensFittedAndZoomsWithinItsLimits) {
    ImageController controller;
    auto viewer =
        shown(write(QStringLiteral("big.png"), makeImage(QSize(4000, 3000))), &controller);
    MagnifyingImageView* view = viewer->imageView();
    ASSERT_NE(view, nullptr);
    // Fitted: the smaller of 800 / 4000 and 600 / 3000, both 0.2.
    EXPECT_DOUBLE_EQ(view->magnification(), 0.2);
    for (int i = 0; i < 3; ++i)
        controller.zoomIn();
    // 0.2 × 1.25³ = 0.390625: three zoom steps after the fit.
    EXPECT_DOUBLE_EQ(view->magnification(), 0.390625);
    controller.actualSize();
    EXPECT_DOUBLE_EQ(view->magnification(), 1.0);

    // Each row sets a magnification near a limit, takes one zoom step and expects the result
    // clamped: 0.06 zoomed out lands on the lower limit 0.05, 14 zoomed in on the upper limit 16,
    // and at either limit a further step stays there.
    struct Bound {
        qreal from;
        bool in;
        qreal expected;
    };
    for (const Bound& b : {Bound{0.06, false, 0.05}, Bound{14, true, 16}, Bound{16, true, 16},
                           Bound{0.05, false, 0.05}}) {
        view->setMagnification(b.from);
        b.in ? controller.zoomIn() : controller.zoomOut();
        EXPECT_DOUBLE_EQ(view->magnification(), b.expected) << b.from;
    }
    // The fit is found again from the image and the area, not remembered from before actualSize.
    controller.zoomToFit();
    EXPECT_DOUBLE_EQ(view->magnification(), 0.2);
}

TEST_F(ImageViewerTest, ASmallImageIsEnlargedToFitButNeverBeyondTheLimit) {
    ImageController controller;
    auto tiny = shown(write(QStringLiteral("tiny.png"), makeImage(QSize(20, 20))), &controller);
    // 20 × 20 would need 30× to fill the 600 pixels of height; the magnification stops at the
    // upper limit, 16.
    EXPECT_DOUBLE_EQ(tiny->imageView()->magnification(), 16.0);
    auto small = shown(write(QStringLiteral("small.png"), makeImage(QSize(300, 200))), &controller);
    // 800 / 300 = 2.667 is smaller than 600 / 200 = 3, so the width decides.
    EXPECT_DOUBLE_EQ(small->imageView()->magnification(), 2.66666666666666667);
}

TEST_F(ImageViewerTest, AtActualSizeASmallImageSitsInTheMiddle) {
    ImageController controller;
    auto viewer =
        shown(write(QStringLiteral("small.png"), makeImage(QSize(300, 200))), &controller);
    controller.actualSize();
    MagnifyingImageView* view = viewer->imageView();
    // The image's scene rectangle in viewport coordinates; at 1× the 300 × 200 image is smaller
    // than 800 × 600 on both axes.
    const QRect onScreen = view->mapFromScene(view->sceneRect()).boundingRect();
    const QRect area = view->viewport()->rect();
    // One pixel of slack: when the room left is odd, the halves cannot be equal.
    EXPECT_NEAR(onScreen.center().x(), area.center().x(), 1);
    EXPECT_NEAR(onScreen.center().y(), area.center().y(), 1);
    // Overflowing one axis: that axis scrolls, the other stays centred.
    view->setMagnification(2.8);
    // Lets the view apply the new magnification to its scroll bars and position before they are
    // read.
    QCoreApplication::processEvents();
    const QRect wide = view->mapFromScene(view->sceneRect()).boundingRect();
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_NEAR(wide.center().y(), view->viewport()->rect().center().y(), 1);
}

TEST_F(ImageViewerTest, RotationTurnsClockwiseRefitsAndStartsAfreshForTheNextImage) {
    ImageController controller;
    auto viewer =
        shown(write(QStringLiteral("photo.png"), makeImage(QSize(300, 200))), &controller);
    MagnifyingImageView* view = viewer->imageView();
    // Actual size first shows that turning refits whatever the magnification was.
    controller.actualSize();
    controller.rotate();
    EXPECT_EQ(controller.rotation(), 90);
    EXPECT_EQ(view->shownSize(), QSize(200, 300));
    EXPECT_DOUBLE_EQ(view->magnification(), 2.0) << "refitted: 600 / 300";
    // Turned clockwise: the red mark of the top-left corner is now top right.
    const QImage shot = view->viewport()->grab().toImage();
    const QRect shownRect = view->mapFromScene(view->sceneRect()).boundingRect();
    const qreal dpr = shot.devicePixelRatio();
    const QColor topRight = shot.pixelColor(
        QPoint(qRound((shownRect.right() - 10) * dpr), qRound((shownRect.top() + 10) * dpr)));
    const QColor topLeft = shot.pixelColor(
        QPoint(qRound((shownRect.left() + 10) * dpr), qRound((shownRect.top() + 10) * dpr)));
    EXPECT_GT(topRight.red(), 200);
    EXPECT_LT(topLeft.red(), 100);
    // Three more quarter turns complete a full turn: back to 0 and the stored size.
    for (int i = 0; i < 3; ++i)
        controller.rotate();
    EXPECT_EQ(controller.rotation(), 0);
    EXPECT_EQ(view->shownSize(), QSize(300, 200));

    controller.rotate();
    ASSERT_EQ(controller.rotation(), 90);
    // The same controller serves the next viewer; opening it starts at rotation 0 however the
    // controller was left.
    auto next = shown(write(QStringLiteral("next.png"), makeImage(QSize(300, 200))), &controller);
    EXPECT_EQ(controller.rotation(), 0);
    EXPECT_EQ(next->imageView()->shownSize(), QSize(300, 200));
}

TEST_F(ImageViewerTest, ExifOrientationIsApplied) {
    ImageController controller;
    // Stored 300 × 200 and tagged "turn a quarter clockwise" (EXIF orientation 6).
    auto viewer = shown(write(QStringLiteral("turned.jpg"), gradientJPEG(QSize(300, 200), 6)),
                        &controller);
    ASSERT_NE(viewer->imageView(), nullptr);
    // Orientation 6 swaps width and height: the size reported is the shown one, not the stored 300
    // × 200.
    EXPECT_EQ(viewer->imageView()->imageSize(), QSize(200, 300));
}

/// Counts the frames read by FrameReader and the threads they are read on, while alive; can
/// hold every read until released, and tells which went on cancelled.
class FrameReads {
public:
    FrameReads() {
        // The observer captures the shared State by value, so a worker still inside it when this
        // object is destroyed keeps the State alive until it returns.
        FrameReader::setReadObserver([state = state_] {
            std::unique_lock lock(state->mutex);
            ++state->count;
            state->threads.insert(QThread::currentThread());
            // A held read waits here, on its reading thread, until release or for 10 s at most, so
            // a test that never releases does not hold a worker for ever.
            state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !state->held; });
            // Checked after the wait, so a read counts as cancelled if its task was cancelled
            // while it was held.
            if (Cancellation::isCancelled())
                ++state->cancelled;
        });
    }
    ~FrameReads() {
        // The observer goes first so no new read enters, then any read already waiting is let go.
        FrameReader::setReadObserver(nullptr);
        release();
    }
    int count() const {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }
    /// Reads whose task was cancelled by the time they went on.
    int cancelled() const {
        std::lock_guard lock(state_->mutex);
        return state_->cancelled;
    }
    bool anyOnTheMainThread() const {
        std::lock_guard lock(state_->mutex);
        // qApp->thread() is the thread the application object lives on, the main thread.
        return state_->threads.contains(qApp->thread());
    }
    void hold() {
        std::lock_guard lock(state_->mutex);
        state_->held = true;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->held = false;
        state_->changed.notify_all();
    }

private:
    // Every field is guarded by mutex; changed is notified whenever held is cleared.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        int cancelled = 0;
        QSet<QThread*> threads;
        bool held = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Tolerates up to 7 levels per channel, for colour lost in encoding and scaling.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
           std::abs(a.blue() - b.blue()) < 8;
}

/// Whether the middle of the view shows each colour, one after the other.
bool showsInTurn(MagnifyingImageView* view, const QList<QColor>& colours) {
    for (const QColor& colour : colours) {
        // Waits up to 5 s for each colour in turn; a colour seen before its predecessor does not
        // count, so the order of frames is checked, not only their presence.
        const bool seen = QTest::qWaitFor(
            [&] {
                const QImage shot = view->viewport()->grab().toImage();
                // The sample is the middle of the grabbed image, in device pixels; only its own
                // size is used, so no device pixel ratio correction is needed.
                return near(shot.pixelColor(shot.width() / 2, shot.height() / 2), colour);
            },
            5000);
        if (!seen)
            return false;
    }
    return true;
}

TEST_F(ImageViewerTest, AnimatedImagesPlayWithTheirFramesDecodedOffTheMainThread) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QList<QColor> frames;
    };
    const QList<Case> cases{
        {"blink.gif", animatedGIF(), {Qt::black, Qt::white}},
        // Frames of 2.08 megapixels, larger than the main thread could decode in time.
        {"large.gif", makeGIF(QSize(1600, 1300), {Qt::red, Qt::blue}, 100, 0), {Qt::red, Qt::blue}},
    };
    // Each case has its own FrameReads, controller and viewer, so counts and threads are those of
    // that file only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReads reads;
        ImageController controller;
        auto viewer = shown(write(QString::fromLatin1(c.name), c.bytes), &controller);
        MagnifyingImageView* view = viewer->imageView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->isAnimated());
        ASSERT_NE(view->player(), nullptr);
        EXPECT_TRUE(view->player()->isRunning());
        // The second frame, then the first again: the frames change on screen and loop.
        EXPECT_TRUE(showsInTurn(view, {c.frames[1], c.frames[0], c.frames[1]}));
        EXPECT_EQ(view->player()->currentImage().size(), view->decodedSize())
            << "frames at the reduced picture's size";
        EXPECT_GT(reads.count(), 0);
        // Every read the observer saw happened off the main thread.
        EXPECT_FALSE(reads.anyOnTheMainThread());
        // The viewer goes before the pool is drained, and the pool is drained before reads goes
        // out of scope, so no task of this case runs into the next.
        viewer.reset();
        threadPool(TaskPool::general)->waitForDone();
    }
}

TEST_F(ImageViewerTest, AnAnimationLoopsAsItsFileSaysFromMemoryOrDecodingAgain) {
    const QList<QColor> colours{Qt::red, Qt::green};
    struct Case {
        std::optional<int> loops; // as written in the file
        qint64 cacheLimit;
        QList<int> shown; // frame numbers, in order, until finished; empty: for ever
    };
    // Each pass shows frames 0 and 1: no loop count gives one pass, a count of 2 gives three
    // passes (six frames), and 0 plays without end. A cache limit of 0 keeps nothing in memory, so
    // every pass reads the file again.
    const QList<Case> cases{
        {std::nullopt, AnimationPlayer::cacheByteLimit, {0, 1}},
        {2, AnimationPlayer::cacheByteLimit, {0, 1, 0, 1, 0, 1}},
        {2, 0, {0, 1, 0, 1, 0, 1}},
        {0, AnimationPlayer::cacheByteLimit, {}},
        {0, 0, {}},
    };
    // Numbers the file names so every case decodes a file of its own.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("loops %1, cache limit %2")
                         .arg(c.loops ? QString::number(*c.loops) : QStringLiteral("none"))
                         .arg(c.cacheLimit)
                         .toStdString());
        const QString path = write(QStringLiteral("loop%1.gif").arg(index++),
                                   makeGIF(QSize(40, 20), colours, 20, c.loops))
                                 .toLocalFile();
        FrameReads reads;
        // The 10 × 10 bound reduces the 40 × 20 frames to 10 × 5, keeping their shape; the player
        // has no parent.
        AnimationPlayer player(path, QSize(10, 10), nullptr, c.cacheLimit);
        QList<int> shown;
        // The player is the connection's context, so the slot goes with the player.
        QObject::connect(&player, &AnimationPlayer::frameChanged, &player, [&](int number) {
            shown.append(number);
            EXPECT_EQ(player.currentImage().size(), QSize(10, 5)) << "reduced to the bound";
            // (5, 2) is the middle of a 10 × 5 frame; frame number n must show colours[n].
            EXPECT_TRUE(near(player.currentImage().pixelColor(5, 2), colours.at(number)));
        });
        QSignalSpy finished(&player, &AnimationPlayer::finished);
        player.start();
        const bool fromMemory = c.cacheLimit > 0;
        // Two frames and the end of them are read in every pass, or in the first only.
        if (c.shown.isEmpty()) {
            // Without an end no finished signal comes; four passes are enough to see the 0, 1
            // order repeat and to count reads.
            ASSERT_TRUE(QTest::qWaitFor([&] { return player.completedPasses() >= 4; }, 5000));
            EXPECT_TRUE(player.isRunning());
            EXPECT_TRUE(finished.isEmpty());
            EXPECT_EQ(shown.mid(0, 8), QList<int>({0, 1, 0, 1, 0, 1, 0, 1}));
            // From memory only the first pass reads, two frames and the end, 3 reads; without it
            // each of at least four passes reads 3, so at least 12.
            EXPECT_TRUE(fromMemory ? reads.count() == 3 : reads.count() >= 3 * 4)
                << reads.count() << " reads";
        } else {
            ASSERT_TRUE(finished.wait(5000));
            EXPECT_FALSE(player.isRunning());
            EXPECT_EQ(shown, c.shown);
            EXPECT_EQ(player.currentFrameNumber(), 1) << "the last frame stays";
            // Two frames per pass: six frames shown means three passes, which without the cache
            // read 3 × 3 = 9 times.
            const int passes = int(c.shown.size()) / 2;
            EXPECT_EQ(player.completedPasses(), passes);
            EXPECT_EQ(reads.count(), fromMemory ? 3 : 3 * passes);
        }
        EXPECT_EQ(player.playsFromMemory(), fromMemory);
        EXPECT_FALSE(reads.anyOnTheMainThread());
    }
    // Drains any read still running before the test ends.
    threadPool(TaskPool::general)->waitForDone();
}

TEST_F(ImageViewerTest, AnAnimationWhoseFileGoesBadStopsOnTheFrameShown) {
    const QString path =
        write(QStringLiteral("spoilt.gif"), makeGIF(QSize(4, 4), {Qt::red, Qt::green}, 20, 0))
            .toLocalFile();
    FrameReads reads;
    AnimationPlayer player(path, QSize(), nullptr, 0); // every pass reads the file
    QSignalSpy finished(&player, &AnimationPlayer::finished);
    player.start();
    // One pass is read from the good file before it is spoilt, so a frame is already shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.completedPasses() >= 1; }, 5000));
    // Replaces the file's content under the running player; the next pass reads no frames.
    write(QStringLiteral("spoilt.gif"), "junk");
    ASSERT_TRUE(finished.wait(5000)) << "no pass of no frames over and over";
    EXPECT_FALSE(player.isRunning());
    // The frame shown before the file went bad remains.
    EXPECT_FALSE(player.currentImage().isNull());
    threadPool(TaskPool::general)->waitForDone();
    // After the pool is drained, 200 ms with no new read shows that nothing keeps scheduling reads
    // of the spoilt file.
    const int count = reads.count();
    QTest::qWait(200);
    EXPECT_EQ(reads.count(), count);
}

TEST_F(ImageViewerTest, AViewGoneWhileAFrameIsDecodedGetsNothingAndLeavesNoTask) {
    FrameReads reads;
    // Every frame read now stops in the observer until released, keeping the animation's first
    // read under way.
    reads.hold();
    ImageController controller;
    auto viewer = shown(write(QStringLiteral("blink.gif"), animatedGIF()), &controller);
    ASSERT_NE(viewer->imageView(), nullptr);
    // A QPointer becomes null when its QObject is destroyed, so the test can see the player go
    // without touching it.
    QPointer<AnimationPlayer> player = viewer->imageView()->player();
    ASSERT_FALSE(player.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.count() == 1; }, 5000))
        << "the first frame's read is under way";
    // The viewer is destroyed while its first read is held.
    viewer.reset();
    EXPECT_TRUE(player.isNull()) << "the player goes with its view";
    reads.release();
    // The read ends cancelled; nothing follows it, on a worker or on the main thread.
    EXPECT_TRUE(threadPool(TaskPool::general)->waitForDone(5000));
    QTest::qWait(300);
    // Exactly one read, the held one: no next frame was asked for after the view went.
    EXPECT_EQ(reads.count(), 1);
    EXPECT_EQ(reads.cancelled(), 1) << "the read stopped, not decoded for no one";
    EXPECT_EQ(threadPool(TaskPool::general)->activeThreadCount(), 0);
}

TEST_F(ImageViewerTest, TheBusyIndicatorShowsUntilTheImageIsDecoded) {
    ImageController controller;
    // The path is a FIFO, so the decode blocks on it until the test writes.
    const QString gated = pipe(QStringLiteral("gated.png"));
    ImageViewer viewer(QUrl::fromLocalFile(gated), QStringLiteral("gated.png"), &controller);
    viewer.resize(800, 600);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    // The window is up and serving events while the decode waits for its bytes.
    EXPECT_TRUE(viewer.isLoading());
    ASSERT_NE(viewer.busyIndicator(), nullptr);
    EXPECT_TRUE(viewer.busyIndicator()->isVisible());
    ASSERT_NE(viewer.imageView(), nullptr);
    EXPECT_FALSE(viewer.imageView()->hasImage());
    // With no image, zooming leaves the initial magnification of 1.
    controller.zoomIn();
    EXPECT_DOUBLE_EQ(viewer.imageView()->magnification(), 1.0) << "nothing to zoom yet";

    // Waits for the decode to open the pipe, then gives it a 300 × 200 PNG and end of file.
    const int fd = writerOnceRead(gated);
    ASSERT_GE(fd, 0);
    writeAndClose(fd, makeImage(QSize(300, 200)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 10000));
    // The indicator is gone once the image is in, not merely hidden.
    EXPECT_EQ(viewer.busyIndicator(), nullptr);
    ASSERT_NE(viewer.imageView(), nullptr);
    EXPECT_EQ(viewer.imageView()->imageSize(), QSize(300, 200));
    // 800 / 300 is smaller than 600 / 200.
    EXPECT_DOUBLE_EQ(viewer.imageView()->magnification(), 2.66666666666666667) << "fitted";
}

TEST_F(ImageViewerTest, ADecodeThatEndsAfterItsViewerIsGoneIsDropped) {
    ImageController controller;
    const QString gated = pipe(QStringLiteral("late.png"));
    // Never shown: the decode starts from the constructor, as writerOnceRead finding a reader
    // proves.
    auto viewer = std::make_unique<ImageViewer>(QUrl::fromLocalFile(gated),
                                                QStringLiteral("late.png"), &controller);
    const int fd = writerOnceRead(gated);
    ASSERT_GE(fd, 0) << "the decode is under way";
    viewer.reset();
    // Destroying the viewer takes it off the controller at once.
    EXPECT_EQ(controller.view(), nullptr);
    writeAndClose(fd, makeImage(QSize(300, 200)));
    // The decode ends and its result reaches the main thread, where no viewer takes it.
    threadPool(TaskPool::general)->waitForDone();
    // Delivers the posted result; then deferred deletions are carried out, so everything the
    // result touches is settled before the checks.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(controller.view(), nullptr);
    EXPECT_EQ(controller.rotation(), 0);
}

TEST_F(ImageViewerTest, ALargeImageIsDecodedForTheScreenAndInFullOnlyWhenZoomedPastThat) {
    ImageController controller;
    auto viewer =
        shown(write(QStringLiteral("large.png"), makeImage(QSize(4000, 3000))), &controller);
    MagnifyingImageView* view = viewer->imageView();
    ASSERT_NE(view, nullptr);
    const QScreen* screen = view->screen();
    // The bound is the screen's available area in device pixels.
    const QSize bound = (QSizeF(screen->availableSize()) * screen->devicePixelRatio()).toSize();
    EXPECT_EQ(view->imageSize(), QSize(4000, 3000));
    EXPECT_EQ(view->decodedSize(), ImageDecoder::boundedSize(QSize(4000, 3000), bound));
    // The test needs a screen narrower than 4000 device pixels; otherwise nothing is reduced and
    // the rest has nothing to show.
    ASSERT_LT(view->decodedSize().width(), 4000);
    EXPECT_FALSE(view->showsFullResolution());
    controller.actualSize();
    // actualSize asks for magnification 1, beyond what the reduced picture holds; the full decode
    // is done by a task, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->showsFullResolution(); }, 10000))
        << "decoded again in full";
    // Every pixel is there: the red mark ends exactly at 1000 image pixels.
    view->centerOn(1000, 300);
    const QImage shot = view->viewport()->grab().toImage();
    const QPoint edge = view->mapFromScene(QPointF(1000, 300));
    const qreal dpr = shot.devicePixelRatio();
    EXPECT_GT(shot.pixelColor(QPointF((edge.x() - 1) * dpr, edge.y() * dpr).toPoint()).red(), 200);
    EXPECT_LT(shot.pixelColor(QPointF((edge.x() + 1) * dpr, edge.y() * dpr).toPoint()).red(), 100);
    controller.zoomToFit();
    // Back to the screen-sized picture.
    EXPECT_EQ(view->decodedSize(), ImageDecoder::boundedSize(QSize(4000, 3000), bound));
    EXPECT_FALSE(view->showsFullResolution()) << "fitted again, the full picture is let go";
    EXPECT_TRUE(view->detailSize().isEmpty());
}

TEST_F(ImageViewerTest, TheDecoderReducesToTheBoundKeepingTheTurn) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize full;
        QSize decoded;
    };
    // Bound 800 × 600: 4000 × 3000 and 1600 × 1200 scale by 0.2 and 0.5 to 800 × 600; the photo
    // tagged with a quarter turn is 1200 × 1600 as shown and scales by 600 / 1600 = 0.375 to 450 ×
    // 600; 300 × 200 already fits and is not enlarged.
    const QList<Case> cases{
        {"wide.png", makeImage(QSize(4000, 3000)), QSize(4000, 3000), QSize(800, 600)},
        {"photo.jpg", makeImage(QSize(1600, 1200), "jpeg"), QSize(1600, 1200), QSize(800, 600)},
        {"turned.jpg",
         makeImage(QSize(1600, 1200), "jpeg", QImageIOHandler::TransformationRotate90),
         QSize(1200, 1600), QSize(450, 600)},
        {"small.png", makeImage(QSize(300, 200)), QSize(300, 200), QSize(300, 200)},
    };
    for (const Case& c : cases) {
        const DecodedImage decoded = ImageDecoder::decode(
            write(QString::fromLatin1(c.name), c.bytes).toLocalFile(), QSize(800, 600));
        // fullSize is the shown size, after the turn, whatever the bound.
        EXPECT_EQ(decoded.fullSize, c.full) << c.name;
        EXPECT_EQ(decoded.image.size(), c.decoded) << c.name;
        EXPECT_FALSE(decoded.animated) << c.name;
    }
    // The turned photo's mark (top left as stored) is top right as shown.
    const DecodedImage turned =
        ImageDecoder::decode(dir.filePath(QStringLiteral("turned.jpg")), QSize(800, 600));
    // In the 450-wide reduced picture, x 440 is near the right edge and x 10 near the left.
    EXPECT_GT(turned.image.pixelColor(440, 10).red(), 200);
    EXPECT_LT(turned.image.pixelColor(10, 10).red(), 100);
    // No bound: the animated GIF keeps its full 2 × 2 size.
    const DecodedImage blink =
        ImageDecoder::decode(write(QStringLiteral("blink.gif"), animatedGIF()).toLocalFile());
    EXPECT_TRUE(blink.animated);
    EXPECT_EQ(blink.fullSize, QSize(2, 2));
    // A file that is no image gives a null image.
    EXPECT_TRUE(ImageDecoder::decode(write(QStringLiteral("junk.png"), "junk").toLocalFile())
                    .image.isNull());
}

TEST_F(ImageViewerTest, ARegionIsDecodedAsTheSamePartOfTheWholeImageForEveryTurn) {
    // The region is in shown coordinates, after the EXIF turn.
    const QRect region(150, 100, 300, 200);
    // Every EXIF orientation (0: none written), each shown differently.
    for (int orientation = 0; orientation <= 8; ++orientation) {
        // gradientJPEG writes no EXIF for 0; orientations 1 to 8 each store the same pixels and
        // show them differently.
        const QString path = write(QStringLiteral("turn%1.jpg").arg(orientation),
                                   gradientJPEG(QSize(1200, 800), orientation))
                                 .toLocalFile();
        const DecodedImage decoded = ImageDecoder::decode(path);
        const QImage& whole = decoded.image;
        ASSERT_FALSE(whole.isNull()) << orientation;
        // Orientations 5 to 8 swap width and height: 1200 × 800 stored becomes 800 × 1200 shown.
        EXPECT_EQ(whole.size(), orientation >= 5 ? QSize(800, 1200) : QSize(1200, 800))
            << orientation << ": the orientation is read";
        const int c = orientation;
        for (const qreal scale : {1.0, 0.5}) {
            // At scale 0.5 the 300 × 200 region comes out 150 × 100.
            const QImage part = ImageDecoder::decodeRegion(path, region, scale);
            ASSERT_EQ(part.size(), (QSizeF(region.size()) * scale).toSize())
                << c << " at " << scale;
            // Corners and middle of the part match the same places of the whole image.
            for (const QPoint at : {QPoint(2, 2), QPoint(297, 2), QPoint(2, 197),
                                    QPoint(297, 197), QPoint(150, 100)}) {
                const QColor expected = whole.pixelColor(region.topLeft() + at);
                const QColor got = part.pixelColor((QPointF(at) * scale).toPoint());
                EXPECT_NEAR(got.red(), expected.red(), 8) << c << " " << scale << " " << at.x();
                EXPECT_NEAR(got.green(), expected.green(), 8) << c << " " << scale << " " << at.y();
            }
        }
    }
    const QString plain = dir.filePath(QStringLiteral("turn0.jpg"));
    // x 1300 lies wholly right of the 1200 columns.
    EXPECT_TRUE(ImageDecoder::decodeRegion(plain, QRect(1300, 0, 50, 50), 1.0).isNull())
        << "outside the picture";
    // 1100 to 1400 meets 0 to 1200 in 100 columns, and 700 to 1000 meets 0 to 800 in 100 rows.
    EXPECT_EQ(ImageDecoder::decodeRegion(plain, QRect(1100, 700, 300, 300), 1.0).size(),
              QSize(100, 100))
        << "kept within the picture";
    EXPECT_TRUE(ImageDecoder::decodeRegion(write(QStringLiteral("junk.jpg"), "junk").toLocalFile(),
                                           region, 1.0)
                    .isNull());
}

TEST_F(ImageViewerTest, AReducedRegionOfALargeJpegIsDecodedAtAReducedScale) {
    // 46 MiB in full; the reader may allocate 12 MiB, so no part of the photo is ever decoded
    // at its full size for a reduced detail, whatever the region's edges.
    const QSize size(4000, 3000);
    struct Case {
        int orientation;
        QRect region; // as shown
        qreal scale;
    };
    const QList<Case> cases{
        {0, QRect(1, 3, 3997, 2995), 0.2},       // nearly whole, edges off every multiple
        {0, QRect(1001, 1203, 2999, 1797), 0.3}, // to the right and bottom edges
        {0, QRect(5, 7, 1990, 1491), 0.7},
        {6, QRect(3, 5, 2993, 3991), 0.16}, // turned: shown 3000 wide
        {3, QRect(17, 9, 1500, 1001), 0.45},
    };
    // The allocation limit is process-wide; it is saved here and restored after the loop.
    const int limit = QImageReader::allocationLimit();
    // 12 MiB is below the 48,000,000 bytes of 4000 × 3000 × 4, so decoding a large part at full
    // size would fail under it.
    QImageReader::setAllocationLimit(12);
    QHash<int, QString> photos;
    for (const Case& c : cases) {
        // One photo per orientation, written once and reused by later cases.
        if (!photos.contains(c.orientation))
            photos.insert(c.orientation, write(QStringLiteral("big%1.jpg").arg(c.orientation),
                                               gradientJPEG(size, c.orientation))
                                             .toLocalFile());
        const QString path = photos.value(c.orientation);
        const QImage part = ImageDecoder::decodeRegion(path, c.region, c.scale);
        // Rounded to the nearest pixel: e.g. 3997 × 0.2 = 799.4 gives 799, and 2995 × 0.2 gives
        // 599.
        const QSize expected(int(std::lround(c.region.width() * c.scale)),
                             int(std::lround(c.region.height() * c.scale)));
        ASSERT_EQ(part.size(), expected) << c.orientation << " " << c.region.x();
        // The colours tell where a pixel came from; compare with the shown picture's formula.
        const QSize shown = c.orientation >= 5 ? size.transposed() : size;
        // The reference is the whole shown photo at a quarter of its size, decoded under the saved
        // limit, after which 12 MiB is set again.
        const QImage whole = [&] {
            QImageReader::setAllocationLimit(limit);
            QImage image = ImageDecoder::decode(path, shown / 4).image;
            QImageReader::setAllocationLimit(12);
            return image;
        }();
        for (const QPointF at : {QPointF(0.1, 0.1), QPointF(0.9, 0.1), QPointF(0.5, 0.5),
                                 QPointF(0.1, 0.9), QPointF(0.9, 0.9)}) {
            // Fractions of the part: e.g. 0.5 of 798 gives column 399 of the first case's 799.
            const QPoint inPart(int(at.x() * (part.width() - 1)),
                                int(at.y() * (part.height() - 1)));
            // The centre of a part pixel back in shown coordinates: for the first case 1 + 399.5 /
            // 0.2 = 1998.5, and divided by 4 that is 499.6, column 500 of the reference.
            const QPointF inShown(c.region.left() + (inPart.x() + 0.5) / c.scale,
                                  c.region.top() + (inPart.y() + 0.5) / c.scale);
            const QColor got = part.pixelColor(inPart);
            const QColor want = whole.pixelColor((inShown / 4).toPoint());
            EXPECT_NEAR(got.red(), want.red(), 6)
                << c.orientation << " at " << at.x() << "," << at.y();
            EXPECT_NEAR(got.green(), want.green(), 6)
                << c.orientation << " at " << at.x() << "," << at.y();
        }
    }
    QImageReader::setAllocationLimit(limit);
}

TEST_F(ImageViewerTest, ZoomedPastTheScreenAHugeImageHoldsOnlyTheDetailInViewWithinItsBound) {
    // 72 MiB in full: more than the view holds for its detail.
    const QSize size(6000, 3200);
    // The whole picture at four bytes per pixel exceeds the view's detail limit, so it can never
    // be held whole.
    ASSERT_GT(qint64(size.width()) * size.height() * 4, MagnifyingImageView::detailByteLimit);
    ImageController controller;
    auto viewer = shown(write(QStringLiteral("huge.jpg"), gradientJPEG(size)), &controller);
    MagnifyingImageView* view = viewer->imageView();
    ASSERT_NE(view, nullptr);
    ASSERT_LT(view->decodedSize().width(), size.width());
    EXPECT_TRUE(view->isSharp()) << "fitted, the reduced picture suffices";
    EXPECT_TRUE(view->detailRect().isEmpty());

    // After each move, waits until the view is sharp, then checks that the detail covers what is
    // visible within the picture, is only part of it, is held at one pixel per image pixel and
    // within the byte limit, and that the middle of the view shows the gradient colour of that
    // image point.
    const auto checkDetail = [&](const char* where) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isSharp(); }, 10000)) << where;
        const QRect detail = view->detailRect();
        const QRect visible =
            view->mapToScene(view->viewport()->rect()).boundingRect().toAlignedRect();
        // The visible rectangle can reach past the picture at its edges; only the part inside 6000
        // × 3200 must be covered.
        EXPECT_TRUE(detail.contains(visible.intersected(QRect(QPoint(0, 0), size)))) << where;
        EXPECT_LT(detail.width(), size.width()) << where << ": a part, not the whole";
        EXPECT_EQ(view->detailSize(), detail.size()) << where << ": at the image's own size";
        EXPECT_LE(qint64(view->detailSize().width()) * view->detailSize().height() * 4,
                  MagnifyingImageView::detailByteLimit)
            << where;
        EXPECT_FALSE(view->showsFullResolution()) << where;
        // The pixel in the middle of the view is the image's own there.
        const QPoint middle = view->viewport()->rect().center();
        const QPointF inImage = view->mapToScene(middle);
        const QImage shot = view->viewport()->grab().toImage();
        const QColor seen =
            shot.pixelColor((QPointF(middle) * shot.devicePixelRatio()).toPoint());
        // gradientJPEG's formula, at the scene point under the middle of the viewport.
        EXPECT_NEAR(seen.red(), inImage.x() * 255 / (size.width() - 1), 8) << where;
        EXPECT_NEAR(seen.green(), inImage.y() * 255 / (size.height() - 1), 8) << where;
    };
    controller.actualSize();
    checkDetail("actual size");
    const QRect first = view->detailRect();
    // Near the bottom-right corner, far from where actual size showed first.
    view->centerOn(5900, 3100); // far from the first detail
    checkDetail("panned");
    // A new detail is decoded for the new place; the first one is not grown to cover both.
    EXPECT_FALSE(view->detailRect().intersects(first));

    controller.zoomToFit();
    EXPECT_TRUE(view->detailRect().isEmpty()) << "fitted again, the detail is let go";
    EXPECT_TRUE(view->isSharp());
}

/// A picture whose left half is red and right half blue.
QImage halvesPicture(QSize size) {
    // For an odd width the red half is the narrower one, width / 2 rounded down.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), Qt::red);
    return image;
}

bool nearColour(QRgb pixel, QColor expected) {
    // Up to 47 levels per channel, for the lossy formats among them.
    return std::abs(qRed(pixel) - expected.red()) < 48 &&
           std::abs(qGreen(pixel) - expected.green()) < 48 &&
           std::abs(qBlue(pixel) - expected.blue()) < 48;
}

// WebP and TIFF through Qt's image plugins, HEIC (what phones store) and AVIF through libheif:
// each made here, each a preview image, read whole, reduced to a bound and in part.
TEST_F(ImageViewerTest, PhotosInTodaysFormatsPreviewAsImages) {
    const QSize size(64, 48);
    const QImage picture = halvesPicture(size);
    // Encodes the picture with Qt's writer for the format at quality 100 and returns its path.
    const auto written = [&](const QString& name, const char* format) {
        QImageWriter writer(dir.filePath(name), format);
        writer.setQuality(100);
        EXPECT_TRUE(writer.write(picture)) << name.toStdString();
        return dir.filePath(name);
    };
    const QString heifEnc = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
    // Writes the picture as PNG, then runs heif-enc on it with the extra options, quality 90 and
    // the output path, waiting without a time limit; -A is passed for the AVIF file.
    const auto encoded = [&](const QString& name, const QStringList& options) {
        const QString png = written(name + QStringLiteral(".png"), "png");
        QProcess encoder;
        encoder.start(heifEnc,
                      options + QStringList{QStringLiteral("-q"), QStringLiteral("90"),
                                            QStringLiteral("-o"), dir.filePath(name), png});
        EXPECT_TRUE(encoder.waitForFinished(-1));
        EXPECT_EQ(encoder.exitCode(), 0) << encoder.readAllStandardError().toStdString();
        return dir.filePath(name);
    };
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    TW_REQUIRE(writable.contains("webp") && writable.contains("tiff"),
               "Qt's WebP and TIFF image plugins (qt6-image-formats-plugins) are not installed");
    TW_REQUIRE(!heifEnc.isEmpty(), "heif-enc (libheif-examples) is not installed");
    ASSERT_TRUE(HeifImageReader::available());

    const QList<QString> files{written(QStringLiteral("photo.webp"), "webp"),
                               written(QStringLiteral("scan.tiff"), "tiff"),
                               encoded(QStringLiteral("IMG_0001.HEIC"), {}),
                               encoded(QStringLiteral("picture.avif"), {QStringLiteral("-A")})};
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        FileItem file;
        file.name = name;
        EXPECT_EQ(PreviewKinds::of(file), PreviewKind::image);

        const DecodedImage whole = ImageDecoder::decode(path);
        ASSERT_FALSE(whole.image.isNull());
        EXPECT_EQ(whole.fullSize, size);
        EXPECT_EQ(whole.image.size(), size);
        // x 8 lies in the red left half and x 56 in the blue right half, both on the middle row.
        EXPECT_TRUE(nearColour(whole.image.pixel(8, 24), Qt::red));
        EXPECT_TRUE(nearColour(whole.image.pixel(56, 24), Qt::blue));

        const DecodedImage reduced = ImageDecoder::decode(path, QSize(32, 32));
        EXPECT_EQ(reduced.fullSize, size);
        // A 32 × 32 bound scales 64 × 48 by 0.5, to 32 × 24.
        EXPECT_EQ(reduced.image.size(), QSize(32, 24));

        // Columns 40 to 63 lie wholly in the blue half; at 0.5 the 24 × 48 region gives 12 × 24,
        // sampled in its middle.
        const QImage right = ImageDecoder::decodeRegion(path, QRect(40, 0, 24, 48), 0.5);
        EXPECT_EQ(right.size(), QSize(12, 24));
        EXPECT_TRUE(!right.isNull() && nearColour(right.pixel(6, 12), Qt::blue));
    }

    // Shown by the viewer like any other picture.
    auto viewer = shown(QUrl::fromLocalFile(files.at(2)), nullptr);
    ASSERT_NE(viewer->imageView(), nullptr);
    EXPECT_EQ(viewer->imageView()->imageSize(), size);
}

/// A logo of 80 × 26 units on white: a dark bar whose right edge falls inside a unit (at 30.5)
/// and a red disc.
const QByteArray smallLogoSVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80\" height=\"26\" viewBox=\"0 0 80 26\">"
    "<rect width=\"80\" height=\"26\" fill=\"#ffffff\"/>"
    "<rect x=\"4\" y=\"4\" width=\"26.5\" height=\"18\" fill=\"#202060\"/>"
    "<circle cx=\"55\" cy=\"13\" r=\"9\" fill=\"#d03030\"/></svg>";

/// How many pixels of `expected` differ from `screen` at `corner`, at the best of the corners
/// a pixel around it (where a centred picture lands when the room left is odd).
qsizetype differingPixels(const QImage& screen, const QImage& expected, QPoint corner) {
    // Starts from the worst count, every pixel, which is what comes back when no offset fits
    // inside the screen.
    qsizetype best = expected.width() * expected.height();
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint at = corner + QPoint(dx, dy);
            // An offset that would put the picture partly outside the screen is skipped.
            if (!screen.rect().contains(QRect(at, expected.size())))
                continue;
            qsizetype differing = 0;
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x) {
                    const QRgb a = screen.pixel(at.x() + x, at.y() + y);
                    const QRgb b = expected.pixel(x, y);
                    // More than 3 levels in any channel counts as a difference.
                    if (std::abs(qRed(a) - qRed(b)) > 3 || std::abs(qGreen(a) - qGreen(b)) > 3 ||
                        std::abs(qBlue(a) - qBlue(b)) > 3)
                        ++differing;
                }
            }
            best = std::min(best, differing);
        }
    }
    return best;
}

// A small SVG shown larger (fitted, zoomed, resized) or smaller is drawn by Qt SVG at the size
// shown: what the view shows is Qt SVG's own rendering at that size, pixel for pixel.
TEST_F(ImageViewerTest, AVectorPictureIsDrawnAtTheSizeItIsShown) {
    // A 400 × 300 area fits 80 × 26 at 5, the smaller of 400 / 80 and 300 / 26.
    auto viewer = shown(write(QStringLiteral("logo.svg"), smallLogoSVG), nullptr, QSize(400, 300));
    MagnifyingImageView* view = viewer->imageView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->imageSize(), QSize(80, 26));
    QSvgRenderer reference(smallLogoSVG);
    // Qt SVG's own rendering at a size: on transparent, covered by the SVG's white background,
    // then made opaque to compare with the grab.
    const auto qtSvgAt = [&](QSize size) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        reference.render(&painter);
        painter.end();
        return image.convertToFormat(QImage::Format_RGB32);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        qreal scale;
    };
    // Each step acts, then expects its magnification; the last refits before widening the pane so
    // the fit follows it, 600 / 80 = 7.5 being smaller than 300 / 26.
    const QList<Step> steps{
        {"fitted", [] {}, 5.0},
        {"at 4x", [&] { view->setMagnification(4.0); }, 4.0},
        {"at 2.5x", [&] { view->setMagnification(2.5); }, 2.5},
        {"at half its size", [&] { view->setMagnification(0.5); }, 0.5},
        {"fitted to a wider pane",
         [&] {
             view->zoomToFit();
             viewer->resize(600, 300);
         },
         7.5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Waits for both the magnification and a sharp view, since the picture is drawn again for
        // its new size after each change.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return std::abs(view->magnification() - step.scale) < 1e-6 && view->isSharp(); },
            10000));
        // e.g. 320 × 104 at 4×, 40 × 13 at 0.5.
        const QSize size = (QSizeF(80, 26) * step.scale).toSize();
        EXPECT_EQ(view->detailSize(), size);
        const QImage screen =
            view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Where a centred picture's top-left corner lands, give or take the pixel differingPixels
        // allows.
        const QPoint corner((screen.width() - size.width()) / 2,
                            (screen.height() - size.height()) / 2);
        // No pixel differs by more than 3 levels: the view shows the reference rendering at that
        // size, not a scaled copy of another size.
        EXPECT_EQ(differingPixels(screen, qtSvgAt(size), corner), 0);
        if (step.scale == 4.0) {
            // The bar's edge at 30.5 units is between two pixels: no ramp across it.
            const QImage shown = screen.copy(QRect(corner - QPoint(1, 1), size + QSize(2, 2)));
            int sharpRows = 0;
            for (int dy = 0; dy <= 2; ++dy) {
                // Row 52 is the logo's middle at 4× (13 units), inside the bar's rows 16 to 88; dy
                // covers the one-pixel offset of centring.
                const int y = 13 * 4 + dy;
                for (int dx = 0; dx <= 2; ++dx) {
                    // The bar ends at 30.5 × 4 = 122 pixels: column 121 of the picture is the last
                    // dark one and 122 the first white; in the copy with its margin they sit at
                    // 121 + dx and 122 + dx for the offset that matches.
                    const QRgb inside = shown.pixel(121 + dx, y);
                    const QRgb outside = shown.pixel(122 + dx, y);
                    if (qGray(inside) < 64 && qGray(outside) > 240)
                        ++sharpRows;
                }
            }
            // At least one of the nine offsets, the true one, shows dark directly next to white.
            EXPECT_GE(sharpRows, 1);
        }
    }
}

TEST_F(ImageViewerTest, AnUnreadableImageSaysSoAndTheControlsDoNothing) {
    ImageController controller;
    // Turned before the viewer opens, to show that opening a file, even a broken one, resets the
    // rotation.
    controller.rotate();
    auto viewer =
        shown(write(QStringLiteral("broken.png"), QByteArray("\x89PNG not really")), &controller);
    EXPECT_EQ(viewer->imageView(), nullptr);
    ASSERT_NE(viewer->unavailableView(), nullptr);
    EXPECT_EQ(viewer->unavailableView()->title(),
              QStringLiteral("This file couldn't be displayed."));
    EXPECT_EQ(controller.rotation(), 0);
    // With no image view, none of these calls has an image to act on, and none may fail.
    controller.zoomIn();
    controller.zoomToFit();
    controller.actualSize();
    controller.rotate();
    EXPECT_EQ(controller.rotation(), 90) << "rotate() always advances";
}

// ---- platform preview ----------------------------------------------------------------------

class QuickLookViewerTest : public ImageViewerTest {
protected:
    FileItem item(const QString& name, const QString& mime, qint64 size) {
        FileItem i;
        i.ref = FileRef{QUuid::createUuid(), name};
        i.name = name;
        i.mimeType = mime;
        i.sizeBytes = size;
        return i;
    }
    static bool loaded(const QuickLookViewer& viewer) {
        // Waits up to 20 s for the viewer to finish loading.
        return QTest::qWaitFor([&] { return !viewer.isLoading(); }, 20000);
    }
};

TEST_F(QuickLookViewerTest, TextFilesShowAsReadOnlyTextWithBadBytesReplaced) {
    // UTF-8 but for one broken byte: still read as UTF-8, the byte replaced.
    const QByteArray text =
        QByteArray("The caf\xc3\xa9 is open. Na\xc3\xafve d\xc3\xa9j\xc3\xa0 vu "
                   "\xe2\x80\x93 a broken byte \xff here.\n");
    const QUrl url = write(QStringLiteral("notes.txt"), text);
    QuickLookViewer viewer(
        url, item(QStringLiteral("notes.txt"), QStringLiteral("text/plain"), text.size()), false);
    ASSERT_TRUE(loaded(viewer));
    ASSERT_TRUE(viewer.showsText());
    EXPECT_TRUE(viewer.textView()->isReadOnly());
    // Each valid UTF-8 sequence gives its character; the lone 0xFF byte becomes U+FFFD.
    EXPECT_EQ(viewer.textView()->toPlainText(),
              QStringLiteral("The caf\u00e9 is open. Na\u00efve d\u00e9j\u00e0 vu \u2013 a broken "
                             "byte \uFFFD here.\n"));
}

/// The bytes of `text` in a Unicode encoding, with its byte-order mark or without.
QByteArray unicodeBytes(const QString& text, QStringConverter::Encoding encoding, bool mark) {
    // WriteBom puts the byte-order mark at the start; Default writes the text alone.
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom
                                          : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

TEST_F(QuickLookViewerTest, AUnicodeTextShowsAsTextAndABinaryOneAsItsTile) {
    const QString words =
        QStringLiteral("Saved as \u201cUnicode\u201d: caf\u00e9 \u2013 na\u00efve\r\n");
    // UTF-16 little-endian with its mark, so half the bytes are zero; it must still be read as
    // text.
    const QByteArray utf16 = unicodeBytes(words, QStringConverter::Utf16LE, true);
    QuickLookViewer text(
        write(QStringLiteral("unicode.txt"), utf16),
        item(QStringLiteral("unicode.txt"), QStringLiteral("text/plain"), utf16.size()), false);
    ASSERT_TRUE(loaded(text));
    ASSERT_TRUE(text.showsText());
    // The file's CR LF shows as a single line break.
    EXPECT_EQ(text.textView()->toPlainText(),
              QStringLiteral("Saved as \u201cUnicode\u201d: caf\u00e9 \u2013 na\u00efve\n"));

    // Sixteen zero bytes, then 2048 bytes from 0x80 to 0xFF: (i × 37) mod 128 added to 0x80.
    QByteArray binary(16, '\0');
    for (int i = 0; i < 2048; ++i)
        binary.append(char(0x80 + (i * 37) % 128));
    const FileItem named =
        item(QStringLiteral("dump.txt"), QStringLiteral("text/plain"), binary.size());
    // Named .txt and typed text/plain, yet shown as a tile: the content decides.
    QuickLookViewer tile(write(QStringLiteral("dump.txt"), binary), named, false);
    ASSERT_TRUE(loaded(tile));
    EXPECT_FALSE(tile.showsText());
    // The tile's labels are found by their object names.
    auto* name = tile.findChild<QLabel*>(QStringLiteral("quickLookName"));
    auto* detail = tile.findChild<QLabel*>(QStringLiteral("quickLookDetail"));
    ASSERT_TRUE(name && detail);
    EXPECT_EQ(name->text(), QStringLiteral("dump.txt"));
    // The detail reads the kind, a middle dot and the size as Format writes them.
    EXPECT_EQ(detail->text(),
              Format::kind(named) + QStringLiteral(" \u00b7 ") + Format::byteCount(binary.size()));
    EXPECT_NE(tile.findChild<FileTypeTile*>(), nullptr);
}

TEST_F(QuickLookViewerTest, OnlyTheFirstMebibyteOfALongTextIsShown) {
    // Multi-byte characters across the cut: none is broken into a replacement character.
    const QByteArray line = QByteArray("\xc3\xa9").repeated(40) + "\n";
    QByteArray big;
    // Somewhat over the limit, so the cut falls inside the file.
    while (big.size() < QuickLookViewer::textLimit + 5000)
        big += line;
    big.prepend("x"); // shifts the two-byte characters so that the cut falls inside one
    const QUrl url = write(QStringLiteral("long.log"), big);
    QuickLookViewer viewer(
        url, item(QStringLiteral("long.log"), QStringLiteral("text/plain"), big.size()), true);
    ASSERT_TRUE(loaded(viewer));
    ASSERT_TRUE(viewer.showsText());
    const QString shown = viewer.textView()->toPlainText();
    // Cut at a character boundary at or below the limit, losing at most 3 bytes, the start of a
    // character of up to 4.
    EXPECT_LE(shown.toUtf8().size(), QuickLookViewer::textLimit);
    EXPECT_GT(shown.toUtf8().size(), QuickLookViewer::textLimit - 4);
    EXPECT_FALSE(shown.contains(QChar(0xFFFD)));
}

TEST_F(QuickLookViewerTest, AHugeOneLineFileIsReadByATaskAndShownInPieces) {
    // A MiB of minified JSON: one line, with a character outside the basic plane now and then.
    QByteArray json = "[";
    // Objects are added until the text is within 64 bytes of the limit; each name holds a
    // four-byte UTF-8 character, a surrogate pair in the QString.
    for (int i = 0; json.size() < QuickLookViewer::textLimit - 64; ++i)
        json += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"item \xf0\x9f\x93\x84\"},";
    json += "{}]";
    const QUrl url = write(QStringLiteral("data.json"), json);
    QuickLookViewer viewer(
        url, item(QStringLiteral("data.json"), QStringLiteral("application/json"), json.size()),
        false);
    // Nothing is read before the constructor returns: the main thread never waits on the file.
    EXPECT_TRUE(viewer.isLoading());
    EXPECT_FALSE(viewer.showsText());
    viewer.resize(700, 500);
    viewer.show();
    // The spy exists before the event loop runs, so the loaded signal cannot be missed.
    QSignalSpy loadedSpy(&viewer, &QuickLookViewer::loaded);
    ASSERT_TRUE(loadedSpy.wait(20000));
    ASSERT_TRUE(viewer.showsText());
    QTextDocument* document = viewer.textView()->document();
    // The single line is shown as many blocks, more than half of size / lineLimit.
    EXPECT_GT(document->blockCount(), json.size() / QuickLookViewer::lineLimit / 2);
    QString joined;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        // A piece holds at most lineLimit characters, plus the mark.
        EXPECT_LE(line.size(), QuickLookViewer::lineLimit + 1);
        if (block != document->begin()) {
            ASSERT_TRUE(line.startsWith(QChar(QuickLookViewer::continuationMark)))
                << block.blockNumber();
            EXPECT_FALSE(line.at(1).isLowSurrogate()) << "a character is never cut in two";
            // Without their marks, the pieces join back into the line.
            joined += line.mid(1);
        } else {
            joined += line;
        }
    }
    EXPECT_EQ(joined, QString::fromUtf8(json)) << "nothing lost or added but the marks";
}

TEST_F(QuickLookViewerTest, LongLinesAreCutIntoMarkedPiecesAndShortOnesKept) {
    const QChar mark(QuickLookViewer::continuationMark);
    // n is the longest piece a line is cut into.
    const int n = QuickLookViewer::lineLimit;
    const QString longLine(2 * n + 5, QLatin1Char('x'));
    struct Case {
        QString text;
        QStringList lines;
    };
    // A trailing break leaves an empty last line; a line of exactly n is kept whole; one of 2n + 5
    // gives n, mark + n and mark + 5; when a surrogate pair would straddle position n, the piece
    // stops at n − 1 and the pair starts the next.
    const QList<Case> cases{
        {QStringLiteral("a\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\n"), {QStringLiteral("a"), QString()}},
        {QString(n, QLatin1Char('y')), {QString(n, QLatin1Char('y'))}},
        {QStringLiteral("s\n") + longLine + QStringLiteral("\nt"),
         {QStringLiteral("s"), longLine.left(n), mark + longLine.mid(n, n),
          mark + longLine.mid(2 * n), QStringLiteral("t")}},
        // A surrogate pair across the cut stays whole in the next piece.
        {QString(n - 1, QLatin1Char('z')) + QStringLiteral("\U0001F4C4") + QStringLiteral("z"),
         {QString(n - 1, QLatin1Char('z')), mark + QStringLiteral("\U0001F4C4z")}},
    };
    // shownLines is called directly, without a viewer.
    for (const Case& c : cases)
        EXPECT_EQ(QuickLookViewer::shownLines(c.text), c.lines) << c.text.left(20).toStdString();
}

TEST_F(QuickLookViewerTest, CrLfLfAndLoneCrAreEachOneLineBreak) {
    const QChar mark(QuickLookViewer::continuationMark);
    struct Case {
        QString text;
        QStringList lines;
    };
    // CR LF, lone CR and lone LF are each one break; a CR followed by CR LF is two, and so is LF
    // followed by CR; a lone CR is a break between two empty lines.
    const QList<Case> cases{
        {QStringLiteral("a\r\nb\r\n"), {QStringLiteral("a"), QStringLiteral("b"), QString()}},
        {QStringLiteral("a\rb\rc"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {QStringLiteral("a\r\nb\nc\rd"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        // Two breaks each: a CR before a CR LF, and LF CR (a CR LF's halves the other way).
        {QStringLiteral("a\r\r\nb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("a\n\rb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("\r"), {QString(), QString()}},
        // A long line ended by CR alone is cut like any other.
        {QString(QuickLookViewer::lineLimit + 1, QLatin1Char('x')) + QStringLiteral("\ry"),
         {QString(QuickLookViewer::lineLimit, QLatin1Char('x')), mark + QStringLiteral("x"),
          QStringLiteral("y")}},
    };
    // Percent encoding makes the CRs and LFs readable in a failure message.
    for (const Case& c : cases)
        EXPECT_EQ(QuickLookViewer::shownLines(c.text), c.lines)
            << c.text.toUtf8().toPercentEncoding().toStdString();

    // Files far longer than one of the pieces the view is fed in: whatever line ends a piece,
    // the next piece adds no line.
    const auto numbered = [](int i) {
        // Lines grow by 0 to 36 dots, so the ends of the pieces the view is fed fall at many
        // different places within and between lines.
        return QByteArray("line ") + QByteArray::number(i) + QByteArray(i % 37, '.');
    };
    const QList<QByteArray> breaks{"\r\n", "\r", "\n"};
    struct File {
        const char* name;
        std::function<QByteArray(int)> breakAfter;
    };
    const QList<File> files{
        {"windows.txt", [](int) { return QByteArray("\r\n"); }},
        {"classic-mac.txt", [](int) { return QByteArray("\r"); }},
        {"mixed.txt", [&breaks](int i) { return breaks.at(i % 3); }},
    };
    constexpr int lineCount = 3000;
    for (const File& f : files) {
        QByteArray content;
        for (int i = 0; i < lineCount; ++i)
            content += numbered(i) + f.breakAfter(i);
        const QString name = QString::fromLatin1(f.name);
        QuickLookViewer viewer(write(name, content),
                               item(name, QStringLiteral("text/plain"), content.size()), false);
        ASSERT_TRUE(loaded(viewer)) << f.name;
        ASSERT_TRUE(viewer.showsText()) << f.name;
        QTextDocument* document = viewer.textView()->document();
        // Every line ends with a break, so one empty block follows the last numbered line.
        ASSERT_EQ(document->blockCount(), lineCount + 1) << f.name; // and the empty last line
        int i = 0;
        for (QTextBlock block = document->begin(); i < lineCount; block = block.next(), ++i)
            ASSERT_EQ(block.text(), QString::fromLatin1(numbered(i))) << f.name << " line " << i;
        EXPECT_EQ(document->lastBlock().text(), QString()) << f.name;
    }
}

TEST_F(QuickLookViewerTest, OtherFilesShowTheirTileNameKindAndSize) {
    // 3000 zero bytes: nothing in the content tells the kind.
    const QByteArray bytes(3000, '\0');
    const FileItem sheet =
        item(QStringLiteral("budget.xlsx"),
             QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
             bytes.size());
    QuickLookViewer viewer(write(QStringLiteral("budget.xlsx"), bytes), sheet, false);
    ASSERT_TRUE(loaded(viewer));
    EXPECT_FALSE(viewer.showsText());
    auto* name = viewer.findChild<QLabel*>(QStringLiteral("quickLookName"));
    auto* detail = viewer.findChild<QLabel*>(QStringLiteral("quickLookDetail"));
    ASSERT_TRUE(name && detail);
    EXPECT_EQ(name->text(), QStringLiteral("budget.xlsx"));
    // Plain text format: the name is shown as written, never taken as markup.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(detail->text(),
              Format::kind(sheet) + QStringLiteral(" \u00b7 ") + Format::byteCount(3000));
    auto* tile = viewer.findChild<FileTypeTile*>();
    ASSERT_NE(tile, nullptr);
    // The spreadsheet kind comes from the item, since the content is only zeros.
    EXPECT_EQ(tile->kind(), FileKind::spreadsheet);
    // 128 wide in the full layout; the compact one, with last argument true, is 64.
    EXPECT_EQ(tile->width(), 128);
    QuickLookViewer compact(write(QStringLiteral("budget2.xlsx"), bytes), sheet, true);
    ASSERT_TRUE(loaded(compact));
    EXPECT_EQ(compact.findChild<FileTypeTile*>()->width(), 64);
}

TEST_F(QuickLookViewerTest, TextIsToldApartByTypeAndContent) {
    struct Case {
        const char* name;
        QByteArray content;
        bool text;
    };
    // The explicit length 10 keeps the bytes after the leading zero, where a C string would end;
    // README has no extension and is text by its content.
    const QList<Case> cases{{"a.txt", "hello", true},
                            {"data.json", "{\"a\": 1}", true},
                            {"script.sh", "#!/bin/sh\necho hi\n", true},
                            {"README", "Plain words without an extension.\n", true},
                            {"blob", QByteArray("\x00\x01\x02\x03binary", 10), false},
                            {"photo.png", makeImage(QSize(4, 4)), false}};
    // isTextLike is given only the path.
    for (const Case& c : cases)
        EXPECT_EQ(QuickLookViewer::isTextLike(
                      write(QString::fromLatin1(c.name), c.content).toLocalFile()),
                  c.text)
            << c.name;
}

} // namespace
