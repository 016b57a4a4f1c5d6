// What assistive technologies are told of a table's cell: the name and description that Qt's
// accessibility interface of the view gives for it (what Orca reads when the cell has focus).
#pragma once

#include <QAbstractItemView>
#include <QAccessible>
#include <QString>

namespace tw::test {

struct SpokenCell {
    QString name;
    QString description;
};

/// The cell at row and column of the view, as a screen reader meets it; empty when the view
/// has no such cell.
inline SpokenCell spokenCell(QAbstractItemView* view, int row, int column) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    if (!table || !table->tableInterface())
        return {};
    QAccessibleInterface* cell = table->tableInterface()->cellAt(row, column);
    if (!cell)
        return {};
    return {cell->text(QAccessible::Name), cell->text(QAccessible::Description)};
}

} // namespace tw::test
