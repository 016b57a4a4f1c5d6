/*
 * Builds the Smart Upload pane as one scrolling form and keeps it in step with the app model. The
 * form holds a drop zone or the batch list with its footer, then the rules section, then the
 * in-progress and recent job lists. Buttons and delegate signals do not change the widgets
 * directly: they are forwarded to the model or to the upload manager, and the model's change
 * signals drive everything back. refresh runs when the batch or the accounts change and rebuilds
 * the footer and the Send All To menu. refreshJobs runs when the jobs change and shows or hides
 * the job sections.
 */
#include "App/Uploads/SmartUploadView.h"

#include "App/DesignSystem/ControlRowList.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/DropHighlight.h"
#include "App/DesignSystem/Format.h"
#include "App/DesignSystem/LocalFileDrop.h"
#include "App/DesignSystem/SymbolIcons.h"

#include "App/Model/AppModel.h"
#include "App/Uploads/FolderPickerSheet.h"
#include "App/Uploads/NewRuleSheet.h"
#include "App/Uploads/SmartBatchListModel.h"
#include "App/Uploads/SmartUploadRowDelegate.h"
#include "App/Uploads/UploadJobListModel.h"
#include "App/Uploads/UploadRowDelegate.h"
#include "App/Uploads/UploadRulesSection.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Transfers/UploadManager.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw {

