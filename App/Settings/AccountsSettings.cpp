/*
 * Settings page with the account list on the left, + (a menu per provider) and − buttons under it,
 * and on the right a stack showing either a placeholder or one AccountDetail for the selected
 * account. selection_ holds the chosen account's id; select and rebuildList bring the list into
 * line with it, and showDetail creates, reuses or removes the detail to match. rebuilding_ mutes
 * the list's currentItemChanged while the code itself moves the current item, so only the user's
 * moves reach select. Disconnecting goes through a confirmation box, and the successor of the
 * account is selected before the model removes it.
 */
#include "App/Settings/AccountsSettings.h"

#include "App/DesignSystem/AccountIcon.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/ElidedLabel.h"
#include "App/DesignSystem/FocusReturn.h"
#include "App/DesignSystem/SymbolIcons.h"

#include "App/Model/AppModel.h"
#include "App/Settings/AccountDetail.h"
#include "App/Sidebar/SidebarModel.h"
#include "StorageCore/Accounts/AccountManager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw {

namespace {

// Item data role holding each row's account id, the link between list rows and accounts.
constexpr int kAccountRole = Qt::UserRole + 1;

// Every kind other than telegram gets the other service's name.
QString serviceName(ProviderKind kind) {
    return kind == ProviderKind::telegram ? QStringLiteral("Telegram") : QStringLiteral("Google Drive");
}

/// One row of the list: the account's avatar, alias and e-mail.
QWidget* accountRow(const StorageAccount& account, QWidget* parent) {
    // The row is a widget set on the list item, so the list's own selection colours do not reach
    // its labels; colourRows handles them by these object names.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(8);
    layout->addWidget(new AccountIcon(account, 20, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* alias = new ElidedLabel(account.alias, Qt::ElideRight, row);
    alias->setObjectName(QStringLiteral("accountsRowAlias"));
    texts->addWidget(alias);
    auto* email = new ElidedLabel(account.email, Qt::ElideRight, row);
    email->setObjectName(QStringLiteral("accountsRowAddress"));
    QFont caption = email->font();
    // The address is drawn at 85 % of the label's point size.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    email->setFont(caption);
    email->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(email);
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

// Builds the list column and the stack, wires the buttons and list, then fills the list once.
AccountsSettings::AccountsSettings(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("accountsSettings"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* column = new QWidget(this);
    column->setFixedWidth(200);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    list_ = new QListWidget(column);
    list_->setObjectName(QStringLiteral("accountsList"));
    list_->setAccessibleName(QStringLiteral("Accounts"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are as wide as the list; long names are shortened, never scrolled to.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    columnLayout->addWidget(list_, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 4, 0, 4);
    bar->setSpacing(0);
    plus_ = new QToolButton(column);
    plus_->setObjectName(QStringLiteral("accountsConnect"));
    plus_->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    plus_->setToolTip(QStringLiteral("Connect a storage"));
    plus_->setAccessibleName(QStringLiteral("Connect Storage"));
    plus_->setAutoRaise(true);
    // A click opens the provider menu at once; the style sheet below hides the arrow that would
    // mark it.
    plus_->setPopupMode(QToolButton::InstantPopup);
    plus_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* connectMenu = new QMenu(plus_);
    QAction* google = connectMenu->addAction(QStringLiteral("Google Drive Account\u2026"));
    QAction* telegram = connectMenu->addAction(QStringLiteral("Telegram Account\u2026"));
    plus_->setMenu(connectMenu);
    bar->addWidget(plus_);
    auto* divider = new QFrame(column);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(14);
    bar->addWidget(divider);
    minus_ = new QToolButton(column);
    minus_->setObjectName(QStringLiteral("accountsDisconnect"));
    minus_->setIcon(SymbolIcons::icon(QStringLiteral("minus")));
    minus_->setToolTip(QStringLiteral("Disconnect the selected account"));
    minus_->setAccessibleName(QStringLiteral("Disconnect Account"));
    minus_->setAutoRaise(true);
    bar->addWidget(minus_);
    bar->addStretch(1);
    columnLayout->addLayout(bar);
    layout->addWidget(column);

    stack_ = new QStackedWidget(this);
    // The placeholder is page 0 of the stack; showDetail returns to it by index.
    auto* empty = new QWidget(stack_);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto* symbol = new QLabel(empty);
    SymbolIcons::setSymbol(symbol, QStringLiteral("person.crop.circle"), 40);
    symbol->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(symbol);
    auto* emptyTitle = new QLabel(QStringLiteral("No Account Selected"), empty);
    emptyTitle->setObjectName(QStringLiteral("accountsEmptyTitle"));
    QFont bold = emptyTitle->font();
    bold.setBold(true);
    emptyTitle->setFont(bold);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    emptyDescription_ = new QLabel(empty);
    emptyDescription_->setObjectName(QStringLiteral("accountsEmptyDescription"));
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyDescription_);
    emptyLayout->addStretch(1);
    stack_->addWidget(empty);
    layout->addWidget(stack_, 1);

    connect(google, &QAction::triggered, this,
            [this] { model_.connectAccount(ProviderKind::googleDrive); });
    connect(telegram, &QAction::triggered, this,
            [this] { model_.connectAccount(ProviderKind::telegram); });
    // The account is looked up again at click time, so a selection whose account is gone does
    // nothing.
    connect(minus_, &QToolButton::clicked, this, [this] {
        if (!selection_)
            return;
        if (const auto account = model_.accounts()->account(*selection_))
            confirmDisconnect(*account);
    });
    // Changes made by select and rebuildList are ignored here, which keeps them from calling
    // select again.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (rebuilding_)
            return;
        select(item ? std::optional<QUuid>(item->data(kAccountRole).toUuid()) : std::nullopt);
    });
    connect(list_, &QListWidget::itemSelectionChanged, this, &AccountsSettings::colourRows);
    // Any change in the account set rebuilds the whole list.
    connect(model.accounts(), &AccountManager::accountsChanged, this, &AccountsSettings::rebuildList);
    rebuildList();
}

// Opening the page with nothing selected selects the first account, if any.
void AccountsSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto& accounts = model_.accounts()->accounts();
    if (!selection_ && !accounts.isEmpty())
        select(accounts.first().id);
}

// Skips the work when the id is unchanged and either its detail already exists or the id is empty;
// the same id without a detail still goes on to build one.
void AccountsSettings::select(const std::optional<QUuid>& id) {
    if (id == selection_ && (detail_ || !id))
        return;
    selection_ = id;
    rebuilding_ = true;
    // The current item is cleared first so an id that is empty or not listed leaves no row
    // current.
    list_->setCurrentItem(nullptr);
    for (int row = 0; row < list_->count(); ++row) {
        if (id && list_->item(row)->data(kAccountRole).toUuid() == *id)
            list_->setCurrentRow(row);
    }
    rebuilding_ = false;
    showDetail();
}

// The successor is worked out against the old list, before it is cleared, since the removed
// account's neighbours can only be found there.
void AccountsSettings::rebuildList() {
    const QList<StorageAccount>& accounts = model_.accounts()->accounts();
    // The selected account went: the one that took its place in the list is selected instead.
    if (selection_ && !model_.accounts()->account(*selection_))
        selection_ = successorOf(*selection_);
    rebuilding_ = true;
    list_->clear();
    for (const StorageAccount& account : accounts) {
        auto* item = new QListWidgetItem(list_);
        item->setData(kAccountRole, account.id);
        // Named as the sidebar names it: the alias, the service and the address.
        item->setData(Qt::AccessibleTextRole, SidebarModel::accessibleLabel(account));
        item->setData(Qt::AccessibleDescriptionRole, SidebarModel::accessibleValue(account));
        QWidget* row = accountRow(account, list_);
        // Width from the minimum size hint, so no row demands more than its shortest layout and
        // the list never needs to scroll sideways.
        item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
        list_->setItemWidget(item, row);
        if (selection_ == account.id)
            list_->setCurrentItem(item);
    }
    rebuilding_ = false;
    colourRows();
    showDetail();
}

// Run after every rebuild and selection change, since rows start with the unselected roles.
void AccountsSettings::colourRows() {
    // The rows are widgets of their own, which know nothing of the list's selection.
    for (int index = 0; index < list_->count(); ++index) {
        QListWidgetItem* item = list_->item(index);
        QWidget* row = list_->itemWidget(item);
        if (!row)
            continue;
        const bool selected = item->isSelected();
        if (auto* alias = row->findChild<QLabel*>(QStringLiteral("accountsRowAlias")))
            alias->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
        if (auto* address = row->findChild<QLabel*>(QStringLiteral("accountsRowAddress")))
            address->setForegroundRole(selected ? QPalette::HighlightedText
                                                : QPalette::PlaceholderText);
    }
}

// Next listed account after id that still exists; failing that, the row just before id if it still
// exists; else none. Example: list [A, B, C] with B gone gives C; with C gone too, A. An id not in
// the list leaves before at the last row.
std::optional<QUuid> AccountsSettings::successorOf(const QUuid& id) const {
    std::optional<QUuid> before;
    for (int row = 0; row < list_->count(); ++row) {
        const QUuid listed = list_->item(row)->data(kAccountRole).toUuid();
        if (listed != id) {
            before = listed;
            continue;
        }
        for (int next = row + 1; next < list_->count(); ++next) {
            const QUuid after = list_->item(next)->data(kAccountRole).toUuid();
            if (model_.accounts()->account(after))
                return after;
        }
        break;
    }
    return before && model_.accounts()->account(*before) ? before : std::nullopt;
}

void AccountsSettings::showDetail() {
    const std::optional<StorageAccount> account =
        selection_ ? model_.accounts()->account(*selection_) : std::nullopt;
    // Focus on a control that goes (the detail of an account that left, or Disconnect with
    // nothing left to disconnect) moves first: to the list, on the account shown now, or to
    // Connect when no account is left. Hidden or disabled with the focus, the control would
    // hand it on to the next one of the window (the tab bar), heard in passing.
    const QWidget* focus = window()->focusWidget();
    // The detail is going when no account is shown or it shows a different one than the selection.
    const bool detailGoes = detail_ && (!account || detail_->accountID() != account->id);
    // The focus is moved while the old controls still exist; only focus inside a departing detail,
    // or on − with no account left, is moved.
    if (focus && ((detailGoes && detail_->isAncestorOf(focus)) || (focus == minus_ && !account)))
        (account ? static_cast<QWidget*>(list_) : plus_)->setFocus(Qt::OtherFocusReason);
    minus_->setEnabled(account.has_value());
    if (detail_ && (!account || detail_->accountID() != account->id)) {
        // Leaving the detail commits its name to the account it showed.
        detail_->commit();
        stack_->removeWidget(detail_);
        // deleteLater rather than delete, since this may run from a signal of the detail itself.
        detail_->deleteLater();
        detail_ = nullptr;
    }
    if (!account) {
        // The hint differs between having no accounts at all and having accounts but none
        // selected.
        emptyDescription_->setText(model_.accounts()->accounts().isEmpty()
                                       ? QStringLiteral("Click + to connect a Google account.")
                                       : QStringLiteral("Select an account to see its details."));
        stack_->setCurrentIndex(0);
        return;
    }
    // A single detail is kept and refilled via setAccount while it matches; a new one is built
    // only after the old one was removed or none existed.
    if (!detail_) {
        detail_ = new AccountDetail(model_, *account, stack_);
        // Reads the account from the detail when the request comes, and ignores it if the detail
        // or its account is gone.
        connect(detail_, &AccountDetail::disconnectRequested, this, [this] {
            if (!detail_)
                return;
            if (const auto shown = model_.accounts()->account(detail_->accountID()))
                confirmDisconnect(*shown);
        });
        stack_->addWidget(detail_);
    } else {
        detail_->setAccount(*account);
    }
    stack_->setCurrentWidget(detail_);
}

// The box is opened window-modal and deletes itself when closed; Cancel is the default button, so
// Enter does not disconnect.
void AccountsSettings::confirmDisconnect(const StorageAccount& account) {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("disconnectConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    FocusReturn::install(*box);
    DisplayText::setMessage(
        box, QStringLiteral("Disconnect \u201c") + account.alias + QStringLiteral("\u201d?"),
        QStringLiteral("Your files stay in ") + serviceName(account.provider) +
            QStringLiteral(". Kelvanor removes ") + account.email +
            QStringLiteral(" and its sign-in from this computer."));
    QPushButton* disconnect = box->addButton(QStringLiteral("Disconnect"), QMessageBox::DestructiveRole);
    disconnect->setObjectName(QStringLiteral("disconnectConfirm"));
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    const QUuid id = account.id;
    // The disconnect callback can run after this page is destroyed; the QPointer lets it check
    // that first.
    QPointer<AccountsSettings> self(this);
    connect(box, &QMessageBox::buttonClicked, this, [this, disconnect, id, self](QAbstractButton* clicked) {
        if (clicked != disconnect)
            return;
        // The account that takes its place in the list is shown at once: the focus on the
        // detail going (its Disconnect button) moves to the list, unheard while the box is up,
        // and is heard there once, when the box gives the window back.
        if (selection_ == id)
            select(successorOf(id));
        model_.disconnect(id, [self] {
            // Does nothing when the page is gone or something is already selected; otherwise it
            // selects the first remaining account, or none.
            if (!self || self->selection_)
                return;
            const auto& left = self->model_.accounts()->accounts();
            self->select(left.isEmpty() ? std::nullopt : std::optional<QUuid>(left.first().id));
        });
    });
    box->open();
}

} // namespace tw
