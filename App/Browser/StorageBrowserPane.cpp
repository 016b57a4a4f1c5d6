/*
 * Builds one account's detail pane and keeps it in step with the model. The constructor lays out
 * the toolbar, a divider line and a content area, then connects to the account manager's
 * accountsChanged and the model's pathsChanged. refreshAccount and pathsChanged decide whether the
 * content must be rebuilt or only updated, and both end with updateToolbar and updateTitle.
 * rebuildContent swaps in one of three views (an empty placeholder, the sign-in error or the
 * folder contents) and carries the focus across. Drops on the pane and hovers reported by the
 * folder view set two flags, which updateHighlight turns into the drop overlay.
 */
#include "App/Browser/StorageBrowserPane.h"

#include "App/Browser/FolderContentView.h"
#include "App/Browser/FolderTableView.h"
#include "App/Browser/TextPromptSheet.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/DropHighlight.h"
#include "App/DesignSystem/ElidedLabel.h"
#include "App/DesignSystem/LocalFileDrop.h"
#include "App/DesignSystem/SymbolIcons.h"
#include "App/Model/AppModel.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Files/FolderListing.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw {

namespace {

// True only for an account that exists and is in the reauthRequired state; no account at all
// counts as not needing sign-in.
bool needsSignIn(const std::optional<StorageAccount>& account) {
    return account && account->status == StorageAccount::Status::reauthRequired;
}

} // namespace

