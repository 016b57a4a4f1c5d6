/*
 * Builds the main window's File, Go and Help menus and keeps their actions in step with the model.
 * makeAction creates every action, adds it to the main window so its shortcut works with the menus
 * closed, and records it in all_. refresh runs on selection, path and account changes to enable
 * Upload Files and Enclosing Folder and to fill the Go menu's numbered account items. Other
 * top-level windows receive their own Quit and Close actions through equipWindow, found by
 * WindowWatcher's application-wide event filter. The main window's focused widget is filtered as
 * well, so a text field doesn't swallow keys that an enabled action's shortcut owns.
 */
#include "App/Shell/AppCommands.h"

#include "App/DesignSystem/DisplayText.h"

#include "App/Model/AppModel.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Domain/ProviderKind.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace tw {

namespace {

/// `first` (the keys the menu shows), then the desktop's other keys for a standard command.
QList<QKeySequence> standardKeys(QKeySequence::StandardKey key, const QKeySequence& first) {
    // first stays at the front because setShortcuts makes the first key the action's primary
    // shortcut, the one menus show; copies of it among the key bindings are skipped, so with first
    // Ctrl+W and bindings Ctrl+W and Ctrl+F4 the list is Ctrl+W, Ctrl+F4.
    QList<QKeySequence> keys{first};
    for (const QKeySequence& other : QKeySequence::keyBindings(key)) {
        if (other != first)
            keys.append(other);
    }
    return keys;
}

/// Windows a user closes and quits from: not menus, tool tips and other pop-ups.
bool isCommandWindow(const QWidget* widget) {
    // A widget inside a window never qualifies; pop-up, tool tip and other window types fall to
    // the default case.
    if (!widget->isWindow())
        return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

} // namespace

/// Sees every window of the application come on screen and hands it to equipWindow.
class AppCommands::WindowWatcher : public QObject {
public:
    // Parented to its owner, so it is destroyed with AppCommands and the filter is removed then.
    explicit WindowWatcher(AppCommands& owner) : QObject(&owner), owner_(owner) {
        qApp->installEventFilter(this);
    }
    ~WindowWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Show events for all widgets pass through here, child widgets included, and equipWindow
        // turns away the non-windows; returning false lets every event go on unchanged.
        if (event->type() == QEvent::Show && watched->isWidgetType())
            owner_.equipWindow(static_cast<QWidget*>(watched));
        return false;
    }

private:
    AppCommands& owner_;
};

