#include "App/Preview/QuickLookKeys.h"

#include "App/DesignSystem/ButtonKeys.h"
#include "App/Preview/QuickLook.h"
#include "App/Preview/QuickLookPanel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <utility>

namespace tw {

namespace {

const char* const searchFieldProperty = "tw_searchField";
const char* const searchFieldUsedProperty = "tw_searchFieldUsed";

/// Marks a search field as used once the user puts the focus into it (a click, Tab, the Find
/// keys) or types into it. Focus it takes by itself (when its window opens or comes back, or
/// from code) leaves it as it is.
class SearchFieldUseWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        bool used = false;
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
            used = true;
            break;
        case QEvent::FocusIn:
            switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::MouseFocusReason:
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                used = true;
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
        if (used)
            watched->setProperty(searchFieldUsedProperty, true);
        return false;
    }
};

bool isSearchField(const QLineEdit* field) {
    return field->property(searchFieldProperty).toBool() ||
           field->objectName().contains(QStringLiteral("search"), Qt::CaseInsensitive);
}

/// The widget that gets the keyboard when `widget` is given it: the end of its focus proxies.
QWidget* focusTaker(QWidget* widget) {
    while (QWidget* proxy = widget->focusProxy())
        widget = proxy;
    return widget;
}

/// The ring drawn round the panel's control that the keys go to, in the panel's focus colour:
/// the control itself never has the keyboard, so it draws none of its own.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* panel) : QWidget(panel) {
        setObjectName(QStringLiteral("quickLookFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    /// Round `control`, above everything else in the panel.
    void place(QWidget* control) {
        if (!control || !control->isVisible()) {
            hide();
            return;
        }
        const QPoint at = control->mapTo(parentWidget(), QPoint(0, 0));
        setGeometry(QRect(at, control->size()).adjusted(-margin, -margin, margin, margin));
        raise();
        show();
    }

    static constexpr int margin = 2;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

/// Tells assistive technology that `widget` is where the keys go now.
void tellFocused(QWidget* widget) {
    QAccessibleEvent focused(widget, QAccessible::Focus);
    QAccessible::updateAccessibility(&focused);
}

bool isBacktab(const QKeyEvent* key) {
    return key->key() == Qt::Key_Backtab ||
           (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
}

bool isTextObject(QWidget* focus) {
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
           qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
}

} // namespace

QuickLookKeys* QuickLookKeys::install(QAbstractItemView* table, QuickLook& quickLook,
                                      std::function<bool()> onSpace) {
    return new QuickLookKeys(table, quickLook, std::move(onSpace));
}

QuickLookKeys::QuickLookKeys(QAbstractItemView* table, QuickLook& quickLook,
                             std::function<bool()> onSpace)
    : QObject(table), table_(table), quickLook_(quickLook), onSpace_(std::move(onSpace)) {
    qApp->installEventFilter(this);
    QTimer::singleShot(focusDelayMs, this, &QuickLookKeys::moveFocusFromIdleSearch);
    // A focus move in the window (a click, a dialog) takes the keys back from the panel: the
    // widget that has the keyboard now is told by Qt itself.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (inPanel_ && QApplication::focusWidget() != holder_) {
            holder_ = nullptr;
            leavePanel();
        }
    });
}

QuickLookKeys::~QuickLookKeys() {
    delete ring_.data();
    if (routing_ == this)
        routing_ = nullptr;
}

void QuickLookKeys::markSearchField(QLineEdit* field) {
    if (field->property(searchFieldProperty).toBool())
        return;
    field->setProperty(searchFieldProperty, true);
    field->installEventFilter(new SearchFieldUseWatch(field));
}

bool QuickLookKeys::wasUsed(const QLineEdit* field) {
    return field->property(searchFieldUsedProperty).toBool();
}

QLineEdit* QuickLookKeys::idleSearchField(QWidget* window) {
    if (!window)
        return nullptr;
    auto* field = qobject_cast<QLineEdit*>(window->focusWidget());
    if (field && field->hasFocus() && isSearchField(field) && field->text().isEmpty())
        return field;
    return nullptr;
}

QAbstractItemView* QuickLookKeys::firstVisibleTable(QWidget* root) {
    if (!root)
        return nullptr;
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isHidden() || widget->isWindow())
            continue;
        if (auto* view = qobject_cast<QAbstractItemView*>(widget))
            return view;
        if (QAbstractItemView* below = firstVisibleTable(widget))
            return below;
    }
    return nullptr;
}

