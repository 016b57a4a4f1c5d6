// Every video shows its picture, at its shape, however many were shown before it: three videos
// of two colours and two shapes (a red 4:3, a blue 9:16, the red one again) one after the other
// in a preview window, each closed with Escape before the next opens, and then stepped through
// in the quick-look panel. The pictures are read by their pixels as they show: offscreen from
// the picture's own window, on an X server (App_VideoPictureTest_X11: a private Xvfb with
// Mesa's OpenGL, where the picture draws through OpenGL) from the server itself, which sees
// what OpenGL drew where a widget's own grab does not.
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PlayerHost.h"
#include "App/Preview/PreviewContentView.h"
#include "App/Preview/PreviewWindow.h"
#include "App/Preview/PreviewWindowRegistry.h"
#include "App/Preview/QuickLookPanel.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "tests/App/Preview/MediaFixtures.h"
#include "tests/App/Preview/PreviewFixtures.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWindow>

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;

namespace {

/// A video of one colour and shape, and the colour its picture shows in.
struct Clip {
    FileItem item;
    QColor colour;
    QSize shape;
};

/// Whether `pixel` is `colour` as a decoder and a colour conversion give it back.
bool near(QRgb pixel, const QColor& colour) {
    return std::abs(qRed(pixel) - colour.red()) < 48 &&
           std::abs(qGreen(pixel) - colour.green()) < 48 &&
           std::abs(qBlue(pixel) - colour.blue()) < 48;
}

/// What shows of `video` on the screen now, at its size. On an X server, from the server's
/// picture of the window (what OpenGL drew into the picture's window included); offscreen,
/// where there is no screen to read, from the picture's own window (its backing store).
QImage shownPicture(QVideoWidget* video) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
        QWidget* top = video->window();
        const QPoint at = video->mapTo(top, QPoint(0, 0));
        return screen->grabWindow(top->winId(), at.x(), at.y(), video->width(), video->height())
            .toImage();
    }
    // The picture's window is the video widget's one window, a child of the top level's.
    const QWindow* topWindow = video->window()->windowHandle();
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->inherits("QVideoWindow") && window->parent() == topWindow &&
            window->isVisible() && window->size() == video->size())
            return screen->grabWindow(window->winId()).toImage();
    return {};
}

/// Where `colour` shows in `picture`: the bounding box of its pixels (empty if none).
QRect colouredArea(const QImage& picture, const QColor& colour) {
    QRect area;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (near(picture.pixel(x, y), colour))
                area |= QRect(x, y, 1, 1);
    return area;
}

/// Whether `video` shows `clip` fitted into it at the clip's shape: the clip's colour fills
/// the fitted rectangle (within a pixel or two of the picture's scaling) and nothing else.
/// `seen` says what showed (for a failure).
bool showsClip(QVideoWidget* video, const Clip& clip, QString* seen) {
    const QImage picture = shownPicture(video).convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) {
        *seen = QStringLiteral("nothing could be read");
        return false;
    }
    QRect expected(QPoint(0, 0), clip.shape.scaled(picture.size(), Qt::KeepAspectRatio));
    expected.moveCenter(picture.rect().center());
    const QRect coloured = colouredArea(picture, clip.colour);
    const QColor centre = picture.pixelColor(picture.rect().center());
    *seen =
        QStringLiteral("%1 at the centre of %2x%3; %4 over %5,%6 %7x%8 (fitted: %9,%10 %11x%12)")
            .arg(centre.name())
            .arg(picture.width())
            .arg(picture.height())
            .arg(clip.colour.name())
            .arg(coloured.x())
            .arg(coloured.y())
            .arg(coloured.width())
            .arg(coloured.height())
            .arg(expected.x())
            .arg(expected.y())
            .arg(expected.width())
            .arg(expected.height());
    constexpr int slack = 3;
    return !coloured.isEmpty() && std::abs(coloured.left() - expected.left()) <= slack &&
           std::abs(coloured.right() - expected.right()) <= slack &&
           std::abs(coloured.top() - expected.top()) <= slack &&
           std::abs(coloured.bottom() - expected.bottom()) <= slack;
}

class VideoPictureTest : public MediaFixture {
protected:
    VideoPictureTest() : MediaFixture(0ms) {}

