// Windows framed by a real X11 window manager: a private Xvfb of the size given by --screen,
// openbox managing it, and the application's main and preview windows shown on it through the
// xcb platform, placed as the application places them. Placement guesses the frame before the
// window manager has drawn it (WindowPlacement::defaultFrame); once the window manager reports
// the real one, each window must end inside the screen's available area. A frame counts only
// once the window manager has told it (_NET_FRAME_EXTENTS).
//
// Needs Xvfb and openbox on the PATH: without them the program ends with 77 (skipped), or
// fails in CI (CI=true). TW_FRAMED_WINDOWS_SHOT=<folder> saves a picture of the screen there.
#include "App/DesignSystem/WindowPlacement.h"
#include "App/Preview/PreviewWindow.h"
#include "App/Preview/PreviewWindowRegistry.h"
#include "App/Shell/MainWindow.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"
#include "tests/support/Requirement.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QPixmap>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Margins in a failure message as the four sides.
static void PrintTo(const QMargins& margins, std::ostream* os) {
    *os << "(" << margins.left() << ", " << margins.top() << ", " << margins.right() << ", "
        << margins.bottom() << ")";
}

using namespace tw;
using namespace tw::test;
namespace WP = tw::WindowPlacement;

namespace {

/// The screen the private X server was started with (--screen=WIDTHxHEIGHT).
QSize framedScreenSize(1024, 700);

/// A process of ours, ended (SIGTERM, then reaped) with this object, and by the kernel when
/// the test program dies first.
class FramedChild {
public:
    /// Starts args[0] (a full path), with closeInChild (when not -1) closed in it; quiet sends
    /// its output to /dev/null.
    FramedChild(const std::vector<std::string>& args, int closeInChild, bool quiet) {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Ended with the test program, even when it crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            if (closeInChild >= 0)
                close(closeInChild);
            if (quiet) {
                const int devNull = open("/dev/null", O_WRONLY);
                dup2(devNull, STDOUT_FILENO);
                dup2(devNull, STDERR_FILENO);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~FramedChild() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    FramedChild(const FramedChild&) = delete;
    FramedChild& operator=(const FramedChild&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

/// Xvfb on the first free display, with one screen of `size`.
class FramedXServer {
public:
    explicit FramedXServer(const QString& program, QSize size) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string screen =
            std::to_string(size.width()) + 'x' + std::to_string(size.height()) + "x24";
        server_ = std::make_unique<FramedChild>(
            std::vector<std::string>{program.toStdString(), "-displayfd", std::to_string(fds[1]),
                                     "-screen", "0", screen, "-dpi", "96", "-nolisten", "tcp"},
            fds[0], true);
        close(fds[1]);
        // The server writes its display number once it accepts connections (end of file when
        // it could not start).
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display_ = ':' + number;
    }

    /// ":<n>"; empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<FramedChild> server_;
    std::string display_;
};

/// Whether every one of `names` is set on the root window.
bool rootHasAll(xcb_connection_t* connection, xcb_window_t root,
                const std::vector<xcb_atom_t>& names) {
    for (const xcb_atom_t name : names) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, name, XCB_ATOM_ANY, 0, 0), nullptr);
        const bool set = reply && reply->type != XCB_ATOM_NONE;
        std::free(reply);
        if (!set)
            return false;
    }
    return true;
}

/// Waits, on the X server's property events, until the window manager `manager` has taken the
/// screen: it has named itself (_NET_SUPPORTING_WM_CHECK), told what it supports
/// (_NET_SUPPORTED, which Qt reads as it connects) and the work area. False, with `why`, when
/// the window manager or the server ended first.
bool waitForWindowManager(const std::string& display, pid_t manager, std::string& why) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection)) {
        why = "cannot connect to " + display;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    std::vector<xcb_atom_t> names;
    for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA"}) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!atom) {
            why = "cannot name the window manager's properties";
            return false;
        }
        names.push_back(atom->atom);
        std::free(atom);
    }
    // Told of every property change on the root, then looked: no change is missed between.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const int managerEnded = int(syscall(SYS_pidfd_open, manager, 0));
    const auto closePidFd = qScopeGuard([managerEnded] {
        if (managerEnded >= 0)
            close(managerEnded);
    });
    while (!rootHasAll(connection, root, names)) {
        // An event read in with a reply is queued already: looked at again at once.
        bool queued = false;
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) {
            std::free(event);
            queued = true;
        }
        if (queued)
            continue;
        pollfd waits[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0},
                           {managerEnded, POLLIN, 0}};
        if (poll(waits, managerEnded >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
            why = "poll failed";
            return false;
        }
        if (managerEnded >= 0 && (waits[1].revents & POLLIN)) {
            why = "the window manager ended before it took the screen";
            return false;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            std::free(event);
        if (xcb_connection_has_error(connection)) {
            why = "the X server closed the connection";
            return false;
        }
    }
    return true;
}

