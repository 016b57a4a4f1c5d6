// The sidebar over the real model: rows and sections, badges and accessibility per account
// state, the two-way selection, the account menu and the connect menu.
#include "App/Sidebar/Sidebar.h"
#include "App/Sidebar/SidebarModel.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/support/Contrast.h"
#include "tests/support/DarkPalette.h"
#include "tests/support/RowRanges.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tw;
using namespace tw::test;
using Op = FakeStorageProvider::Op;
using RowKind = SidebarModel::Row::Kind;

namespace {

// Fixture with three stored accounts: a Drive account, a Telegram account and a second Drive
// account whose sign-in has expired. Each test stores only the accounts it needs before the model
// is built.
class SidebarTest : public AppModelFixture {
protected:
    void SetUp() override {
        // The fixture's own set-up runs first, before the accounts are made with its storedAccount
        // helper.
        AppModelFixture::SetUp();
        work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
        phone = storedAccount(ProviderKind::telegram, QStringLiteral("Phone"), 1);
        expired = storedAccount(ProviderKind::googleDrive, QStringLiteral("Old"), 2);
        // The status is the only thing that sets this account apart. It gives the "Needs to
        // reconnect" reading and the Reconnect menu item that later tests expect.
        expired.status = StorageAccount::Status::reauthRequired;
    }
    // Stores the accounts before building, so the built model starts with exactly these accounts.
    // The caller owns the returned sidebar. The fixed size gives every row a visible rectangle
    // that clicks and grabs can use.
    std::unique_ptr<Sidebar> show(const QList<StorageAccount>& accounts) {
        storeAccounts(accounts);
        build();
        auto sidebar = std::make_unique<Sidebar>(*model);
        sidebar->resize(240, 400);
        sidebar->show();
        return sidebar;
    }
    // Header rows come back wrapped in brackets, e.g. "[Telegram]", so an expected list tells
    // sections apart from account rows.
    static QStringList titles(const SidebarModel& rows) {
        QStringList list;
        for (int i = 0; i < rows.rowCount(); ++i) {
            const QString text = rows.index(i).data().toString();
            list.append(rows.row(i).kind == RowKind::header
                            ? QStringLiteral("[") + text + QStringLiteral("]")
                            : text);
        }
        return list;
    }
    // Looks the row up from the account's sidebar item each time, because rows shift as sections
    // come and go.
    static int rowOfAccount(const SidebarModel& rows, const QUuid& id) {
        return rows.rowOf(SidebarItem::storage(id));
    }
    // Writes separators as "-". When enabled is given, it gets one flag per action, in the same
    // order. The caller owns the menu from menuForRow, and it is destroyed on return. A row
    // without a menu gives an empty list.
    QStringList menuTitles(Sidebar& sidebar, int row, QList<bool>* enabled = nullptr) {
        std::unique_ptr<QMenu> menu(sidebar.menuForRow(row));
        QStringList list;
        if (!menu)
            return list;
        for (QAction* action : menu->actions()) {
            list.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            if (enabled)
                enabled->append(action->isEnabled());
        }
        return list;
    }

    StorageAccount work, phone, expired;
};

} // namespace

