#pragma once

class QPainter;
class QRect;
class QStyleOptionViewItem;

namespace tw::DS {

/// The frame of a row in the application's own painted lists (the uploads and the smart-upload
/// batch): the keyboard's row gets a ring in the highlight colour, and every row a faint
/// divider along its bottom edge from textLeft (the text column) to its right end.
void paintListRowFrame(QPainter* painter, const QStyleOptionViewItem& option, const QRect& row,
                       int textLeft);

} // namespace tw::DS
