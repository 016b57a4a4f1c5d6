/*
 * Builds the search pane: a header with the scope's title, a stack that shows the results table or
 * one of three placeholder pages, and a status bar with progress, status text and the first
 * failing account. refresh is where the FileSearch, account and scope state is read to choose the
 * page, the status text and the error row, and every signal of those sources lands there. The
 * table reads a SearchResultsModel, and the selection survives a model reset by saving FileRefs
 * before it and mapping them back to rows after it. Return, double-click, Space and the context
 * menu resolve the selection to one FileItem through single() before previewing or showing quick
 * look.
 */
#include "App/Search/SearchResultsView.h"

#include "App/Browser/ItemMenu.h"
#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/DesignSystem.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/SelectingTableView.h"
#include "App/DesignSystem/SymbolIcons.h"
#include "App/Model/AppModel.h"
#include "App/Preview/QuickLook.h"
#include "App/Preview/QuickLookKeys.h"
#include "App/Search/SearchRequest.h"
#include "App/Search/SearchResultsModel.h"
#include "StorageCore/Accounts/AccountManager.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace tw {

namespace {

// An empty label made through DisplayText; callers set its text afterwards.
QLabel* plainLabel(QWidget* parent) {
    return DisplayText::label(QString(), parent);
}

// A font holds either a point size or a pixel size, and pointSizeF() is not positive when the size
// is in pixels, so that case scales the pixel size instead, never below 8 px. Example: a 13 px
// font at 0.85 gives int(11.05) = 11 px; a 6 px font at 0.85 gives 8.
QFont scaledFont(const QFont& base, qreal factor, bool bold = false) {
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(std::max(8, int(font.pixelSize() * factor)));
    // Applied in both cases, so bold = false also clears bold inherited from base.
    font.setBold(bold);
    return font;
}

/// Draws icons of selected rows as they are: the style would tint them with the selection.
class UntintedIconDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Runs after the base class has filled the option from the model, so only the elide mode and
    // the icon of selected rows are changed here.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Names are cut in the middle (the extension stays readable); aliases and dates at
        // the end.
        if (index.column() != SearchResultsModel::NameColumn)
            option->textElideMode = Qt::ElideRight;
        // Rows that are not selected, and cells without an icon, keep the default drawing.
        if (option->icon.isNull() || !(option->state & QStyle::State_Selected))
            return;
        // The Normal pixmap is registered for Selected mode as well, so the style finds a ready
        // pixmap for the selected state and uses it as it is.
        const QPixmap pixmap = option->icon.pixmap(option->decorationSize, QIcon::Normal);
        QIcon same(pixmap);
        same.addPixmap(pixmap, QIcon::Selected);
        option->icon = same;
    }
};

} // namespace