std::string rectText(const QRect& r) {
    return std::to_string(r.x()) + ',' + std::to_string(r.y()) + ' ' + std::to_string(r.width()) +
           'x' + std::to_string(r.height()) + " (to " + std::to_string(r.x() + r.width()) + ',' +
           std::to_string(r.y() + r.height()) + ')';
}

/// The frame of `window` as the X server has it: the window manager's frame around it (the
/// window's ancestor just below the root), border included, in root coordinates.
QRect frameOnServer(const QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    xcb_window_t top = xcb_window_t(window.winId());
    while (true) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr);
        if (!tree)
            return {};
        const bool belowRoot = tree->parent == tree->root;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (belowRoot)
            break;
        top = parent;
    }
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr);
    if (!geometry)
        return {};
    const int border = geometry->border_width;
    const QRect frame(geometry->x, geometry->y, geometry->width + 2 * border,
                      geometry->height + 2 * border);
    std::free(geometry);
    return frame;
}

/// The window's own rectangle as the X server has it, in root coordinates.
QRect innerOnServer(const QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t own = xcb_window_t(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_translate_coordinates_reply_t* corner = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, own, root, 0, 0), nullptr);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, own), nullptr);
    QRect inner;
    if (corner && geometry)
        inner = QRect(corner->dst_x, corner->dst_y, geometry->width, geometry->height);
    std::free(corner);
    std::free(geometry);
    return inner;
}

/// The margins between the window's frame and its own rectangle on the X server.
QMargins frameAroundOnServer(const QWidget& window) {
    const QRect frame = frameOnServer(window);
    const QRect inner = innerOnServer(window);
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                    frame.right() - inner.right(), frame.bottom() - inner.bottom());
}

/// Whether the window manager has set _NET_FRAME_EXTENTS on `window`: it has framed it.
bool framedOnServer(const QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    static constexpr char name[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    xcb_get_property_reply_t* extents =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, xcb_window_t(window.winId()),
                                                atom->atom, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr);
    const bool set = extents && xcb_get_property_value_length(extents) == 4 * 4;
    std::free(extents);
    std::free(atom);
    return set;
}

/// Ceiling for each wait on the window manager (a busy machine is slow, never this slow).
constexpr int kFramedWaitMs = 20'000;

/// Waits until the window manager has framed `window`, placement has kept the real frame
/// inside, and the window manager has made that move.
void waitUntilSettled(QWidget& window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kFramedWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&window] { return framedOnServer(window); }, kFramedWaitMs))
        << "the window manager never framed the window";
    ASSERT_TRUE(QTest::qWaitFor([&window] { return !WP::awaitingFrame(&window); }, kFramedWaitMs))
        << "placement never took the reported frame";
    ASSERT_TRUE(QTest::qWaitFor(
        [&window] { return frameOnServer(window) == window.frameGeometry(); }, kFramedWaitMs))
        << "on the server " << rectText(frameOnServer(window)) << ", for Qt "
        << rectText(window.frameGeometry());
}

void saveScreenPicture() {
    const QString folder = qEnvironmentVariable("TW_FRAMED_WINDOWS_SHOT");
    if (folder.isEmpty())
        return;
    const QString name = QStringLiteral("framed-%1x%2.png")
                             .arg(framedScreenSize.width())
                             .arg(framedScreenSize.height());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(name)));
}

class FramedWindows : public AppModelFixture {};

// The main window opens as large as the screen allows, a preview over it: with the window
// manager's frame (a title bar and borders of its theme, not the guess), both end inside.
TEST_F(FramedWindows, TheMainWindowAndAPreviewEndInsideTheScreen) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), framedScreenSize) << "a screen without panels";

    const StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    const FileItem file =
        fileItem(work.id, QStringLiteral("notes"), QStringLiteral("notes.txt"), std::nullopt, 3);
    drive->addItem(file, "notes");
    AppModel& app = build();
    RecordingQuickLook quickLook;
    MainWindow main(app, quickLook, [](const PreviewTarget&) {});
    main.show();
    waitUntilSettled(main);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(area.contains(main.frameGeometry()))
        << "main window " << rectText(main.frameGeometry()) << " on " << rectText(area);

    // A preview opens over the active window, as from the file table.
    ASSERT_TRUE(
        QTest::qWaitFor([&main] { return QApplication::activeWindow() == &main; }, kFramedWaitMs));
    PreviewWindowRegistry previews(app);
    const PreviewTarget target{file.ref, std::nullopt, std::nullopt, std::nullopt};
    previews.open(target);
    PreviewWindow* preview = previews.window(target);
    ASSERT_NE(preview, nullptr);
    waitUntilSettled(*preview);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(area.contains(preview->frameGeometry()))
        << "preview " << rectText(preview->frameGeometry()) << " on " << rectText(area);
    EXPECT_TRUE(area.contains(frameOnServer(main))) << rectText(frameOnServer(main));
    // What placement took for the frame is the frame on the server.
    EXPECT_EQ(WP::reportedFrame(&main), frameAroundOnServer(main));
    EXPECT_EQ(WP::reportedFrame(preview), frameAroundOnServer(*preview));
    saveScreenPicture();
}

