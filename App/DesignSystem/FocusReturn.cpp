#include "App/DesignSystem/FocusReturn.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

namespace tw {

namespace {

class FocusReturner : public QObject {
public:
    explicit FocusReturner(QDialog& dialog) : QObject(&dialog), dialog_(dialog) {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &dialog_)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            window_ = dialog_.parentWidget() ? dialog_.parentWidget()->window() : nullptr;
            opener_ = window_ ? window_->focusWidget() : nullptr;
            heldActivation_ = false;
            break;
        case QEvent::WindowDeactivate:
            // Deactivated because it is being hidden (some platforms do so before the hide
            // event): it held the activation as it went.
            if (dialog_.isHidden())
                heldActivation_ = true;
            break;
        case QEvent::Hide:
            if (!event->spontaneous())
                giveBack();
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool usable(const QWidget* widget) const {
        return widget && widget->window() == window_ && widget->isVisible() && widget->isEnabled();
    }

    void giveBack() {
        if (!window_ || !window_->isVisible())
            return;
        const QWidget* focus = QApplication::focusWidget();
        const bool held = heldActivation_ || QApplication::activeWindow() == &dialog_ ||
                          (focus && dialog_.isAncestorOf(focus));
        heldActivation_ = false;
        // The window's own focus first, while the window is not active yet: set then, it is
        // heard once, when the window becomes active.
        QWidget* target = window_->focusWidget();
        if (!usable(target))
            target = opener_;
        if (usable(target))
            target->setFocus(Qt::ActiveWindowFocusReason);
        if (!held)
            return;
        QApplication::setActiveWindow(window_);
        // A popup of the dialog still open (a file dialog's name completer, when Return
        // accepted the name) keeps Qt in popup mode, where the activation moves no focus and
        // the popup holds the keyboard: it closes, and gives the focus to the window.
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            if (QApplication::activePopupWidget() == popup)
                break;
        }
        window_->activateWindow();
    }

    QDialog& dialog_;
    QPointer<QWidget> window_;
    QPointer<QWidget> opener_;
    bool heldActivation_ = false;
};

} // namespace

void FocusReturn::install(QDialog& dialog) {
    new FocusReturner(dialog);
}

} // namespace tw