// Builds the children top to bottom (header, stack, divider, status bar), then wires the signals,
// and finally calls refresh once so the pane opens on the page that matches the current search.
SearchResultsView::SearchResultsView(AppModel& model, QuickLook& quickLook, OpenPreview openPreview,
                                     QWidget* parent)
    : QWidget(parent), model_(model), quickLook_(quickLook), openPreview_(std::move(openPreview)) {
    setObjectName(QStringLiteral("searchResults"));
    setWindowTitle(QStringLiteral("Search"));
    setAccessibleName(QStringLiteral("Search"));

    // Zero margins and spacing let the header, table and status bar meet edge to edge, with the
    // divider as the only separation.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The pane's title and, beside it, the scope searched.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("searchHeader"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 10, 16, 8);
    headerLayout->setSpacing(8);
    auto* title = plainLabel(header);
    title->setText(QStringLiteral("Search"));
    title->setFont(scaledFont(font(), 1.15, true));
    headerLayout->addWidget(title, 0, Qt::AlignBaseline);
    subtitle_ = plainLabel(header);
    subtitle_->setObjectName(QStringLiteral("searchSubtitle"));
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    headerLayout->addWidget(subtitle_, 0, Qt::AlignBaseline);
    headerLayout->addStretch(1);
    layout->addWidget(header);

    // Page order in the stack does not matter: refresh picks pages with setCurrentWidget.
    stack_ = new QStackedWidget(this);
    nothingToSearch_ = new ContentUnavailableView(
        QStringLiteral("magnifyingglass"), QStringLiteral("Nothing to Search"),
        QStringLiteral("Connect a storage, or reconnect one that needs it, to search its files."),
        stack_);
    nothingToSearch_->setObjectName(QStringLiteral("searchNothingToSearch"));
    stack_->addWidget(nothingToSearch_);

    // Left without a message here; refresh fills it each time because it quotes the current query.
    noMatches_ = new ContentUnavailableView(ContentUnavailableView::Shape::pane, stack_);
    noMatches_->setObjectName(QStringLiteral("searchNoMatches"));
    stack_->addWidget(noMatches_);

    searching_ = new ContentUnavailableView(ContentUnavailableView::Shape::pane, stack_);
    searching_->setObjectName(QStringLiteral("searchSearching"));
    searching_->showSpinner(QStringLiteral("Searching\u2026"));
    stack_->addWidget(searching_);

    // Parented to the pane rather than the table, so the model lives exactly as long as the pane.
    results_ = new SearchResultsModel(model_.search(), model_.accounts(), this);
    table_ = new SelectingTableView(stack_);
    table_->setObjectName(QStringLiteral("searchResultsTable"));
    table_->setAccessibleName(QStringLiteral("Search results"));
    table_->setModel(results_);
    table_->setItemDelegate(new UntintedIconDelegate(table_));
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One Tab stop: Tab leaves the table for the next control, the arrows move inside it.
    table_->setTabKeyNavigation(false);
    // Rows stay in the model's order; the header is also made unclickable below, so no sorting can
    // be asked for.
    table_->setSortingEnabled(false);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setIconSize(QSize(SearchResultsModel::iconSize, SearchResultsModel::iconSize));
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* rows = table_->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height of the font height plus 8, at least 24: a 13 px font gives 21, so 24; a 20
    // px font gives 28.
    rows->setDefaultSectionSize(std::max(24, fontMetrics().height() + 8));
    QHeaderView* columns = table_->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionsClickable(false);
    columns->setMinimumSectionSize(60);
    columns->setStretchLastSection(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Only the name column stretches; it takes whatever width the fixed account, date and size
    // columns leave.
    columns->setSectionResizeMode(SearchResultsModel::NameColumn, QHeaderView::Stretch);
    columns->resizeSection(SearchResultsModel::AccountColumn, 170);
    // Wide enough for the longest date ("Sep 28, 2026 at 12:59 PM").
    columns->resizeSection(
        SearchResultsModel::ModifiedColumn,
        std::max(150,
                 fontMetrics().horizontalAdvance(QStringLiteral("Sep 28, 2026 at 12:59 PM")) + 16));
    // Wide enough for a size with four digits ("1023.9 MB").
    columns->resizeSection(
        SearchResultsModel::SizeColumn,
        std::max(80, fontMetrics().horizontalAdvance(QStringLiteral("1023.9 MB")) + 16));
    // Sum of 200 + 120 + 110 + 60 = 490 px, so the table never shrinks below room for every
    // column.
    table_->setMinimumWidth(200 + 120 + 110 + 60);
    // Lets eventFilter take Return and Enter before the table handles them.
    table_->installEventFilter(this);
    // QuickLookKeys asks space() whether to take the key; a false result leaves Space to the
    // table.
    QuickLookKeys::install(table_, quickLook_, [this] { return space(); });
    stack_->addWidget(table_);
    layout->addWidget(stack_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    layout->addWidget(divider);

    // The status bar.
    auto* statusBar = new QWidget(this);
    statusBar->setObjectName(QStringLiteral("searchStatusBar"));
    statusBar->setAutoFillBackground(true);
    statusBar->setBackgroundRole(QPalette::Window);
    // Fixed height keeps the bar from growing when the error row or the Reconnect button appears.
    statusBar->setFixedHeight(22);
    statusBar->setFont(scaledFont(font(), 0.85));
    auto* status = new QHBoxLayout(statusBar);
    status->setContentsMargins(8, 0, 8, 0);
    status->setSpacing(6);
    status->addStretch(1);
    statusProgress_ = new BusyIndicator(12, statusBar);
    statusProgress_->setAccessibleName(QStringLiteral("Searching"));
    statusProgress_->setObjectName(QStringLiteral("searchProgress"));
    status->addWidget(statusProgress_);
    statusText_ = plainLabel(statusBar);
    statusText_->setObjectName(QStringLiteral("searchStatusText"));
    statusText_->setForegroundRole(QPalette::PlaceholderText);
    status->addWidget(statusText_);
    // The middle dot separates the status text from the error; refresh shows and hides both
    // together.
    errorDot_ = plainLabel(statusBar);
    errorDot_->setText(QStringLiteral("\u00B7"));
    errorDot_->setForegroundRole(QPalette::PlaceholderText);
    status->addWidget(errorDot_);
    error_ = new QWidget(statusBar);
    error_->setObjectName(QStringLiteral("searchError"));
    {
        auto* row = new QHBoxLayout(error_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* icon = new QLabel(error_);
        SymbolIcons::setSymbol(icon, QStringLiteral("exclamationmark.triangle.fill"), 12);
        row->addWidget(icon);
        errorText_ = plainLabel(error_);
        // The failure colour is put on WindowText of a copied palette, and the foreground role is
        // pointed at that entry so the label paints in it.
        QPalette orange = errorText_->palette();
        orange.setColor(QPalette::WindowText, DS::failureColor());
        errorText_->setPalette(orange);
        errorText_->setForegroundRole(QPalette::WindowText);
        row->addWidget(errorText_);
    }
    status->addWidget(error_);
    reconnect_ = new QPushButton(QStringLiteral("Reconnect\u2026"), statusBar);
    reconnect_->setObjectName(QStringLiteral("searchReconnect"));
    reconnect_->setFlat(true);
    reconnect_->setCursor(Qt::PointingHandCursor);
    reconnect_->setForegroundRole(QPalette::Link);
    // Reachable with Tab only, so a click on it does not pull the focus off the table.
    reconnect_->setFocusPolicy(Qt::TabFocus);
    reconnect_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0 2px; color: palette(link); }"));
    status->addWidget(reconnect_);
    status->addStretch(1);
    layout->addWidget(statusBar);

    // Shows the menu at the click point mapped from the viewport to the screen; WA_DeleteOnClose
    // frees it once closed, and menu_ is a QPointer, so it reads null afterwards.
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QMenu* menu = contextMenu(pos)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(table_->viewport()->mapToGlobal(pos));
        }
    });
    // A double-click on empty space does nothing; otherwise the preview goes to the selection, and
    // only when exactly one row is selected.
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        if (const auto item = single(selection()))
            preview(*item);
    });
    // Each selection change lets the quick-look panel follow the new single result.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SearchResultsView::selectionMoved);
    // The two reset signals bracket the model's rebuild, so the selection is captured as FileRefs
    // before rows change and reapplied after.
    connect(results_, &QAbstractItemModel::modelAboutToBeReset, this,
            &SearchResultsView::saveSelection);
    connect(results_, &QAbstractItemModel::modelReset, this, &SearchResultsView::restoreSelection);
    // Acts on the account named by the last refresh; failedAccount_ is empty when no failure is
    // shown.
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (failedAccount_)
            model_.reconnect(*failedAccount_);
    });

    // All five search signals end in refresh, as do account and scope changes below; refresh
    // recomputes everything, so the order of signals does not matter.
    FileSearch* search = model_.search();
    for (auto signal :
         {&FileSearch::resultsChanged, &FileSearch::phaseChanged, &FileSearch::errorsChanged,
          &FileSearch::queryChanged, &FileSearch::accountIDsChanged})
        connect(search, signal, this, &SearchResultsView::refresh);
    connect(model_.accounts(), &AccountManager::accountsChanged, this, &SearchResultsView::refresh);
    connect(&model_, &AppModel::searchScopeChanged, this, &SearchResultsView::refresh);
    // Clears the selection only when the text moves from no search to a search; further edits
    // during a running search keep it.
    connect(&model_, &AppModel::searchTextChanged, this, [this] {
        // Each search that begins starts with nothing selected.
        const bool searching = isSearching(model_);
        if (searching && !wasSearching_)
            table_->clearSelection();
        wasSearching_ = searching;
    });
    // Seeded before the first text change, so that change is compared with the pane's real
    // starting state.
    wasSearching_ = isSearching(model_);
    refresh();
}

