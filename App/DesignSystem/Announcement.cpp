#include "App/DesignSystem/Announcement.h"

#include <QFocusEvent>
#include <QObject>
#include <QWidget>

namespace tw::Announcement {

namespace {

Observer& observer() {
    static Observer current;
    return current;
}

const QString saidName = QStringLiteral("tw_saidAtFocus");

/// What sayAt() said on a widget in place of its own description, until the keyboard moves on
/// from the widget or it is taken back.
class Said : public QObject {
public:
    Said(QWidget* widget, const QString& text)
        : QObject(widget), own(widget->accessibleDescription()), text(text) {
        setObjectName(saidName);
        widget->installEventFilter(this);
    }
    static Said* on(const QWidget* widget) {
        return dynamic_cast<Said*>(
            widget->findChild<QObject*>(saidName, Qt::FindDirectChildrenOnly));
    }
    /// The widget's own description back, unless something else was set since; then gone.
    void takeBack() {
        auto* widget = static_cast<QWidget*>(parent());
        widget->removeEventFilter(this);
        setObjectName(QString());
        if (widget->accessibleDescription() == text)
            setDescription(widget, own);
        deleteLater();
    }

    QString own;
    QString text;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Not when its window goes inactive or a menu opens: the keyboard comes back to it.
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                takeBack();
        }
        return false;
    }
};

} // namespace

void sayAt(QWidget* focus, const QString& text) {
    if (!focus)
        return;
    if (Said* said = Said::on(focus))
        said->text = text;
    else
        new Said(focus, text);
    setDescription(focus, text);
}

void unsay(QWidget* widget) {
    if (Said* said = widget ? Said::on(widget) : nullptr)
        said->takeBack();
}

void textChanged(QObject* object) {
    if (observer())
        observer()(object, QAccessible::NameChanged);
    QAccessibleEvent event(object, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void setName(QWidget* widget, const QString& name) {
    if (widget->accessibleName() == name)
        return;
    widget->setAccessibleName(name); // Qt reports the change
    if (observer())
        observer()(widget, QAccessible::NameChanged);
}

void setDescription(QWidget* widget, const QString& description) {
    if (widget->accessibleDescription() == description)
        return;
    widget->setAccessibleDescription(description); // Qt reports the change
    if (observer())
        observer()(widget, QAccessible::DescriptionChanged);
}

void setObserver(Observer next) {
    observer() = std::move(next);
}

} // namespace tw::Announcement
