/*
 * Paints the focus ring and the bottom divider of one row in a painted list, between save() and
 * restore() so the caller's pen and brush come back untouched.
 */
#include "App/DesignSystem/ListRowFrame.h"

#include <QPainter>
#include <QStyleOptionViewItem>

namespace tw::DS {

void paintListRowFrame(QPainter* painter, const QStyleOptionViewItem& option, const QRect& row,
                       int textLeft) {
    painter->save();
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        // Inset by 2 so the 2-pixel ring stays inside the row.
        painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
    }
    QColor divider = option.palette.color(QPalette::Text);
    // The text colour at 10% opacity.
    divider.setAlphaF(0.1);
    painter->setPen(QPen(divider, 1));
    painter->drawLine(textLeft, row.bottom(), row.right(), row.bottom());
    painter->restore();
}

} // namespace tw::DS