// A window that its window manager has taken into a frame but not yet told the frame of
// (_NET_FRAME_EXTENTS) reports none: Qt works a frame out from the window tree then, and for a
// window being framed that is no frame (the manager still moves it into place). Here the test
// stands in for the manager: a parent of its own around the window, then the property.
TEST_F(FramedWindows, AFrameCountsOnceTheWindowManagerHasToldIt) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    QWidget window;
    window.setGeometry(200, 200, 400, 300);
    WP::settleWhenFramed(&window);
    const xcb_window_t own = xcb_window_t(window.winId());
    // Left alone by openbox (override-redirect), so nothing but the test frames the window.
    const xcb_window_t frame = xcb_generate_id(connection);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, frame, root, 180, 150, 430, 360, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    xcb_reparent_window(connection, own, frame, 20, 50);
    // Moved inside it, as a manager does: Qt works the frame out afresh after a move.
    const uint32_t corner[] = {10, 40};
    xcb_configure_window(connection, own, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, corner);
    xcb_map_window(connection, frame);
    xcb_flush(connection);
    const auto unframe = qScopeGuard([&] {
        xcb_reparent_window(connection, own, root, 200, 200);
        xcb_destroy_window(connection, frame);
        xcb_flush(connection);
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kFramedWaitMs));
    EXPECT_EQ(WP::reportedFrame(&window), QMargins());
    EXPECT_TRUE(WP::awaitingFrame(&window));

    // Told: left, right, top, bottom.
    static constexpr char name[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    ASSERT_NE(atom, nullptr);
    const uint32_t extents[] = {10, 20, 40, 6};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, own, atom->atom, XCB_ATOM_CARDINAL, 32,
                        4, extents);
    xcb_flush(connection);
    std::free(atom);
    EXPECT_EQ(WP::reportedFrame(&window), QMargins(10, 40, 20, 6));
    // The watch takes it as the property's change comes, with no other event of the window.
    ASSERT_TRUE(QTest::qWaitFor([&window] { return !WP::awaitingFrame(&window); }, kFramedWaitMs));
    window.hide();
}

bool parseScreen(std::string_view argument) {
    constexpr std::string_view option = "--screen=";
    if (!argument.starts_with(option))
        return false;
    const QStringList parts =
        QString::fromUtf8(argument.substr(option.size())).split(QLatin1Char('x'));
    if (parts.size() == 2)
        framedScreenSize = QSize(parts[0].toInt(), parts[1].toInt());
    return true;
}

/// A missing tool: skipped on a desk (77), a failure in CI.
int missing(const char* why) {
    if (inCI()) {
        std::fprintf(stderr, "missing in CI: %s\n", why);
        return 1;
    }
    std::fprintf(stderr, "skipped: %s\n", why);
    return 77;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (parseScreen(argv[i])) {
            std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(argc - i));
            --argc;
            break;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty())
        return missing("Xvfb is not installed");
    if (openbox.isEmpty())
        return missing("openbox is not installed");

    FramedXServer server(xvfb, framedScreenSize);
    if (server.display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
    // No session manager: openbox would try to join one named in the environment.
    FramedChild manager({openbox.toStdString(), "--sm-disable"}, -1, false);
    std::string why;
    if (!waitForWindowManager(server.display(), manager.pid(), why)) {
        std::fprintf(stderr, "openbox did not take the screen: %s\n", why.c_str());
        return 1;
    }

    qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a session bus Qt's accessibility would start one through the X server
    // (dbus-launch --autolaunch), processes that this program did not start and does not end.
    // None, as on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    int result = 1;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
        // Jobs a test left running end before the application does (as tests/support/TestMain).
        constexpr int ceilingMs = 30'000;
        tw::threadPool(tw::TaskPool::general)->waitForDone(ceilingMs);
        tw::threadPool(tw::TaskPool::transfers)->waitForDone(ceilingMs);
        tw::detail::waitForOwnThreads(std::chrono::milliseconds(ceilingMs));
    }
    return result;
}
