#include "App/DesignSystem/WindowPlacement.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace tw::WindowPlacement {

namespace {

/// How close two windows' corners are to count as the same spot.
constexpr int kSameSpot = 4;
/// A title bar's own parts beside the title: the window's icon and its close, minimise and
/// maximise buttons, and the padding around the title.
constexpr int kTitleBarParts = 4 * 32 + 2 * 24;

/// value placed so [value, value + length) lies in [low, low + room), or at low when it cannot.
int clampInto(int value, int length, int low, int room) {
    return std::max(low, std::min(value, low + room - length));
}

QRect anchorOf(const QWidget* over, const QRect& area) {
    if (!over)
        return area;
    const QWidget* window = over->window();
    return window->isVisible() ? window->frameGeometry() : area;
}

} // namespace

QSize fittedSize(QSize wanted, const QRect& available, const QMargins& frame, QSize minimum) {
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    return wanted.boundedTo(room).expandedTo(minimum.boundedTo(room));
}

QRect centred(QSize frameSize, const QRect& anchor, const QRect& available) {
    QRect frame(QPoint(0, 0), frameSize);
    frame.moveCenter(anchor.center());
    frame.moveTopLeft(
        QPoint(clampInto(frame.x(), frame.width(), available.x(), available.width()),
               clampInto(frame.y(), frame.height(), available.y(), available.height())));
    return frame;
}

QRect keptInside(const QRect& inner, const QMargins& frame, const QRect& available, QSize minimum) {
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    const QSize size = inner.size().boundedTo(room).expandedTo(minimum);
    const QRect framed = QRect(inner.topLeft(), size).marginsAdded(frame);
    const QPoint corner(clampInto(framed.x(), framed.width(), available.x(), available.width()),
                        clampInto(framed.y(), framed.height(), available.y(), available.height()));
    return QRect(corner + QPoint(frame.left(), frame.top()), size);
}

QRect cascaded(QRect frame, const QList<QPoint>& taken, const QRect& available, int step) {
    const auto occupied = [&taken](const QPoint& corner) {
        return std::any_of(taken.begin(), taken.end(), [&corner](const QPoint& other) {
            return (other - corner).manhattanLength() <= kSameSpot;
        });
    };
    // Every corner is tried at most once: a full screen of windows ends where it started.
    for (qsizetype tries = 0; tries <= taken.size() && occupied(frame.topLeft()); ++tries) {
        frame.translate(step, step);
        if (!available.contains(frame.bottomRight()))
            frame.moveTopLeft(available.topLeft());
    }
    return frame;
}

QRect popup(QSize size, const QRect& anchor, const QRect& bounds) {
    const int width = std::min(size.width(), bounds.width());
    const int roomBelow = bounds.y() + bounds.height() - (anchor.y() + anchor.height());
    const int roomAbove = anchor.y() - bounds.y();
    int height = size.height();
    int y = anchor.y() + anchor.height();
    if (height > roomBelow) {
        if (roomAbove > roomBelow) {
            height = std::min(height, roomAbove);
            y = anchor.y() - height;
        } else {
            height = std::max(0, roomBelow);
        }
    }
    const int x =
        clampInto(anchor.x() + anchor.width() / 2 - width / 2, width, bounds.x(), bounds.width());
    return QRect(x, y, width, height);
}

QRect availableArea(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QMargins frameMargins(const QWidget* window) {
    const QMargins real = reportedFrame(window);
    return real.isNull() ? defaultFrame : real;
}

namespace {

/// The X server connection when the application runs on X11.
xcb_connection_t* x11Connection() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t frameExtentsAtom(xcb_connection_t* connection) {
    // One connection for the application's life: named once.
    static const xcb_atom_t atom = [connection] {
        static constexpr char name[] = "_NET_FRAME_EXTENTS";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t interned = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return interned;
    }();
    return atom;
}

/// The frame the X11 window manager put on `handle` (_NET_FRAME_EXTENTS), in the window's
/// device-independent pixels; none before it has framed the window.
std::optional<QMargins> x11FrameExtents(xcb_connection_t* connection, const QWindow* handle) {
    const xcb_atom_t atom = frameExtentsAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, xcb_window_t(handle->winId()), atom,
                                                XCB_ATOM_CARDINAL, 0, 4),
                               nullptr);
    std::optional<QMargins> frame;
    if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
        xcb_get_property_value_length(reply) == 4 * 4) {
        // Left, right, top, bottom, in the server's pixels.
        const auto* extents = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        const qreal ratio = handle->devicePixelRatio();
        const auto scaled = [ratio](uint32_t pixels) { return qRound(qreal(pixels) / ratio); };
        frame = QMargins(scaled(extents[0]), scaled(extents[2]), scaled(extents[1]),
                         scaled(extents[3]));
    }
    std::free(reply);
    return frame;
}

} // namespace

QMargins reportedFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (!handle || !window->isVisible())
        return {};
    // On X11 only the window manager's own word: Qt works the frame out from the window tree
    // until the window manager has set _NET_FRAME_EXTENTS, and a window it is still framing
    // gives sizes that are no frame (negative, or none on one side).
    if (xcb_connection_t* connection = x11Connection())
        return x11FrameExtents(connection, handle).value_or(QMargins());
    return handle->frameMargins();
}