    void SetUp() override {
        MediaFixture::SetUp();
        pictureContextExpected = qEnvironmentVariableIsSet("TW_MEDIA_PICTURE_CONTEXT");
        red = clip(QStringLiteral("Red.mp4"), Qt::red, {320, 240});
        blue = clip(QStringLiteral("Blue.mp4"), Qt::blue, {180, 320});
        loadedListing();
    }

    /// Four seconds of H.264 in MP4 of one colour and shape (streamed from the media source).
    Clip clip(const QString& name, const QColor& colour, QSize shape) {
        const QString rgb =
            QStringLiteral("0xff%1").arg(colour.rgb() & 0xffffff, 6, 16, QLatin1Char('0'));
        const FileItem item =
            makeMedia(name, QStringLiteral("video/mp4"),
                      {QStringLiteral("videotestsrc"), QStringLiteral("pattern=solid-color"),
                       QStringLiteral("foreground-color=") + rgb, QStringLiteral("num-buffers=120"),
                       QStringLiteral("!"),
                       QStringLiteral("video/x-raw,width=%1,height=%2,framerate=30/1")
                           .arg(shape.width())
                           .arg(shape.height()),
                       QStringLiteral("!"), QStringLiteral("videoconvert"), QStringLiteral("!"),
                       QStringLiteral("x264enc"), QStringLiteral("!"), QStringLiteral("mp4mux")});
        return Clip{item, colour, shape};
    }

    /// The player host a content view shows, once it shows one.
    static PlayerHost* playerHostOf(PreviewContentView* content) {
        return content ? qobject_cast<PlayerHost*>(content->currentView()) : nullptr;
    }

    /// Waits until `host`'s picture shows `clip` (the colour in the fitted shape).
    void expectShown(PlayerHost* host, const Clip& clip, const char* where) {
        SCOPED_TRACE(where);
        ASSERT_NE(host->mediaViewer(), nullptr);
        QVideoWidget* video = host->mediaViewer()->videoWidget();
        ASSERT_NE(video, nullptr);
        QString seen;
        const bool shown = QTest::qWaitFor(
            [&] { return host->failureView() || showsClip(video, clip, &seen); }, 30000);
        ASSERT_EQ(host->failureView(), nullptr) << "the video failed to play";
        EXPECT_TRUE(shown) << qPrintable(clip.item.name) << " does not show: " << qPrintable(seen);
        if (pictureContextExpected) {
            EXPECT_NE(video->videoSink()->rhi(), nullptr)
                << "the picture drew without OpenGL: this display was to have it";
        }
    }

    Clip red, blue;
    bool pictureContextExpected = false;
};

TEST_F(VideoPictureTest, EachVideoShowsItsPictureInAWindowAndInQuickLook) {
    const QList<Clip> clips{red, blue, red};

    PreviewWindowRegistry registry(*model);
    for (int index = 0; index < clips.size(); ++index) {
        SCOPED_TRACE(index);
        const Clip& clip = clips[index];
        const PreviewTarget target{clip.item.ref, std::nullopt, std::nullopt, std::nullopt};
        registry.open(target);
        const QPointer<PreviewWindow> window = registry.window(target);
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        PlayerHost* host = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (host = playerHostOf(window->contentView())) != nullptr; }, 20000));
        expectShown(host, clip, "in a preview window");
        // Closed as the user closes it.
        QTest::keyClick(QApplication::focusWidget() &&
                                QApplication::focusWidget()->window() == window
                            ? QApplication::focusWidget()
                            : static_cast<QWidget*>(window),
                        Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
        waitForPlayersGone();
    }

    QuickLookPanel panel(std::make_shared<SettingsStore>(
        settingsDir.filePath(QStringLiteral("panel.ini")), QSettings::IniFormat));
    for (int index = 0; index < clips.size(); ++index) {
        SCOPED_TRACE(index);
        const Clip& clip = clips[index];
        if (index == 2) {
            // Closed (as Space closes it) and opened again on the next file.
            panel.close();
            waitForPlayersGone();
        }
        // Else stepped to, as from the folder: the panel shows the next file in place of the
        // last.
        panel.show(clip.item, *model, {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.panel()));
        PlayerHost* host = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                host = panel.view() ? playerHostOf(panel.view()->content()) : nullptr;
                return host && host->mediaViewer() && host->mediaViewer()->startButton() &&
                       host->player();
            },
            20000));
        // In the panel a video waits for the user.
        host->mediaViewer()->startButton()->click();
        expectShown(host, clip, "in quick look");
    }
    panel.close();
}

} // namespace