void QuickLookKeys::moveFocusFromIdleSearch() {
    if (!table_ || !table_->window())
        return;
    QWidget* window = table_->window();
    // Only a field that took the focus by itself: one the user went to or typed in keeps it
    // (the keys typed next are a new query, and the table's selection stays as it is).
    const QLineEdit* idle = idleSearchField(window);
    if (!idle || wasUsed(idle))
        return;
    if (QAbstractItemView* first = firstVisibleTable(window))
        first->setFocus(Qt::OtherFocusReason);
}

QWidget* QuickLookKeys::tabNeighbour(QWidget* window, QWidget* from, bool next) {
    // As QWidget::focusNextPrevChild: the first stop after `from` in the window's focus chain
    // (next), or the last one before coming round to it; a stop takes Tab itself or through
    // its focus proxy, and a proxy inside its widget (or holding it) is passed over in the
    // direction that would lead back into it.
    QWidget* found = nullptr;
    for (QWidget* test = from->nextInFocusChain(); test && test != from;
         test = test->nextInFocusChain()) {
        QWidget* proxy = test->focusProxy() ? focusTaker(test) : nullptr;
        const bool takesTab =
            ((proxy ? proxy : test)->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
        const bool composite =
            proxy && (next ? proxy->isAncestorOf(test) : test->isAncestorOf(proxy));
        if (takesTab && !composite && test->window() == window && test->isVisibleTo(window) &&
            test->isEnabled() && proxy != from) {
            found = test;
            if (next)
                break;
        }
    }
    return found ? focusTaker(found) : nullptr;
}

QList<QWidget*> QuickLookKeys::tabStops(QWidget* window) {
    // Depth-first through the widgets, in the order of their parents' children: the preview
    // above its footer, as laid out. The focus chain would not do: the viewer and its controls
    // are made after the footer (once the file is ready), and with focus proxies Qt's rule
    // comes round from the player's last control to the viewer without reaching the footer.
    QList<QWidget*> stops;
    const std::function<void(QWidget*)> walk = [&](QWidget* parent) {
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget->isWindow() || !widget->isVisibleTo(window) ||
                !widget->isEnabled())
                continue;
            QWidget* taker = focusTaker(widget);
            if ((taker->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && taker->isEnabled() &&
                taker->isVisibleTo(window) && !stops.contains(taker))
                stops.append(taker);
            walk(widget);
        }
    };
    walk(window);
    return stops;
}

void QuickLookKeys::enterPanel(QWidget* control) {
    QWidget* panel = quickLook_.panelWindow();
    if (!control || !panel)
        return;
    if (!inPanel_)
        holder_ = QApplication::focusWidget();
    if (inPanel_)
        inPanel_->disconnect(this);
    inPanel_ = control;
    routing_ = this;
    // A control that goes (the panel shows another file) gives the keys back.
    connect(control, &QObject::destroyed, this, [this] { leavePanel(); });
    if (!ring_ || ring_->parentWidget() != panel) {
        dropRing();
        ring_ = new FocusRing(panel);
    }
    static_cast<FocusRing*>(ring_.data())->place(control);
    tellFocused(control);
}

void QuickLookKeys::dropRing() {
    // Later: it may be the receiver of the event being watched.
    if (ring_) {
        ring_->setObjectName(QString());
        ring_->hide();
        ring_->deleteLater();
    }
    ring_ = nullptr;
}

void QuickLookKeys::leavePanel(QWidget* to, Qt::FocusReason reason) {
    if (inPanel_)
        inPanel_->disconnect(this);
    inPanel_ = nullptr;
    if (routing_ == this)
        routing_ = nullptr;
    dropRing();
    QWidget* holder = std::exchange(holder_, nullptr);
    if (!to)
        to = holder;
    if (!to)
        return;
    // The widget that kept the keyboard gets no focus event from Qt: it is told here.
    if (QApplication::focusWidget() == focusTaker(to))
        tellFocused(focusTaker(to));
    else
        to->setFocus(reason);
}

void QuickLookKeys::stepInPanel(bool forward) {
    QWidget* panel = quickLook_.panelWindow();
    if (!panel || !inPanel_) {
        leavePanel();
        return;
    }
    // Past the panel's last control on to the window's stop after the table; before its first
    // back to the table.
    const QList<QWidget*> stops = tabStops(panel);
    const qsizetype at = stops.indexOf(inPanel_.data()) + (forward ? 1 : -1);
    if (at < 0)
        leavePanel(table_, Qt::BacktabFocusReason);
    else if (at >= stops.size())
        leavePanel(tabNeighbour(table_->window(), table_, true), Qt::TabFocusReason);
    else
        enterPanel(stops.at(at));
}

