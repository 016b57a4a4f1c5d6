#include "App/DesignSystem/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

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
    if (window->isVisible()) {
        const QRect frame = window->frameGeometry();
        const QRect inner = window->geometry();
        const QMargins real(inner.left() - frame.left(), inner.top() - frame.top(),
                            frame.right() - inner.right(), frame.bottom() - inner.bottom());
        if (!real.isNull())
            return real;
    }
    return defaultFrame;
}

QMargins reportedFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle && window->isVisible() ? handle->frameMargins() : QMargins();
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
/// keeps that frame inside the available area, once.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget* window, FrameReport report)
        : QObject(window), window_(window), report_(std::move(report)) {
        setObjectName(frameWatchName);
        window_->installEventFilter(this);
        watchHandle();
        // Framed already (placed again while shown): at once, after the caller's own moves.
        QMetaObject::invokeMethod(this, &FrameWatch::check, Qt::QueuedConnection);
    }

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
                deleteLater();
            },
            Qt::QueuedConnection);
    }

    QWidget* window_;
    QPointer<QWindow> handle_;
    FrameReport report_;
    bool done_ = false;
};

} // namespace

void settleWhenFramed(QWidget* window, FrameReport report) {
    // One watch per window: the latest placement's.
    delete window->findChild<QObject*>(frameWatchName, Qt::FindDirectChildrenOnly);
    new FrameWatch(window, std::move(report));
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
