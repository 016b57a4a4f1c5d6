// The Accounts tab of Settings as a screen reader meets it, with the main window behind (its
// sidebar holding that window's focus): the accounts are named as the sidebar names them.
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
