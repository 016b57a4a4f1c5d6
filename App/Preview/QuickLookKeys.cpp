#include "App/Preview/QuickLookKeys.h"

#include "App/DesignSystem/ButtonKeys.h"
#include "App/Preview/QuickLook.h"
#include "App/Preview/QuickLookPanel.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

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

bool QuickLookKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !table_ || !table_->isVisible() ||
        !watched->isWidgetType())
        return false;
    QWidget* window = table_->window();
    if (static_cast<QWidget*>(watched)->window() != window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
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
