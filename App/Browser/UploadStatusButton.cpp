/*
 * Draws the upload status as one clickable strip, left to right: the animated arrow, the status
 * text, the progress bar and the percentage. setStatus stores the text and progress, then
 * refreshes the accessible texts, tool tip and size hint. The text gets whatever width the fixed
 * parts leave, and once it must be shortened the tool tip shows it whole. A timer that runs only
 * while the button is shown repaints it about 30 times a second, and the arrow's phase comes from
 * the elapsed clock.
 */
#include "App/Browser/UploadStatusButton.h"

#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/UploadingArrow.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>

namespace tw {

UploadStatusButton::UploadStatusButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("uploadStatus"));
    setToolTip(QStringLiteral("Show uploads"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // 1000 / 30 rounds down to 33 ms.
    frames_.setInterval(1000 / 30);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
}

namespace {

/// A text's width rounded up, so a text given that room is never shortened for a fraction of
/// a pixel.
int textWidth(const QFont& font, const QString& text) {
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

} // namespace

void UploadStatusButton::setStatus(const QString& text, double progress) {
    // Out-of-range values are clamped, e.g. 1.2 draws as a full bar and "100%".
    progress_ = std::clamp(progress, 0.0, 1.0);
    status_ = text;
    setAccessibleName(text);
    setAccessibleDescription(percentText());
    updateToolTip();
    // The size hint depends on the text, so the layout is told to ask for it again.
    updateGeometry();
    update();
}

QString UploadStatusButton::percentText() const {
    // Rounded to a whole percent in the user's locale: 0.456 gives 46 followed by the locale's
    // percent sign.
    return QLocale().toString(std::lround(progress_ * 100)) + QLocale().percent();
}

int UploadStatusButton::fixedPartsWidth() const {
    // The width of "100%" is always reserved, so the bar doesn't move as the number grows; the
    // fixed parts come to 106 pixels plus that width.
    return arrowSize + spacing + spacing + barWidth + spacing +
           textWidth(font(), QStringLiteral("100%"));
}

// Never negative, even when the button is narrower than its fixed parts.
int UploadStatusButton::textRoom() const { return std::max(0, width() - fixedPartsWidth()); }

QString UploadStatusButton::shownText() const {
    if (textWidth(font(), status_) <= textRoom())
        return status_;
    // Elided only when the rounded-up width doesn't fit the room.
    return fontMetrics().elidedText(status_, Qt::ElideMiddle, textRoom());
}

void UploadStatusButton::updateToolTip() {
    // Shortened, the status shows whole in the tool tip; otherwise the tip says what a click does.
    setToolTip(shownText() == status_ ? QStringLiteral("Show uploads")
                                      : DisplayText::toolTip(status_));
}

QSize UploadStatusButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return QSize(fixedPartsWidth() + textWidth(font(), status_),
                 std::max(metrics.height(), arrowSize));
}

QSize UploadStatusButton::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // At least "Uploading…" fits beside the fixed parts.
    return QSize(fixedPartsWidth() + textWidth(font(), QStringLiteral("Uploading\u2026")),
                 std::max(metrics.height(), arrowSize));
}

void UploadStatusButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // The shown text depends on the width, so the tool tip is chosen again.
    updateToolTip();
}

void UploadStatusButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    frames_.start();
}

void UploadStatusButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    frames_.stop();
}

void UploadStatusButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    const int mid = height() / 2;

    // One arrow cycle every 1.2 seconds: phase runs from 0 to 1 and wraps.
    const double phase = std::fmod(clock_.elapsed() / 1200.0, 1.0);
    UploadingArrow::paint(&p, QRectF(0, mid - arrowSize / 2.0, arrowSize, arrowSize), accent,
                          phase);

    const QString percent = percentText();
    const int percentWidth = textWidth(font(), QStringLiteral("100%"));
    const int textLeft = arrowSize + spacing;
    const int room = textRoom();
    p.setPen(accent);
    p.drawText(QRect(textLeft, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shownText());

    const int barLeft = textLeft + room + spacing;
    const QRectF track(barLeft, mid - 2, barWidth, 4);
    QColor trackColor = palette().color(QPalette::WindowText);
    trackColor.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, 2, 2);
    // No fill at 0, where the rounded rectangle would have no width.
    if (progress_ > 0) {
        p.setBrush(accent);
        p.drawRoundedRect(
            QRectF(track.left(), track.top(), track.width() * progress_, track.height()), 2, 2);
    }
    p.setPen(accent);
    p.drawText(QRect(barLeft + barWidth + spacing, 0, percentWidth, height()),
               Qt::AlignVCenter | Qt::AlignRight, percent);
}

} // namespace tw
