// The menu commands on a real menu bar: what the Go menu lists, which commands are enabled
// for what the window shows, what each command does, and that the shortcuts work with every
// menu closed, also from a text field.
#include "App/Shell/AppCommands.h"

#include "StorageCore/Accounts/AccountManager.h"
#include "tests/App/Model/AppModelFixture.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;

namespace {

/// A text field with the X11 key bindings, which the offscreen platform lacks: there Ctrl+U
/// is QKeySequence::DeleteCompleteLine, claimed through ShortcutOverride and erasing the line.
class X11LineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // Accepting the ShortcutOverride asks Qt to deliver Ctrl+U to this field as an ordinary key
    // press instead of matching it against shortcuts, the same claim the X11 binding makes.
    // Returning true at once keeps QLineEdit::event from handling the override. The shortcut test
    // checks that the upload command still takes the key while it is enabled.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && isEraseLine(event)) {
            event->accept();
            return true;
        }
        return QLineEdit::event(event);
    }
    // A claimed Ctrl+U arrives here and erases the whole line, as DeleteCompleteLine does. Every
    // other key, Ctrl+Shift+U included, goes to QLineEdit unchanged.
    void keyPressEvent(QKeyEvent* event) override {
        if (isEraseLine(event)) {
            clear();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    // The static_cast holds because both callers pass only key events. event() tests the type
    // before calling, and keyPressEvent receives a QKeyEvent. The match needs exactly Control with
    // U, so Ctrl+Shift+U is not an erase and still reaches the Smart Upload shortcut.
    static bool isEraseLine(QEvent* event) {
        auto* key = static_cast<QKeyEvent*>(event);
        return key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_U);
    }
};

// Builds AppCommands over the fixture's model and a fresh main window, and counts how often each
// of the settings, quit and about handlers is called.
class AppCommandsTest : public AppModelFixture {
protected:
    // The model is built only when a test has not built it already. Tests that store accounts do
    // so before calling this, so the model built here starts with them.
    AppCommands& make() {
        if (!model)
            build();
        // The central widget gives the shortcut test a parent for its search field.
        window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QWidget);
        // The handlers are positional: settings, quit, about, then closePanel, left empty here.
        // CommandsDoWhatTheySay relies on this order when it expects each counter to be 1.
        commands =
            new AppCommands(*model, *window,
                            AppCommands::Handlers{[this] { ++settingsShown; },
                                                  [this] { ++quitAsked; }, [this] { ++aboutShown; },
                                                  /*closePanel=*/{}});
        return *commands;
    }

    /// The Go menu as a user sees it: titles of the visible items, "-" for a separator.
    QStringList goMenu() const {
        // Hidden actions are skipped, so account slots with no account behind them do not show.
        // With no accounts this gives {"Home", "-", "Enclosing Folder", "Smart Upload"}.
        QStringList items;
        for (QAction* action : commands->goMenu()->actions()) {
            if (!action->isVisible())
                continue;
            items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return items;
    }

    // Each visible account slot becomes its text plus its portable shortcut, for example "Account
    // 3 Ctrl+3". Hidden slots are left out.
    QStringList visibleAccountItems() const {
        QStringList items;
        for (QAction* action : commands->accountItems()) {
            if (action->isVisible())
                items.append(action->text() + QStringLiteral(" ") +
                             action->shortcut().toString(QKeySequence::PortableText));
        }
        return items;
    }

    std::unique_ptr<QMainWindow> window;
    AppCommands* commands = nullptr;
    // Incremented only by the handlers passed in make().
    int settingsShown = 0;
    int quitAsked = 0;
    int aboutShown = 0;
};