void moveFrame(QWidget* window, QPoint frameTopLeft) {
    // The window's own rectangle, without its frame, is set: QWidget::move() takes the
    // position for the frame's only while Qt knows the frame, and a window being shown has
    // none yet, so its title bar would land above the spot.
    const QMargins frame = frameMargins(window);
    window->setGeometry(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), window->size()));
    settleWhenFramed(window);
}

namespace {

const QString frameWatchName = QStringLiteral("WindowPlacement.FrameWatch");

/// Watches a window (and its native window once it has one) until its frame is reported, then
/// keeps that frame inside the available area, once. On X11 the window manager's setting of
/// the frame is an event of its own, seen as it comes.
class FrameWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FrameWatch(QWidget* window, FrameReport report)
        : QObject(window), window_(window), report_(std::move(report)) {
        setObjectName(frameWatchName);
        window_->installEventFilter(this);
        watchHandle();
        if (x11Connection())
            QCoreApplication::instance()->installNativeEventFilter(this);
        // Framed already (placed again while shown): at once, after the caller's own moves.
        QMetaObject::invokeMethod(this, &FrameWatch::check, Qt::QueuedConnection);
    }

    /// The frame was reported and kept inside (the watch is on its way out).
    bool settled() const { return settled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            if (watched == window_)
                watchHandle();
            check();
            break;
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::Resize:
            check();
            break;
        default:
            break;
        }
        return false;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (done_ || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        const WId own = window_->internalWinId();
        if (own && change->window == xcb_window_t(own) &&
            change->atom == frameExtentsAtom(x11Connection()))
            check();
        return false;
    }

private:
    void watchHandle() {
        QWindow* handle = window_->windowHandle();
        if (handle && handle != handle_) {
            handle_ = handle;
            handle->installEventFilter(this);
        }
    }

    void check() {
        if (done_ || !window_->isVisible())
            return;
        const QMargins frame = report_(window_);
        if (frame.isNull())
            return; // not framed yet (or never: no window manager)
        done_ = true;
        // Moved once the window system's event that told the frame is handled.
        QMetaObject::invokeMethod(
            this,
            [this, frame] {
                const QRect inner = window_->geometry();
                const QRect kept =
                    keptInside(inner, frame, availableArea(window_), window_->minimumSize());
                if (kept != inner)
                    window_->setGeometry(kept);
                settled_ = true;
                deleteLater();
            },
            Qt::QueuedConnection);
    }

    QWidget* window_;
    QPointer<QWindow> handle_;
    FrameReport report_;
    bool done_ = false;
    bool settled_ = false;
};

} // namespace

void settleWhenFramed(QWidget* window, FrameReport report) {
    // One watch per window: the latest placement's.
    delete window->findChild<QObject*>(frameWatchName, Qt::FindDirectChildrenOnly);
    new FrameWatch(window, std::move(report));
}

bool awaitingFrame(const QWidget* window) {
    const auto* watch = static_cast<const FrameWatch*>(
        window->findChild<QObject*>(frameWatchName, Qt::FindDirectChildrenOnly));
    return watch && !watch->settled();
}

namespace {

/// Sizes window as place() does and returns where its frame goes.
QRect fittedFrame(QWidget* window, QSize wanted, const QWidget* over, const QRect& area,
                  const QMargins& frame) {
    // The window's own minimum still holds on a screen smaller than it.
    const QSize size =
        fittedSize(wanted, area, frame, window->minimumSize()).expandedTo(window->minimumSize());
    window->resize(size);
    return centred(size.grownBy(frame), anchorOf(over, area), area);
}

} // namespace

void place(QWidget* window, QSize wanted, const QWidget* over) {
    const QRect area = availableArea(over ? over : window);
    const QRect frame = fittedFrame(window, wanted, over, area, frameMargins(window));
    moveFrame(window, frame.topLeft());
}

void placeCascaded(QWidget* window, QSize wanted, const QWidget* over,
                   const QList<const QWidget*>& siblings) {
    const QRect area = availableArea(over ? over : window);
    const QMargins margins = frameMargins(window);
    const QRect frame = fittedFrame(window, wanted, over, area, margins);
    // Compared by their own rectangles: windows of a kind have frames alike, and the frame of
    // one being shown is not known yet.
    QList<QPoint> taken;
    for (const QWidget* sibling : siblings) {
        if (sibling && sibling != window && sibling->isVisible())
            taken.append(sibling->geometry().topLeft());
    }
    const QRect inner =
        cascaded(frame.marginsRemoved(margins), taken, area.marginsRemoved(margins));
    window->setGeometry(QRect(inner.topLeft(), window->size()));
    settleWhenFramed(window);
}

int widthForTitle(const QString& title, const QRect& available) {
    QFont font = QApplication::font();
    font.setBold(true); // title bars set their titles bold or larger than the text
    // Rounded up from the fractional width: a title given a whole pixel less is cut.
    const int wanted =
        int(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + kTitleBarParts;
    return std::min(wanted, available.width() - defaultFrame.left() - defaultFrame.right());
}

} // namespace tw::WindowPlacement
