/*
 * Draws and animates a toast that ignores the mouse: a dark capsule holding a green check mark and
 * a message, inside a translucent margin that carries a painted shadow. sizeHint sizes the capsule
 * from the message's fractional width, capped at kMaxWidth. textRect and paintEvent derive the
 * same capsule from the widget's current width, so the text the hint makes room for is the text
 * that gets drawn. present and dismiss share the one running animation in animation_ and the
 * leaving_ flag. Before anything new starts, stopAnimation ends whatever is running and drops the
 * opacity effect, so each animation starts from a whole, opaque toast.
 */
#include "App/Uploads/UploadToastView.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {
constexpr int kHeight = 34;
constexpr int kMaxWidth = 460;
constexpr int kLead = 7;
constexpr int kTrail = 14;
constexpr int kCheck = 20;
constexpr int kSpacing = 8;
// The margin on every side: sizeHint adds twice this to both width and height, and the shadow loop
// in paintEvent counts down from it.
constexpr int kShadow = 14; // room around the capsule for its shadow

QFont messageFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::Medium);
    return font;
}

/// The message's width in fractions of a pixel: a capsule sized from a whole-pixel width can
/// fall short of the text by a fraction and cut it.
qreal messageWidth(const QFont& font, const QString& message) {
    return QFontMetricsF(messageFont(font)).horizontalAdvance(message);
}
} // namespace

UploadToastView::UploadToastView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("uploadToast"));
    // Clicks and hovers reach the widgets underneath, so the toast can sit over content without
    // blocking it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void UploadToastView::setMessage(const QString& message) {
    // Equal text returns early, which skips the relayout, the repaint and a NameChanged event that
    // would announce nothing new.
    if (message == message_)
        return;
    message_ = message;
    setAccessibleName(message);
    // sizeHint depends on the message's width, so the layout must ask for it again.
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void UploadToastView::stopAnimation() {
    if (animation_) {
        animation_->stop();
        // deleteLater rather than delete, because stopAnimation also runs inside the animation's
        // own finished handler while that animation is still emitting.
        animation_->deleteLater();
        animation_ = nullptr;
    }
    // Setting no effect removes the current opacity effect, so the toast paints fully opaque
    // again.
    setGraphicsEffect(nullptr);
}

void UploadToastView::present() {
    const bool entering = !isVisible();
    // Cleared on both paths, so a later dismiss() is not turned away as if a fade were already
    // running.
    leaving_ = false;
    if (!entering) {
        // Still shown (perhaps fading out): stay, whole.
        stopAnimation();
        raise();
        return;
    }
    stopAnimation();
    show();
    raise();
    auto* effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    auto* group = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setDuration(250);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Starts 10 px plus its own height above where it stands: at y 40 and height 62 it starts at y
    // -32. OutBack overshoots the end a little and then settles.
    auto* slide = new QPropertyAnimation(this, "pos", group);
    slide->setDuration(450);
    slide->setEasingCurve(QEasingCurve::OutBack);
    // From just above where it stands, fading in.
    slide->setStartValue(QPoint(x(), y() - 10 - height()));
    slide->setEndValue(pos());
    group->addAnimation(fade);
    group->addAnimation(slide);
    // Only the group still held in animation_ may tear the animation down. A group that has been
    // replaced leaves the newer one alone.
    connect(group, &QAbstractAnimation::finished, this, [this, group] {
        if (animation_ == group)
            stopAnimation();
    });
    animation_ = group;
    group->start();
}

void UploadToastView::dismiss() {
    // A hidden toast, or one that is already fading, is left as it is, so repeated calls never
    // restart the fade.
    if (!isVisible() || leaving_)
        return;
    stopAnimation();
    leaving_ = true;
    auto* effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(200);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QAbstractAnimation::finished, this, [this, fade] {
        // If present() ran during the fade, it cleared leaving_ and stopped this fade, so this
        // handler does nothing and the toast stays.
        if (animation_ != fade || !leaving_)
            return;
        stopAnimation();
        leaving_ = false;
        hide();
    });
    animation_ = fade;
    fade->start();
}

QSize UploadToastView::sizeHint() const {
    // Rounded up, so the capsule is never narrower than the text: a width of 123.4 gives 124.
    const int text = int(std::ceil(messageWidth(font(), message_)));
    // The capsule is the text width plus 49 (7 + 20 + 8 + 14), capped at 460. Text of 124 gives
    // 173, and a hint of 201 × 62.
    const int capsule = std::min(kMaxWidth, kLead + kCheck + kSpacing + text + kTrail);
    return QSize(capsule + 2 * kShadow, kHeight + 2 * kShadow);
}

QRectF UploadToastView::textRect() const {
    // The capsule on whole pixels, so its edges and the text stay sharp.
    const int capsuleWidth = std::min(width() - 2 * kShadow, kMaxWidth);
    const int left = (width() - capsuleWidth) / 2;
    const int textLeft = left + kLead + kCheck + kSpacing;
    // The room runs from after the check mark and its spacing up to kTrail before the capsule's
    // right edge. It is clamped to 0 when the widget is too narrow for those parts.
    return QRectF(textLeft, kShadow, std::max(0, left + capsuleWidth - kTrail - textLeft), kHeight);
}

QString UploadToastView::shownText() const {
    const qreal room = textRect().width();
    // Compared by fractional width, so a message the hint made room for is never shortened by
    // rounding.
    if (messageWidth(font(), message_) <= room)
        return message_;
    // Shortened in the middle, which keeps both the start and the end of the message.
    return QFontMetricsF(messageFont(font())).elidedText(message_, Qt::ElideMiddle, room);
}

void UploadToastView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int capsuleWidth = std::min(width() - 2 * kShadow, kMaxWidth);
    const QRectF capsule((width() - capsuleWidth) / 2, kShadow, capsuleWidth, kHeight);

    // A soft shadow below the capsule: a few widening, fading outlines, 8 px lower.
    for (int i = kShadow; i > 0; i -= 2) {
        QColor shade(0, 0, 0, int(0.3 * 255 * (1.0 - double(i) / kShadow) / 4));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        const QRectF r = capsule.adjusted(-i / 2.0, -i / 2.0 + 8, i / 2.0, i / 2.0 + 8);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

    painter.setBrush(QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
    // A radius of half the height gives fully round ends.
    painter.drawRoundedRect(capsule, kHeight / 2.0, kHeight / 2.0);

    const QRectF check(capsule.left() + kLead, capsule.center().y() - kCheck / 2.0, kCheck, kCheck);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.08f, 0.5f, 0.24f));
    painter.drawEllipse(check);
    QPainterPath mark;
    // Three points of the tick inside the 20 px circle, placed relative to its left edge and
    // centre.
    mark.moveTo(check.left() + 5.5, check.center().y() + 0.5);
    mark.lineTo(check.left() + 8.5, check.center().y() + 3.5);
    mark.lineTo(check.right() - 5.5, check.center().y() - 3.5);
    painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(mark);

    painter.setFont(messageFont(font()));
    painter.setPen(Qt::white);
    // Drawn without clipping at the room's edge: the text fits it by its fractional width.
    painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shownText());
}

} // namespace tw