TEST_F(AppCommandsTest, TheMenusHoldTheirCommandsInOrderWithTheirShortcuts) {
    AppCommands& c = make();
    QStringList menus;
    // Menu titles keep their "&" mnemonic markers, so the comparison includes them.
    for (QAction* menu : window->menuBar()->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, QStringList({"&File", "&Go", "&Help"}));

    QStringList file;
    // Separators become "-", and other items become text, a space and the shortcut. An item
    // without a shortcut therefore ends in a bare space, as "Connect Telegram Account… " does.
    for (QAction* action : c.fileMenu()->actions())
        file.append(action->isSeparator() ? QStringLiteral("-")
                                          : action->text() + QStringLiteral(" ") +
                                                action->shortcut().toString(QKeySequence::PortableText));
    EXPECT_EQ(file, QStringList({"Upload Files… Ctrl+U", "Connect Google Drive Account… Ctrl+Alt+N",
                                 "Connect Telegram Account… ", "-", "Settings… Ctrl+,", "-",
                                 "Close Window Ctrl+W", "Quit Ctrl+Q"}));
    // The Go commands are checked one by one because goMenu() reads only titles, not shortcuts.
    EXPECT_EQ(c.home()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    EXPECT_EQ(c.enclosingFolder()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Up));
    EXPECT_EQ(c.smartUpload()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    EXPECT_EQ(c.helpMenu()->actions(), QList<QAction*>({c.about()}));
    EXPECT_EQ(c.about()->text(), "About Kelvanor");
    // Every command is found by name and lives on the window too (shortcuts with menus closed).
    for (const char* name : {"uploadFiles", "connectGoogleDrive", "connectTelegramAccount",
                             "settings", "closeWindow", "quit", "goHome", "goAccount1",
                             "goAccount9", "enclosingFolder", "goSmartUpload", "aboutKelvanor"}) {
        // findChild searches the commands object's children by objectName. goAccount1 and
        // goAccount9 are the first and last of the nine account slots.
        QAction* action = c.findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        // Each action must also be added to the window itself, so its shortcut fires while every
        // menu is closed.
        EXPECT_TRUE(window->actions().contains(action)) << name;
    }
}

TEST_F(AppCommandsTest, WithNoAccountsGoHasHomeEnclosingFolderAndSmartUploadAndUploadIsOff) {
    AppCommands& c = make();
    EXPECT_EQ(goMenu(), QStringList({"Home", "-", "Enclosing Folder", "Smart Upload"}));
    EXPECT_FALSE(c.enclosingFolder()->isEnabled());
    EXPECT_FALSE(c.uploadFiles()->isEnabled());
    // Even the Smart Upload view gives no upload with no accounts. Triggering a disabled QAction
    // does nothing, so no chooser is asked for.
    model->setSelection(SidebarItem::uploads());
    EXPECT_FALSE(c.uploadFiles()->isEnabled());
    c.uploadFiles()->trigger();
    EXPECT_TRUE(panels->asked.isEmpty());
}

TEST_F(AppCommandsTest, TwelveAccountsGiveNineItemsWithCtrlOneToNine) {
    QList<StorageAccount> accounts;
    // Odd numbers get Drive accounts and even numbers get Telegram accounts, so both kinds fill
    // the slots.
    for (int i = 1; i <= 12; ++i)
        accounts.append(storedAccount(i % 2 ? ProviderKind::googleDrive : ProviderKind::telegram,
                                      QStringLiteral("Account %1").arg(i)));
    storeAccounts(accounts);
    make();
    QStringList expected;
    for (int i = 1; i <= 9; ++i)
        expected.append(QStringLiteral("Account %1 Ctrl+%1").arg(i));
    EXPECT_EQ(visibleAccountItems(), expected);
    // 13 items: Home, nine account slots, then the separator, Enclosing Folder and Smart Upload.
    // Accounts 10 to 12 get no item.
    EXPECT_EQ(goMenu().size(), 1 + 9 + 3);

    // Slot index 8 is the ninth item (Ctrl+9), so it selects accounts.at(8).
    commands->accountItems().at(8)->trigger();
    EXPECT_EQ(model->selection(), SidebarItem::storage(accounts.at(8).id));
    // Fewer accounts later: the items beyond them disappear and do nothing.
    for (int i = 3; i < 12; ++i)
        model->accounts()->disconnect(accounts.at(i).id);
    // The account list shrinks asynchronously, so the test waits for it before reading the menu.
    waitFor([this] { return model->accounts()->accounts().size() == 3; });
    EXPECT_EQ(visibleAccountItems(),
              QStringList({"Account 1 Ctrl+1", "Account 2 Ctrl+2", "Account 3 Ctrl+3"}));
    // Slot index 5 (Ctrl+6) now has no account, so it is disabled as well as hidden, and its
    // shortcut does nothing.
    EXPECT_FALSE(commands->accountItems().at(5)->isEnabled());
}

TEST_F(AppCommandsTest, UploadFollowsWhatTheWindowShows) {
    const StorageAccount drive = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    const StorageAccount chats = storedAccount(ProviderKind::telegram, QStringLiteral("Chats"));
    storeAccounts({drive, chats});
    AppCommands& c = make();

    const struct {
        const char* name;
        std::optional<SidebarItem> selection;
        std::optional<QString> telegramFolder; // the open Telegram folder (none: the root)
        bool enabled;
    } cases[] = {
        {"nothing selected", std::nullopt, std::nullopt, false},
        {"home", SidebarItem::home(), std::nullopt, false},
        {"smart upload with accounts", SidebarItem::uploads(), std::nullopt, true},
        {"a Drive root", SidebarItem::storage(drive.id), std::nullopt, true},
        {"Saved Messages", SidebarItem::storage(chats.id), std::nullopt, true},
        {"a folder channel", SidebarItem::storage(chats.id), QStringLiteral("c:100"), true},
        {"a chat group", SidebarItem::storage(chats.id), QStringLiteral("g:groups"), false},
        {"another user's chat", SidebarItem::storage(chats.id), QStringLiteral("r:42"), false},
        {"an unknown account", SidebarItem::storage(QUuid::createUuid()), std::nullopt, false},
    };
    // Each case sets the Telegram account's open folder before the selection, so the enabled state
    // reflects both. The Drive cases ignore that path.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        model->setPath(chats.id, k.telegramFolder
                                     ? QList<FolderCrumb>{FolderCrumb{*k.telegramFolder, QStringLiteral("x")}}
                                     : QList<FolderCrumb>{});
        model->setSelection(k.selection);
        EXPECT_EQ(c.uploadFiles()->isEnabled(), k.enabled);
        // A single destination exists only for an enabled storage selection. Smart Upload enables
        // the command without one.
        EXPECT_EQ(c.currentDestination().has_value(),
                  k.enabled && k.selection != SidebarItem::uploads());
    }

    // An account that needs sign-in takes no uploads.
    model->setPath(chats.id, {});
    model->setSelection(SidebarItem::storage(drive.id));
    // Same selection as the enabled "a Drive root" case. Only the sign-in state changes, and that
    // alone disables upload.
    model->accounts()->markReauthRequired(drive.id);
    EXPECT_FALSE(c.uploadFiles()->isEnabled());
}