bool QuickLookKeys::tabIntoPanel(QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool backwards = isBacktab(key);
    if (!backwards && (key->key() != Qt::Key_Tab || key->modifiers() != Qt::NoModifier))
        return false;
    QWidget* panel = quickLook_.panelWindow();
    QWidget* focus = QApplication::focusWidget();
    if (!panel || !focus)
        return false;
    // The panel's stops come right after the table: from the table forwards, or backwards from
    // the stop after it.
    if (backwards ? focus == table_ || tabNeighbour(table_->window(), focus, false) != table_
                  : focus != table_)
        return false;
    const QList<QWidget*> stops = tabStops(panel);
    if (stops.isEmpty())
        return false;
    enterPanel(backwards ? stops.last() : stops.first());
    return true;
}

bool QuickLookKeys::routeToPanel(QKeyEvent* key) {
    // The window's shortcuts stay its own.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Taken from the window's shortcuts (Delete would act on the table's selection), then
    // delivered as a key below.
    if (key->type() == QEvent::ShortcutOverride) {
        key->accept();
        return true;
    }
    const bool press = key->type() == QEvent::KeyPress;
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        if (press)
            stepInPanel(!isBacktab(key));
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        if (press)
            quickLook_.close(); // the keys come back as the panel hides
        return true;
    }
    QWidget* control = inPanel_;
    if (!control) {
        leavePanel();
        return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(control);
    if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        // As ButtonKeys does for a focused button.
        if (press && !key->isAutoRepeat() && button->isEnabled())
            ButtonKeys::press(button);
        return true;
    }
    QKeyEvent routed(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                     key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                     key->isAutoRepeat(), key->count());
    // Qt looks for a shortcut before it delivers a key sent from code: the window's would
    // take it (see the ShortcutOverride above), so the control is given the key first.
    const bool wasRouting = std::exchange(routingKey_, true);
    QApplication::sendEvent(control, &routed);
    routingKey_ = wasRouting;
    return true;
}

void QuickLookKeys::watchPanel(QObject* watched, QEvent* event) {
    QWidget* panel = quickLook_.panelWindow();
    if (!panel) {
        leavePanel();
        return;
    }
    if (watched != inPanel_ && watched != panel)
        return;
    switch (event->type()) {
    case QEvent::Hide:
        leavePanel();
        break;
    case QEvent::EnabledChange:
        if (!inPanel_->isEnabled())
            leavePanel();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        if (ring_)
            static_cast<FocusRing*>(ring_.data())->place(inPanel_);
        break;
    default:
        break;
    }
}

bool QuickLookKeys::eventFilter(QObject* watched, QEvent* event) {
    if (inPanel_ && routing_ == this)
        watchPanel(watched, event);
    const QEvent::Type type = event->type();
    if (routingKey_ && type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    const bool isKey =
        type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
    if (!isKey || !table_ || !table_->isVisible() || !watched->isWidgetType())
        return false;
    QWidget* window = table_->window();
    if (static_cast<QWidget*>(watched)->window() != window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Another table's keys send them to the panel now.
    if (routing_ && routing_ != this)
        return false;
    if (inPanel_) {
        if (QApplication::focusWidget() == holder_ && quickLook_.panelWindow())
            return routeToPanel(key);
        leavePanel();
    }
    if (type != QEvent::KeyPress)
        return false;
    if (tabIntoPanel(key))
        return true;
    if (key->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    QLineEdit* idle = idleSearchField(window);
    const bool fromSearch = idle != nullptr;
    QWidget* focus = QApplication::focusWidget();
    if (focus && isTextObject(focus) && !fromSearch)
        return false;
    switch (key->key()) {
    case Qt::Key_Escape:
        if (quickLook_.isPanelVisible()) {
            quickLook_.close();
            return true;
        }
        return false;
    case Qt::Key_Space: {
        // The focused control's own Space comes first.
        if (focus && !fromSearch && ButtonKeys::usesSpaceItself(focus))
            return false;
        if (key->isAutoRepeat())
            return quickLook_.isPanelVisible();
        const bool handled = onSpace_ && onSpace_();
        if (fromSearch && handled) {
            if (QAbstractItemView* first = firstVisibleTable(window))
                first->setFocus(Qt::OtherFocusReason);
        }
        qCInfo(lcQuickLook, "Space pressed; handled: %d; from search field: %d; panel visible: %d",
               int(handled), int(fromSearch), int(quickLook_.isPanelVisible()));
        return handled;
    }
    default:
        return false;
    }
}

} // namespace tw
