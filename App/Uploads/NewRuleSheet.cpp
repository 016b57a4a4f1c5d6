/*
 * Builds a smart-upload rule by hand: a segmented choice between matching a file category or an
 * extension, the field for that choice, and a destination menu. refresh() is the one place that
 * syncs the shown field, the label's buddy, the destination text and whether Add Rule is enabled,
 * and it runs after every change to kind, extension text or target. The destination menu is
 * rebuilt from connected accounts whenever accounts change; its entries either set a top-level
 * target at once or open a FolderPickerSheet whose callback sets it. accept() stores the rule
 * through the model's smart-upload store only while canAdd() holds.
 */
#include "App/Uploads/NewRuleSheet.h"

#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/SheetWindow.h"
#include "App/Model/AppModel.h"
#include "App/Uploads/FolderPickerSheet.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Transfers/SmartUploadStore.h"
#include "StorageCore/Transfers/UploadRule.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw {

namespace {
// Button-group IDs for the two segments; checkedId() is compared against them to decide which
// field counts.
constexpr int kType = 0;
constexpr int kExtension = 1;
} // namespace

NewRuleSheet::NewRuleSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("newRuleSheet"));
    setWindowTitle(QStringLiteral("New Upload Rule"));
    SheetWindow::prepare(*this, 440);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("New Upload Rule"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    auto* form = new QFormLayout;
    auto* segments = new QWidget(this);
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    kind_ = new QButtonGroup(this);
    for (const auto& [id, text, name] :
         {std::tuple{kType, QStringLiteral("A type"), QStringLiteral("newRuleByType")},
          std::tuple{kExtension, QStringLiteral("An extension"), QStringLiteral("newRuleByExtension")}}) {
        auto* button = new QPushButton(text, segments);
        button->setObjectName(name);
        button->setCheckable(true);
        button->setAutoDefault(false);
        kind_->addButton(button, id);
        segmentsLayout->addWidget(button);
    }
    // A type rule is the default, so one segment is checked from the start.
    kind_->button(kType)->setChecked(true);
    form->addRow(QStringLiteral("When a file is"), segments);

    category_ = new QComboBox(this);
    category_->setObjectName(QStringLiteral("newRuleCategory"));
    // Each entry keeps the category's integer value as item data; accept() casts it back with
    // FileCategory(...).
    for (FileCategory category : FileCategories::allCases())
        category_->addItem(FileCategories::displayName(category), int(category));
    extension_ = new QLineEdit(this);
    extension_->setObjectName(QStringLiteral("newRuleExtension"));
    extension_->setPlaceholderText(QStringLiteral("pdf"));
    auto* matchLayout = new QHBoxLayout;
    matchLayout->setContentsMargins(0, 0, 0, 0);
    matchLayout->addWidget(category_);
    matchLayout->addWidget(extension_);
    // The row's label labels whichever of its two fields is shown (refresh()): a screen reader
    // says "Type" (or "Extension") for it, not the type chosen. It finds a label among its
    // field's siblings, so the fields sit in the form itself.
    typeLabel_ = new QLabel(QStringLiteral("Type"), this);
    typeLabel_->setBuddy(category_);
    form->addRow(typeLabel_, matchLayout);

    destination_ = new QToolButton(this);
    destination_->setObjectName(QStringLiteral("newRuleDestination"));
    destination_->setPopupMode(QToolButton::InstantPopup);
    destination_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    destination_->setMenu(new QMenu(destination_));
    form->addRow(QStringLiteral("Upload to"), destination_);
    layout->addLayout(form);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("newRuleCancel"));
    cancel->setAutoDefault(false);
    footer->addWidget(cancel);
    add_ = new QPushButton(QStringLiteral("Add Rule"), this);
    add_->setObjectName(QStringLiteral("newRuleAdd"));
    add_->setDefault(true);
    footer->addWidget(add_);
    layout->addLayout(footer);

    connect(kind_, &QButtonGroup::idClicked, this, [this](int id) {
        // The label text follows the segment before refresh() moves its buddy to the matching
        // field.
        typeLabel_->setText(id == kExtension ? QStringLiteral("Extension") : QStringLiteral("Type"));
        refresh();
    });
    connect(extension_, &QLineEdit::textChanged, this, &NewRuleSheet::refresh);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &NewRuleSheet::accept);
    // Keeps the menu's account list current while the sheet is open; a target already chosen is
    // left as it was.
    connect(model.accounts(), &AccountManager::accountsChanged, this, &NewRuleSheet::rebuildMenu);
    // Menu first, then refresh(), which sets the button's "Choose…" text and disables Add Rule
    // until a target exists.
    rebuildMenu();
    refresh();
}

