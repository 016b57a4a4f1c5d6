#pragma once

#include <QTableView>

namespace tw {

/// A table of whole rows whose current row is never an unseen one. Qt marks a row current when
/// the table takes the focus but selects nothing, so a screen reader announces a row that
/// Return, Space and the buttons acting on the selection know nothing of. Here, taking the
/// focus by keyboard or by the program selects the current row (the first when none is) if
/// nothing is selected, and so does the first Up or Down after the selection was cleared,
/// instead of moving past it. A click selects by itself; the window coming back or a menu
/// closing leaves the selection as the user left it. The folder table, the search results
/// and an archive's listing are all one.
class SelectingTableView : public QTableView {
    Q_OBJECT
public:
    explicit SelectingTableView(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    /// Selects the current row (the first one when there is none) and brings it into view,
    /// when no row is selected; false when there was nothing to do.
    bool selectCurrentWhenNoneIs();
};

} // namespace tw