TEST_F(SidebarTest, RowsGroupAccountsByServiceAndSectionsExistOnlyWithAccounts) {
    struct Case {
        const char* what;
        QList<StorageAccount> accounts;
        QStringList titles;
    };
    StorageAccount second = storedAccount(ProviderKind::telegram, QStringLiteral("Tablet"), 3);
    // Drive's section comes before Telegram's even when a Telegram account is listed first. The
    // Smart Upload row is there even with no accounts.
    const Case cases[] = {
        {"no accounts", {}, {"Home", "Smart Upload"}},
        {"only Telegram",
         {phone, second},
         {"Home", "Smart Upload", "[Telegram]", "Phone", "Tablet"}},
        {"both, Drive first whatever the list order",
         {phone, work, second, expired},
         {"Home", "Smart Upload", "[Google Drive]", "Work", "Old", "[Telegram]", "Phone",
          "Tablet"}},
    };
    for (const Case& c : cases) {
        auto sidebar = show(c.accounts);
        // The fatal tester checks the row model's consistency for as long as it lives, so any bad
        // signal ends the test.
        QAbstractItemModelTester tester(sidebar->rows(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        EXPECT_EQ(titles(*sidebar->rows()), c.titles) << c.what;
        EXPECT_NE(sidebar->connectButton(), nullptr);
        // Header rows are the only rows that cannot be selected.
        for (int i = 0; i < sidebar->rows()->rowCount(); ++i)
            EXPECT_EQ(
                bool(sidebar->rows()->flags(sidebar->rows()->index(i)) & Qt::ItemIsSelectable),
                sidebar->rows()->row(i).kind != RowKind::header);
    }

    // A section follows its accounts: it goes with the last one.
    auto sidebar = show({work, phone});
    // The removal is waited for rather than checked at once. The Telegram header leaves together
    // with its last account.
    model->disconnect(phone.id);
    waitFor([&] { return !titles(*sidebar->rows()).contains(QStringLiteral("[Telegram]")); });
    EXPECT_EQ(titles(*sidebar->rows()),
              (QStringList{"Home", "Smart Upload", "[Google Drive]", "Work"}));
}

TEST_F(SidebarTest, AccountsThatComeOrGoAreRowRangesAndOnlyChangedRowsRepaint) {
    StorageAccount tablet = storedAccount(ProviderKind::telegram, QStringLiteral("Tablet"), 3);
    // The rows start as 0 Home, 1 Smart Upload, 2 [Google Drive], 3 Work, 4 [Telegram], 5 Phone, 6
    // Tablet: seven in all.
    auto sidebar = show({work, phone, tablet});
    SidebarModel* rows = sidebar->rows();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The selection is set before the spies start, so the end of the test can check that it
    // survived every change.
    model->setSelection(SidebarItem::storage(work.id));
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);

    // A starting upload repaints the Smart Upload row (its count) and no other.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.txt")));
    // Both the open and the five-byte write must succeed before the upload is started.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
    file.close();
    // The gate holds the upload inside the fake provider. waitEntered confirms the upload has
    // begun, so the count is checked while it is still active.
    auto gate = drive->gateNext(Op::upload);
    model->upload({QUrl::fromLocalFile(file.fileName())},
                  model->destination(work.id, std::nullopt));
    ASSERT_TRUE(gate->waitEntered());
    // Lets queued notifications reach the sidebar's rows before the spies are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rows->hasActiveUploads());
    ASSERT_FALSE(changed.isEmpty());
    // Each recorded range, written first-last, must be row 1 alone: the Smart Upload row.
    for (const QString& range : ranges(changed, 0))
        EXPECT_EQ(range, QStringLiteral("1-1"));
    gate->release();
    waitFor([&] { return !model->uploads()->hasActiveUploads(); });

    // A renamed account repaints its own row.
    changed.clear();
    model->accounts()->rename(phone.id, QStringLiteral("Pocket"));
    // Phone sits at row 5, so only "5-5" changes.
    EXPECT_EQ(ranges(changed, 0), QStringList{QStringLiteral("5-5")});

    // Accounts that go leave as ranges; the section goes with its last account.
    model->disconnect(phone.id);
    // Removing Phone (row 5) leaves six rows.
    waitFor([&] { return rows->rowCount() == 6; });
    model->disconnect(tablet.id);
    // Tablet has moved up to row 5. Removing it also takes the Telegram header at row 4, so the
    // range is 4-5 and four rows remain.
    waitFor([&] { return rows->rowCount() == 4; });
    EXPECT_EQ(ranges(removed, 1), (QStringList{QStringLiteral("5-5"), QStringLiteral("4-5")}));

    // A new account comes in with its section.
    drive->setConnection(connection(QStringLiteral("second")));
    // The fake Telegram provider will hand this connection to the next sign-in.
    telegram->setConnection(connection(QStringLiteral("phone2"), ProviderKind::telegram));
    model->accounts()->connectNewAccount(ProviderKind::telegram);
    waitFor([&] { return rows->rowCount() == 6; });
    // The new Telegram header and its account arrive together as rows 4-5, bringing the count back
    // to six.
    EXPECT_EQ(ranges(inserted, 1), QStringList{QStringLiteral("4-5")});
    // Every change came as row ranges, with no reset, which is why Work kept row 3.
    EXPECT_EQ(resets.count(), 0);
    // The selection stayed on its account throughout.
    EXPECT_EQ(rowOfAccount(*rows, work.id), 3);
    EXPECT_EQ(model->selection(), SidebarItem::storage(work.id));
}

TEST_F(SidebarTest, AccountRowsShowTheirStateInBadgeAndAccessibility) {
    StorageAccount measured =
        storedAccount(ProviderKind::googleDrive, QStringLiteral("Home files"), 5);
    // 3LL << 30 is 3 × 2^30 bytes and 15LL << 30 is 15 × 2^30, which read as "3 GB" and "15 GB".
    measured.quota = StorageQuota(3LL << 30, 15LL << 30);
    StorageAccount limitless = phone;
    // A one-argument quota on a Telegram account still reads as having no limit.
    limitless.quota = StorageQuota(5LL << 30);
    struct Case {
        const char* what;
        StorageAccount account;
        QString badge;
        QString value;
    };
    const Case cases[] = {
        {"expired sign-in", expired, "", "Needs to reconnect"},
        {"Drive without a known quota", work, "", "Usage unavailable"},
        {"Drive with a quota", measured, "3 GB", "3 GB of 15 GB"},
        {"Telegram, whatever its quota", limitless, "\u221e", "No storage limit"},
    };
    for (const Case& c : cases) {
        // The badge and accessible texts are static, so they are checked here without a sidebar.
        EXPECT_EQ(SidebarModel::badgeText(c.account), c.badge) << c.what;
        EXPECT_EQ(SidebarModel::accessibleValue(c.account), c.value) << c.what;
    }
    auto sidebar = show({work});
    const QModelIndex row = sidebar->rows()->index(rowOfAccount(*sidebar->rows(), work.id));
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Work, Google Drive, work@example.com"));
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(),
              QStringLiteral("Google Drive \u00b7 work@example.com"));
}

