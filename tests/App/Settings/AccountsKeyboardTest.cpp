// The Accounts tab of Settings as a screen reader meets it, with the main window behind (its
// sidebar holding that window's focus): the accounts are named as the sidebar names them, and
// disconnecting one by keyboard keeps the focus in Settings, on the account that takes its
// place (or on the page's buttons), heard there only; no other window is heard.
#include "App/Settings/AccountDetail.h"
#include "App/Settings/AccountsSettings.h"
#include "App/Settings/SettingsWindow.h"
#include "App/Shell/MainWindow.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"
#include "tests/support/HeardFocus.h"

#include <QAccessible>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using namespace tw;
using namespace tw::test;

namespace {

QStringList itemNames(QWidget* view) {
    QStringList names;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    for (int i = 0; list && i < list->childCount(); ++i)
        names.append(list->child(i)->text(QAccessible::Name));
    return names;
}

class AccountsKeyboardTest : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
        chats = storedAccount(ProviderKind::telegram, QStringLiteral("Chats"), 1);
        other = storedAccount(ProviderKind::googleDrive, QStringLiteral("Other"), 2);
        storeAccounts({work, chats, other});
        AppModel& app = build();
        app.setHasCompletedOnboarding(true);
        app.setSelection(SidebarItem::storage(chats.id));
        main = std::make_unique<MainWindow>(app, quickLook, [](const PreviewTarget&) {});
        main->show();
        QApplication::setActiveWindow(main.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
        sidebar = main->findChild<QWidget*>(QStringLiteral("sidebarList"));
        ASSERT_NE(sidebar, nullptr);
        sidebar->setFocus(Qt::TabFocusReason);
        settings = std::make_unique<SettingsWindow>(app);
        settings->show();
        QApplication::setActiveWindow(settings.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings.get()));
        accounts = settings->findChild<AccountsSettings*>();
        list = settings->findChild<QListWidget*>(QStringLiteral("accountsList"));
        ASSERT_TRUE(accounts && list);
    }
    void TearDown() override {
        settings.reset();
        main.reset();
        AppModelFixture::TearDown();
    }

    /// Disconnects Chats, then Other, then Work, each from the control start() gives and
    /// confirmed by keyboard: each time the account after it (or before it) is shown and the
    /// focus is on `landing` (on Connect once none is left), heard in Settings only.
    void disconnectEach(const std::function<QWidget*()>& start, QWidget* landing) {
        accounts->select(chats.id);
        QCoreApplication::processEvents(); // the detail shown before goes
        const QList<std::pair<StorageAccount, QString>> steps = {
            {chats, other.alias}, {other, work.alias}, {work, QString()}};
        for (const auto& [leaving, follower] : steps) {
            SCOPED_TRACE(leaving.alias.toStdString());
            ASSERT_EQ(accounts->selection(), leaving.id);
            QWidget* from = start();
            ASSERT_TRUE(from && from->isVisible());
            from->setFocus(Qt::TabFocusReason);
            QTest::keyClick(from, Qt::Key_Space);
            QMessageBox* box = nullptr;
            waitFor([&] {
                box = settings->findChild<QMessageBox*>(QStringLiteral("disconnectConfirmation"));
                return box && box->isVisible() && QApplication::activeWindow() == box;
            });
            auto* confirm = box->findChild<QPushButton*>(QStringLiteral("disconnectConfirm"));
            confirm->setFocus(Qt::TabFocusReason);
            heard.clear();
            QTest::keyClick(confirm, Qt::Key_Space);
            waitFor([&] { return !model->accounts()->account(leaving.id); });
            waitFor([&] { return accounts->findChild<QMessageBox*>() == nullptr; });

            EXPECT_EQ(currentAlias(), follower);
            EXPECT_EQ(QApplication::activeWindow(), settings.get());
            QWidget* expected =
                follower.isEmpty()
                    ? settings->findChild<QWidget*>(QStringLiteral("accountsConnect"))
                    : landing;
            EXPECT_EQ(QApplication::focusWidget(), expected);
            if (expected == list) {
                ASSERT_NE(list->currentItem(), nullptr);
                EXPECT_TRUE(list->currentItem()
                                ->data(Qt::AccessibleTextRole)
                                .toString()
                                .startsWith(follower + QStringLiteral(", ")));
            }
            EXPECT_EQ(heard.outside(settings.get()), QStringList());
            ASSERT_FALSE(heard.events.isEmpty());
            EXPECT_EQ(heard.events.last().object, QApplication::focusWidget());
        }
    }

    QString currentAlias() const {
        const std::optional<StorageAccount> shown =
            accounts->selection() ? model->accounts()->account(*accounts->selection())
                                  : std::nullopt;
        return shown ? shown->alias : QString();
    }

    StorageAccount work;
    StorageAccount chats;
    StorageAccount other;
    RecordingQuickLook quickLook;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<SettingsWindow> settings;
    AccountsSettings* accounts = nullptr;
    QListWidget* list = nullptr;
    QWidget* sidebar = nullptr;
    HeardFocus heard;
};

} // namespace

// Each account of the list is named by its alias, service and address, as in the sidebar.
TEST_F(AccountsKeyboardTest, TheAccountsAreNamedAsTheSidebarNamesThem) {
    const QStringList named = itemNames(list);
    ASSERT_EQ(named.size(), 3);
    const QStringList inSidebar = itemNames(sidebar);
    for (const StorageAccount& account : {work, chats, other}) {
        const QString expected = account.alias + QStringLiteral(", ") +
                                 ProviderKinds::displayName(account.provider) +
                                 QStringLiteral(", ") + account.email;
        EXPECT_TRUE(named.contains(expected)) << named.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(inSidebar.contains(expected))
            << inSidebar.join(QStringLiteral(" | ")).toStdString();
    }
}

// The middle account disconnected from its detail's Disconnect… button or the list's − button,
// confirmed by keyboard: the next account is shown, and the focus is on the list (at that
// account) or stays on −, in Settings, heard there only; then the last two the same way, the
// very last leaving the focus on Connect.
TEST_F(AccountsKeyboardTest, DisconnectingFromTheDetailLandsOnTheListAtTheAccountThatFollows) {
    disconnectEach(
        [&] {
            return accounts->detail()->findChild<QPushButton*>(QStringLiteral("accountDisconnect"));
        },
        list);
}

TEST_F(AccountsKeyboardTest, DisconnectingByTheMinusButtonKeepsTheFocusThere) {
    QWidget* minus = settings->findChild<QToolButton*>(QStringLiteral("accountsDisconnect"));
    disconnectEach([minus] { return minus; }, minus);
}