// The panel may have been shown with callbacks capturing this pane, so it is closed before the
// pane goes.
SearchResultsView::~SearchResultsView() {
    quickLook_.close();
}

// A spontaneous hide comes from the window system, as with minimising; a non-spontaneous one is
// the application hiding the pane.
void SearchResultsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the search hides the pane; a minimised window does not.
    if (!event->spontaneous())
        quickLook_.close();
}

QString SearchResultsView::statusText() const {
    return statusText_->text();
}

// Page precedence: with no account to search, the placeholder wins even over results; any results
// show the table even while the search still runs; an empty result shows "no matches" only once
// the phase is done. Example: accounts present, no results, phase searching gives the spinner
// page.
void SearchResultsView::refresh() {
    const FileSearch* search = model_.search();
    const QList<QUuid> accounts = searchAccountIDs(model_);
    subtitle_->setText(SearchScopes::title(model_.searchScope()));

    if (accounts.isEmpty())
        content_ = Content::nothingToSearch;
    else if (!search->results().isEmpty())
        content_ = Content::table;
    else if (search->phase() == FileSearch::Phase::done)
        content_ = Content::noMatches;
    else
        content_ = Content::searching;
    switch (content_) {
    case Content::nothingToSearch:
        stack_->setCurrentWidget(nothingToSearch_);
        break;
    case Content::table:
        stack_->setCurrentWidget(table_);
        break;
    case Content::noMatches:
        // Rebuilt on every refresh so the title always quotes the query that produced no results.
        noMatches_->showMessage(
            QStringLiteral("magnifyingglass"),
            QStringLiteral("No Files Named \u201C") + search->query() + QStringLiteral("\u201D"),
            QStringLiteral("Kelvanor searches file names. Telegram searches Saved Messages and "
                           "the channels you own."));
        stack_->setCurrentWidget(noMatches_);
        break;
    case Content::searching:
        stack_->setCurrentWidget(searching_);
        break;
    }

    // The spinner in the status bar follows the phase alone, so it also turns while the table
    // already shows results.
    const bool running = search->phase() == FileSearch::Phase::searching;
    statusProgress_->setVisible(running);
    const QString status = searchStatusText(model_);
    statusText_->setText(status);
    // A screen reader presents a change of the focused object's description, and no change of
    // a label elsewhere: the table carries the count, the search field too (SearchField).
    Announcement::setDescription(table_, status);

    // One failing account is named: the first, in the order the search listed them, that is
    // still known.
    failedAccount_.reset();
    // Stay empty unless some errored account is still known to the account manager.
    std::optional<StorageAccount> failed;
    std::optional<StorageError> failure;
    const auto& errors = search->errors();
    if (!errors.isEmpty()) {
        // Search order first, then error keys the search never listed, appended in the error map's
        // iteration order. Example: accountIDs [A, B] and errors for C and B give [A, B, C]; B is
        // named, or C if B's account is gone.
        QList<QUuid> order = search->accountIDs();
        for (auto it = errors.constBegin(); it != errors.constEnd(); ++it) {
            if (!order.contains(it.key()))
                order.append(it.key());
        }
        for (const QUuid& id : std::as_const(order)) {
            const auto error = errors.constFind(id);
            if (error == errors.constEnd())
                continue;
            // Accounts removed since the search ran are skipped in favour of the next one in
            // order.
            if (auto account = model_.accounts()->account(id)) {
                failed = std::move(account);
                failure = *error;
                break;
            }
        }
    }
    errorDot_->setVisible(failed.has_value());
    error_->setVisible(failed.has_value());
    if (failed) {
        // failedAccount_ was reset at the top of refresh, so Reconnect only ever targets the
        // account named now.
        failedAccount_ = failed->id;
        errorText_->setText(QStringLiteral("Couldn't search ") + failed->alias +
                            QStringLiteral(": ") + failure->presentation().title);
    }
    // Reconnect is offered only for a failure that needs the user to sign in again.
    reconnect_->setVisible(failed && failure->code() == StorageError::Code::reauthRequired);
}

