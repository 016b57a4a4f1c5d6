/*
 * Lets the user walk one account's folder tree and pick a folder as an upload destination. path_
 * holds the crumbs from the account's top level down to the folder on show. enter() pushes a crumb
 * and back() pops one, and each change goes through showListing(), which swaps listing_ to the
 * model's listing for that folder and redraws the header, the Choose button and the rows.
 * refreshRows() runs again whenever that listing's items or phase change. accept() turns path_
 * into an UploadTarget once, hands it to the model for the request's item and to the request's
 * callback, then closes.
 */
#include "App/Uploads/FolderPickerSheet.h"

#include "App/DesignSystem/AccountIcon.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/ElidedLabel.h"
#include "App/DesignSystem/FileTypeIcon.h"
#include "App/DesignSystem/SheetWindow.h"
#include "App/DesignSystem/SymbolIcons.h"

#include "App/Model/AppModel.h"
#include "StorageCore/Files/FolderListing.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw {

namespace {
// Item data role holding a row's folder provider ID; placeholder rows never set it, so the click
// handler ignores them.
constexpr int kFolderRole = Qt::UserRole + 1;
} // namespace

FolderPickerSheet::FolderPickerSheet(AppModel& model, FolderPickRequest request, QWidget* parent)
    : QDialog(parent), model_(model), request_(std::move(request)) {
    setObjectName(QStringLiteral("folderPickerSheet"));
    setWindowTitle(QStringLiteral("Choose a Folder"));
    SheetWindow::prepare(*this, 440);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("folderPickerBack"));
    back_->setIcon(SymbolIcons::icon(QStringLiteral("chevron.left")));
    back_->setAccessibleName(QStringLiteral("Back"));
    back_->setToolTip(QStringLiteral("Back"));
    back_->setAutoRaise(true);
    header->addWidget(back_);
    header->addWidget(new AccountIcon(request_.account, 18, this));
    location_ = new ElidedLabel(QString(), Qt::ElideLeft, this);
    location_->setObjectName(QStringLiteral("folderPickerLocation"));
    QFont bold = location_->font();
    bold.setBold(true);
    location_->setFont(bold);
    header->addWidget(location_, 1);
    layout->addLayout(header);

    folders_ = new QListWidget(this);
    folders_->setObjectName(QStringLiteral("folderPickerList"));
    folders_->setAccessibleName(QStringLiteral("Folders"));
    folders_->setFixedHeight(260);
    folders_->setIconSize(QSize(16, 16));
    layout->addWidget(folders_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("folderPickerCancel"));
    cancel->setAutoDefault(false);
    footer->addWidget(cancel);
    choose_ = new QPushButton(this);
    choose_->setObjectName(QStringLiteral("folderPickerChoose"));
    choose_->setDefault(true);
    footer->addWidget(choose_);
    layout->addLayout(footer);

    connect(back_, &QToolButton::clicked, this, &FolderPickerSheet::back);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(choose_, &QPushButton::clicked, this, &FolderPickerSheet::accept);
    // One click enters a folder (the row is a button).
    connect(folders_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Only rows built from folders carry the ID; the crumb takes the row's visible name, which
        // becomes the next segment of the location and of the folder path.
        const QVariant id = item->data(kFolderRole);
        if (id.isValid())
            enter(FolderCrumb{id.toString(), item->text()});
    });
    // Starts at the account's top level, since path_ is still empty here.
    showListing();
}

// Maps the crumb path to a target: the last crumb's ID is the folder, and every crumb name, top
// down, forms the folder path. For crumbs Docs (id "a") then Work (id "b") the target is folder
// "b" with path ["Docs", "Work"]; an empty path gives the top level, with no folder ID and an
// empty path.
UploadTarget FolderPickerSheet::currentTarget() const {
    UploadTarget target{request_.account.id, std::nullopt, {}};
    if (!path_.isEmpty())
        target.folderID = path_.last().id;
    for (const FolderCrumb& crumb : path_)
        target.folderPath.append(crumb.name);
    return target;
}

void FolderPickerSheet::enter(const FolderCrumb& crumb) {
    path_.append(crumb);
    showListing();
}

void FolderPickerSheet::back() {
    // At the top level there is nothing to pop; showListing() also disables the Back button there.
    if (path_.isEmpty())
        return;
    path_.removeLast();
    showListing();
}

void FolderPickerSheet::showListing() {
    // Drops the previous folder's listing connections so its later updates no longer redraw rows
    // meant for the new folder.
    if (listing_)
        listing_->disconnect(this);
    const std::optional<QString> folderID =
        path_.isEmpty() ? std::nullopt : std::optional<QString>(path_.last().id);
    listing_ = model_.listing(request_.account.id, folderID);
    connect(listing_, &FolderListing::itemsChanged, this, &FolderPickerSheet::refreshRows);
    connect(listing_, &FolderListing::phaseChanged, this, &FolderPickerSheet::refreshRows);
    // Loaded once per listing: a listing that failed or holds items is left as it is.
    if (listing_->phase().kind == FolderListing::Phase::Kind::idle)
        listing_->load();

    // With alias "Home" and crumbs Docs, Work the header reads "Home › Docs › Work"; the label
    // elides from the left, so the deepest folder stays visible.
    QStringList names{request_.account.alias};
    for (const FolderCrumb& crumb : path_)
        names.append(crumb.name);
    location_->setText(names.join(QStringLiteral(" \u203a ")));
    const QString current = path_.isEmpty() ? request_.account.alias : path_.last().name;
    choose_->setText(DisplayText::buttonText(QStringLiteral("Choose \u201c") + current +
                                             QStringLiteral("\u201d")));
    back_->setEnabled(!path_.isEmpty());
    refreshRows();
}

void FolderPickerSheet::refreshRows() {
    // Rows are rebuilt from scratch on each change; they carry nothing beyond the folder ID.
    folders_->clear();
    if (!listing_)
        return;
    QList<const FileItem*> shown;
    for (const FileItem& item : listing_->items()) {
        // Only folders the provider reports as writable for this account are offered, since the
        // choice is a place to upload into.
        if (item.isFolder() && ProviderKinds::isWritable(request_.account.provider, item.ref.providerID))
            shown.append(&item);
    }
    // With no folder to show, a loading listing says so; any other phase, including a loaded
    // listing holding only files or unwritable folders, reads "No folders here."
    if (shown.isEmpty()) {
        const bool loading = listing_->phase().kind == FolderListing::Phase::Kind::loading;
        auto* placeholder = new QListWidgetItem(loading ? QStringLiteral("Loading\u2026")
                                                        : QStringLiteral("No folders here."),
                                                folders_);
        // Without flags the placeholder can't be selected or clicked, and the accessible text
        // still lets a screen reader read it.
        placeholder->setFlags(Qt::NoItemFlags);
        placeholder->setData(Qt::AccessibleTextRole, placeholder->text());
        return;
    }
    for (const FileItem* item : shown) {
        auto* row = new QListWidgetItem(FileIcons::icon(*item), item->name, folders_);
        row->setData(kFolderRole, item->ref.providerID);
        row->setToolTip(DisplayText::toolTip(item->name));
    }
}

void FolderPickerSheet::accept() {
    // Guards against a second accept, which would set the target and call the callback twice.
    if (chosen_)
        return;
    chosen_ = true;
    const UploadTarget target = currentTarget();
    // A request bound to an upload item sets that item's destination directly; a callback, when
    // given, also receives the target, so both can run.
    if (request_.itemID)
        model_.setTarget(target, *request_.itemID);
    if (request_.onPick)
        request_.onPick(target);
    QDialog::accept();
}

} // namespace tw
