#include "App/Preview/MediaPositionSlider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace tw {

MediaPositionSlider::MediaPositionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    connect(this, &QSlider::sliderMoved, this, &MediaPositionSlider::picked);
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
