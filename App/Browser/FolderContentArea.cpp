#include "App/Browser/FolderContentArea.h"

#include "App/Browser/FolderTableModel.h"
#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "StorageCore/Files/FolderListing.h"

#include <QPushButton>

namespace tw {

FolderContentArea::FolderContentArea(QWidget* table, QWidget* parent)
    : QStackedWidget(parent), table_(table) {
    placeholder_ = new ContentUnavailableView(ContentUnavailableView::Shape::pane, this);
    placeholder_->setObjectName(QStringLiteral("folderState"));
    connect(placeholder_, &ContentUnavailableView::recover, this, &FolderContentArea::recover);
    addWidget(placeholder_);
    addWidget(table_);
    placeholder_->showSpinner();
    shown_ = {QStringLiteral("spinner")};
    say(spoken(State::spinner, shown_));
}

FolderContentArea::State FolderContentArea::stateOf(const FolderListing* listing,
                                                    const FolderTableModel& rows) {
    using Kind = FolderListing::Phase::Kind;
    const bool anyLoaded = rows.loadedCount() > 0;
    const Kind phase = listing ? listing->phase().kind : Kind::idle;
    if (phase == Kind::idle || (phase == Kind::loading && !anyLoaded))
        return State::spinner;
    if (phase == Kind::failed && !anyLoaded)
        return State::error;
    if (phase == Kind::loaded && anyLoaded && rows.rowCount() == 0)
        return State::noMatch;
    if (phase == Kind::loaded && !anyLoaded)
        return State::empty;
    return State::table;
}

QStringList FolderContentArea::spoken(State state, const QStringList& shown) const {
    switch (state) {
    case State::spinner:
        return {QStringLiteral("Loading"), QString()};
    case State::error:
        // As the stand-in names a failure: its title and message.
        return {shown[1] + QStringLiteral(", ") + shown[2], shown[2]};
    case State::noMatch:
    case State::empty:
        return {shown[1], shown[2]};
    case State::table:
        break;
    }
    return {table_->accessibleName(), table_->accessibleDescription()};
}

void FolderContentArea::say(const QStringList& spoken) {
    // The description first: the name's change is what is heard, with the description as it
    // is then.
    Announcement::setDescription(this, spoken[1]);
    Announcement::setName(this, spoken[0]);
}

void FolderContentArea::takeFocus() {
    if (currentWidget() == table_) {
        focusTableWhenShown_ = false;
        table_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A hidden table must not hold the focus: the keys would go nowhere, and Qt moves the focus
    // on to the next widget in the window (the sidebar) when it next looks. The area, named
    // after what it shows, holds it until the table is shown.
    focusTableWhenShown_ = true;
    setFocus(Qt::OtherFocusReason);
}

FolderContentArea::State FolderContentArea::show(const FolderListing* listing,
                                                 const FolderTableModel& rows,
                                                 const StorageAccount& account) {
    const State state = stateOf(listing, rows);
    // Where the window's focus is (not the application's: none while another application is
    // active). Qt 6.4 hides a page before it moves the focus on: a focused widget on the page
    // that goes would hand the focus to the next control in the window first, which a screen
    // reader would announce. So the focus moves ahead of every switch.
    const QWidget* focus = window()->focusWidget();
    const bool onArea = focus == this;
    const bool onStandIn = focus && placeholder_->isAncestorOf(focus);
    const bool inTable = focus && (focus == table_ || table_->isAncestorOf(focus));
    if (state == State::table) {
        // Focus that waited on the area, or on a button of the stand-in, follows into the
        // table, unless it moved elsewhere meanwhile.
        const bool follow = onStandIn || (focusTableWhenShown_ && (!focus || onArea));
        focusTableWhenShown_ = false;
        if (follow) {
            // A hidden widget takes no focus: the table shows a moment before the stand-in
            // goes (in one turn of the event loop, so nothing paints both).
            table_->show();
            table_->setFocus(Qt::OtherFocusReason);
        }
        setCurrentWidget(table_);
        // Named only now, so that the focus never hears the name on its way to the table.
        say(spoken(state, {}));
        return state;
    }
    // The symbol, title and description, and whether "Load More" is offered.
    QStringList shown;
    bool loadMore = false;
    switch (state) {
    case State::spinner:
        shown = {QStringLiteral("spinner")};
        break;
    case State::error:
        shown = {QStringLiteral("error"), listing->phase().error->presentation().title,
                 listing->phase().error->presentation().message};
        break;
    case State::noMatch: {
        const FileCategory category = *rows.filter();
        loadMore = listing && listing->hasMore();
        shown = {FileCategories::symbolName(category),
                 QStringLiteral("No ") + FileCategories::displayName(category) +
                     QStringLiteral(" Here"),
                 loadMore ? QStringLiteral("Scroll to load more, or choose All.")
                          : QStringLiteral("Choose All to see everything in this folder.")};
        break;
    }
    case State::empty:
        if (ProviderKinds::isWritable(account.provider, listing->folderID()))
            shown = {QStringLiteral("folder"), QStringLiteral("Folder Is Empty"),
                     QStringLiteral("Drag files here to upload them to ") + account.alias +
                         QStringLiteral(".")};
        else
            shown = {QStringLiteral("folder"), QStringLiteral("No Files Here"),
                     QStringLiteral("This chat has no photos, videos, documents or other files.")};
        break;
    case State::table:
        break;
    }
    // The area says the new state first. Then the focus of a table that goes (its last rows
    // went), or of a button of the stand-in that goes with the old message (Try Again, Load
    // More), is caught on the area, which holds it until the table comes back.
    say(spoken(state, shown));
    const bool rebuilt = shown != shown_;
    if (inTable || (onStandIn && rebuilt)) {
        focusTableWhenShown_ = true;
        setFocus(Qt::OtherFocusReason);
    }
    setCurrentWidget(placeholder_);
    if (!rebuilt)
        return state;
    shown_ = shown;
    switch (state) {
    case State::spinner:
        placeholder_->showSpinner();
        break;
    case State::error:
        placeholder_->showError(*listing->phase().error);
        break;
    case State::noMatch:
    case State::empty:
        placeholder_->showMessage(shown[0], shown[1], shown[2]);
        break;
    case State::table:
        break;
    }
    if (state == State::noMatch) {
        connect(placeholder_->addButton(QStringLiteral("Show All"), QStringLiteral("stateShowAll")),
                &QPushButton::clicked, this, &FolderContentArea::showAllRequested);
        if (loadMore)
            connect(placeholder_->addButton(QStringLiteral("Load More"),
                                            QStringLiteral("stateLoadMore")),
                    &QPushButton::clicked, this, &FolderContentArea::loadMoreRequested);
    }
    return state;
}

} // namespace tw