AppCommands::AppCommands(AppModel& model, QMainWindow& window, Handlers handlers)
    : QObject(&window), model_(model), window_(window), handlers_(std::move(handlers)) {
    setObjectName(QStringLiteral("appCommands"));
    QMenuBar* bar = window_.menuBar();

    fileMenu_ = bar->addMenu(QStringLiteral("&File"));
    fileMenu_->setObjectName(QStringLiteral("fileMenu"));
    uploadFiles_ = makeAction(QStringLiteral("uploadFiles"), QStringLiteral("Upload Files…"),
                              QKeySequence(Qt::CTRL | Qt::Key_U));
    connectGoogle_ = makeAction(QStringLiteral("connectGoogleDrive"),
                                QStringLiteral("Connect Google Drive Account…"),
                                QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    connectTelegram_ = makeAction(QStringLiteral("connectTelegramAccount"),
                                  QStringLiteral("Connect Telegram Account…"), QKeySequence());
    settings_ = makeAction(QStringLiteral("settings"), QStringLiteral("Settings…"),
                           QKeySequence(Qt::CTRL | Qt::Key_Comma));
    quit_ = makeAction(QStringLiteral("quit"), QStringLiteral("Quit"),
                       // The desktop's own Quit keys; platforms without one (offscreen) keep Ctrl+Q.
                       QKeySequence::keyBindings(QKeySequence::Quit)
                           .value(0, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    close_ =
        makeAction(QStringLiteral("closeWindow"), QStringLiteral("Close Window"), QKeySequence());
    close_->setShortcuts(standardKeys(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W)));
    settings_->setMenuRole(QAction::PreferencesRole);
    quit_->setMenuRole(QAction::QuitRole);
    fileMenu_->addAction(uploadFiles_);
    fileMenu_->addAction(connectGoogle_);
    fileMenu_->addAction(connectTelegram_);
    fileMenu_->addSeparator();
    fileMenu_->addAction(settings_);
    fileMenu_->addSeparator();
    fileMenu_->addAction(close_);
    fileMenu_->addAction(quit_);

    goMenu_ = bar->addMenu(QStringLiteral("&Go"));
    goMenu_->setObjectName(QStringLiteral("goMenu"));
    home_ = makeAction(QStringLiteral("goHome"), QStringLiteral("Home"),
                       QKeySequence(Qt::CTRL | Qt::Key_0));
    goMenu_->addAction(home_);
    // One item per slot: item i gets Ctrl plus the key i+1 places after Key_1, starting with
    // Ctrl+1, and stays hidden and disabled until refresh gives it an account.
    for (int i = 0; i < accountItemLimit; ++i) {
        QAction* item = makeAction(QStringLiteral("goAccount%1").arg(i + 1), QString(),
                                   QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
        item->setVisible(false);
        item->setEnabled(false);
        connect(item, &QAction::triggered, this, [this, item] {
            // The account's root, also from inside one of its folders.
            const QUuid id = item->data().toUuid();
            // The id is checked against the current accounts, since an item can still hold an
            // account that has since gone.
            if (!id.isNull() && model_.accounts()->account(id)) {
                model_.navigate(id, 0);
                model_.setSelection(SidebarItem::storage(id));
            }
        });
        accountItems_.append(item);
        goMenu_->addAction(item);
    }
    goMenu_->addSeparator();
    enclosingFolder_ = makeAction(QStringLiteral("enclosingFolder"), QStringLiteral("Enclosing Folder"),
                                  QKeySequence(Qt::CTRL | Qt::Key_Up));
    smartUpload_ = makeAction(QStringLiteral("goSmartUpload"), QStringLiteral("Smart Upload"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    goMenu_->addAction(enclosingFolder_);
    goMenu_->addAction(smartUpload_);

    helpMenu_ = bar->addMenu(QStringLiteral("&Help"));
    helpMenu_->setObjectName(QStringLiteral("helpMenu"));
    about_ = makeAction(QStringLiteral("aboutKelvanor"), QStringLiteral("About Kelvanor"),
                        QKeySequence());
    about_->setMenuRole(QAction::AboutRole);
    helpMenu_->addAction(about_);

    connect(uploadFiles_, &QAction::triggered, this, &AppCommands::upload);
    connect(connectGoogle_, &QAction::triggered, this,
            [this] { model_.connectAccount(ProviderKind::googleDrive); });
    connect(connectTelegram_, &QAction::triggered, this,
            [this] { model_.connectAccount(ProviderKind::telegram); });
    connect(settings_, &QAction::triggered, this, [this] {
        if (handlers_.showSettings)
            handlers_.showSettings();
    });
    connect(quit_, &QAction::triggered, this, [this] {
        if (handlers_.quit)
            handlers_.quit();
    });
    connect(close_, &QAction::triggered, this, [this] {
        // closePanel gets the first say: when it returns true it has dealt with the key inside the
        // window, and the window stays open.
        if (handlers_.closePanel && handlers_.closePanel())
            return;
        window_.close();
    });
    connect(home_, &QAction::triggered, this, [this] { model_.setSelection(SidebarItem::home()); });
    connect(enclosingFolder_, &QAction::triggered, this, &AppCommands::goUp);
    connect(smartUpload_, &QAction::triggered, this,
            [this] { model_.setSelection(SidebarItem::uploads()); });
    connect(about_, &QAction::triggered, this, [this] {
        if (handlers_.showAbout)
            handlers_.showAbout();
    });

    connect(&model_, &AppModel::selectionChanged, this, &AppCommands::refresh);
    connect(&model_, &AppModel::pathsChanged, this, &AppCommands::refresh);
    connect(model_.accounts(), &AccountManager::accountsChanged, this, &AppCommands::refresh);
    // The text field with focus sees its ShortcutOverride events through this object first.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // The filter moves with focus, so only the main window's focused widget is filtered; focus
        // moving into another window just removes it.
        if (old)
            old->removeEventFilter(this);
        if (now && now->window() == &window_)
            now->installEventFilter(this);
    });
    // Covers a widget focused before this object existed, which no focusChanged will report.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == &window_)
        focus->installEventFilter(this);
    // Quit and Close in every other window: those on screen now and those shown later.
    new WindowWatcher(*this);
    // WindowWatcher sees only later Show events, so windows already visible are equipped here.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            equipWindow(window);
    }
    refresh();
}

AppCommands::~AppCommands() = default;

QAction* AppCommands::makeAction(const QString& objectName, const QString& text,
                                 const QKeySequence& shortcut) {
    auto* action = new QAction(text, this);
    action->setObjectName(objectName);
    action->setShortcut(shortcut);
    // The shortcut fires only while the main window is the active window.
    action->setShortcutContext(Qt::WindowShortcut);
    // On the window as well as in its menu: the shortcut works with every menu closed.
    window_.addAction(action);
    all_.append(action);
    return action;
}

void AppCommands::equipWindow(QWidget* window) {
    // Skipped for the main window, which holds the originals, for pop-ups, and for a window that
    // already has a direct child named windowQuitName, so showing a window again adds nothing
    // twice.
    if (window == &window_ || !isCommandWindow(window) ||
        window->findChild<QAction*>(QLatin1String(windowQuitName), Qt::FindDirectChildrenOnly))
        return;
    // The window's own actions: they go with it, and its shortcuts work while it is active.
    auto* quit = new QAction(quit_->text(), window);
    quit->setObjectName(QLatin1String(windowQuitName));
    quit->setShortcuts(quit_->shortcuts());
    quit->setShortcutContext(Qt::WindowShortcut);
    // The window's Quit triggers the main Quit action and so reaches handlers_.quit, while its
    // Close closes only that window.
    connect(quit, &QAction::triggered, quit_, &QAction::trigger);
    window->addAction(quit);
    auto* close = new QAction(QStringLiteral("Close Window"), window);
    close->setObjectName(QLatin1String(windowCloseName));
    close->setShortcuts(close_->shortcuts());
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
}

std::optional<UploadDestination> AppCommands::currentDestination() const {
    const std::optional<SidebarItem>& selection = model_.selection();
    // Only a storage account selected in the sidebar, and connected, can give a destination.
    if (!selection || selection->kind != SidebarItem::Kind::storage)
        return std::nullopt;
    const QUuid id = selection->accountID;
    const std::optional<StorageAccount> account = model_.accounts()->account(id);
    if (!account || account->status != StorageAccount::Status::connected)
        return std::nullopt;
    // The folder is the last crumb of the account's path; an empty or missing path means the
    // account's root, passed on as nullopt.
    const QList<FolderCrumb> path = model_.paths().value(id);
    const std::optional<QString> folder =
        path.isEmpty() ? std::nullopt : std::optional<QString>(path.last().id);
    // The provider decides whether that folder takes uploads; if not, there is no destination.
    if (!ProviderKinds::isWritable(account->provider, folder))
        return std::nullopt;
    return model_.destination(id, folder);
}

bool AppCommands::canGoUp() const {
    const std::optional<SidebarItem>& selection = model_.selection();
    if (!selection || selection->kind != SidebarItem::Kind::storage)
        return false;
    const auto it = model_.paths().constFind(selection->accountID);
    // Going up needs at least one crumb: an empty path is already the root.
    return it != model_.paths().cend() && !it->isEmpty();
}

void AppCommands::refresh() {
    const std::optional<SidebarItem>& selection = model_.selection();
    const QList<StorageAccount>& accounts = model_.accounts()->accounts();
    const bool smartUploadShown = selection && selection->kind == SidebarItem::Kind::uploads;
    // Smart Upload needs only that some account exists, not that one is selected.
    uploadFiles_->setEnabled(currentDestination().has_value() ||
                             (smartUploadShown && !accounts.isEmpty()));
    enclosingFolder_->setEnabled(canGoUp());
    for (int i = 0; i < accountItems_.size(); ++i) {
        QAction* item = accountItems_.at(i);
        // Slots past the account count are hidden, disabled and emptied so a stale id can't be
        // triggered; with three accounts, items 0 to 2 show them on Ctrl+1 to Ctrl+3 and the rest
        // stay hidden.
        if (i < accounts.size()) {
            item->setText(DisplayText::buttonText(accounts.at(i).alias));
            item->setData(accounts.at(i).id);
            item->setVisible(true);
            item->setEnabled(true);
        } else {
            item->setVisible(false);
            item->setEnabled(false);
            item->setData(QVariant());
            item->setText(QString());
        }
    }
}

void AppCommands::upload() {
    // Applies the same test refresh used; nothing happens while the action is disabled.
    if (!uploadFiles_->isEnabled())
        return;
    if (const std::optional<UploadDestination> destination = currentDestination()) {
        model_.chooseFilesToUpload(*destination);
        return;
    }
    const std::optional<SidebarItem>& selection = model_.selection();
    if (selection && selection->kind == SidebarItem::Kind::uploads)
        model_.chooseFilesForSmartUpload();
}

void AppCommands::goUp() {
    const std::optional<SidebarItem>& selection = model_.selection();
    // canGoUp is checked again so the model is never asked to go above the root.
    if (selection && selection->kind == SidebarItem::Kind::storage && canGoUp())
        model_.goUp(selection->accountID);
}

bool AppCommands::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    QWidget* focus = QApplication::focusWidget();
    // Only the event sent to the main window's focused widget itself is handled, not a copy seen
    // by another watched object.
    if (!focus || focus->window() != &window_ || watched != focus)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    // Only each action's primary shortcut() is compared, with an exact match required, and only
    // enabled, visible actions count.
    for (QAction* action : all_) {
        if (action->isEnabled() && action->isVisible() && !action->shortcut().isEmpty() &&
            action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
            // Not overridden: the key goes to the shortcut, not to the text field.
            key->ignore();
            return true;
        }
    }
    // No enabled action owns the key, so the focused widget gets it as usual.
    return false;
}

} // namespace tw
