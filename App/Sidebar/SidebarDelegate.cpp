/*
 * Draws each sidebar row from the SidebarModel row at the index's row number, using index.data()
 * only for display text. Headers are small bold captions; home, upload and account rows get a
 * rounded highlight, a trailing badge or reconnect warning, an icon and elided text. sizeHint and
 * paint both use the caption font from captionOf, so the height of an account's two lines matches
 * what paint lays out. paint places the badge first and moves a right edge inwards, and the text
 * then fills the space between the icon and that edge.
 */
#include "App/Sidebar/SidebarDelegate.h"

#include "App/DesignSystem/AccountIcon.h"
#include "App/DesignSystem/DesignSystem.h"
#include "App/DesignSystem/SymbolIcons.h"
#include "App/DesignSystem/UploadingArrow.h"
#include "App/Sidebar/SidebarModel.h"

#include <QApplication>
#include <QPainter>

namespace tw {

namespace {

// Margin from the row edge to its contents; paint subtracts 4 from it because its drawing area is
// already inset 4 px on each side, so contents still sit 10 px from the row edge.
constexpr int kPadding = 10;
// Space between an icon or badge and the text beside it.
constexpr int kIconGap = 8;

// Caption font at 85% of the given size, never below 7 points: 9 pt gives 7.65 pt, while 8 pt
// gives 7 pt rather than 6.8.
QFont captionOf(const QFont& font) {
    QFont caption = font;
    caption.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.85));
    return caption;
}

} // namespace