TEST_F(AppCommandsTest, UploadOpensThePlainOrTheSmartChooser) {
    const StorageAccount drive = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({drive});
    AppCommands& c = make();
    model->setSelection(SidebarItem::storage(drive.id));
    // panels->asked records each chooser request. The first request comes from the Drive root and
    // the second from Smart Upload.
    c.uploadFiles()->trigger();
    model->setSelection(SidebarItem::uploads());
    c.uploadFiles()->trigger();
    ASSERT_EQ(panels->asked.size(), 2);
    // The plain chooser is titled "Upload | Upload to " followed by the destination's display name
    // at the account root (no folder).
    EXPECT_EQ(panels->asked.at(0), "Upload | Upload to " + model->destination(drive.id, std::nullopt).displayName);
    // Smart Upload opens a different chooser, recognised by its "Add | " prefix.
    EXPECT_TRUE(panels->asked.at(1).startsWith("Add | "));
}

TEST_F(AppCommandsTest, EnclosingFolderAppliesOneLevelDownAndReturnsToTheRoot) {
    const StorageAccount drive = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({drive});
    AppCommands& c = make();
    model->setSelection(SidebarItem::storage(drive.id));
    // At the account root there is nothing to go up to.
    EXPECT_FALSE(c.enclosingFolder()->isEnabled());
    model->setPath(drive.id, {FolderCrumb{QStringLiteral("f1"), QStringLiteral("Reports")}});
    EXPECT_TRUE(c.enclosingFolder()->isEnabled());
    // With one crumb, going up leaves an empty path, which is the root.
    c.enclosingFolder()->trigger();
    EXPECT_TRUE(model->paths().value(drive.id).isEmpty());
    EXPECT_FALSE(c.enclosingFolder()->isEnabled());

    // With home shown the command is off and does nothing.
    model->setPath(drive.id, {FolderCrumb{QStringLiteral("f1"), QStringLiteral("Reports")}});
    // Home has no folder path, so the command turns off even though the Drive path is still one
    // level deep.
    model->setSelection(SidebarItem::home());
    EXPECT_FALSE(c.enclosingFolder()->isEnabled());
    c.enclosingFolder()->trigger();
    // The disabled trigger left the Drive path at its one crumb.
    EXPECT_EQ(model->paths().value(drive.id).size(), 1);
}

