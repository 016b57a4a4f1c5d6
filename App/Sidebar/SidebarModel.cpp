/*
 * Lists the sidebar rows: Home, Smart Upload, then for each provider a header followed by that
 * provider's accounts. refresh() rebuilds the list whenever accounts or upload jobs change and
 * hands it to applyRows together with keyOf, which gives each row its identity. itemAt and rowOf
 * translate between rows and SidebarItem selections. The static text helpers are shared with
 * SidebarDelegate for badges and accessibility.
 */
#include "App/Sidebar/SidebarModel.h"

#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/Format.h"
#include "App/Model/AppModel.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Transfers/UploadManager.h"

namespace tw {

namespace {

/// What a row stands for; rows keep it across changes.
QString keyOf(const SidebarModel::Row& row) {
    // Each key is unique within one list: one home, one uploads, one header per provider and one
    // entry per account id.
    switch (row.kind) {
    case SidebarModel::Row::Kind::home:
        return QStringLiteral("home");
    case SidebarModel::Row::Kind::uploads:
        return QStringLiteral("uploads");
    case SidebarModel::Row::Kind::header:
        return QStringLiteral("header:") + ProviderKinds::rawValue(row.provider);
    case SidebarModel::Row::Kind::account:
        return QStringLiteral("account:") + row.account.id.toString();
    }
    return {};
}

} // namespace

// The first refresh() runs here, so rows exist before any view asks for them.
SidebarModel::SidebarModel(AppModel& model, QObject* parent)
    : RowChangingListModel(parent), model_(model) {
    connect(model_.accounts(), &AccountManager::accountsChanged, this, &SidebarModel::refresh);
    connect(model_.uploads(), &UploadManager::jobsChanged, this, &SidebarModel::refresh);
    refresh();
}

void SidebarModel::refresh() {
    // Home is always row 0 and uploads row 1; the assignment to rows[1] below depends on this
    // order.
    QList<Row> rows{Row{Row::Kind::home, {}, {}}, Row{Row::Kind::uploads, {}, {}}};
    const QList<StorageAccount>& accounts = model_.accounts()->accounts();
    // Providers follow allCases() order and accounts keep the manager's order within each
    // provider; a provider with no accounts gets no header.
    for (ProviderKind kind : ProviderKinds::allCases()) {
        bool headed = false;
        for (const StorageAccount& account : accounts) {
            if (account.provider != kind)
                continue;
            if (!headed) {
                rows.append(Row{Row::Kind::header, kind, {}});
                headed = true;
            }
            rows.append(Row{Row::Kind::account, kind, account});
        }
    }
    // The count is cached, so data() reports the value taken at the last refresh.
    activeUploads_ = model_.uploads()->activeCount();
    rows[1].activeUploads = activeUploads_;
    applyRows(rows_, std::move(rows), keyOf);
}

std::optional<SidebarItem> SidebarModel::itemAt(int index) const {
    // Indexes out of range and header rows give no item, since a header is never a selection.
    if (index < 0 || index >= rows_.size())
        return std::nullopt;
    const Row& r = rows_[index];
    switch (r.kind) {
    case Row::Kind::home:
        return SidebarItem::home();
    case Row::Kind::uploads:
        return SidebarItem::uploads();
    case Row::Kind::account:
        return SidebarItem::storage(r.account.id);
    case Row::Kind::header:
        break;
    }
    return std::nullopt;
}

// Linear scan against itemAt. A header can never match, because it yields nullopt while item is
// set here. No item or no match gives -1.
int SidebarModel::rowOf(const std::optional<SidebarItem>& item) const {
    if (!item)
        return -1;
    for (int i = 0; i < rows_.size(); ++i)
        if (itemAt(i) == item)
            return i;
    return -1;
}

QString SidebarModel::accessibleValue(const StorageAccount& account) {
    // Reauthorisation is checked first, so it takes precedence over the provider and quota cases.
    if (account.status == StorageAccount::Status::reauthRequired)
        return QStringLiteral("Needs to reconnect");
    if (account.provider == ProviderKind::telegram)
        return QStringLiteral("No storage limit");
    return Format::usage(account.quota);
}

QString SidebarModel::accessibleLabel(const StorageAccount& account) {
    return account.alias + QStringLiteral(", ") + ProviderKinds::displayName(account.provider) +
           QStringLiteral(", ") + account.email;
}

// Checks in the same order as accessibleValue. An empty result, including for an account without
// quota, means the delegate draws no badge.
QString SidebarModel::badgeText(const StorageAccount& account) {
    if (account.status == StorageAccount::Status::reauthRequired)
        return {};
    if (account.provider == ProviderKind::telegram)
        return QStringLiteral("\u221e");
    if (account.quota)
        return Format::byteCount(account.quota->usedBytes);
    return {};
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give an empty variant instead of reading outside rows_.
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row& r = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        switch (r.kind) {
        case Row::Kind::home:
            return QStringLiteral("Home");
        case Row::Kind::uploads:
            return QStringLiteral("Smart Upload");
        case Row::Kind::header:
            return ProviderKinds::displayName(r.provider);
        case Row::Kind::account:
            return r.account.alias;
        }
        break;
    case Qt::AccessibleTextRole:
        if (r.kind == Row::Kind::account)
            return accessibleLabel(r.account);
        // Rows other than accounts are read by their display text.
        return data(index, Qt::DisplayRole);
    case Qt::AccessibleDescriptionRole:
        if (r.kind == Row::Kind::account)
            return accessibleValue(r.account);
        // Uploads describe their count only while it is above zero.
        if (r.kind == Row::Kind::uploads && activeUploads_ > 0)
            return QString::number(activeUploads_);
        break;
    case Qt::ToolTipRole:
        if (r.kind == Row::Kind::account)
            return DisplayText::toolTip(ProviderKinds::displayName(r.provider) +
                                        QStringLiteral(" \u00b7 ") + r.account.email);
        break;
    default:
        break;
    }
    return {};
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return Qt::NoItemFlags;
    // A section title is not a stop for the keyboard: Up and Down pass over it.
    if (rows_[index.row()].kind == Row::Kind::header)
        return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace tw
