#include "App/Preview/MediaPositionSlider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <climits>

namespace tw {

namespace {

/// The bar as a screen reader sees it: a slider whose value is a time, in seconds, read out in
/// words. Qt's own slider interface tells the value in the slider's unit (milliseconds) and
/// as a bare number.
class PositionAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PositionAccessible(MediaPositionSlider* bar)
        : QAccessibleWidget(bar, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value)
            return bar()->spokenValue();
        return QAccessibleWidget::text(type);
    }
    QVariant currentValue() const override { return bar()->value() / 1000; }
    void setCurrentValue(const QVariant& seconds) override {
        // A screen reader's setting is a place picked, as a key's is.
        bar()->setValue(int(std::min<qint64>(qint64(seconds.toDouble() * 1000), INT_MAX)));
        Q_EMIT bar()->picked(bar()->value());
    }
    QVariant maximumValue() const override { return bar()->maximum() / 1000; }
    QVariant minimumValue() const override { return bar()->minimum() / 1000; }
    QVariant minimumStepSize() const override { return MediaPositionSlider::keyStepMs / 1000; }

private:
    MediaPositionSlider* bar() const { return static_cast<MediaPositionSlider*>(widget()); }
};

QAccessibleInterface* positionAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(MediaPositionSlider::staticMetaObject.className()))
        if (auto* bar = qobject_cast<MediaPositionSlider*>(object))
            return new PositionAccessible(bar);
    return nullptr;
}

} // namespace

MediaPositionSlider::MediaPositionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    static const bool accessible = [] {
        QAccessible::installFactory(positionAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::StrongFocus);
    setSingleStep(keyStepMs);
    setPageStep(pageStepMs);
    connect(this, &QSlider::sliderMoved, this, &MediaPositionSlider::picked);
}

QString MediaPositionSlider::spokenTime(qint64 milliseconds) {
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    const qint64 h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    const auto part = [](qint64 count, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
    };
    QStringList parts;
    if (h > 0)
        parts.append(part(h, "hour", "hours"));
    if (m > 0)
        parts.append(part(m, "minute", "minutes"));
    if (s > 0 || parts.isEmpty())
        parts.append(part(s, "second", "seconds"));
    return parts.join(QLatin1Char(' '));
}

QString MediaPositionSlider::spokenValue() const {
    if (maximum() <= 0)
        return spokenTime(value());
    return spokenTime(value()) + QStringLiteral(" of ") + spokenTime(maximum());
}

void MediaPositionSlider::keyPressEvent(QKeyEvent* event) {
    // The slider's own keys (arrows, Page Up and Down, Home, End) move it; a move is a place
    // picked. Any other key goes on to the player (Space plays and pauses).
    const int before = sliderPosition();
    QSlider::keyPressEvent(event);
    if (event->isAccepted() && sliderPosition() != before)
        Q_EMIT picked(sliderPosition());
}

int MediaPositionSlider::valueAt(QPoint point) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle's leading edge travels from the groove's start to its end less the handle.
    const bool horizontal = orientation() == Qt::Horizontal;
    const int length = horizontal ? handle.width() : handle.height();
    const int start = horizontal ? groove.left() : groove.top();
    const int end = (horizontal ? groove.right() : groove.bottom()) - length + 1;
    const int edge = (horizontal ? point.x() : point.y()) - (length - 1) / 2;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), edge - start, end - start,
                                           option.upsideDown);
}

void MediaPositionSlider::mousePressEvent(QMouseEvent* event) {
    const bool picks = (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) &&
                       event->buttons() == event->button() && minimum() < maximum();
    if (!picks)
        return QSlider::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    QStyleOptionSlider option;
    initStyleOption(&option);
    if (style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this)
            .contains(at))
        return QSlider::mousePressEvent(event); // a drag of the handle: picked() as it moves
    const int value = valueAt(at);
    setSliderPosition(value);
    initStyleOption(&option);
    if (style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this)
            .contains(at)) {
        // The handle is under the pointer now: the slider takes the press as one on the
        // handle, and a drag goes on from the place clicked.
        QSlider::mousePressEvent(event);
    } else {
        event->accept(); // a style whose handle is elsewhere: the click sets the place only
    }
    Q_EMIT picked(value);
}

} // namespace tw
