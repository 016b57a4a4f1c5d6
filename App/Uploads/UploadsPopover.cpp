/*
 * A popup frame lists every upload job under a header with a Clear button, and hands each row's
 * actions to the upload manager or the model. refresh runs on each jobsChanged: it enables Clear
 * when a job has finished, sizes the list to its rows up to kMaxListHeight, and hides the popup
 * once no rows remain. popUp places the frame under an anchor, within the screen and the anchor's
 * window, and shrinks the list or the width when space is short. Any hide tells the model the
 * popover is no longer shown, so the model's flag follows what is on screen.
 */
#include "App/Uploads/UploadsPopover.h"

#include "App/DesignSystem/ControlRowList.h"
#include "App/DesignSystem/WindowPlacement.h"

#include "App/Model/AppModel.h"
#include "App/Uploads/UploadJobListModel.h"
#include "App/Uploads/UploadRowDelegate.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Transfers/UploadManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

namespace {
constexpr int kWidth = 340;
constexpr int kMaxListHeight = 320;
} // namespace

UploadsPopover::UploadsPopover(AppModel& model, QWidget* parent)
    : QFrame(parent, Qt::Popup), model_(model) {
    setObjectName(QStringLiteral("uploadsPopover"));
    setAccessibleName(QStringLiteral("Uploads"));
    setFrameShape(QFrame::StyledPanel);
    // Fixed width; popUp may narrow it when space is short and restores it on the next opening.
    setFixedWidth(kWidth);
    // The press that closes the popup on its own button must not reopen it.
    setAttribute(Qt::WA_NoMouseReplay);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 12, 14, 8);
    auto* title = new QLabel(QStringLiteral("Uploads"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    clear_->setObjectName(QStringLiteral("uploadsClear"));
    clear_->setFlat(true);
    clear_->setCursor(Qt::PointingHandCursor);
    clear_->setForegroundRole(QPalette::Link);
    header->addWidget(clear_);
    layout->addLayout(header);

    jobs_ = new UploadJobListModel(model.uploads(), UploadJobListModel::Filter::all, this);
    AccountManager* accounts = model.accounts();
    delegate_ = new UploadRowDelegate(
        [accounts](const QUuid& id) { return accounts->account(id); }, this);
    list_ = new ControlRowList(this);
    list_->setObjectName(QStringLiteral("uploadsList"));
    list_->setAccessibleName(QStringLiteral("Uploads"));
    list_->setModel(jobs_);
    list_->setItemDelegate(delegate_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // refresh relies on this: it measures row 0 and multiplies that height by the row count.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hover and mouse tracking let the delegate see the pointer over a row without a press.
    list_->viewport()->setAttribute(Qt::WA_Hover);
    list_->setMouseTracking(true);
    layout->addWidget(list_);
    // The keyboard starts on the rows: Space or Return presses the focused row's control.
    delegate_->attach(list_, true);
    list_->setFocus();

    UploadManager* uploads = model.uploads();
    // Clear, stop and retry go straight to the upload manager; reconnecting goes through the
    // model.
    connect(clear_, &QPushButton::clicked, uploads, &UploadManager::clearFinished);
    connect(delegate_, &UploadRowDelegate::stopRequested, uploads, &UploadManager::cancel);
    connect(delegate_, &UploadRowDelegate::retryRequested, uploads, &UploadManager::retry);
    connect(delegate_, &UploadRowDelegate::reconnectRequested, this,
            [this](const QUuid& accountID) { model_.reconnect(accountID); });
    connect(uploads, &UploadManager::jobsChanged, this, &UploadsPopover::refresh);
    refresh();
}

void UploadsPopover::refresh() {
    const auto& jobs = model_.uploads()->jobs();
    // Clear is enabled only while at least one job has finished.
    clear_->setEnabled(std::any_of(jobs.begin(), jobs.end(),
                                   [](const UploadJob& job) { return job.isFinished(); }));
    const int rows = jobs_->rowCount();
    // For example, 5 rows of 44 px give 220. With 10 rows, 440 is capped at 320 and the list
    // scrolls.
    const int rowHeight = rows > 0 ? list_->sizeHintForRow(0) : 0;
    list_->setFixedHeight(std::min(kMaxListHeight, rows * rowHeight));
    // The frame shrinks or grows to the new list height.
    adjustSize();
    // Nothing left to show: the popup goes away rather than hang there empty.
    if (rows == 0 && isVisible())
        hide();
}

void UploadsPopover::popUp(QWidget* anchor) {
    // Puts back the full width that a cramped earlier placement may have reduced.
    setFixedWidth(kWidth);
    refresh();
    // An empty list is not shown. The toolbar button sees the popover still hidden and clears the
    // model's flag.
    if (jobs_->rowCount() == 0)
        return;
    // Under the button, inside the window (and the screen): a long list scrolls instead.
    const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QRect bounds = WindowPlacement::availableArea(anchor);
    // The window's rectangle limits the area only while the window is visible.
    if (const QWidget* window = anchor->window(); window->isVisible())
        bounds &= QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect placed = WindowPlacement::popup(size(), button, bounds);
    // The list gives up what does not fit: a frame 380 px tall placed in 300 loses 80 px of list.
    if (placed.height() < height()) {
        list_->setFixedHeight(std::max(0, list_->height() - (height() - placed.height())));
        adjustSize();
    }
    if (placed.width() < width())
        setFixedWidth(placed.width());
    move(placed.topLeft());
    show();
    // A platform that shifts a new window by a frame it adds: once shown, put it back.
    if (geometry().topLeft() != placed.topLeft())
        move(pos() + (placed.topLeft() - geometry().topLeft()));
}

void UploadsPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // This covers a Qt::Popup closed by a click outside and a hide from refresh, so the button's
    // next click opens the popover again.
    model_.setUploadsPopoverShown(false);
}

} // namespace tw