// selectedRows lists one index per fully selected row; the set carries no row order.
QSet<FileRef> SearchResultsView::selection() const {
    QSet<FileRef> refs;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        refs.insert(results_->item(index.row()).ref);
    return refs;
}

// A negative row means the ref is no longer among the results, which gives none just like zero or
// several refs.
std::optional<FileItem> SearchResultsView::single(const QSet<FileRef>& refs) const {
    if (refs.size() != 1)
        return std::nullopt;
    const int row = results_->rowOf(*refs.constBegin());
    if (row < 0)
        return std::nullopt;
    return results_->item(row);
}

// Carries the current query with the file; nothing happens when no openPreview callback was given.
void SearchResultsView::preview(const FileItem& item) {
    PreviewTarget target;
    target.file = item.ref;
    target.searchQuery = model_.search()->query();
    if (openPreview_)
        openPreview_(target);
}

// An open panel is closed whatever the item is; folders are never shown in it.
void SearchResultsView::toggleQuickLook(const FileItem& item) {
    if (quickLook_.isPanelVisible()) {
        quickLook_.close();
        return;
    }
    if (!item.isFolder())
        quickLook_.show(item, model_, [this](const FileItem& shown) { preview(shown); });
}

// Returns false only when the panel is hidden and the selection is not exactly one result. On a
// single folder with the panel hidden it returns true without showing anything. The else branch
// relies on the early return for item to hold a value.
bool SearchResultsView::space() {
    const std::optional<FileItem> item = single(selection());
    if (!quickLook_.isPanelVisible() && !item)
        return false;
    if (quickLook_.isPanelVisible())
        quickLook_.close();
    else if (!item->isFolder())
        quickLook_.show(*item, model_, [this](const FileItem& shown) { preview(shown); });
    return true;
}