bool NewRuleSheet::canAdd() const {
    // No destination yet means nothing to add, whatever the match.
    if (!target_)
        return false;
    if (kind_->checkedId() == kExtension)
        return !UploadRule::Match::normalized(extension_->text()).isEmpty();
    return true;
}

void NewRuleSheet::refresh() {
    const bool byExtension = kind_->checkedId() == kExtension;
    extension_->setVisible(byExtension);
    category_->setVisible(!byExtension);
    // The cast gives both branches of the conditional one type.
    typeLabel_->setBuddy(byExtension ? static_cast<QWidget*>(extension_) : category_);
    destination_->setText(target_ ? DisplayText::buttonText(model_.displayName(*target_))
                                  : QStringLiteral("Choose\u2026"));
    add_->setEnabled(canAdd());
}

void NewRuleSheet::rebuildMenu() {
    QMenu* menu = destination_->menu();
    // clear() also deletes the previous actions, so their connections go with them.
    menu->clear();
    for (const StorageAccount& account : model_.accounts()->accounts()) {
        // Accounts in any other status get no entries, so a rule can only point at an account that
        // was connected when the menu was built.
        if (account.status != StorageAccount::Status::connected)
            continue;
        // The ID is copied for the lambda, which outlives this loop's reference.
        const QUuid id = account.id;
        QAction* top = menu->addAction(
            DisplayText::buttonText(account.alias + QStringLiteral(" (top level)")));
        connect(top, &QAction::triggered, this,
                [this, id] { setTarget(UploadTarget{id, std::nullopt, {}}); });
        QAction* folder = menu->addAction(DisplayText::buttonText(
            QStringLiteral("A folder in ") + account.alias + QStringLiteral("\u2026")));
        connect(folder, &QAction::triggered, this, [this, account] {
            // One picker at a time: while picker_ still points at an open sheet, another folder
            // entry does nothing. WA_DeleteOnClose deletes the sheet on close, and the QPointer
            // then reads null.
            if (picker_)
                return;
            // The callback holds a guarded pointer, so a pick that lands after this sheet is gone
            // is dropped instead of touching a deleted object.
            QPointer<NewRuleSheet> self(this);
            // With no item ID, the picker's accept sets no upload item's destination and only
            // reports the target through this callback.
            FolderPickRequest request{QUuid::createUuid(), account, std::nullopt,
                                      [self](const UploadTarget& target) {
                                          if (self)
                                              self->setTarget(target);
                                      }};
            picker_ = new FolderPickerSheet(model_, std::move(request), this);
            picker_->setAttribute(Qt::WA_DeleteOnClose);
            picker_->open();
        });
    }
}

void NewRuleSheet::setTarget(const UploadTarget& target) {
    // Every target change, from the menu or a picker, ends in refresh() so the button text and Add
    // Rule stay in step.
    target_ = target;
    refresh();
}

void NewRuleSheet::accept() {
    // added_ keeps a second accept from storing the rule twice; canAdd() is checked again because
    // accept() is public and can be reached without the button.
    if (added_ || !canAdd())
        return;
    added_ = true;
    // The extension is stored in its normalised form, the same form canAdd() tested.
    const auto match =
        kind_->checkedId() == kExtension
            ? UploadRule::Match::fileExtension(UploadRule::Match::normalized(extension_->text()))
            : UploadRule::Match::category(FileCategory(category_->currentData().toInt()));
    model_.smartUpload()->addRule(match, *target_);
    QDialog::accept();
}

} // namespace tw