TEST_F(AppCommandsTest, AliasesAreShownVerbatimAndRenamesAtOnce) {
    const StorageAccount drive = storedAccount(ProviderKind::googleDrive, QStringLiteral("R&D"));
    storeAccounts({drive});
    AppCommands& c = make();
    QAction* item = c.accountItems().first();
    // The "&" is doubled in the menu text so Qt does not take it as a mnemonic. iconText keeps the
    // alias exactly as typed.
    EXPECT_EQ(item->text(), "R&&D"); // no mnemonic: the menu shows "R&D"
    EXPECT_EQ(item->iconText(), "R&D");
    // Markup and "&" in the new alias appear verbatim in iconText, and the same item updates
    // without reopening the menu.
    model->rename(drive.id, QStringLiteral("<b>Team</b> & Co"));
    EXPECT_EQ(item->iconText(), "<b>Team</b> & Co");
}

TEST_F(AppCommandsTest, CommandsDoWhatTheySay) {
    const StorageAccount drive = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({drive});
    AppCommands& c = make();
    model->setSelection(SidebarItem::storage(drive.id));
    c.home()->trigger();
    EXPECT_EQ(model->selection(), SidebarItem::home());
    c.smartUpload()->trigger();
    EXPECT_EQ(model->selection(), SidebarItem::uploads());
    c.accountItems().first()->trigger();
    EXPECT_EQ(model->selection(), SidebarItem::storage(drive.id));
    c.settings()->trigger();
    c.quit()->trigger();
    c.about()->trigger();
    // One trigger each of settings, quit and about should bump each counter exactly once.
    EXPECT_EQ(std::tuple(settingsShown, quitAsked, aboutShown), std::tuple(1, 1, 1));
    QSignalSpy connecting(model.get(), &AppModel::connectingKindChanged);
    c.connectGoogle()->trigger();
    // Connecting a Drive account goes through the model's connectingKind rather than a handler.
    EXPECT_EQ(model->connectingKind(), ProviderKind::googleDrive);
}

TEST_F(AppCommandsTest, ShortcutsWorkWithTheMenusClosedAlsoFromTheSearchField) {
    const StorageAccount first = storedAccount(ProviderKind::googleDrive, QStringLiteral("One"));
    const StorageAccount second = storedAccount(ProviderKind::googleDrive, QStringLiteral("Two"));
    storeAccounts({first, second});
    make();
    // The X11 field gives Ctrl+U a meaning of its own, to test which side wins.
    auto* search = new X11LineEdit(window->centralWidget());
    search->setObjectName(QStringLiteral("search"));
    search->setText(QStringLiteral("report"));
    // Shortcuts reach the window only when it is active and the field really has focus, so both
    // are awaited before any key is sent.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    search->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->hasFocus(); }));

    // Ctrl+2 goes to the second account slot even though the key starts in the text field.
    QTest::keyClick(search, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(model->selection(), SidebarItem::storage(second.id));
    QTest::keyClick(search, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(model->selection(), SidebarItem::home());

    // Ctrl+U is also the text field's "erase the line": the upload command wins while it is
    // enabled, and the typed text stays.
    QTest::keyClick(search, Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(commands->uploadFiles()->isEnabled());
    QTest::keyClick(search, Qt::Key_U, Qt::ControlModifier);
    // Ctrl+U opened exactly one chooser and left the text alone, so the command won over the
    // field's erase.
    EXPECT_EQ(panels->asked.size(), 1);
    EXPECT_EQ(search->text(), "report");
    // With the command off, the keys are the text field's again.
    QTest::keyClick(search, Qt::Key_0, Qt::ControlModifier);
    ASSERT_FALSE(commands->uploadFiles()->isEnabled());
    QTest::keyClick(search, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(panels->asked.size(), 1);

    // isEraseLine does not match Ctrl+Shift+U, so the key reaches the Smart Upload command.
    QTest::keyClick(search, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model->selection(), SidebarItem::uploads());
    QTest::keyClick(search, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitAsked, 1);
}

} // namespace
