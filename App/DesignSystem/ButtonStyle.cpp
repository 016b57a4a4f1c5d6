/*
 * Wraps the desktop's style so that buttons are widened, a push button's menu arrow sits inside
 * its padding, and a tool button reached by the keyboard gets a ring. sizeFromContents() reserves
 * the room that drawControl() later draws into: both use padding and PM_MenuButtonIndicator, so
 * changing one without the other lets the arrow overlap the label. Every other case falls through
 * to the base style.
 */
#include "App/DesignSystem/ButtonStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace tw {

namespace {

// HasMenu without MenuButtonPopup: the menu drops on press, with no separate split part holding
// the arrow.
bool opensMenuAtOnce(const QStyleOptionToolButton& button) {
    return button.features.testFlag(QStyleOptionToolButton::HasMenu) &&
           !button.features.testFlag(QStyleOptionToolButton::MenuButtonPopup);
}

} // namespace

ButtonStyle::ButtonStyle(QStyle* base) : QProxyStyle(base) {}

void ButtonStyle::install() {
    // The cast check keeps a second call from wrapping the proxy in another proxy; QApplication
    // takes ownership of the new style.
    if (!qobject_cast<ButtonStyle*>(QApplication::style()))
        QApplication::setStyle(new ButtonStyle);
}

QSize ButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                    const QSize& size, const QWidget* widget) const {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_PushButton) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            const int frame = pixelMetric(PM_DefaultFrameWidth, option, widget);
            // One pixel over the rounded advance, so the label is never a fraction short.
            int content = button->fontMetrics.horizontalAdvance(button->text) + 1;
            if (!button->icon.isNull())
                content += button->iconSize.width() + 4;
            if (button->features.testFlag(QStyleOptionButton::HasMenu))
                content += pixelMetric(PM_MenuButtonIndicator, option, widget) + padding / 2;
            // Only ever widens: with padding 12 and a frame of 2, a 60-pixel label asks for 61 + 2
            // × 14 = 89 pixels, and a base width above that stands.
            result.setWidth(std::max(result.width(), content + 2 * (padding + frame)));
        }
    } else if (type == CT_ToolButton) {
        // A tool button with its own style sheet keeps the base width.
        if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option);
            button && opensMenuAtOnce(*button) && !(widget && !widget->styleSheet().isEmpty()))
            result.rwidth() += pixelMetric(PM_MenuButtonIndicator, option, widget);
    }
    return result;
}

void ButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (button && button->features.testFlag(QStyleOptionButton::HasMenu)) {
        const int arrow = pixelMetric(PM_MenuButtonIndicator, option, widget);
        if (element == CE_PushButtonBevel) {
            // The bevel without the style's arrow (drawn against the border), then the arrow
            // inside the padding.
            QStyleOptionButton bevel = *button;
            bevel.features &= ~QStyleOptionButton::HasMenu;
            QProxyStyle::drawControl(element, &bevel, painter, widget);
            QStyleOption indicator = *option;
            // The arrow is 4 pixels under the indicator metric but at least 6; with a metric of 12
            // it is an 8-pixel square whose right edge lies padding pixels inside the button's
            // right edge.
            const int side = std::max(arrow - 4, 6);
            indicator.rect = QRect(option->rect.right() - padding - side + 1,
                                   option->rect.center().y() - side / 2, side, side);
            drawPrimitive(PE_IndicatorArrowDown, &indicator, painter, widget);
            return;
        }
        if (element == CE_PushButtonLabel) {
            // The label beside the arrow, clear of it.
            QStyleOptionButton label = *button;
            // Narrowed on the right by padding minus half the arrow: with padding 12 and an arrow
            // of 12, by 6 pixels.
            label.rect.adjust(0, 0, -(padding - arrow / 2), 0);
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ButtonStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // Reached by the keyboard (as the desktop's styles tell it apart from a click).
    const QStyle::State focused = State_HasFocus | State_KeyboardFocusChange;
    // A tool button focused by the mouse, or not focused at all, is drawn by the base style alone.
    if (control != CC_ToolButton || (option->state & focused) != focused)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(option->palette.color(QPalette::Highlight), focusRingWidth));
    painter->setBrush(Qt::NoBrush);
    // Inset by half the pen width so the stroke lies wholly inside the rect instead of being
    // clipped at its edge.
    const qreal inset = focusRingWidth / 2.0;
    painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 4, 4);
    // save() and restore() keep the pen, brush and antialiasing from leaking into later drawing
    // with the same painter.
    painter->restore();
}

} // namespace tw