SidebarDelegate::SidebarDelegate(const SidebarModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// Width is a fixed 160 and the height follows the row kind read from the model. For an account
// with a 16 px main line and a 14 px caption line the height is max(22, 16 + 14 + 1) + 8 = 39; the
// 22 floor keeps room for the 22 px avatar.
QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QFontMetrics metrics(option.font);
    switch (model_.row(index.row()).kind) {
    case SidebarModel::Row::Kind::header:
        return QSize(160, metrics.height() + 14);
    case SidebarModel::Row::Kind::account:
        return QSize(
            160,
            std::max(22, metrics.height() + QFontMetrics(captionOf(option.font)).height() + 1) + 8);
    default:
        return QSize(160, metrics.height() + 12);
    }
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // The model row supplies the kind and the account; paint does not read them from the index.
    const SidebarModel::Row& row = model_.row(index.row());
    // The saved painter state is restored on both exits, the early header return and the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    // Drawing area inset 4 px at the sides and 1 px at top and bottom, so the highlights of
    // adjacent rows never touch.
    const QRect area = option.rect.adjusted(4, 1, -4, -1);

    if (row.kind == SidebarModel::Row::Kind::header) {
        QFont font = captionOf(option.font);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(palette.color(QPalette::PlaceholderText));
        // Bottom-aligned 3 px above the area's bottom, so the header's extra height sits above the
        // text.
        painter->drawText(area.adjusted(kPadding - 4, 0, 0, -3), Qt::AlignLeft | Qt::AlignBottom,
                          index.data().toString());
        painter->restore();
        return;
    }

    // The selected row of a list without the keyboard is drawn in a lighter highlight.
    const bool faded = selected && !(option.state & QStyle::State_HasFocus) &&
                       !(option.state & QStyle::State_Active);
    // Hover alone gets the highlight at 12% opacity, a faded selection 55%, and a focused or
    // active selection the highlight colour's own alpha.
    if (selected || (option.state & QStyle::State_MouseOver)) {
        QColor fill = palette.color(QPalette::Highlight);
        if (!selected)
            fill.setAlphaF(0.12);
        else if (faded)
            fill.setAlphaF(0.55);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(area, 6, 6);
    }
    // The highlighted-text colour reads on the full highlight only: on the lighter one (white
    // on a pale blue in a light palette) the text colour does, in light and dark palettes.
    const bool onHighlight = selected && !faded;
    const QColor ink = palette.color(onHighlight ? QPalette::HighlightedText : QPalette::Text);
    // Secondary text takes the main ink on any selection and the placeholder colour otherwise.
    const QColor secondary = selected ? ink : palette.color(QPalette::PlaceholderText);
    const QFontMetrics metrics(option.font);
    // left and right bound the contents: the badge moves right inwards and the icon moves left.
    int left = area.left() + kPadding - 4;
    int right = area.right() - kPadding + 4;

    // Trailing badge.
    QString badge;
    bool warning = false;
    // The uploads row shows a count only while uploads are active. Account rows take badgeText,
    // which is empty for an account needing reauthorisation, so the warning mark and a badge never
    // appear together.
    if (row.kind == SidebarModel::Row::Kind::uploads && model_.activeUploads() > 0)
        badge = QString::number(model_.activeUploads());
    if (row.kind == SidebarModel::Row::Kind::account) {
        warning = row.account.status == StorageAccount::Status::reauthRequired;
        badge = SidebarModel::badgeText(row.account);
    }
    // The caption font stays set while the badge is drawn and is swapped back to option.font
    // afterwards.
    painter->setFont(captionOf(option.font));
    const QFontMetrics badgeMetrics(painter->font());
    if (warning) {
        // A vertically centred 16 px square at the right edge, holding a filled triangle with a
        // white stroke and dot inside it.
        const QRect mark(right - 16, area.center().y() - 8, 16, 16);
        const QColor orange = DS::failureColor();
        QPolygonF triangle{QPointF(mark.center().x(), mark.top() + 1.5),
                           QPointF(mark.right() - 0.5, mark.bottom() - 1),
                           QPointF(mark.left() + 0.5, mark.bottom() - 1)};
        painter->setPen(Qt::NoPen);
        painter->setBrush(orange);
        painter->drawPolygon(triangle);
        painter->setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(QPointF(mark.center().x(), mark.top() + 6),
                          QPointF(mark.center().x(), mark.bottom() - 6));
        painter->drawPoint(QPointF(mark.center().x(), mark.bottom() - 3.5));
        right = mark.left() - kIconGap;
    } else if (!badge.isEmpty()) {
        // Only the uploads count is drawn as a pill; account badges are bare text.
        const bool pill = row.kind == SidebarModel::Row::Kind::uploads;
        QFont badgeFont = painter->font();
        // The sign that badgeText gives telegram accounts is drawn at 1.2 times the row font
        // rather than at caption size.
        if (badge == QStringLiteral("\u221e"))
            badgeFont.setPointSizeF(option.font.pointSizeF() * 1.2);
        painter->setFont(badgeFont);
        // A pill adds 6 px on each side: a count 7 px wide gives a 19 px box, and a radius of 8 on
        // its 16 px height rounds the ends fully.
        const int width = QFontMetrics(badgeFont).horizontalAdvance(badge) + (pill ? 12 : 0);
        const QRect box(right - width, area.center().y() - 8, width, 16);
        if (pill) {
            // The pill is tinted from the current text colour at 20% opacity, so it follows the
            // selection.
            QColor fill = selected ? ink : secondary;
            fill.setAlphaF(0.2);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(box, 8, 8);
        }
        painter->setPen(secondary);
        painter->drawText(box, Qt::AlignCenter, badge);
        right = box.left() - kIconGap;
    }
    painter->setFont(option.font);

    // Header rows returned earlier, so the header case has nothing to draw.
    switch (row.kind) {
    case SidebarModel::Row::Kind::home:
    case SidebarModel::Row::Kind::uploads: {
        const QRect iconRect(left, area.center().y() - 8, 16, 16);
        // While uploads are active, the animated arrow at phase_ replaces the static symbol, inset
        // 1 px inside the 16 px icon square.
        if (row.kind == SidebarModel::Row::Kind::uploads && model_.hasActiveUploads()) {
            const QColor accent = selected ? ink : palette.color(QPalette::Highlight);
            UploadingArrow::paint(painter, QRectF(iconRect).adjusted(1, 1, -1, -1), accent, phase_);
        } else {
            const QString symbol = row.kind == SidebarModel::Row::Kind::home
                                       ? QStringLiteral("house")
                                       : QStringLiteral("arrow.up.circle");
            // The Selected icon mode is used only on the full highlight, matching the choice of
            // ink.
            SymbolIcons::icon(symbol).paint(painter, iconRect, Qt::AlignCenter,
                                            onHighlight ? QIcon::Selected : QIcon::Normal);
        }
        left = iconRect.right() + kIconGap;
        painter->setPen(ink);
        painter->drawText(
            QRect(left, area.top(), right - left, area.height()), Qt::AlignVCenter | Qt::AlignLeft,
            metrics.elidedText(index.data().toString(), Qt::ElideRight, right - left));
        break;
    }
    case SidebarModel::Row::Kind::account: {
        const QRect avatar(left, area.center().y() - 11, 22, 22);
        AccountIcon::paint(painter, avatar, row.account);
        left = avatar.right() + kIconGap;
        const QFont caption = captionOf(option.font);
        const QFontMetrics captionMetrics(caption);
        // The alias and the email caption, 1 px apart, are centred as one block: with 16 and 14 px
        // lines the block is 31 px tall and starts 15 px above the centre.
        const int textHeight = metrics.height() + 1 + captionMetrics.height();
        const int top = area.center().y() - textHeight / 2;
        painter->setPen(ink);
        painter->drawText(QRect(left, top, right - left, metrics.height()),
                          Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(row.account.alias, Qt::ElideRight, right - left));
        painter->setFont(caption);
        painter->setPen(secondary);
        // The email is elided in the middle, so both its start and its end stay visible.
        painter->drawText(
            QRect(left, top + metrics.height() + 1, right - left, captionMetrics.height()),
            Qt::AlignVCenter | Qt::AlignLeft,
            captionMetrics.elidedText(row.account.email, Qt::ElideMiddle, right - left));
        break;
    }
    case SidebarModel::Row::Kind::header:
        break;
    }
    painter->restore();
}

} // namespace tw
