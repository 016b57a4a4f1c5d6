#pragma once

#include "StorageCore/Domain/FileModel.h"
#include "StorageCore/Domain/StorageAccount.h"
#include "StorageCore/Domain/StorageError.h"

#include <QStackedWidget>

#include <optional>

namespace tw {

class ContentUnavailableView;
class FolderListing;
class FolderTableModel;

/// The middle of the folder table: the table itself, or what stands in for it while there is
/// nothing to tabulate: a spinner while the first page loads, the failure of the first page
/// with its recovery, "No <category> Here" when the filter matches none of the loaded items
/// (with "Show All", and "Load More" while more pages wait), and the empty folder ("Folder Is
/// Empty", or "No Files Here" in a chat the user doesn't own). The stand-in is named
/// "folderState".
///
/// The area is named and described after what it shows ("Loading", "Folder Is Empty", a
/// failure's title and message; the table's name), since it holds the keyboard focus while it
/// stands in for the table: a screen reader hears the stand-in, and hears it change.
class FolderContentArea : public QStackedWidget {
    Q_OBJECT
public:
    enum class State { spinner, error, noMatch, empty, table };

    FolderContentArea(QWidget* table, QWidget* parent = nullptr);

    /// What fills the area for the listing's phase and the shown rows.
    static State stateOf(const FolderListing* listing, const FolderTableModel& rows);
    /// Shows the state that fits and returns it.
    State show(const FolderListing* listing, const FolderTableModel& rows,
               const StorageAccount& account);

    /// Puts the focus in the table: at once when it is shown, else on the area until the table
    /// appears (unless the focus has moved on by then). A focused button of the stand-in that
    /// goes leaves the focus on the area too, never on another control.
    void takeFocus();

    ContentUnavailableView* placeholder() const { return placeholder_; }

Q_SIGNALS:
    void showAllRequested();
    void loadMoreRequested();
    void recover(RecoveryAction action);

private:
    /// The area's accessible name and description for a state and what the stand-in shows.
    QStringList spoken(State state, const QStringList& shown) const;
    void say(const QStringList& spoken);

    QWidget* table_;
    ContentUnavailableView* placeholder_;
    /// What the stand-in shows now, so that a page arriving under an unchanged state leaves
    /// it (and the focus on its buttons) alone.
    QStringList shown_;
    bool focusTableWhenShown_ = false;
};

} // namespace tw