// Passes none when the selection is empty or holds several rows.
void SearchResultsView::selectionMoved() {
    quickLook_.follow(single(selection()), model_,
                      [this](const FileItem& shown) { preview(shown); });
}

// Returns null for a point outside every row, and when the resulting selection is not exactly one
// result.
QMenu* SearchResultsView::contextMenu(const QPoint& viewportPos) {
    const QModelIndex index = table_->indexAt(viewportPos);
    if (!index.isValid())
        return nullptr;
    QItemSelectionModel* selected = table_->selectionModel();
    // A click on a row that is already selected keeps a multi-row selection, which then yields no
    // menu because single() gives none.
    if (!selected->isRowSelected(index.row(), {})) {
        // A click outside the selection acts on that row alone, and selects it.
        selected->setCurrentIndex(index,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // One menu at a time: the one for the row before goes.
    delete menu_;
    const std::optional<FileItem> item = single(selection());
    if (!item)
        return nullptr;
    const std::optional<StorageAccount> account = model_.accounts()->account(item->ref.accountID);
    const FileRef ref = item->ref;
    // Captures the ref rather than the item, so each action uses the result as it is when chosen,
    // not as it was when the menu opened.
    const auto run = [this, ref](ItemMenu::Entry entry) {
        // The result as it is now (none once it left the results).
        const int row = results_->rowOf(ref);
        if (row < 0)
            return;
        const FileItem shown = results_->item(row);
        switch (entry) {
        case ItemMenu::Entry::quickLook:
            toggleQuickLook(shown);
            break;
        case ItemMenu::Entry::openPreview:
            preview(shown);
            break;
        case ItemMenu::Entry::download:
            model_.saveCopy(shown);
            break;
        case ItemMenu::Entry::openWith:
            model_.openWith(shown);
            break;
        case ItemMenu::Entry::openInBrowser:
            if (const std::optional<QUrl> link = ItemMenu::webLink(shown))
                QDesktopServices::openUrl(*link);
            break;
        // Listed so the switch covers every entry; these are not handled on search results.
        case ItemMenu::Entry::open:
        case ItemMenu::Entry::separator:
        case ItemMenu::Entry::rename:
        case ItemMenu::Entry::trash:
            break;
        }
    };
    // When the account is unknown, the googleDrive provider kind is passed as a fallback; the menu
    // is parented to the pane.
    menu_ = ItemMenu::build(ItemMenu::resultEntries(*item),
                            account ? account->provider : ProviderKind::googleDrive,
                            QStringLiteral("search"), run, this);
    return menu_;
}

// Only a Return or Enter without modifiers is taken; the keypad modifier is masked out so the
// numeric keypad's Enter counts too. The key is consumed even when nothing opens.
bool SearchResultsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (const auto item = single(selection()))
                    preview(*item);
                return true;
            default:
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Stored as a list because restoreSelection only iterates it.
void SearchResultsView::saveSelection() {
    savedSelection_ = selection().values();
}

// Each saved ref is mapped to its new row and the whole row from the first to the last column is
// selected; refs no longer in the results are dropped. The saved list is cleared so a later reset
// does not reuse it.
void SearchResultsView::restoreSelection() {
    QItemSelection rows;
    for (const FileRef& ref : std::as_const(savedSelection_)) {
        const int row = results_->rowOf(ref);
        if (row >= 0)
            rows.select(results_->index(row, 0),
                        results_->index(row, SearchResultsModel::ColumnCount - 1));
    }
    savedSelection_.clear();
    if (!rows.isEmpty())
        table_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    // Called also when nothing was restored and no selection change is signalled from here, so
    // quick look still follows the state after the reset.
    selectionMoved();
}

} // namespace tw
