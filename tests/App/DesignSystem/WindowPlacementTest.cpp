// Where windows and popups open: fitted to the screen's available area and kept whole on it.
// The pure rules run over a table of screens; the widget test runs on the screen the test is
// given (a small, scaled one: see tests/App/CMakeLists.txt).
#include "App/DesignSystem/WindowPlacement.h"
#include "App/Preview/PreviewWindow.h"
#include "App/Shell/MainWindow.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
namespace WP = tw::WindowPlacement;

namespace {

// `QRect::contains` with its default non-proper test counts a rectangle touching the outer edges
// as inside.
bool whollyInside(const QRect& inner, const QRect& outer) {
    return outer.contains(inner);
}

} // namespace

// `fittedSize` shrinks the wanted size to the available area less the frame, and raises it to the
// minimum only where that still fits. For example, 600 x 400 with minimum 820 x 520 on 1920 x 1080
// becomes 820 x 520, but on 800 x 500 the minimum gives way to the room left.
TEST(WindowPlacement, SizesFitTheAvailableAreaWithTheFrame) {
    struct Case {
        const char* name;
        QSize wanted;
        QRect available;
        QSize minimum;
        QSize expected;
    };
    const QMargins frame = WP::defaultFrame;
    const Case cases[] = {
        {"large screen: as wanted", {1100, 700}, {0, 0, 1920, 1050}, {820, 520}, {1100, 700}},
        // 1400 x 900 pixels at scale 1.5, a panel of 32 at the top.
        {"scaled small screen",
         {1100, 700},
         {0, 32, 933, 568},
         {820, 520},
         {933 - frame.left() - frame.right(), 568 - frame.top() - frame.bottom()}},
        {"only too tall",
         {600, 500},
         {0, 0, 1024, 500},
         {0, 0},
         {600, 500 - frame.top() - frame.bottom()}},
        {"minimum kept where there is room",
         {600, 400},
         {0, 0, 1920, 1080},
         {820, 520},
         {820, 520}},
        {"minimum larger than the screen gives way",
         {1100, 700},
         {0, 0, 800, 500},
         {820, 520},
         {800 - frame.left() - frame.right(), 500 - frame.top() - frame.bottom()}},
    };
    for (const Case& c : cases) {
        const QSize size = WP::fittedSize(c.wanted, c.available, frame, c.minimum);
        EXPECT_EQ(size, c.expected) << c.name;
        // Whatever the case, the result must fit the area with the frame taken off both sides and
        // top and bottom.
        const QSize room = c.available.size().shrunkBy(frame);
        EXPECT_LE(size.width(), room.width()) << c.name;
        EXPECT_LE(size.height(), room.height()) << c.name;
    }
}

// `centred` puts the frame's centre on the anchor's centre, then moves it onto the area. Anchor
// 100,100 at 1100 x 700 has centre 650,450, so a 600 x 500 frame starts at 350,200. Anchor
// 1500,800 would give 1750,900, which is held at 1920-600, 1080-500 = 1320,580.
TEST(WindowPlacement, WindowsOpenCentredOnTheirAnchorAndWhollyOnScreen) {
    struct Case {
        const char* name;
        QSize frame;
        QRect anchor;
        QRect available;
        QPoint expectedTopLeft;
    };
    const Case cases[] = {
        {"centred on the window",
         {600, 500},
         {100, 100, 1100, 700},
         {0, 0, 1920, 1080},
         {350, 200}},
        {"window hanging off the left edge",
         {600, 500},
         {-700, 100, 1100, 700},
         {0, 0, 1920, 1080},
         {0, 200}},
        {"window hanging off the bottom right",
         {600, 500},
         {1500, 800, 1100, 700},
         {0, 0, 1920, 1080},
         {1320, 580}},
        {"second screen with a top panel",
         {600, 500},
         {1920, 0, 400, 300},
         {1920, 32, 1280, 992},
         {1920, 32}},
        {"larger than the screen keeps its corner on it",
         {1000, 800},
         {0, 0, 933, 600},
         {0, 0, 933, 600},
         {0, 0}},
    };
    for (const Case& c : cases) {
        const QRect placed = WP::centred(c.frame, c.anchor, c.available);
        EXPECT_EQ(placed.topLeft(), c.expectedTopLeft) << c.name;
        EXPECT_EQ(placed.size(), c.frame) << c.name;
        // A frame larger than the area cannot fit, so in that case only its top-left corner is
        // checked, by the expected point.
        if (c.frame.width() <= c.available.width() && c.frame.height() <= c.available.height()) {
            EXPECT_TRUE(whollyInside(placed, c.available)) << c.name;
        }
    }
}