TEST_F(SidebarTest, SelectionGoesBothWaysBetweenListAndModel) {
    auto sidebar = show({work, phone});
    QListView* list = sidebar->list();
    // With Work and Phone, row 2 is the [Google Drive] header, which the second click below aims
    // at.
    EXPECT_EQ(list->currentIndex().row(), 0) << "Home is selected at start";

    const int phoneRow = rowOfAccount(*sidebar->rows(), phone.id);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(sidebar->rows()->index(phoneRow)).center());
    EXPECT_EQ(model->selection(), SidebarItem::storage(phone.id));

    // A header row cannot be chosen: the selection stays.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(sidebar->rows()->index(2)).center());
    EXPECT_EQ(model->selection(), SidebarItem::storage(phone.id));

    // Smart Upload is row 1, and the list follows a selection made in the model.
    model->setSelection(SidebarItem::uploads());
    EXPECT_EQ(list->selectionModel()->selectedRows().value(0).row(), 1);
    model->setSelection(SidebarItem::storage(work.id));
    EXPECT_EQ(list->selectionModel()->selectedRows().value(0).row(),
              rowOfAccount(*sidebar->rows(), work.id));
}

// The selected account's name and address read on its highlight, whether the sidebar has the
// keyboard (the full highlight) or not (a lighter one, where the highlighted-text colour,
// white, reads poorly), in a light palette and a dark one.
TEST_F(SidebarTest, TheSelectedRowsTextsReadWithAndWithoutTheKeyboard) {
    storeAccounts({work, phone});
    build();
    // The dark palette is taken from the tests' support code, so the same checks run on light and
    // dark colours.
    for (const QPalette& palette : {QApplication::palette(), darkPalette()}) {
        SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
        QWidget window;
        window.setPalette(palette);
        // The line edit gives focus somewhere to go, which produces the lighter, unfocused
        // highlight.
        auto* box = new QHBoxLayout(&window);
        auto* sidebar = new Sidebar(*model, &window);
        auto* elsewhere = new QLineEdit(&window);
        box->addWidget(sidebar);
        box->addWidget(elsewhere);
        window.resize(480, 400);
        window.show();
        // Focus only changes once the window is active, so the test waits for that before moving
        // focus.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        model->setSelection(SidebarItem::storage(work.id));
        QListView* list = sidebar->list();
        const QRect row =
            list->visualRect(sidebar->rows()->index(rowOfAccount(*sidebar->rows(), work.id)));
        // The texts, right of the avatar and left of the badge.
        const QRect texts = row.adjusted(40, 2, -row.width() / 3, -2);
        // Focus is first on the list and then on the line edit, and each gets its own grab.
        for (QWidget* focus : {static_cast<QWidget*>(list), static_cast<QWidget*>(elsewhere)}) {
            SCOPED_TRACE(focus == list ? "the sidebar has the keyboard" : "it has not");
            focus->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(focus->hasFocus());
            // grab() returns device pixels. Scaling to the viewport's logical size keeps the texts
            // rectangle, which is in logical coordinates, over the same pixels.
            const QImage image = list->viewport()->grab().toImage().scaled(
                list->viewport()->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
            // As the desktop's own selection reads (white on Fusion's highlight: 3.7).
            EXPECT_GE(textContrast(image, texts), 3.0);
        }
    }
}

TEST_F(SidebarTest, AccountMenuUploadsToTheRootAndReconnectsExpiredAccounts) {
    auto sidebar = show({work, expired});
    // Work is given a folder path and the selection is moved away, so the upload below must show
    // that it goes to Work's root and selects Work.
    model->setPath(work.id, {{"d", "Docs"}});
    model->setSelection(SidebarItem::home());

    QList<bool> enabled;
    const int workRow = rowOfAccount(*sidebar->rows(), work.id);
    EXPECT_EQ(menuTitles(*sidebar, workRow, &enabled),
              (QStringList{"Upload Files\u2026", "-", "Manage Accounts\u2026"}));
    EXPECT_TRUE(enabled.first());
    enabled.clear();
    EXPECT_EQ(menuTitles(*sidebar, rowOfAccount(*sidebar->rows(), expired.id), &enabled),
              (QStringList{"Upload Files\u2026", "Reconnect\u2026", "-", "Manage Accounts\u2026"}));
    // Uploading is disabled while the account needs to reconnect.
    EXPECT_FALSE(enabled.first());
    EXPECT_EQ(sidebar->menuForRow(0), nullptr) << "Home has no menu";

    // The menu is kept alive so that both of its actions can be triggered from it.
    std::unique_ptr<QMenu> menu(sidebar->menuForRow(workRow));
    menu->findChild<QAction*>(QStringLiteral("sidebarUploadFiles"))->trigger();
    EXPECT_EQ(model->selection(), SidebarItem::storage(work.id));
    EXPECT_EQ(panels->asked, QStringList{QStringLiteral("Upload | Upload to Work")});

    QSignalSpy manage(sidebar.get(), &Sidebar::manageAccountsRequested);
    menu->findChild<QAction*>(QStringLiteral("sidebarManageAccounts"))->trigger();
    EXPECT_EQ(manage.count(), 1);

    // The next sign-in returns the expired account's own provider ID, so the reconnect signs back
    // into that account.
    drive->setConnection(connection(expired.providerAccountID));
    std::unique_ptr<QMenu> expiredMenu(
        sidebar->menuForRow(rowOfAccount(*sidebar->rows(), expired.id)));
    expiredMenu->findChild<QAction*>(QStringLiteral("sidebarReconnect"))->trigger();
    EXPECT_TRUE(model->isConnecting());
    // While one sign-in is running, the connect button stays disabled until it ends.
    EXPECT_FALSE(sidebar->connectButton()->isEnabled()) << "no second sign-in while one runs";
    waitFor([&] { return !model->isConnecting(); });
    EXPECT_TRUE(sidebar->connectButton()->isEnabled());
    // Once reconnected, the account reads like any Drive account without a known quota, no longer
    // as needing to reconnect.
    EXPECT_EQ(SidebarModel::accessibleValue(
                  sidebar->rows()->row(rowOfAccount(*sidebar->rows(), expired.id)).account),
              QStringLiteral("Usage unavailable"));
}

TEST_F(SidebarTest, SmartUploadBadgeCountsQueuedAndRunningUploads) {
    auto sidebar = show({work});
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < 4; ++i) {
        QFile f(dir.filePath(QStringLiteral("f%1.txt").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        urls.append(QUrl::fromLocalFile(f.fileName()));
    }
    auto gate = drive->gateNext(Op::upload);
    // With one upload allowed at a time and the first one held by the gate, the count of 4 is one
    // running upload plus three queued.
    model->uploads()->setMaxConcurrentUploads(1);
    model->upload(urls, model->destination(work.id, std::nullopt));
    ASSERT_TRUE(gate->waitEntered());
    const QModelIndex uploads = sidebar->rows()->index(1);
    EXPECT_EQ(sidebar->rows()->activeUploads(), 4);
    EXPECT_EQ(uploads.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("4"));
    gate->release();
    waitFor([&] { return !model->uploads()->hasActiveUploads(); });
    EXPECT_EQ(sidebar->rows()->activeUploads(), 0);
    // With no uploads left, the description role holds no value rather than "0".
    EXPECT_FALSE(uploads.data(Qt::AccessibleDescriptionRole).isValid());
}

TEST_F(SidebarTest, ConnectMenuOffersBothServices) {
    auto sidebar = show({});
    QToolButton* button = sidebar->connectButton();
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Connect Storage"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Connect a storage"));
    QStringList items;
    for (QAction* action : button->menu()->actions())
        items.append(action->text());
    EXPECT_EQ(items, (QStringList{"Google Drive Account\u2026", "Telegram Account\u2026"}));
    // The gate holds the sign-in, so the connecting state and the disabled button can be checked
    // before it is released.
    auto gate = drive->gateNext(Op::connect);
    button->menu()->findChild<QAction*>(QStringLiteral("connectGoogleDrive"))->trigger();
    EXPECT_TRUE(model->isConnecting());
    EXPECT_FALSE(button->isEnabled());
    gate->release();
    waitFor([&] { return !model->isConnecting(); });
}
