/*
 * Keeps a whole-row table's current row selected when it takes the focus by keyboard or program,
 * or on the first bare Up or Down after the selection went, through one helper shared by the two
 * event handlers.
 */
#include "App/DesignSystem/SelectingTableView.h"

#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>

namespace tw {

SelectingTableView::SelectingTableView(QWidget* parent) : QTableView(parent) {}

bool SelectingTableView::selectCurrentWhenNoneIs() {
    QItemSelectionModel* selection = selectionModel();
    // False with no model, no rows or a selection already there; keyPressEvent then lets Qt move
    // the current row as usual.
    if (!model() || !selection || model()->rowCount() == 0 || selection->hasSelection())
        return false;
    QModelIndex current = currentIndex();
    if (!current.isValid())
        current = model()->index(0, 0);
    selection->setCurrentIndex(current,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(current);
    return true;
}

void SelectingTableView::focusInEvent(QFocusEvent* event) {
    // The base handler runs first, so the current index it may set is the one selected.
    QTableView::focusInEvent(event);
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        selectCurrentWhenNoneIs();
        break;
    // Mouse, window activation and popup reasons leave the selection alone.
    default:
        break;
    }
}

void SelectingTableView::keyPressEvent(QKeyEvent* event) {
    // Keypad arrows carry KeypadModifier, which is masked off so they count as bare; Shift or
    // Control with an arrow go to Qt.
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && selectCurrentWhenNoneIs()) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace tw