// `cascaded` steps 28,28 past an open window whose corner sits at or near the frame's corner:
// 302,101 counts as 300,100 and moves the frame to 328,128. With that spot taken too, it moves on
// to 356,156.
TEST(WindowPlacement, NewWindowsStepAwayFromOpenOnesAndWrapAtTheEdge) {
    const QRect area(0, 0, 1280, 800);
    const QRect frame(300, 100, 600, 500);
    EXPECT_EQ(WP::cascaded(frame, {}, area), frame);
    EXPECT_EQ(WP::cascaded(frame, {QPoint(50, 50)}, area), frame) << "elsewhere: no step";
    EXPECT_EQ(WP::cascaded(frame, {QPoint(302, 101)}, area).topLeft(), QPoint(328, 128));
    EXPECT_EQ(WP::cascaded(frame, {QPoint(300, 100), QPoint(328, 128)}, area).topLeft(),
              QPoint(356, 156));
    // No room for the next step: back to the area's corner.
    const QRect low(600, 290, 600, 500);
    // Stepping from 600,290 would put the bottom at 318+500 = 818, past 800, so the frame goes
    // back to the area's corner.
    const QRect wrapped = WP::cascaded(low, {QPoint(600, 290)}, area);
    EXPECT_EQ(wrapped.topLeft(), area.topLeft());
    EXPECT_TRUE(whollyInside(wrapped, area));
    // Every spot taken: it ends without looping forever.
    QList<QPoint> everywhere;
    // One hundred corners spread over the area, so every step lands on a taken spot; the call must
    // still return a frame inside the area.
    for (int i = 0; i < 100; ++i)
        everywhere.append(QPoint(i * 28 % 700, i * 28 % 300));
    EXPECT_TRUE(whollyInside(WP::cascaded(frame, everywhere, area), area));
}

// `popup` centres the popup under its button and keeps it in the window. A button at x 1050, width
// 40, has centre 1070, so a 340-wide popup would start at 900; it is held at 1100-340 = 760. With
// 630+200 past 700 it opens above at 600-200 = 400. When neither side fits, it takes the larger
// one, here 370 below against 300 above.
TEST(WindowPlacement, PopupsOpenUnderTheirButtonInsideTheWindow) {
    struct Case {
        const char* name;
        QSize size;
        QRect anchor;
        QRect bounds;
        QRect expected;
    };
    const Case cases[] = {
        {"room everywhere", {340, 200}, {500, 40, 40, 30}, {0, 0, 1100, 700}, {350, 70, 340, 200}},
        {"button at the window's right edge",
         {340, 200},
         {1050, 40, 40, 30},
         {0, 0, 1100, 700},
         {760, 70, 340, 200}},
        {"button at the left edge",
         {340, 200},
         {5, 40, 40, 30},
         {0, 0, 1100, 700},
         {0, 70, 340, 200}},
        {"no room below: above",
         {340, 200},
         {500, 600, 40, 30},
         {0, 0, 1100, 700},
         {350, 400, 340, 200}},
        {"too tall either way: the larger side, shortened",
         {340, 500},
         {500, 300, 40, 30},
         {0, 0, 1100, 700},
         {350, 330, 340, 370}},
        {"window narrower than the popup",
         {340, 200},
         {100, 40, 40, 30},
         {20, 0, 300, 700},
         {20, 70, 300, 200}},
    };
    for (const Case& c : cases) {
        const QRect placed = WP::popup(c.size, c.anchor, c.bounds);
        EXPECT_EQ(placed, c.expected) << c.name;
        EXPECT_TRUE(whollyInside(placed, c.bounds)) << c.name;
        // A placed popup never covers the button it opened from.
        EXPECT_FALSE(placed.intersects(c.anchor)) << c.name;
    }
}

// Once the window manager reports the real frame, the window is kept inside with it.
TEST(WindowPlacement, AReportedFrameIsKeptInsideTheArea) {
    // `keptInside` takes the client rectangle and the reported frame margins, and moves or
    // shortens the client so the whole frame lies in the area. With a 5-pixel bottom border,
    // 36+660+5 = 701 passes 700, and the window cannot move up, so it is made a pixel shorter. At
    // 400+364+5 = 769 on a 768 area there is room above, so it moves up a pixel instead. A
    // 44-pixel title bar at 63 reaches up to 19, above the panel at 27, so the window moves down
    // 8.
    const QRect small(0, 0, 1024, 700);
    const QRect wide(0, 0, 1366, 768);
    const QRect belowPanel(0, 27, 1366, 741);
    const QMargins openbox(1, 36, 1, 5); // a thicker bottom border than the guess
    const struct {
        const char* what;
        QRect inner;
        QMargins frame;
        QRect area;
        QSize minimum;
        QRect kept;
    } cases[] = {
        {"inside: as it is",
         QRect(100, 100, 400, 300),
         openbox,
         small,
         {},
         QRect(100, 100, 400, 300)},
        {"as tall as the guess allowed: a pixel shorter",
         QRect(4, 36, 1016, 660),
         openbox,
         small,
         {},
         QRect(4, 36, 1016, 659)},
        {"a pixel below: a pixel up",
         QRect(100, 400, 600, 364),
         openbox,
         wide,
         {},
         QRect(100, 399, 600, 364)},
        {"a taller title bar under a panel: down",
         QRect(50, 63, 600, 400),
         QMargins(2, 44, 2, 2),
         belowPanel,
         {},
         QRect(50, 71, 600, 400)},
        {"a wider border at the left edge: right",
         QRect(3, 100, 500, 300),
         QMargins(5, 30, 5, 5),
         small,
         {},
         QRect(5, 100, 500, 300)},
        {"a minimum larger than the area: its frame's corner in it", QRect(4, 36, 800, 700),
         WP::defaultFrame, QRect(0, 0, 800, 600), QSize(800, 700), QRect(4, 36, 800, 700)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WP::keptInside(c.inner, c.frame, c.area, c.minimum), c.kept);
    }
}

