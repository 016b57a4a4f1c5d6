// The folder table against the real model over fake back ends: paging as the user scrolls,
// selection across pages and re-sorts, filter counts, content states, the shared listing
// that leaving a folder never leaves loading, Space, double-click and the upload status.
#include "tests/App/Browser/BrowserFixture.h"

#include "App/Browser/UploadStatusButton.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/Format.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/support/ControlledUploadProvider.h"
#include "tests/support/SpokenCells.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeZone>
#include <QToolButton>

#include <algorithm>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Op = FakeStorageProvider::Op;
using State = FolderContentView::State;
using Kind = FolderListing::Phase::Kind;

namespace {

class FolderTableTest : public BrowserFixture {
protected:
    // Asks the pane for its content view on every call instead of keeping the pointer, so after a
    // folder opens it reaches the new folder's view. It dereferences the result unchecked, so it
    // is used only once showPane has built the pane.
    FolderContentView& content() { return *pane->content(); }
    // Reads the text of the status label, found by its object name under the pane, at the moment
    // of the call.
    QString status() { return child<QLabel>(pane.get(), QStringLiteral("statusText"))->text(); }
    /// Selects rows the way a user does (through the view's selection model).
    void selectRows(std::initializer_list<int> rows) {
        // The selection is cleared first, so the given rows replace anything selected before, such
        // as a row Qt selected when the table took the focus.
        QItemSelectionModel* selection = content().table()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(content().tableModel()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Reads the selection as the view shows it, turning each selected row into its item's
    // reference. Only rows the table currently shows can appear here, so a selected row hidden by
    // a filter is missing from this set while content().selection() still holds it.
    QSet<FileRef> selectedInView() {
        QSet<FileRef> refs;
        for (const QModelIndex& index : content().table()->selectionModel()->selectedRows())
            refs.insert(content().tableModel()->item(index.row()).ref);
        return refs;
    }
    /// A Drive root of 57 items: 3 folders, 1 photo, 3 documents, 2 audio, the rest text.
    void addMixedRoot() {
        // Counts add up as 3 folders + 1 JPEG + 3 PDFs + 2 MP3s + 48 octet-stream items = 57, the
        // total the status and row-count checks below expect.
        for (int i = 0; i < 3; ++i)
            drive->addItem(folderItem(work.id, QStringLiteral("dir%1").arg(i),
                                      QStringLiteral("Folder %1").arg(i)));
        drive->addItem(typedItem(work.id, QStringLiteral("img"), QStringLiteral("beach.jpg"),
                                 QStringLiteral("image/jpeg")));
        for (int i = 0; i < 3; ++i)
            drive->addItem(typedItem(work.id, QStringLiteral("doc%1").arg(i),
                                     QStringLiteral("report %1.pdf").arg(i),
                                     QStringLiteral("application/pdf")));
        for (int i = 0; i < 2; ++i)
            drive->addItem(typedItem(work.id, QStringLiteral("song%1").arg(i),
                                     QStringLiteral("song %1.mp3").arg(i),
                                     QStringLiteral("audio/mpeg")));
        // The 48 filler items are what make the mixed root long enough for the filter and paging
        // tests, and none of them falls into the photo, document or audio categories counted
        // below.
        for (int i = 0; i < 48; ++i)
            drive->addItem(typedItem(work.id, QStringLiteral("bin%1").arg(i),
                                     QStringLiteral("data %1.bin").arg(i),
                                     QStringLiteral("application/octet-stream")));
    }
};

} // namespace

// With 3000 files and pages of 1000, the folder has exactly three pages; the first two come
// without scrolling and the third only when the last row comes into view.
TEST_F(FolderTableTest, PagesToTheEndOfAThreePageFolderAsTheUserScrolls) {
    start({work});
    // Set after start but before the files are added and the pane is shown, so the first listing
    // already uses pages of 1000.
    drive->setPageSize(1000);
    drive->addFiles(work.id, std::nullopt, 3000);
    showPane(work);
    waitLoaded();
    // The tester watches every signal the table model sends for the rest of the test and fails at
    // once on an inconsistent insert, remove or change, such as rows arriving from a new page.
    QAbstractItemModelTester tester(content().tableModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);

    // Background paging stops at its fill limit; the table shows what is loaded.
    EXPECT_EQ(content().tableModel()->rowCount(), 2000);
    // "+" marks that more pages remain: 2000 rows are loaded out of 3000.
    EXPECT_EQ(status(), QStringLiteral("2000+ items"));
    // Two calls for two pages of 1000 rows: the fill stopped before the third page.
    EXPECT_EQ(drive->callCount(Op::listFolder), 2);

    // Rows 5 and 10 lie in the first page, so they must survive the third page being appended
    // after them.
    selectRows({5, 10});
    const QSet<FileRef> selected = content().selection();
    ASSERT_EQ(selected.size(), 2);

    // Bringing the last loaded row into view is what asks for the third page.
    content().table()->scrollToBottom();
    waitFor([&] { return content().tableModel()->rowCount() == 3000; });
    waitLoaded();
    // Exactly one more listing call: the third page, and no repeat of an earlier one.
    EXPECT_EQ(drive->callCount(Op::listFolder), 3);
    // After page three of three, the listing reports no further page.
    EXPECT_FALSE(content().listing()->hasMore());
    EXPECT_EQ(status(), QStringLiteral("3000 items"));
    // The selection survived the new page, in the view and in the table's state.
    EXPECT_EQ(content().selection(), selected);
    EXPECT_EQ(selectedInView(), selected);

    // At the end nothing more is asked for, however often the last row comes into view.
    content().table()->scrollToTop();
    // Scrolling to the end again still schedules a paging check, but the check must find nothing
    // more to load.
    content().table()->scrollToBottom();
    // The check runs later rather than inside the scroll, so it is seen pending first and then
    // waited out.
    ASSERT_TRUE(content().isPagingCheckPending());
    // Once the check has run, it must not have started a load, and the call count stays at three.
    waitFor([&] { return !content().isPagingCheckPending(); });
    EXPECT_FALSE(content().listing()->isLoadingMore());
    EXPECT_EQ(drive->callCount(Op::listFolder), 3);
}

// Selection is held by file reference rather than by row, so rows that move or disappear must not
// drag it along or drop it.
TEST_F(FolderTableTest, SelectionFollowsRowsThatMoveOrGoAndSurvivesAFilterRoundTrip) {
    start({work});
    addMixedRoot();
    showPane(work);
    waitLoaded();
    QAbstractItemModelTester tester(content().tableModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    FolderTableModel* rows = content().tableModel();
    // rowOf maps a reference to its current row; it gives a negative row for an item that is not
    // shown, which the wait below relies on.
    const int beach = rows->rowOf(FileRef{work.id, QStringLiteral("img")});
    const int report = rows->rowOf(FileRef{work.id, QStringLiteral("doc1")});
    selectRows({beach, report});
    const QSet<FileRef> selected = content().selection();

    // A rename that moves a row to the end (a re-sort) and a trashed row elsewhere.
    const FileItem first = rows->item(rows->rowOf(FileRef{work.id, QStringLiteral("doc0")}));
    // doc0 is neither of the selected items; renaming it to a name that sorts after every other
    // row moves it to the last row and shifts the rows around the selected ones.
    model->rename(first, QStringLiteral("zzz last.pdf"), std::nullopt);
    model->trash(rows->item(rows->rowOf(FileRef{work.id, QStringLiteral("song0")})), std::nullopt);
    // Waits until both edits have reached the table: song0 is gone and the renamed row sits at the
    // end.
    waitFor([&] {
        return rows->rowOf(FileRef{work.id, QStringLiteral("song0")}) < 0 &&
               rows->item(rows->rowCount() - 1).name == QStringLiteral("zzz last.pdf");
    });
    // Both selected items (img and doc1) are still selected, though their rows may have shifted.
    EXPECT_EQ(content().selection(), selected);
    EXPECT_EQ(selectedInView(), selected);

    // Filtering hides one selected row; the selection is kept and shown again with All.
    content().setFilter(FileCategory::photos);
    // With only photos shown, only img of the two selected items is visible, so the view shows
    // just it as selected.
    const QSet<FileRef> photo{FileRef{work.id, QStringLiteral("img")}};
    EXPECT_EQ(selectedInView(), photo);
    // A filter of nullopt is All; doc1, hidden while the filter was on, shows as selected again.
    content().setFilter(std::nullopt);
    EXPECT_EQ(selectedInView(), selected);
}

// A filter switch must paint the table's viewport exactly once, with no frame before the new rows
// are laid out.
TEST_F(FolderTableTest, AFilterSwitchPaintsTheTableOnce) {
    start({work});
    addMixedRoot();
    showPane(work);
    waitLoaded();
    FolderTableView* table = content().table();

    /// Counts the table's frames.
    struct Frames : QObject {
        // Reset before each switch and raised for every paint event the viewport receives.
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++count;
            // Returning false lets each paint go on, so the filter only counts frames.
            return false;
        }
    } frames;
    // Installed on the viewport, where the rows are painted, not on the table widget itself.
    table->viewport()->installEventFilter(&frames);
    // Switches that leave the scroll bar as it is (one that comes or goes narrows or widens
    // the columns, which Qt repaints on a timer of its own).
    content().setFilter(FileCategory::audio);
    // The first switch, from 57 rows down to the 2 audio rows, may add or remove the scroll bar,
    // so it is made and settled before counting starts.
    QCoreApplication::processEvents();
    // Documents (3 rows), photos (1) and audio (2) are all short lists, so these switches leave
    // the scroll bar unchanged.
    for (FileCategory filter :
         {FileCategory::documents, FileCategory::photos, FileCategory::audio}) {
        SCOPED_TRACE(int(filter));
        frames.count = 0;
        content().setFilter(filter);
        // The events that follow, until a turn paints nothing more: the new rows are laid
        // out before the one frame that shows them (not painted, then laid out and painted
        // again).
        int before = 0;
        // Ten turns is only a cap; the loop normally ends at the first turn that adds no frame.
        for (int turn = 0; turn < 10; ++turn) {
            before = frames.count;
            QCoreApplication::processEvents();
            if (frames.count == before)
                break;
        }
        // Exactly one frame per switch: none would mean the new rows were never shown, two would
        // mean a paint before layout.
        EXPECT_EQ(frames.count, 1);
    }
    table->viewport()->removeEventFilter(&frames);
}

// The table model must point into the listing's own item storage instead of copying items, through
// edits and filters alike.
TEST_F(FolderTableTest, RowsAreTheListingsOwnItemsThroughEditsAndFilters) {
    start({work});
    addMixedRoot();
    showPane(work);
    waitLoaded();
    FolderTableModel* rows = content().tableModel();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const FolderListing* listing = content().listing();
    // The rows hold no copies: each is the listing's own item.
    const auto ownItem = [&](int row) {
        // Takes the address of the item the row returns, which is only meaningful if item()
        // returns a reference.
        const FileItem* item = &rows->item(row);
        const auto& items = listing->items();
        // Compares addresses, not values, so an equal copy would fail the check.
        return std::any_of(items.begin(), items.end(),
                           [&](const FileItem& listed) { return &listed == item; });
    };
    // All 57 items of the mixed root are loaded, one row each.
    ASSERT_EQ(rows->rowCount(), 57);
    for (int row = 0; row < rows->rowCount(); ++row)
        ASSERT_TRUE(ownItem(row)) << row;

    // Under the documents filter the table shows the three PDFs, so row indices below refer to
    // documents only.
    content().setFilter(FileCategory::documents);
    const FileItem first = rows->item(0);
    // Renaming the first document to a name sorting last moves it to the end of the filtered rows.
    model->rename(first, QStringLiteral("zzz last.pdf"), std::nullopt);
    // Trashing another document leaves two rows, the renamed one last.
    model->trash(rows->item(1), std::nullopt);
    // Waits for both edits: two rows remain and the renamed item is now row 1.
    waitFor([&] {
        return rows->rowCount() == 2 && rows->item(1).name == QStringLiteral("zzz last.pdf");
    });
    for (int row = 0; row < rows->rowCount(); ++row)
        EXPECT_TRUE(ownItem(row)) << row;
    EXPECT_EQ(rows->data(rows->index(1, FolderTableModel::nameColumn)).toString(),
              QStringLiteral("zzz last.pdf"));
    // loadedCount counts every loaded item regardless of the filter: 57 minus the one trashed item
    // gives 56, while rowCount shows only the 2 matching rows.
    EXPECT_EQ(rows->loadedCount(), 56);
}

// Each filter button is clicked and both the active filter and the status text are checked; one
// match uses the singular ("1 photo") and no match still names the plural ("0 videos").
TEST_F(FolderTableTest, StatusCountsLoadedItemsAndFilteredMatchesInTheSingularForOne) {
    start({work});
    addMixedRoot();
    showPane(work);
    waitLoaded();
    EXPECT_EQ(status(), QStringLiteral("57 items"));
    struct Case {
        std::optional<FileCategory> filter;
        QString text;
    };
    // Counts follow addMixedRoot: 1 JPEG, 3 PDFs, 2 MP3s and no video, out of 57 loaded items.
    const Case cases[] = {
        {FileCategory::photos, QStringLiteral("1 photo of 57 items")},
        {FileCategory::documents, QStringLiteral("3 documents of 57 items")},
        {FileCategory::audio, QStringLiteral("2 audio of 57 items")},
        {FileCategory::videos, QStringLiteral("0 videos of 57 items")},
        {std::nullopt, QStringLiteral("57 items")},
    };
    for (const Case& c : cases) {
        // Buttons are found by object name: "filter" followed by the category's display name, or
        // "filterAll" for the button that clears the filter.
        child<QToolButton>(pane.get(), c.filter ? QStringLiteral("filter") +
                                                      FileCategories::displayName(*c.filter)
                                                : QStringLiteral("filterAll"))
            ->click();
        EXPECT_EQ(content().filter(), c.filter);
        EXPECT_EQ(status(), c.text);
    }
}

TEST_F(FolderTableTest, CountTextAndStatusFollowTheServiceAndTheQuota) {
    // The second argument adds "+" to counts above one, as 2 becomes "2+ items"; a count of one
    // stays "1 item" even with it set.
    EXPECT_EQ(FolderContentView::countText(1, true), QStringLiteral("1 item"));
    EXPECT_EQ(FolderContentView::countText(2, true), QStringLiteral("2+ items"));
    EXPECT_EQ(FolderContentView::countText(0, false), QStringLiteral("0 items"));
    EXPECT_EQ(FolderContentView::countText(57, false), QStringLiteral("57 items"));

    // The existing comment calls this quota over its limit; the two values differ by 5 GiB, and
    // the status below expects "Zero KB available".
    work.quota = StorageQuota(20LL << 30, 15LL << 30); // over its limit
    start({work, phone});
    // The fake back end reports the same quota the account carries, so the pane's status can read
    // it.
    drive->setQuota(work.id, *work.quota);
    drive->addFiles(work.id, std::nullopt, 2);
    // The phone service gets a chat holding one photo and a second top-level entry, so its root
    // lists 2 items and the chat 1.
    telegram->addItem(folderItem(phone.id, QStringLiteral("r:1"), QStringLiteral("Family")));
    telegram->addItem(typedItem(phone.id, QStringLiteral("m1"), QStringLiteral("a.jpg"),
                                QStringLiteral("image/jpeg"), QStringLiteral("r:1")));
    telegram->addItem(
        folderItem(phone.id, QStringLiteral("saved"), QStringLiteral("Saved Messages")));

    showPane(work);
    waitLoaded();
    // Two files in the root plus the quota part of the status.
    EXPECT_EQ(status(), QStringLiteral("2 items, Zero KB available"));

    showPane(phone);
    waitLoaded();
    // The phone account has no quota set, so its status shows only the count.
    EXPECT_EQ(status(), QStringLiteral("2 items"));
    model->open(folderItem(phone.id, QStringLiteral("r:1"), QStringLiteral("Family")));
    waitLoaded();
    // Inside the chat the status adds a read-only notice after an em dash.
    EXPECT_EQ(status(), QStringLiteral("1 item \u2014 read-only: you can view and download"));
}

// Walks the content view through every state: spinner while the first page is held, table, no
// match under a filter, empty folder, error with retry, and an empty chat.
TEST_F(FolderTableTest, ContentShowsSpinnerErrorEmptyAndNoMatchStates) {
    start({work, phone});
    drive->addItem(folderItem(work.id, QStringLiteral("empty"), QStringLiteral("Empty")));
    drive->addItem(folderItem(work.id, QStringLiteral("broken"), QStringLiteral("Broken")));
    drive->addFiles(work.id, std::nullopt, 3);
    // Holds the first listing call so the spinner can be seen before any page arrives.
    auto gate = drive->gateNext(Op::listFolder);
    showPane(work);
    // Checked before the gate is released; at this point no page has arrived.
    EXPECT_EQ(content().state(), State::spinner);
    gate->release();
    waitLoaded();
    EXPECT_EQ(content().state(), State::table);

    // No photo among the loaded items: the no-match view; "Show All" brings the table back.
    content().setFilter(FileCategory::photos);
    EXPECT_EQ(content().state(), State::noMatch);
    auto* state = child<ContentUnavailableView>(pane.get(), QStringLiteral("folderState"));
    EXPECT_EQ(state->title(), QStringLiteral("No Photos Here"));
    EXPECT_EQ(state->description(), QStringLiteral("Choose All to see everything in this folder."));
    // No Load More button, because all three loaded files were the whole folder.
    EXPECT_EQ(pane->findChild<QPushButton*>(QStringLiteral("stateLoadMore")), nullptr);
    // Show All clears the filter and brings the table back at once, without waiting.
    child<QPushButton>(pane.get(), QStringLiteral("stateShowAll"))->click();
    EXPECT_EQ(content().state(), State::table);
    EXPECT_EQ(content().filter(), std::nullopt);

    model->open(folderItem(work.id, QStringLiteral("empty"), QStringLiteral("Empty")));
    waitLoaded();
    EXPECT_EQ(content().state(), State::empty);
    state = pane->content()->findChild<ContentUnavailableView*>(QStringLiteral("folderState"));
    EXPECT_EQ(state->title(), QStringLiteral("Folder Is Empty"));
    EXPECT_EQ(state->description(), QStringLiteral("Drag files here to upload them to Work."));

    // A first page that fails shows the error; "Try Again" loads again.
    model->navigate(work.id, 0);
    // Only Broken's first listing fails, with a server error, so the error state shows and the
    // next call succeeds.
    drive->failNext(Op::listFolder, StorageError(Code::server));
    model->open(folderItem(work.id, QStringLiteral("broken"), QStringLiteral("Broken")));
    waitLoaded();
    EXPECT_EQ(content().state(), State::error);
    // Files are added after the failure, so two rows after Try Again prove that it asked the back
    // end again.
    drive->addFiles(work.id, QStringLiteral("broken"), 2);
    // Try Again is looked up under the current content view, the one Broken opened.
    child<QPushButton>(pane->content(), QStringLiteral("stateRecovery"))->click();
    waitLoaded();
    EXPECT_EQ(content().state(), State::table);
    EXPECT_EQ(content().tableModel()->rowCount(), 2);

    // An empty chat the user does not own.
    telegram->addItem(folderItem(phone.id, QStringLiteral("g:1"), QStringLiteral("Club")));
    // Switching the pane to the phone service before opening its chat.
    showPane(phone);
    model->open(folderItem(phone.id, QStringLiteral("g:1"), QStringLiteral("Club")));
    waitLoaded();
    state = pane->content()->findChild<ContentUnavailableView*>(QStringLiteral("folderState"));
    // A chat that is not the user's own gets "No Files Here" and no hint about dragging files in,
    // unlike an empty folder.
    EXPECT_EQ(state->title(), QStringLiteral("No Files Here"));
    EXPECT_EQ(state->description(),
              QStringLiteral("This chat has no photos, videos, documents or other files."));
}

// With a page size of 2000 and 2051 items, only the first 2000 are loaded, and the single photo,
// named to sort last, is not among them.
TEST_F(FolderTableTest, NoMatchViewOffersLoadMoreWhileMorePagesExist) {
    start({work});
    drive->setPageSize(2000);
    drive->addFiles(work.id, std::nullopt, 2050);
    // "zzz.jpg" sorts after every generated file, so it lands on the second page.
    drive->addItem(typedItem(work.id, QStringLiteral("zz"), QStringLiteral("zzz.jpg"),
                             QStringLiteral("image/jpeg")));
    showPane(work);
    waitLoaded();
    content().setFilter(FileCategory::photos);
    ASSERT_EQ(content().state(), State::noMatch);
    auto* state = pane->content()->findChild<ContentUnavailableView*>(QStringLiteral("folderState"));
    EXPECT_EQ(state->description(), QStringLiteral("Scroll to load more, or choose All."));
    // Zero photos among 2000 loaded items, with "+" and "loaded" since more pages remain.
    EXPECT_EQ(status(), QStringLiteral("0 photos of 2000+ items loaded"));
    // Load More fetches the remaining 51 items; the photo among them brings back the table.
    child<QPushButton>(pane->content(), QStringLiteral("stateLoadMore"))->click();
    waitFor([&] { return content().state() == State::table; });
    // All 2051 items are loaded now and the count loses its "+".
    EXPECT_EQ(status(), QStringLiteral("1 photo of 2051 items"));
}

// Load More is pressed by keyboard on a page that still brings no match: the same button must
// remain and keep the focus.
TEST_F(FolderTableTest, APageThatStillMatchesNothingLeavesTheKeyboardOnLoadMore) {
    start({work});
    drive->setPageSize(2000);
    // 4100 files with no photo: one page of 2000 is loaded at first, one more after Load More, and
    // 100 still remain.
    drive->addFiles(work.id, std::nullopt, 4100);
    showPane(work);
    waitLoaded();
    content().setFilter(FileCategory::photos);
    ASSERT_EQ(content().state(), State::noMatch);
    auto* loadMore = child<QPushButton>(pane->content(), QStringLiteral("stateLoadMore"));
    loadMore->setFocus();
    // Space presses the focused button as a user would.
    QTest::keyClick(loadMore, Qt::Key_Space);
    // 4000 loaded means exactly one more page came in.
    waitFor([&] { return content().tableModel()->loadedCount() == 4000; });
    // Lets the state update after the page run before checking the view.
    QCoreApplication::processEvents();
    EXPECT_EQ(content().state(), State::noMatch);
    // Same widget, not a rebuilt one: a new button would not have the focus.
    EXPECT_EQ(pane->content()->findChild<QPushButton*>(QStringLiteral("stateLoadMore")), loadMore);
    EXPECT_TRUE(loadMore->hasFocus());
}

// Leaving a folder while its first page is in flight must not strand the shared listing in
// loading, and a cancelled first load must not block the next visit.
TEST_F(FolderTableTest, LeavingAFolderBeforeItsFirstPageNeverLeavesItsListingLoading) {
    start({work});
    drive->addItem(folderItem(work.id, QStringLiteral("slow"), QStringLiteral("Slow")));
    drive->addFiles(work.id, QStringLiteral("slow"), 5);
    showPane(work);
    waitLoaded();

    // Holds Slow's first listing call so the pane can leave while it is pending.
    auto gate = drive->gateNext(Op::listFolder);
    model->open(folderItem(work.id, QStringLiteral("slow"), QStringLiteral("Slow")));
    // Taken right after open, so the test keeps the listing that outlives the visit.
    FolderListing* slow = model->listing(work.id, QStringLiteral("slow"));
    ASSERT_TRUE(gate->waitEntered());
    EXPECT_EQ(content().state(), State::spinner);
    model->goUp(work.id); // leave before the first page arrives
    QCoreApplication::processEvents();
    // Released after the pane has left the folder; the listing must still finish.
    gate->release();
    // The listing reaches the loaded phase even though nobody was showing it.
    waitFor([&] { return slow->phase().kind == Kind::loaded; });

    // Coming back shows the folder at once; nothing is asked twice.
    const int calls = drive->callCount(Op::listFolder);
    // Reopening Slow uses the listing already loaded: the table shows at once, with no wait.
    model->open(folderItem(work.id, QStringLiteral("slow"), QStringLiteral("Slow")));
    EXPECT_EQ(content().state(), State::table);
    EXPECT_EQ(content().tableModel()->rowCount(), 5);
    // No new listing call was made for the second visit.
    EXPECT_EQ(drive->callCount(Op::listFolder), calls);

    // A first load that ends cancelled on its own goes back to idle, and the next visit loads.
    drive->addItem(folderItem(work.id, QStringLiteral("other"), QStringLiteral("Other")));
    drive->addFiles(work.id, QStringLiteral("other"), 2);
    // Other's first listing ends as cancelled rather than with a real error.
    drive->failNext(Op::listFolder, StorageError(Code::cancelled));
    model->navigate(work.id, 0);
    model->open(folderItem(work.id, QStringLiteral("other"), QStringLiteral("Other")));
    FolderListing* other = model->listing(work.id, QStringLiteral("other"));
    // A cancelled first load returns the listing to idle, not to an error state.
    waitFor([&] { return other->phase().kind == Kind::idle; });
    model->navigate(work.id, 0);
    // Opening again from idle starts a fresh load, which now succeeds with 2 rows.
    model->open(folderItem(work.id, QStringLiteral("other"), QStringLiteral("Other")));
    waitLoaded();
    EXPECT_EQ(content().state(), State::table);
    EXPECT_EQ(content().tableModel()->rowCount(), 2);
}

// Space is consumed by the content view only when the selection and the Quick Look panel call for
// it; otherwise the table handles it.
TEST_F(FolderTableTest, SpaceDrivesTheQuickLookPanelAsTheSelectionSays) {
    start({work});
    drive->addItem(folderItem(work.id, QStringLiteral("dir"), QStringLiteral("Folder")));
    drive->addFiles(work.id, std::nullopt, 2);
    showPane(work);
    waitLoaded();
    FolderTableView* table = content().table();
    table->setFocus();
    // Clearing the selection makes the first check start from nothing selected.
    content().setSelection({}); // taking the focus may have selected the first row

    // Nothing selected, panel hidden: not used (the table's own handling goes on).
    EXPECT_FALSE(content().handleSpace());
    // A folder: used, nothing shown.
    selectRows({0});
    // Calls are cleared so the next Space on a folder shows that it asked the panel for nothing.
    quickLook.calls.clear();
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(quickLook.calls.isEmpty());
    // Space on a folder is still reported as used, though nothing opens.
    EXPECT_TRUE(content().handleSpace());
    // A file: shown; Space again closes; Escape closes an open panel too.
    selectRows({1});
    // With a file selected, Space opens the panel on that file.
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_TRUE(quickLook.visible);
    EXPECT_EQ(quickLook.shown->ref, content().tableModel()->item(1).ref);
    // A second Space on the same file closes the panel again.
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_FALSE(quickLook.visible);
    // Reopens the panel so that Escape has something to close.
    QTest::keyClick(table, Qt::Key_Space);
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_FALSE(quickLook.visible);
    // With a modifier Space is not ours.
    QTest::keyClick(table, Qt::Key_Space, Qt::ShiftModifier);
    // Shift+Space goes to the table, so the hidden panel stays hidden.
    EXPECT_FALSE(quickLook.visible);

    // Selection changes make the panel follow; the panel's full preview carries the folder.
    QTest::keyClick(table, Qt::Key_Space);
    // Changing the selection while the panel is open makes it follow the new item.
    selectRows({2});
    EXPECT_EQ(quickLook.calls.last(),
              QStringLiteral("follow ") + content().tableModel()->item(2).name);
    // Stands in for the panel asking for a full preview of the file it shows.
    quickLook.lastOpenFull(content().tableModel()->item(2));
    ASSERT_EQ(previews.size(), 1);
    // The full preview carries the folder the file was shown in; nullopt is the root.
    EXPECT_EQ(previews.last().folderID, std::nullopt);

    // The table leaving (a filter with no match) closes the panel.
    content().setFilter(FileCategory::videos);
    // The videos filter matches nothing, so the table leaves and the panel closes.
    EXPECT_FALSE(quickLook.visible);
}

// Columns must fill the viewport exactly, give the non-name columns room for their longest text,
// and fall back to minimum widths in a narrow window.
TEST_F(FolderTableTest, ColumnsShowTheirTextsWholeAndNameTakesTheRest) {
    start({work});
    // Kinds with long descriptions next to short ones, sizes of every unit, dates with
    // two-digit days and hours.
    const std::pair<const char*, const char*> files[] = {
        {"Slides.pptx",
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"Budget.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"Letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"main.cpp", "text/x-c++src"},
        {"Notes.txt", "text/plain"},
        {"Design", "application/vnd.google-apps.document"},
        {"movie.mp4", "video/mp4"},
    };
    // Each size belongs to the file at the same position in the list: under a kilobyte, just under
    // 1023 KiB, just under 1000 MiB, 999 GiB, just under 1000 TiB, 12 bytes, and 1536 bytes.
    const qint64 sizes[] = {999,           1023 * 1024 - 1,     1000 * 1024 * 1024 - 1,
                            999LL << 30,   (1000LL << 40) - 1,  12,
                            1536};
    // Days run from 10 to 16, so every date has a two-digit day.
    int day = 10;
    const qint64* size = sizes;
    for (const auto& [name, type] : files) {
        FileItem item = typedItem(work.id, QString::fromLatin1(name), QString::fromLatin1(name),
                                  QString::fromLatin1(type), std::nullopt, *size++);
        // 22:59 UTC gives a two-digit hour in the date column.
        item.modifiedAt = QDateTime(QDate(2026, 9, day++), QTime(22, 59), QTimeZone::utc());
        drive->addItem(item);
    }
    // A folder among the files, whose size cell shows no value.
    drive->addItem(folderItem(work.id, QStringLiteral("dir"), QStringLiteral("Folder")));
    using Columns = FolderTableModel;
    // The columns other than Name, which must each fit their longest text.
    const int others[] = {Columns::modifiedColumn, Columns::sizeColumn, Columns::kindColumn};

    // The detail pane of the main window at its default size of 1100 by 700.
    showPane(work, QSize(876, 640));
    // The pane size is set when it is shown, before the first layout of the columns.
    waitLoaded();
    FolderTableView* table = content().table();
    // Column widths are compared with the viewport, not the whole widget, since a scroll bar or
    // frame takes some width.
    const int width = table->viewport()->width();
    int sum = 0;
    for (int column = 0; column < Columns::columnCount_; ++column)
        sum += table->columnWidth(column);
    // The column widths add up to the viewport width, with no gap and no overflow.
    EXPECT_EQ(sum, width) << "the columns fill the table";
    // At this width, Name gets at least 340 pixels.
    EXPECT_GE(table->columnWidth(Columns::nameColumn), 340);
    for (int column : others) {
        SCOPED_TRACE(column);
        // The cast reaches the public virtual in QAbstractItemView, since QTableView makes its
        // override protected; the call still runs the table's own override.
        EXPECT_LE(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(column), table->columnWidth(column))
            << "a text of the column is cut";
    }

    // The narrowest window: "Name" keeps its 200 pixels, the others give up room down to
    // their minimums and the columns still fill the table.
    pane->resize(596, 500);
    // Lets the column layout react to the smaller pane before checking it.
    QCoreApplication::processEvents();
    // At the narrowest size Name keeps exactly its 200 pixels, and the other columns shrink
    // instead.
    EXPECT_EQ(table->columnWidth(Columns::nameColumn), 200);
    sum = 0;
    for (int column = 0; column < Columns::columnCount_; ++column)
        sum += table->columnWidth(column);
    EXPECT_EQ(sum, table->viewport()->width());
    // The other columns shrink no further than their minimums of 120, 60 and 70 pixels.
    EXPECT_GE(table->columnWidth(Columns::modifiedColumn), 120);
    EXPECT_GE(table->columnWidth(Columns::sizeColumn), 60);
    EXPECT_GE(table->columnWidth(Columns::kindColumn), 70);

    // Wide again: back to the preferred widths. A column the user drags keeps its width
    // through resizes of the window; "Name" takes the difference.
    pane->resize(876, 640);
    // Back at the wide size, Kind again fits its whole text.
    QCoreApplication::processEvents();
    // Back at the preferred widths, the Kind column fits its text once more.
    EXPECT_LE(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(Columns::kindColumn),
              table->columnWidth(Columns::kindColumn));
    // Stands in for the user dragging the Kind column to 260 pixels.
    table->horizontalHeader()->resizeSection(Columns::kindColumn, 260);
    // Widening the pane afterwards must not undo the width the user chose.
    pane->resize(1000, 640);
    QCoreApplication::processEvents();
    // Kind keeps the user's 260 pixels; Name absorbs the extra width.
    EXPECT_EQ(table->columnWidth(Columns::kindColumn), 260);
    sum = 0;
    for (int column = 0; column < Columns::columnCount_; ++column)
        sum += table->columnWidth(column);
    EXPECT_EQ(sum, table->viewport()->width());
}

// A cell without a value shows "--", which a screen reader would read "dash dash": it is told
// what is missing instead, and a cell with a value is told what it shows.
TEST_F(FolderTableTest, CellsWithoutAValueAreSpokenAsWhatIsMissing) {
    // Names begin with A, B and C so the rows come in the order the cases index.
    start({work});
    drive->addItem(folderItem(work.id, QStringLiteral("dir"), QStringLiteral("A folder")));
    // The unsized file has both size and date cleared to test two missing cells in one row.
    FileItem unsized = typedItem(work.id, QStringLiteral("doc"), QStringLiteral("B unsized.txt"),
                                 QStringLiteral("text/plain"));
    unsized.sizeBytes = std::nullopt;
    unsized.modifiedAt = std::nullopt;
    drive->addItem(unsized);
    // A sized file whose cells must be spoken exactly as shown.
    drive->addItem(typedItem(work.id, QStringLiteral("txt"), QStringLiteral("C sized.txt"),
                             QStringLiteral("text/plain"), std::nullopt, 1536));
    showPane(work);
    waitLoaded();
    using Columns = FolderTableModel;
    FolderTableModel* rows = content().tableModel();
    ASSERT_EQ(rows->rowCount(), 3);
    struct Case {
        int row, column;
        QString shown, spoken;
    };
    // The folder row is given no size; row 1 lacks both values; row 2 shows and speaks the same
    // text.
    const Case cases[] = {
        {0, Columns::sizeColumn, QStringLiteral("--"), QStringLiteral("No size")},
        {1, Columns::sizeColumn, QStringLiteral("--"), QStringLiteral("No size")},
        {1, Columns::modifiedColumn, QStringLiteral("--"), QStringLiteral("No date")},
        {2, Columns::sizeColumn, Format::byteCount(1536), Format::byteCount(1536)},
        {2, Columns::nameColumn, QStringLiteral("C sized.txt"), QStringLiteral("C sized.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rows->item(c.row).name.toStdString() + " / " + std::to_string(c.column));
        // The visible text is "--" wherever a value is missing.
        EXPECT_EQ(rows->index(c.row, c.column).data().toString(), c.shown);
        // The screen reader's name for the cell, read through the table's accessibility interface.
        EXPECT_EQ(spokenCell(content().table(), c.row, c.column).name, c.spoken);
    }
}

// Double-click opens a folder, or previews a file with the folder and filter it was shown under;
// with two rows selected, the primary action does nothing.
TEST_F(FolderTableTest, DoubleClickOpensFoldersAndPreviewsWithTheFolderAndFilter) {
    start({work});
    drive->addItem(folderItem(work.id, QStringLiteral("dir"), QStringLiteral("Trips")));
    drive->addItem(typedItem(work.id, QStringLiteral("p1"), QStringLiteral("a.jpg"),
                             QStringLiteral("image/jpeg"), QStringLiteral("dir")));
    drive->addItem(typedItem(work.id, QStringLiteral("p2"), QStringLiteral("b.jpg"),
                             QStringLiteral("image/jpeg"), QStringLiteral("dir")));
    showPane(work);
    waitLoaded();
    // A single click first selects the row, as a real double-click would be preceded by one.
    QTest::mouseClick(content().table()->viewport(), Qt::LeftButton, {}, rowPoint(0));
    QTest::mouseDClick(content().table()->viewport(), Qt::LeftButton, {}, rowPoint(0));
    // The pane's path now holds one level, the opened folder.
    ASSERT_EQ(pane->path().size(), 1);
    EXPECT_EQ(pane->path().first().id, QStringLiteral("dir"));
    QCoreApplication::processEvents();
    waitLoaded();

    // Inside Trips, the photos filter keeps both JPEGs, so row 1 is b.jpg.
    content().setFilter(FileCategory::photos);
    QTest::mouseClick(content().table()->viewport(), Qt::LeftButton, {}, rowPoint(1));
    QTest::mouseDClick(content().table()->viewport(), Qt::LeftButton, {}, rowPoint(1));
    ASSERT_EQ(previews.size(), 1);
    // The preview target carries b.jpg's reference, the folder it came from, and the active photos
    // filter.
    EXPECT_EQ(previews.first(),
              (PreviewTarget{FileRef{work.id, QStringLiteral("p2")}, QStringLiteral("dir"),
                             FileCategory::photos, std::nullopt}));

    // Two rows selected: nothing happens.
    selectRows({0, 1});
    // With two items selected the primary action previews nothing, so the count stays at one.
    content().primaryAction(content().selection());
    EXPECT_EQ(previews.size(), 1);
}

// Counts only upload jobs whose destination is the shown folder, and clicking the status opens the
// uploads popover.
TEST_F(FolderTableTest, UploadStatusCountsJobsIntoThisFolderAndOpensThePopover) {
    start({work});
    drive->addFiles(work.id, std::nullopt, 1);
    showPane(work);
    waitLoaded();
    // Hidden while no upload is queued for this folder.
    auto* upload = child<UploadStatusButton>(pane.get(), QStringLiteral("uploadStatus"));
    EXPECT_FALSE(upload->isVisible());

    // No upload may run, so every job stays queued and the counts stay still.
    model->uploads()->setMaxConcurrentUploads(0); // the jobs stay queued
    model->upload({localFile("empty.txt", 0), localFile("notes.txt", 99)},
                  model->destination(work.id, std::nullopt));
    // This job goes to another folder and must not count in the root's status.
    model->upload(
        {localFile("elsewhere.txt", 5)},
        UploadDestination{work.id, QStringLiteral("other"), QStringLiteral("Work › Other")});
    EXPECT_TRUE(upload->isVisible());
    // Two files into the root; the one going elsewhere is left out.
    EXPECT_EQ(upload->statusText(), QStringLiteral("Uploading 2 files"));
    EXPECT_EQ(upload->percentText(), QStringLiteral("0%"));
    // A click on the status opens the uploads popover.
    QTest::mouseClick(upload, Qt::LeftButton);
    EXPECT_TRUE(model->isUploadsPopoverShown());
    // Once every job is cancelled, the status hides again.
    model->uploads()->cancelAll();
    EXPECT_FALSE(upload->isVisible());
}

// The status takes the room the line has: the whole name where it fits, its beginning and an
// ellipsis (the whole text in the tool tip) where it does not.
TEST_F(FolderTableTest, UploadStatusShowsTheWholeNameWhereTheLineHasRoom) {
    // Checks that the status shows the whole text with room, and elides in the middle with the
    // full text in the tool tip when space runs out.
    start({work});
    showPane(work);
    waitLoaded();
    // The job stays queued, so the status holds still while it is measured.
    model->uploads()->setMaxConcurrentUploads(0);
    model->upload({localFile("field-survey.bin", 10)}, model->destination(work.id, std::nullopt));
    auto* upload = child<UploadStatusButton>(pane.get(), QStringLiteral("uploadStatus"));
    waitFor([&] { return upload->isVisible(); });
    QApplication::processEvents();
    // A single file is named in the status instead of counted.
    EXPECT_EQ(upload->statusText(), QStringLiteral("Uploading field-survey.bin"));
    EXPECT_EQ(upload->shownText(), upload->statusText());
    // While the whole text fits, the tool tip just offers to show uploads.
    EXPECT_EQ(upload->toolTip(), QStringLiteral("Show uploads"));

    // Shrinking to the minimum size hint leaves too little room for the whole text.
    upload->resize(upload->minimumSizeHint());
    // Shortened in the middle: the start of the status and the end of the name stay.
    const QString shown = upload->shownText();
    // U+2026 is the ellipsis character placed where the text was cut.
    const qsizetype cut = shown.indexOf(QChar(0x2026));
    // A positive index means some of the start stays before the ellipsis.
    ASSERT_GT(cut, 0) << shown.toStdString();
    EXPECT_TRUE(upload->statusText().startsWith(shown.left(cut))) << shown.toStdString();
    // What follows the ellipsis is the end of the full text.
    EXPECT_TRUE(upload->statusText().endsWith(shown.mid(cut + 1))) << shown.toStdString();
    // At least one character follows the ellipsis, so the end of the name is kept.
    EXPECT_LT(cut, shown.size() - 1) << shown.toStdString();
    // Once shortened, the tool tip carries the whole status text.
    EXPECT_EQ(upload->toolTip(), upload->statusText());
    model->uploads()->cancelAll();
}

// A name with "&" is shown as written and registers no keyboard mnemonic: Alt+D reaches the
// widget with the focus instead of opening the uploads popover.
TEST_F(FolderTableTest, UploadStatusShowsAnAmpersandAsWritten) {
    // Checks that an "&" in a file name is shown literally and does not register Alt+D as a
    // mnemonic.
    start({work});
    drive->addFiles(work.id, std::nullopt, 1);
    showPane(work);
    waitLoaded();
    model->uploads()->setMaxConcurrentUploads(0);
    // The "&" in R&D.pdf is the character a mnemonic would react to.
    model->upload({localFile("R&D.pdf", 10)}, model->destination(work.id, std::nullopt));
    auto* upload = child<UploadStatusButton>(pane.get(), QStringLiteral("uploadStatus"));
    waitFor([&] { return upload->isVisible(); });
    QApplication::processEvents();
    EXPECT_EQ(upload->statusText(), QStringLiteral("Uploading R&D.pdf"));
    // Shown text equals the status: no "&" was dropped as a mnemonic marker.
    EXPECT_EQ(upload->shownText(), upload->statusText());
    // The accessible name keeps the "&" too.
    EXPECT_EQ(upload->accessibleName(), upload->statusText());

    // Records every key press that reaches the table, to show Alt+D was not taken by a shortcut
    // first.
    struct KeyRecorder : QObject {
        QList<QKeyCombination> keys;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress)
                keys.append(static_cast<QKeyEvent*>(event)->keyCombination());
            // Returning false lets each key go on to the table.
            return false;
        }
    } recorder;
    FolderTableView* table = content().table();
    table->installEventFilter(&recorder);
    // Alt+D is sent to the table, which holds the focus.
    QTest::keyClick(table, Qt::Key_D, Qt::AltModifier);
    // If a mnemonic had taken Alt+D, the table would never have seen it.
    EXPECT_TRUE(recorder.keys.contains(QKeyCombination(Qt::AltModifier, Qt::Key_D)))
        << "a shortcut took Alt+D";
    // The popover stays closed, so no shortcut fired.
    EXPECT_FALSE(model->isUploadsPopoverShown());
    QTest::mouseClick(upload, Qt::LeftButton);
    EXPECT_TRUE(model->isUploadsPopoverShown());
    model->uploads()->cancelAll();
}

// An empty file counts as one byte in upload progress, so progress stays meaningful when it is
// part of the total.
TEST_F(FolderTableTest, UploadProgressCountsAnEmptyFileAsOneByte) {
    // The controlled provider lets the test drive each upload call's progress and finish by hand.
    auto controlled = std::make_shared<ControlledUploadProvider>();
    // Replaced before start so the model is built on the controlled provider.
    drive = controlled;
    start({work});
    showPane(work);
    waitLoaded();
    model->upload({localFile("empty.txt", 0), localFile("notes.txt", 99)},
                  model->destination(work.id, std::nullopt));
    // Waits until each file's upload call has reached the provider.
    auto notes = controlled->waitForCall(QStringLiteral("notes.txt"));
    auto empty = controlled->waitForCall(QStringLiteral("empty.txt"));
    ASSERT_TRUE(notes && empty);
    // 50 of notes.txt's 99 bytes, plus the empty file counted as 1 byte, gives 50 of 100, so the
    // status shows 50%.
    notes->progress(50);
    auto* upload = child<UploadStatusButton>(pane.get(), QStringLiteral("uploadStatus"));
    // Waits for the status to show the computed 50% instead of reading it at once.
    waitFor([&] { return upload->percentText() == QStringLiteral("50%"); });
    EXPECT_EQ(upload->statusText(), QStringLiteral("Uploading 2 files"));
    notes->succeed();
    empty->succeed();
    waitFor([&] { return !model->uploads()->hasActiveUploads(); });
    // With no active uploads left, the status hides.
    EXPECT_FALSE(upload->isVisible());
    // The finished uploads joined the shown folder.
    waitFor([&] { return content().tableModel()->rowCount() == 2; });
}