StorageBrowserPane::StorageBrowserPane(AppModel& model, const QUuid& accountID,
                                       QuickLook& quickLook, OpenPreview openPreview,
                                       QWidget* parent)
    : QWidget(parent), model_(model), accountID_(accountID), quickLook_(quickLook),
      openPreview_(std::move(openPreview)) {
    setObjectName(QStringLiteral("storageBrowser"));
    // Lets drops anywhere on the pane, not only on the table, reach dragEnterEvent and dropEvent
    // below.
    setAcceptDrops(true);
    // Read once here; refreshAccount replaces it whenever the manager reports a change.
    account_ = model_.accounts()->account(accountID_);

    // ---- toolbar ------------------------------------------------------------------------------
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("browserToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setIconSize(QSize(18, 18));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    back_ = new QAction(SymbolIcons::icon(QStringLiteral("chevron.left")), QStringLiteral("Back"),
                        this);
    back_->setObjectName(QStringLiteral("browserBack"));
    back_->setToolTip(QStringLiteral("Enclosing folder"));
    // The pane never edits its own path: going up is asked of the model, and pathsChanged then
    // rebuilds the view.
    connect(back_, &QAction::triggered, this, [this] { model_.goUp(accountID_); });
    toolbar->addAction(back_);
    // widgetForAction gives the button the toolbar made for the action, so that button gets its
    // own object name and accessible name.
    if (QWidget* button = toolbar->widgetForAction(back_)) {
        button->setObjectName(QStringLiteral("browserBackButton"));
        button->setAccessibleName(QStringLiteral("Back"));
    }

    pathButton_ = new QToolButton(toolbar);
    pathButton_->setObjectName(QStringLiteral("browserPathMenu"));
    pathButton_->setIcon(SymbolIcons::icon(QStringLiteral("folder")));
    pathButton_->setText(QStringLiteral("Path"));
    pathButton_->setAccessibleName(QStringLiteral("Path"));
    pathButton_->setToolTip(QStringLiteral("Enclosing folders"));
    // InstantPopup opens the menu on a press, with no separate arrow; aboutToShow refills it each
    // time, so it matches the path at that moment.
    pathButton_->setPopupMode(QToolButton::InstantPopup);
    pathButton_->setAutoRaise(true);
    pathMenu_ = new QMenu(pathButton_);
    pathMenu_->setObjectName(QStringLiteral("browserPathItems"));
    connect(pathMenu_, &QMenu::aboutToShow, this, &StorageBrowserPane::fillPathMenu);
    pathButton_->setMenu(pathMenu_);
    toolbar->addWidget(pathButton_);

    auto* heading = new QWidget(toolbar);
    auto* headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(8, 0, 8, 0);
    headingLayout->setSpacing(0);
    // Names too long for the bar are cut with an ellipsis (the title at its end, the path in
    // its middle) and shown whole in their tool tips.
    title_ = new ElidedLabel(QString(), Qt::ElideRight, heading);
    title_->setObjectName(QStringLiteral("browserTitle"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    subtitle_ = new ElidedLabel(QString(), Qt::ElideMiddle, heading);
    subtitle_->setObjectName(QStringLiteral("browserSubtitle"));
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = subtitle_->font();
    // The caption is 85% of the label's font but never under 7 points: 13 pt gives 11.05 pt, and 8
    // pt gives 7 pt.
    caption.setPointSizeF(std::max(7.0, caption.pointSizeF() * 0.85));
    subtitle_->setFont(caption);
    // The bar's other buttons never give way to a long name.
    for (QLabel* label : {title_, subtitle_})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headingLayout->addWidget(title_);
    headingLayout->addWidget(subtitle_);
    // Expanding gives the heading the toolbar's spare width.
    heading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(heading);

    newFolder_ = new QAction(SymbolIcons::icon(QStringLiteral("folder.badge.plus")),
                             QStringLiteral("New Folder"), this);
    newFolder_->setObjectName(QStringLiteral("browserNewFolder"));
    newFolder_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    // Anywhere in the window while an account's folder is shown (the sidebar, the search field).
    newFolder_->setShortcutContext(Qt::WindowShortcut);
    connect(newFolder_, &QAction::triggered, this, &StorageBrowserPane::createFolder);
    // Also added to the pane, so the window-wide shortcut belongs to the pane and is live while
    // the pane is shown.
    addAction(newFolder_);
    toolbar->addAction(newFolder_);

    upload_ = new QAction(SymbolIcons::icon(QStringLiteral("icloud.and.arrow.up")),
                          QStringLiteral("Upload"), this);
    upload_->setObjectName(QStringLiteral("browserUpload"));
    connect(upload_, &QAction::triggered, this,
            [this] { model_.chooseFilesToUpload(destination()); });
    toolbar->addAction(upload_);
    // Named like Back's button: the action's object name plus "Button", with the action's text as
    // its accessible name.
    for (QAction* action : {newFolder_, upload_})
        if (QWidget* button = toolbar->widgetForAction(action)) {
            button->setObjectName(action->objectName() + QStringLiteral("Button"));
            button->setAccessibleName(action->text());
        }

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(line);
    contentLayout_ = new QVBoxLayout;
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the content area all the height the toolbar and line leave.
    layout->addLayout(contentLayout_, 1);

    // The overlay is a child of the pane and covers all of it when shown; resizeEvent keeps its
    // geometry in step.
    highlight_ = new DropHighlight(this);
    highlight_->setObjectName(QStringLiteral("browserDropHighlight"));
    highlight_->hide();

    connect(model_.accounts(), &AccountManager::accountsChanged, this,
            &StorageBrowserPane::refreshAccount);
    connect(&model_, &AppModel::pathsChanged, this, &StorageBrowserPane::pathsChanged);

    // Recorded before the first build, so the first pathsChanged compares against what is actually
    // shown.
    shownFolderID_ = currentFolderID();
    shownPath_ = path();
    rebuildContent();
    updateToolbar();
    updateTitle();
}

StorageBrowserPane::~StorageBrowserPane() = default;

// ---- derived values -------------------------------------------------------------------------

QList<FolderCrumb> StorageBrowserPane::path() const {
    // An account with no entry in the model's paths yields an empty list, which stands for the
    // account's root.
    return model_.paths().value(accountID_);
}

// nullopt at the root; otherwise the id of the deepest crumb.
std::optional<QString> StorageBrowserPane::currentFolderID() const {
    const QList<FolderCrumb> crumbs = path();
    if (crumbs.isEmpty())
        return std::nullopt;
    return crumbs.last().id;
}

bool StorageBrowserPane::isWritable() const {
    // False without an account; otherwise the provider's rule for this folder, with nullopt
    // standing for the root.
    return account_ && ProviderKinds::isWritable(account_->provider, currentFolderID());
}

UploadDestination StorageBrowserPane::destination() const {
    return model_.destination(accountID_, currentFolderID());
}

QString StorageBrowserPane::title() const {
    const QList<FolderCrumb> crumbs = path();
    if (!crumbs.isEmpty())
        return crumbs.last().name;
    // At the root the title is the account's alias; empty once the account is gone.
    return account_ ? account_->alias : QString();
}

QString StorageBrowserPane::subtitle() const {
    if (path().isEmpty())
        return account_ ? account_->email : QString();
    // Below the root, the destination's display name serves as the path line.
    return destination().displayName;
}

// ---- following the model --------------------------------------------------------------------

void StorageBrowserPane::refreshAccount() {
    const std::optional<StorageAccount> now = model_.accounts()->account(accountID_);
    // An accountsChanged that leaves this account as it was causes no rebuild and no signal.
    if (now == account_)
        return;
    account_ = now;
    // A rebuild is needed when the account has gone or its sign-in state no longer matches the
    // view; otherwise an existing folder view only takes the new account data and keeps its table
    // and selection.
    if (needsSignIn(account_) != shownNeedsSignIn_ || !account_)
        rebuildContent();
    else if (content_ && account_)
        content_->setAccount(*account_);
    updateToolbar();
    updateTitle();
}

void StorageBrowserPane::pathsChanged() {
    const std::optional<QString> folder = currentFolderID();
    const QList<FolderCrumb> now = path();
    // Only a change of the deepest folder rebuilds; a path change that keeps it only updates
    // shownPath_ and the labels.
    if (folder != shownFolderID_) {
        // Another folder: a fresh table with all files shown. Up (one level or more, to a
        // folder on the way down here), the folder left on the way is selected, as file
        // managers do, so the keyboard goes on from where the user was.
        std::optional<QString> left;
        // Going up means the new path is a strict prefix of the old one. Example: from [A, B, C]
        // to [A], the prefix matches and left is B's id, the folder the user had entered from A.
        if (now.size() < shownPath_.size() && shownPath_.mid(0, now.size()) == now)
            left = shownPath_[now.size()].id;
        shownFolderID_ = folder;
        rebuildContent(left);
    }
    shownPath_ = now;
    updateToolbar();
    updateTitle();
}

void StorageBrowserPane::rebuildContent(const std::optional<QString>& left) {
    // The focus follows the user into the folder just opened.
    const QWidget* focus = window()->focusWidget();
    // A guarded copy, since contentWidget_ is reassigned below while the old widget is only
    // deleted later.
    const QPointer<QWidget> old = contentWidget_;
    const bool hadFocus = old && focus && old->isAncestorOf(focus);
    if (old)
        contentLayout_->removeWidget(old);
    content_ = nullptr;
    // The new view has reported no hover yet; a stale true would leave the overlay showing.
    tableDropHover_ = false;
    // Recorded so refreshAccount can tell when the sign-in state has changed since this build.
    shownNeedsSignIn_ = needsSignIn(account_);
    contentBuilt_ = true;

    if (!account_) {
        // With no account, an empty placeholder keeps the content area filled.
        contentWidget_ = new QWidget(this);
    } else if (shownNeedsSignIn_) {
        auto* error = new ContentUnavailableView(ContentUnavailableView::Shape::pane, this);
        error->setObjectName(QStringLiteral("browserSignInError"));
        error->showError(StorageError(StorageError::Code::reauthRequired));
        // The error view's recovery asks the model to reconnect; the account change that follows
        // comes back through refreshAccount.
        connect(error, &ContentUnavailableView::recover, this,
                [this] { model_.reconnect(accountID_); });
        contentWidget_ = error;
    } else {
        // The model's listing for this account and folder, with nullopt meaning the root.
        FolderListing* listing = model_.listing(accountID_, shownFolderID_);
        auto* content =
            new FolderContentView(model_, *account_, listing, quickLook_, openPreview_, this);
        content->setObjectName(QStringLiteral("folderContent-") +
                               shownFolderID_.value_or(QStringLiteral("root")));
        connect(content, &FolderContentView::tableDropHover, this, [this](bool hover) {
            tableDropHover_ = hover;
            updateHighlight();
        });
        // The model dropped the listing (the account signed in again): show its new one.
        connect(
            content, &FolderContentView::listingGone, this, [this] { rebuildContent(); },
            Qt::QueuedConnection);
        content_ = content;
        contentWidget_ = content;
        // Only when going up: the folder the user came out of becomes the current row.
        if (left)
            content->makeCurrent(FileRef{accountID_, *left});
    }
    contentLayout_->addWidget(contentWidget_);
    contentWidget_->show();
    // The focus goes straight from the old content to the new: the old one is hidden only
    // after that, as hiding the focus's widget would hand the focus on to the next control in
    // the window (the search scope, say), which a screen reader would announce in passing.
    if (hadFocus)
        takeFocus();
    if (old) {
        // Never deleted at once: the request to leave may come from inside the old table
        // (a double-click on a folder).
        old->hide();
        // deleteLater waits for the event loop, so the old table's handler that started this
        // rebuild finishes on a live object.
        old->deleteLater();
    }
    // Rechecks the overlay against the reset hover flag and the new folder's writability.
    updateHighlight();
}

void StorageBrowserPane::takeFocus() {
    // The folder view picks its own focus target; the error view or the placeholder takes the
    // focus itself.
    if (content_)
        content_->takeFocus();
    else if (contentWidget_)
        contentWidget_->setFocus(Qt::OtherFocusReason);
}

void StorageBrowserPane::updateToolbar() {
    const bool signedIn = account_ && !needsSignIn(account_);
    const bool atRoot = path().isEmpty();
    const bool writable = isWritable();
    // nested is true below the root for the one provider kind whose folders can't contain folders.
    const bool nested = account_ && account_->provider == ProviderKind::telegram && !atRoot;

    back_->setEnabled(signedIn && !atRoot);
    pathButton_->setEnabled(signedIn && !atRoot);

    // Off while signed out, read-only or nested; the tool tip below gives the first of these
    // reasons that applies, in that order.
    newFolder_->setEnabled(signedIn && writable && !nested);
    // The shortcut in the platform's own notation, for the tool tip.
    const QString shortcut = newFolder_->shortcut().toString(QKeySequence::NativeText);
    if (!account_ || needsSignIn(account_))
        newFolder_->setToolTip(QStringLiteral("Reconnect this account to create folders"));
    else if (!writable)
        newFolder_->setToolTip(QStringLiteral("This chat is read-only in Kelvanor"));
    else if (nested)
        newFolder_->setToolTip(ProviderKinds::displayName(ProviderKind::telegram) +
                               QStringLiteral(" folders can't contain other folders"));
    else
        newFolder_->setToolTip(QStringLiteral("New folder (") + shortcut + QStringLiteral(")"));

    // Uploads need only sign-in and write access; nesting plays no part.
    upload_->setEnabled(signedIn && writable);
    if (!account_ || needsSignIn(account_))
        upload_->setToolTip(QStringLiteral("Reconnect this account to upload"));
    else if (writable)
        upload_->setToolTip(
            DisplayText::toolTip(QStringLiteral("Upload to ") + destination().displayName));
    else
        upload_->setToolTip(QStringLiteral("This chat is read-only in Kelvanor"));
}

void StorageBrowserPane::updateTitle() {
    const QString newTitle = title();
    const QString newSubtitle = subtitle();
    // Skipped when both texts are unchanged, so titleChanged fires only on a real change; fullText
    // is the whole text, not the elided one.
    if (newTitle == title_->fullText() && newSubtitle == subtitle_->fullText())
        return;
    title_->setText(newTitle);
    subtitle_->setText(newSubtitle);
    Q_EMIT titleChanged();
}

void StorageBrowserPane::fillPathMenu() {
    pathMenu_->clear();
    if (!account_)
        return;
    const QList<FolderCrumb> crumbs = path();
    // The first item is the account's root, passed as depth 0.
    QAction* root = pathMenu_->addAction(DisplayText::buttonText(account_->alias));
    root->setObjectName(QStringLiteral("pathDepth0"));
    connect(root, &QAction::triggered, this, [this] { model_.navigate(accountID_, 0); });
    // Every crumb but the last, which is the folder shown. Example: crumbs [A, B, C] give the
    // items alias (0), A (1) and B (2), so crumb i passes depth i + 1.
    for (int i = 0; i + 1 < crumbs.size(); ++i) {
        QAction* folder = pathMenu_->addAction(SymbolIcons::icon(QStringLiteral("folder")),
                                               DisplayText::buttonText(crumbs[i].name));
        folder->setObjectName(QStringLiteral("pathDepth%1").arg(i + 1));
        connect(folder, &QAction::triggered, this,
                [this, i] { model_.navigate(accountID_, i + 1); });
    }
}

void StorageBrowserPane::createFolder() {
    // Returns when the action is off, since the method is public and callable directly, or while a
    // sheet is still open.
    if (!newFolder_->isEnabled() || creatingFolder_)
        return;
    auto* sheet = new TextPromptSheet(
        QStringLiteral("New Folder"),
        QStringLiteral("Create a folder in ") + destination().displayName + QStringLiteral("."),
        QStringLiteral("untitled folder"), QStringLiteral("Create"),
        // The destination is taken when the name is confirmed (the sheet is the pane's child,
        // so the pane is still there).
        [this](const QString& name) { model_.createFolder(name, destination()); }, this);
    sheet->setObjectName(QStringLiteral("newFolderSheet"));
    // Deletion on close turns the guarded creatingFolder_ null, letting the next call open a new
    // sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    creatingFolder_ = sheet;
    sheet->open();
}

// ---- drops ----------------------------------------------------------------------------------

bool StorageBrowserPane::acceptsDrops() const {
    // Stricter than the toolbar: only a connected account takes drops.
    return account_ && account_->status == StorageAccount::Status::connected && isWritable();
}

void StorageBrowserPane::dragEnterEvent(QDragEnterEvent* event) {
    // An empty list means the drag was not taken, so no hover flag is set.
    if (LocalFileDrop::accept(event, acceptsDrops()).isEmpty())
        return;
    paneDropHover_ = true;
    updateHighlight();
}

void StorageBrowserPane::dragMoveEvent(QDragMoveEvent* event) {
    // Each move is accepted or refused again, so a change in the account's state during a drag
    // takes effect.
    LocalFileDrop::accept(event, acceptsDrops());
}

void StorageBrowserPane::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    // Clears only the pane's own flag; the folder view reports its hover separately.
    paneDropHover_ = false;
    updateHighlight();
}

void StorageBrowserPane::dropEvent(QDropEvent* event) {
    // Cleared first, so the overlay goes away whether or not the drop yields files.
    paneDropHover_ = false;
    updateHighlight();
    const QList<QUrl> files = LocalFileDrop::accept(event, acceptsDrops());
    if (!files.isEmpty())
        model_.upload(files, destination());
}

void StorageBrowserPane::updateHighlight() {
    // Either hover source shows the overlay, but only over a writable folder.
    const bool show = isDropTargeted() && isWritable();
    highlight_->setGeometry(rect());
    highlight_->setVisible(show);
    // Raised so it paints above the toolbar and the content, which were added before it or later
    // replaced.
    if (show)
        highlight_->raise();
}

void StorageBrowserPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the overlay sized to the pane even while hidden, so it fits when it next shows.
    highlight_->setGeometry(rect());
}

} // namespace tw