// A title's width grows with the text and stays above the text's own advance, but never passes the
// screen's width, as 300 W's on a 400-wide screen show.
TEST(WindowPlacement, TitlesGetTheWidthTheyNeedUpToTheScreen) {
    const QRect wide(0, 0, 1920, 1080);
    const int shortTitle = WP::widthForTitle(QStringLiteral("About"), wide);
    const int longTitle =
        WP::widthForTitle(QStringLiteral("The storage service is having trouble."), wide);
    EXPECT_GT(longTitle, shortTitle);
    EXPECT_GT(longTitle,
              QFontMetrics(QGuiApplication::font())
                  .horizontalAdvance(QStringLiteral("The storage service is having trouble.")));
    const QRect narrow(0, 0, 400, 300);
    EXPECT_LE(WP::widthForTitle(QString(300, QLatin1Char('W')), narrow), narrow.width());
}

// On the screen the test runs on (small and scaled): a window that wants more than the screen
// opens smaller, whole on it; a second one is placed over the first, whole as well.
TEST(WindowPlacement, AWindowLargerThanTheScreenOpensWholeOnIt) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    QWidget main;
    main.setMinimumSize(820, 520);
    // The wanted size is 1650 x 1050, scaled by 1.5, so on the small test screen the window must
    // open smaller than asked.
    WP::place(&main, QSize(1100, 700) * 1.5, nullptr);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    EXPECT_TRUE(whollyInside(main.frameGeometry(), area))
        << main.frameGeometry().x() << "," << main.frameGeometry().y() << " "
        << main.frameGeometry().width() << "x" << main.frameGeometry().height() << " on "
        << area.width() << "x" << area.height();
    EXPECT_LE(main.width(), area.width());

    QWidget over(nullptr, Qt::Window);
    WP::place(&over, QSize(600, 500), &main);
    over.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&over));
    EXPECT_TRUE(whollyInside(over.frameGeometry(), area));
    // The second window, placed over the first, must share its horizontal centre within 2 pixels.
    EXPECT_LE(std::abs(over.frameGeometry().center().x() - main.frameGeometry().center().x()), 2);
}

// A second window of a kind opened over the same window steps away from the first.
TEST(WindowPlacement, ASecondWindowOfAKindStepsAwayFromTheFirst) {
    QWidget first;
    WP::place(&first, QSize(400, 300), nullptr);
    first.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    QWidget second;
    // With `first` listed as already open at the same spot, `second` takes one cascade step, the
    // same 28,28 as in the pure rule.
    WP::placeCascaded(&second, QSize(400, 300), nullptr, {&first});
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    const QPoint step = second.frameGeometry().topLeft() - first.frameGeometry().topLeft();
    EXPECT_EQ(step, QPoint(28, 28)) << step.x() << "," << step.y();
    EXPECT_TRUE(whollyInside(second.frameGeometry(), second.screen()->availableGeometry()));
}

// The main window, 1100 x 700 by default, on the scaled screen: smaller, whole on it, centred.
class MainWindowPlacement : public AppModelFixture {};

TEST_F(MainWindowPlacement, TheMainWindowFitsAScaledScreen) {
    AppModel& app = build();
    RecordingQuickLook quickLook;
    {
        MainWindow main(app, quickLook, [](const PreviewTarget&) {});
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        const QRect area = main.screen()->availableGeometry();
        // The checks below prove nothing unless the screen is narrower than the window's default
        // width, so the test stops here on a larger screen.
        ASSERT_LT(area.width(), 1100) << "the test runs on a small screen";
        EXPECT_TRUE(whollyInside(main.frameGeometry(), area));
        EXPECT_GE(main.width(), main.minimumWidth());
        // The window must sit centred on the area within 8 pixels.
        EXPECT_LE(std::abs(main.frameGeometry().center().x() - area.center().x()), 8);
    }
}

// The preview window on the small screen: its frame, title bar included, is whole on it.
TEST_F(MainWindowPlacement, ThePreviewWindowOpensWithItsTitleBarOnTheScreen) {
    const StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    const FileItem file =
        fileItem(work.id, QStringLiteral("notes"), QStringLiteral("notes.txt"), std::nullopt, 3);
    drive->addItem(file, "notes");
    AppModel& app = build();
    // The preview window is given only a file reference; the frame check covers its title bar, not
    // just its client area.
    PreviewWindow window(app, PreviewTarget{file.ref, std::nullopt, std::nullopt, std::nullopt});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    EXPECT_TRUE(whollyInside(window.frameGeometry(), area))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
}