namespace {

// Bold label for a section title. The font is copied, changed and set back because QLabel::font
// returns a copy.
QLabel* sectionHeader(const QString& text, QWidget* parent) {
    auto* label = DisplayText::label(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

/// A rounded panel holding one section's rows, as in a grouped form.
QFrame* panel(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Base);
    return frame;
}

/// A list that shows every row at its full height inside the pane's own scrolling. Its rows
/// take the keyboard through their delegate (attach); Tab moves on to the next control.
QListView* rowList(QWidget* parent) {
    auto* list = new ControlRowList(parent);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setUniformItemSizes(true);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMouseTracking(true);
    return list;
}

// Sets the height to the row count times the first row's size hint, which is exact only because
// rowList sets uniform item sizes. For example, 3 rows of 44 px give 132 px, and no model or no
// rows gives 0. The lists have their scroll bars turned off, so callers must run this again
// whenever the row count changes, or rows are cut off or leave a gap.
void fitToRows(QListView* list) {
    const int rows = list->model() ? list->model()->rowCount() : 0;
    list->setFixedHeight(rows > 0 ? rows * list->sizeHintForRow(0) : 0);
}


} // namespace

// An extension match reads as the extension after a dot, e.g. extension pdf gives ".pdf files". A
// category match maps to a fixed word.
QString SmartUploadView::describe(const UploadRule::Match& match) {
    if (match.kind() == UploadRule::Match::Kind::fileExtension)
        return QStringLiteral(".") + match.extension() + QStringLiteral(" files");
    switch (match.categoryValue()) {
    case FileCategory::photos:
        return QStringLiteral("Photos");
    case FileCategory::videos:
        return QStringLiteral("Videos");
    case FileCategory::audio:
        return QStringLiteral("Audio");
    case FileCategory::documents:
        return QStringLiteral("Documents");
    case FileCategory::archives:
        return QStringLiteral("Archives");
    }
    // Reached only when categoryValue holds a value outside the listed cases; the result is then
    // an empty string.
    return {};
}

// When every file in the batch has a target, shows the count and the total ready size, e.g. 3 of 3
// ready with 12 MB gives "3 files, 12 MB". Otherwise it shows only how many files lack a target,
// e.g. 1 of 3 ready gives "2 file(s) need a destination".
QString SmartUploadView::summary(int readyCount, int batchCount, qint64 readyBytes) {
    if (readyCount == batchCount)
        return QString::number(readyCount) +
               (readyCount == 1 ? QStringLiteral(" file, ") : QStringLiteral(" files, ")) +
               Format::byteCount(readyBytes);
    return QString::number(batchCount - readyCount) + QStringLiteral(" file(s) need a destination");
}

// Only a count of exactly one takes "File"; zero and every larger count take "Files".
QString SmartUploadView::uploadTitle(int readyCount) {
    return QStringLiteral("Upload ") + QString::number(readyCount) +
           (readyCount == 1 ? QStringLiteral(" File") : QStringLiteral(" Files"));
}

// Builds the whole widget tree once. The delegates and list models must exist before the connects
// at the end. refresh and refreshJobs run last so that the first visibility, heights and texts
// already match the model.
SmartUploadView::SmartUploadView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("smartUploadView"));
    setAcceptDrops(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(20, 14, 20, 6);
    auto* title = DisplayText::label(QStringLiteral("Smart Upload"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    // Shown only while uploads are active; refreshJobs keeps its visibility current.
    stopAll_ = new QToolButton(this);
    stopAll_->setObjectName(QStringLiteral("smartUploadStopAll"));
    stopAll_->setText(QStringLiteral("Stop All"));
    titleRow->addWidget(stopAll_);
    outer->addLayout(titleRow);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes from control to control; the scrolling follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(20, 6, 20, 20);
    form->setSpacing(6);

    // New Upload.
    form->addWidget(sectionHeader(QStringLiteral("New Upload"), content));
    QFrame* newUpload = panel(content);
    auto* newUploadLayout = new QVBoxLayout(newUpload);
    newUploadLayout->setContentsMargins(0, 0, 0, 0);
    newUploadLayout->setSpacing(0);

    // Visible only while the batch is empty. Otherwise batch_ and footer_ take its place (see
    // refresh).
    dropZone_ = new QWidget(newUpload);
    dropZone_->setObjectName(QStringLiteral("smartUploadDropZone"));
    auto* zone = new QVBoxLayout(dropZone_);
    zone->setContentsMargins(20, 24, 20, 24);
    zone->setSpacing(10);
    auto* symbol = new QLabel(dropZone_);
    SymbolIcons::setSymbol(symbol, QStringLiteral("square.and.arrow.down.on.square"), 40);
    symbol->setAlignment(Qt::AlignCenter);
    zone->addWidget(symbol);
    auto* dropTitle = sectionHeader(QStringLiteral("Drop files here"), dropZone_);
    dropTitle->setAlignment(Qt::AlignCenter);
    zone->addWidget(dropTitle);
    auto* explain = DisplayText::label(
        QStringLiteral("Kelvanor suggests where each file should go, using your rules, where you "
                       "usually put similar files, and free space. Nothing uploads until you "
                       "confirm."),
        dropZone_);
    explain->setWordWrap(true);
    explain->setAlignment(Qt::AlignCenter);
    explain->setForegroundRole(QPalette::PlaceholderText);
    zone->addWidget(explain);
    chooseFiles_ = new QPushButton(QStringLiteral("Choose Files\u2026"), dropZone_);
    chooseFiles_->setObjectName(QStringLiteral("smartUploadChooseFiles"));
    zone->addWidget(chooseFiles_, 0, Qt::AlignCenter);
    newUploadLayout->addWidget(dropZone_);

    // The batch list model and its row delegate both read the same AppModel. Row actions come back
    // from the delegate as signals connected below.
    batchModel_ = new SmartBatchListModel(model, this);
    batchDelegate_ = new SmartUploadRowDelegate(model, this);
    batch_ = rowList(newUpload);
    batch_->setObjectName(QStringLiteral("smartUploadBatch"));
    batch_->setAccessibleName(QStringLiteral("Files to upload"));
    batch_->setModel(batchModel_);
    batch_->setItemDelegate(batchDelegate_);
    batchDelegate_->attach(batch_);
    newUploadLayout->addWidget(batch_);
    form->addWidget(newUpload);

    footer_ = new QWidget(content);
    auto* footer = new QHBoxLayout(footer_);
    footer->setContentsMargins(0, 4, 0, 0);
    summary_ = DisplayText::label(QString(), footer_);
    summary_->setObjectName(QStringLiteral("smartUploadSummary"));
    summary_->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(summary_);
    footer->addStretch(1);
    // A push button with a menu: it sizes itself for its text and arrow, like its neighbours.
    sendAll_ = new QPushButton(QStringLiteral("Send All To"), footer_);
    sendAll_->setObjectName(QStringLiteral("smartUploadSendAll"));
    sendAll_->setAutoDefault(false);
    // The menu starts empty. refresh fills it with one action per connected account each time the
    // batch or the accounts change.
    sendAll_->setMenu(new QMenu(sendAll_));
    footer->addWidget(sendAll_);
    clearBatch_ = new QPushButton(QStringLiteral("Clear"), footer_);
    clearBatch_->setObjectName(QStringLiteral("smartUploadClearBatch"));
    clearBatch_->setAutoDefault(false);
    footer->addWidget(clearBatch_);
    // Its text and its enabled and default state are set in refresh from the number of ready
    // files.
    upload_ = new QPushButton(footer_);
    upload_->setObjectName(QStringLiteral("smartUploadUpload"));
    footer->addWidget(upload_);
    form->addWidget(footer_);

    // Rules.
    form->addSpacing(10);
    rules_ = new UploadRulesSection(model, content);
    form->addWidget(rules_);

    // In Progress and Recent.
    AccountManager* accounts = model.accounts();
    // Captures the account manager pointer, not a copy of the account list, so each lookup sees
    // the current accounts.
    auto lookup = [accounts](const QUuid& id) { return accounts->account(id); };
    // One delegate serves both job lists. Stop and retry go straight to the upload manager by job
    // ID; reconnect goes through the model with the account ID.
    auto* jobDelegate = new UploadRowDelegate(lookup, this);
    UploadManager* uploads = model.uploads();
    connect(jobDelegate, &UploadRowDelegate::stopRequested, uploads, &UploadManager::cancel);
    connect(jobDelegate, &UploadRowDelegate::retryRequested, uploads, &UploadManager::retry);
    connect(jobDelegate, &UploadRowDelegate::reconnectRequested, this,
            [this](const QUuid& id) { model_.reconnect(id); });

    inProgress_ = new QWidget(content);
    auto* inProgress = new QVBoxLayout(inProgress_);
    inProgress->setContentsMargins(0, 10, 0, 0);
    inProgress->addWidget(sectionHeader(QStringLiteral("In Progress"), inProgress_));
    QFrame* activePanel = panel(inProgress_);
    auto* activeLayout = new QVBoxLayout(activePanel);
    activeLayout->setContentsMargins(0, 0, 0, 0);
    activeJobs_ = new UploadJobListModel(uploads, UploadJobListModel::Filter::active, this);
    activeList_ = rowList(activePanel);
    activeList_->setObjectName(QStringLiteral("smartUploadInProgress"));
    activeList_->setAccessibleName(QStringLiteral("Uploads in progress"));
    activeList_->setModel(activeJobs_);
    activeList_->setItemDelegate(jobDelegate);
    // Attached with false, so in the job lists only Space presses a row's control, and Return
    // passes on to the pane's default upload action.
    jobDelegate->attach(activeList_, false);
    activeLayout->addWidget(activeList_);
    inProgress->addWidget(activePanel);
    form->addWidget(inProgress_);

    recent_ = new QWidget(content);
    auto* recent = new QVBoxLayout(recent_);
    recent->setContentsMargins(0, 10, 0, 0);
    auto* recentHeader = new QHBoxLayout;
    recentHeader->addWidget(sectionHeader(QStringLiteral("Recent"), recent_));
    recentHeader->addStretch(1);
    auto* clearRecent = new QPushButton(QStringLiteral("Clear"), recent_);
    clearRecent->setObjectName(QStringLiteral("smartUploadClearRecent"));
    clearRecent->setFlat(true);
    clearRecent->setAutoDefault(false);
    clearRecent->setCursor(Qt::PointingHandCursor);
    recentHeader->addWidget(clearRecent);
    recent->addLayout(recentHeader);
    QFrame* finishedPanel = panel(recent_);
    auto* finishedLayout = new QVBoxLayout(finishedPanel);
    finishedLayout->setContentsMargins(0, 0, 0, 0);
    finishedJobs_ = new UploadJobListModel(uploads, UploadJobListModel::Filter::finished, this);
    finishedList_ = rowList(finishedPanel);
    finishedList_->setObjectName(QStringLiteral("smartUploadRecent"));
    finishedList_->setAccessibleName(QStringLiteral("Recent uploads"));
    finishedList_->setModel(finishedJobs_);
    finishedList_->setItemDelegate(jobDelegate);
    jobDelegate->attach(finishedList_, false);
    finishedLayout->addWidget(finishedList_);
    recent->addWidget(finishedPanel);
    form->addWidget(recent_);
    form->addStretch(1);

    scroll->setWidget(content);
    outer->addWidget(scroll);

    // The overlay is a child of the pane itself, not of the scroll content, so it can cover
    // everything. It stays hidden until a file drag enters.
    highlight_ = new DropHighlight(this);
    highlight_->hide();

    connect(stopAll_, &QToolButton::clicked, uploads, qOverload<>(&UploadManager::cancelAll));
    connect(chooseFiles_, &QPushButton::clicked, this, [this] { model_.chooseFilesForSmartUpload(); });
    // Sets an empty batch in the model. The resulting smartBatchChanged signal brings the drop
    // zone back through refresh.
    connect(clearBatch_, &QPushButton::clicked, this, [this] { model_.setSmartBatch({}); });
    connect(upload_, &QPushButton::clicked, this, &SmartUploadView::startUpload);
    connect(clearRecent, &QPushButton::clicked, uploads, &UploadManager::clearFinished);
    connect(batchDelegate_, &SmartUploadRowDelegate::destinationMenuRequested, this,
            &SmartUploadView::showDestinationMenu);
    connect(batchDelegate_, &SmartUploadRowDelegate::removeRequested, this,
            [this](const QUuid& id) { model_.removeFromSmartUpload(id); });
    connect(rules_, &UploadRulesSection::addRuleRequested, this, &SmartUploadView::addRule);

    // Batch and account changes redraw the batch half of the pane; job changes redraw only the job
    // sections.
    connect(&model, &AppModel::smartBatchChanged, this, &SmartUploadView::refresh);
    connect(accounts, &AccountManager::accountsChanged, this, &SmartUploadView::refresh);
    connect(uploads, &UploadManager::jobsChanged, this, &SmartUploadView::refreshJobs);
    refresh();
    refreshJobs();
}

// Counts the items that have a target and sums their sizes with saturating addition, so a very
// large total stops at the limit instead of wrapping. Items without a target count only toward the
// batch size.
void SmartUploadView::refresh() {
    const QList<SmartUploadItem>& items = model_.smartBatch();
    const QList<StorageAccount>& accounts = model_.accounts()->accounts();
    int ready = 0;
    qint64 readyBytes = 0;
    for (const SmartUploadItem& item : items) {
        if (item.target) {
            ++ready;
            readyBytes = saturatingAdd(readyBytes, item.file.sizeBytes);
        }
    }
    const bool empty = items.isEmpty();
    dropZone_->setVisible(empty);
    // Choosing files needs at least one account, whether or not the batch is empty.
    chooseFiles_->setEnabled(!accounts.isEmpty());
    batch_->setVisible(!empty);
    footer_->setVisible(!empty);
    // Refitted on every call because any batch change can add or remove rows.
    fitToRows(batch_);
    summary_->setText(empty ? QString() : summary(ready, int(items.size()), readyBytes));
    upload_->setText(uploadTitle(ready));
    upload_->setEnabled(ready > 0);
    // upload_ becomes the default button only when there is something to upload; keyPressEvent
    // also handles Return itself.
    upload_->setDefault(ready > 0);

    QMenu* menu = sendAll_->menu();
    // Actions are rebuilt from scratch each time, and clear deletes the old ones together with
    // their connections.
    menu->clear();
    for (const StorageAccount& account : accounts) {
        // Accounts in any status other than connected are left out, so when none is connected the
        // menu is empty.
        if (account.status != StorageAccount::Status::connected)
            continue;
        QAction* action = menu->addAction(DisplayText::buttonText(account.alias));
        // The ID is captured by value because accounts refers into the manager's list, which can
        // change before the action fires.
        const QUuid id = account.id;
        connect(action, &QAction::triggered, this,
                [this, id] { model_.setTargetForAll(UploadTarget{id, std::nullopt, {}}); });
    }
}

// Each section is shown only when it has rows. Heights are refitted because any jobsChanged signal
// can change the row counts.
void SmartUploadView::refreshJobs() {
    stopAll_->setVisible(model_.uploads()->hasActiveUploads());
    inProgress_->setVisible(activeJobs_->rowCount() > 0);
    recent_->setVisible(finishedJobs_->rowCount() > 0);
    fitToRows(activeList_);
    fitToRows(finishedList_);
}

void SmartUploadView::keyPressEvent(QKeyEvent* event) {
    // The upload button is the pane's default button: Return or Enter that no child took (a
    // list) uploads the ready files while it can, as in a dialog. Children that use Return
    // themselves (menus, fields, a focused button: ButtonKeys) keep it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The key is accepted even when triggerDefault returns false, so a Return with nothing to
        // upload does not travel on to the parent widget.
        triggerDefault();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Checks the same conditions as startUpload, so the return value tells the caller whether an
// upload was really started.
bool SmartUploadView::triggerDefault() {
    if (!upload_->isEnabled() || model_.smartBatch().isEmpty())
        return false;
    startUpload();
    return true;
}

// The check is repeated here because both the button's clicked signal and triggerDefault lead to
// this method.
void SmartUploadView::startUpload() {
    if (upload_->isEnabled() && !model_.smartBatch().isEmpty())
        model_.startSmartUpload();
}

// Looks the item up by ID in the current batch. If the item was removed after the delegate asked,
// no menu appears.
void SmartUploadView::showDestinationMenu(const QUuid& itemID, const QPoint& globalPosition) {
    const QList<SmartUploadItem>& items = model_.smartBatch();
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const SmartUploadItem& item) { return item.id == itemID; });
    if (it == items.end())
        return;
    QMenu* menu = batchDelegate_->destinationMenu(
        *it, [this](const FolderPickRequest& request) { pickFolder(request); }, this);
    // A new menu is built for every request, and WA_DeleteOnClose frees each one once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

// Keeps at most one folder picker. An open sheet is closed first and then deleted through
// WA_DeleteOnClose. Because picker_ is a QPointer, it reads null once its sheet has been deleted.
void SmartUploadView::pickFolder(const FolderPickRequest& request) {
    if (picker_)
        picker_->close();
    picker_ = new FolderPickerSheet(model_, request, this);
    picker_->setAttribute(Qt::WA_DeleteOnClose);
    picker_->open();
}

// Unlike pickFolder, a second request while a sheet is open is ignored. newRule_ turns null once
// that sheet is deleted on close.
void SmartUploadView::addRule() {
    if (newRule_)
        return;
    newRule_ = new NewRuleSheet(model_, this);
    newRule_->setAttribute(Qt::WA_DeleteOnClose);
    newRule_->open();
}

// Shows the highlight only when LocalFileDrop::accept returns URLs for the drag; other drags leave
// the pane unchanged.
void SmartUploadView::dragEnterEvent(QDragEnterEvent* event) {
    if (LocalFileDrop::accept(event).isEmpty())
        return;
    highlight_->setGeometry(rect());
    highlight_->show();
    highlight_->raise();
}

void SmartUploadView::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    highlight_->hide();
}

// The overlay is hidden first, whatever the drop holds. accept is told whether any account exists,
// and URLs reach the model only when it returns some.
void SmartUploadView::dropEvent(QDropEvent* event) {
    highlight_->hide();
    const QList<QUrl> urls =
        LocalFileDrop::accept(event, !model_.accounts()->accounts().isEmpty());
    if (!urls.isEmpty())
        model_.addToSmartUpload(urls);
}

// Keeps the overlay covering the full pane after a resize, including in the middle of a drag.
void SmartUploadView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    highlight_->setGeometry(rect());
}

} // namespace tw
