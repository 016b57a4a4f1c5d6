/*
 * Builds the toolbar search: a row of checkable scope buttons in one exclusive group and a line
 * edit, each writing its value into the model, and slots that write the model's values back into
 * them. The model's text and scope changes, the accounts' changes and the search's results and
 * phase all end in showCount, which puts one status text on the field and on every scope button as
 * their accessible description. The constructor fills the controls from the model, creates the
 * SearchTask, and only then shows the count. The line edit subclass uses leavesToWindow to pass
 * command keys on to the window's shortcuts.
 */
#include "App/Search/SearchField.h"

#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/SymbolIcons.h"
#include "App/Preview/QuickLookKeys.h"
#include "App/Search/SearchRequest.h"
#include "App/Search/SearchTask.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Files/FileSearch.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace tw {

namespace {

/// A line edit that leaves the window's shortcuts alone: a key it does not keep
/// (SearchField::leavesToWindow) reaches the window's actions first, and comes back to the
/// field only when no action takes it.
class ShortcutFriendlyLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // QLineEdit::event runs first, so the line edit decides whether it wants the key by accepting
    // the ShortcutOverride. Only after that is an accepted command key ignored again, and the base
    // class's return value is passed on unchanged.
    bool event(QEvent* event) override {
        const bool handled = QLineEdit::event(event);
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Ignoring an accepted ShortcutOverride lets a matching window shortcut run. A key the
            // line edit did not accept is left as it was.
            if (key->isAccepted() && SearchField::leavesToWindow(*key))
                key->ignore();
        }
        return handled;
    }
};

} // namespace

bool SearchField::leavesToWindow(const QKeyEvent& key) {
    constexpr Qt::KeyboardModifiers commandModifiers =
        Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // A key with no modifier, or with Shift alone, never leaves, so typed text always stays in the
    // field.
    if (!(key.modifiers() & commandModifiers))
        return false;
    // Each entry is tested with QKeyEvent::matches, so it follows the platform's own bindings for
    // that standard key. Ctrl+C matches Copy and stays in the field; Ctrl+U matches no entry and
    // goes to the window.
    static const QKeySequence::StandardKey editing[] = {
        QKeySequence::Copy,
        QKeySequence::Cut,
        QKeySequence::Paste,
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::SelectAll,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument,
    };
    for (QKeySequence::StandardKey standard : editing) {
        if (key.matches(standard))
            return false;
    }
    return true;
}

// Delegates with an empty scheduler.
SearchField::SearchField(AppModel& model, QWidget* parent) : SearchField(model, {}, parent) {}

SearchField::SearchField(AppModel& model, AppModel::Scheduler scheduler, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("searchField"));
    setAccessibleName(QStringLiteral("Search"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    scopeBar_ = new QWidget(this);
    scopeBar_->setObjectName(QStringLiteral("searchScopeBar"));
    scopeBar_->setAccessibleName(QStringLiteral("Search scope"));
    auto* scopeLayout = new QHBoxLayout(scopeBar_);
    scopeLayout->setContentsMargins(0, 0, 0, 0);
    scopeLayout->setSpacing(2);
    scopes_ = new QButtonGroup(this);
    scopes_->setExclusive(true);
    // Each button's id is its scope's integer value. showScopes and the idClicked handler rely on
    // this to map between buttons and scopes in both directions.
    for (SearchScope scope : SearchScopes::allCases()) {
        auto* button = new QToolButton(scopeBar_);
        button->setObjectName(QStringLiteral("searchScope.") + SearchScopes::rawValue(scope));
        button->setText(SearchScopes::title(scope));
        button->setAccessibleName(SearchScopes::title(scope));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        scopes_->addButton(button, int(scope));
        scopeLayout->addWidget(button);
    }
    layout->addWidget(scopeBar_);

    edit_ = new ShortcutFriendlyLineEdit(this);
    edit_->setObjectName(QStringLiteral("searchText"));
    QuickLookKeys::markSearchField(edit_);
    edit_->setAccessibleName(QStringLiteral("Search all accounts"));
    edit_->setPlaceholderText(QStringLiteral("Search all accounts"));
    edit_->setClearButtonEnabled(true);
    // The field's own buttons are named for a screen reader: the magnifier, and Qt's clear
    // button (its action is the field's child of that name).
    edit_
        ->addAction(SymbolIcons::icon(QStringLiteral("magnifyingglass")),
                    QLineEdit::LeadingPosition)
        ->setText(QStringLiteral("Search"));
    // The clear action exists only once setClearButtonEnabled(true) has run, and it is looked up
    // by Qt's object name for it. If no child has that name, Qt's own text stays.
    if (auto* clear = edit_->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
        clear->setText(QStringLiteral("Clear search"));
        clear->setToolTip(QStringLiteral("Clear search"));
    }
    edit_->setMinimumWidth(180);
    edit_->setMaximumWidth(320);
    edit_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(edit_);

    // A typed change goes to the model and comes back through searchTextChanged to showText.
    // Because showText compares first, the echo does not call setText, which would emit
    // textChanged again.
    connect(edit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setSearchText(text); });
    connect(scopes_, &QButtonGroup::idClicked, this,
            [this](int id) { model_.setSearchScope(SearchScope(id)); });
    connect(&model_, &AppModel::searchTextChanged, this, &SearchField::showText);
    connect(&model_, &AppModel::searchScopeChanged, this, &SearchField::showScopes);
    connect(model_.accounts(), &AccountManager::accountsChanged, this, &SearchField::showScopes);
    // Choosing anything in the sidebar ends the search.
    connect(&model_, &AppModel::selectionChanged, this,
            [this] { model_.setSearchText(QString()); });
    // showCount listens to every input searchStatusText reads: results, phase, text, scope and
    // accounts.
    FileSearch* search = model_.search();
    for (auto signal : {&FileSearch::resultsChanged, &FileSearch::phaseChanged})
        connect(search, signal, this, &SearchField::showCount);
    connect(&model_, &AppModel::searchTextChanged, this, &SearchField::showCount);
    connect(&model_, &AppModel::searchScopeChanged, this, &SearchField::showCount);
    connect(model_.accounts(), &AccountManager::accountsChanged, this, &SearchField::showCount);

    // The controls take the model's state before SearchTask is created, and showCount runs after
    // it.
    showText();
    showScopes();
    task_ = new SearchTask(model_, std::move(scheduler), this);
    showCount();
}

SearchField::~SearchField() = default;

void SearchField::showText() {
    // Setting the text only when it differs stops the round trip through textChanged and the
    // model.
    if (edit_->text() != model_.searchText())
        edit_->setText(model_.searchText());
}

void SearchField::showCount() {
    // The same text goes to the field and to every scope button, hidden ones included. It is empty
    // when no search is running.
    const QString count = searchStatusText(model_);
    Announcement::setDescription(edit_, count);
    for (QAbstractButton* button : scopes_->buttons())
        Announcement::setDescription(button, count);
}

// availableSearchScopes returns either every scope or none, so either all buttons show or the
// whole bar is hidden.
void SearchField::showScopes() {
    const QList<SearchScope> available = availableSearchScopes(model_);
    for (QAbstractButton* button : scopes_->buttons())
        button->setVisible(available.contains(SearchScope(scopes_->id(button))));
    // A programmatic setChecked does not emit idClicked, so this does not write back to the model.
    // If the model's scope has no button, the check state stays as it was.
    if (QAbstractButton* current = scopes_->button(int(model_.searchScope())))
        current->setChecked(true);
    scopeBar_->setVisible(!available.isEmpty());
}

} // namespace tw
