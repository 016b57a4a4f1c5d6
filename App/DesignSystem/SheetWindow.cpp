/*
 * Turns a QDialog into a window-modal, fixed-width sheet whose height tracks its layout. prepare()
 * sets the flags and width and attaches two helpers parented to the sheet: a HeightFitter, which
 * calls fitHeight() on show and after each burst of layout requests, and FocusReturn. prepare() is
 * meant to be called once per sheet, before it is shown.
 */
#include "App/DesignSystem/SheetWindow.h"

#include "App/DesignSystem/FocusReturn.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tw {

namespace {

/// Refits the sheet's height after its layout settled, once per burst of layout requests.
class HeightFitter : public QObject {
public:
    explicit HeightFitter(QDialog& sheet) : QObject(&sheet), sheet_(sheet) {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        // A zero-interval single-shot timer that each request restarts, so a burst of layout
        // requests ends in a single fitHeight() once control is back in the event loop.
        connect(&timer_, &QTimer::timeout, this, [this] { SheetWindow::fitHeight(sheet_); });
        sheet.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &sheet_ &&
            (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) {
            // Fitted at once on Show so the first frame has the right height; the timer still runs
            // to catch the requests that showing brings.
            if (event->type() == QEvent::Show)
                SheetWindow::fitHeight(sheet_); // right for the first frame
            timer_.start();
        }
        return false;
    }

private:
    QDialog& sheet_;
    QTimer timer_;
};

} // namespace

void SheetWindow::prepare(QDialog& sheet, int width) {
    sheet.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setFixedWidth(width);
    new HeightFitter(sheet);
    FocusReturn::install(sheet);
}

void SheetWindow::fitHeight(QDialog& sheet) {
    QLayout* layout = sheet.layout();
    if (!layout)
        return;
    // Activated first so the size hints below reflect the current widgets.
    layout->activate();
    const int width = sheet.width();
    // A height-for-width layout, such as one with word-wrapped labels, is measured at the sheet's
    // fixed width.
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                             : layout->totalSizeHint().height();
    height = std::max(height, layout->totalMinimumSize().height());
    // Left alone when already fixed at that height, so a repeated fit changes nothing.
    if (sheet.minimumHeight() != height || sheet.maximumHeight() != height)
        sheet.setFixedHeight(height);
}

} // namespace tw
