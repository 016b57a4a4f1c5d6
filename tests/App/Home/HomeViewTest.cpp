// The home pane against the real model over fake back ends: the empty state, the overview's
// texts, one row per account with its state (names aligned by the row, not by their script),
// the newest activity, and where Tab stops.
#include "App/DesignSystem/CombinedUsageBar.h"
#include "App/DesignSystem/ElidedLabel.h"
#include "App/DesignSystem/UsageMeter.h"
#include "App/Home/HomeView.h"
#include "StorageCore/Activity/ActivityLog.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/support/InkSpan.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>

using namespace tw;
using namespace tw::test;

namespace {

constexpr qint64 GB = 1073741824;

// Each test builds the real model from accounts stored beforehand, then shows a HomeView over it;
// the helpers read the pane only through object names and visible texts.
class HomeViewTest : public AppModelFixture {
protected:
    // Looks a descendant up by object name and records a failure naming it when none exists, but
    // still returns null, so the test carries on past the failed expectation.
    template <typename T> static T* child(QWidget* parent, const QString& name) {
        T* found = parent->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Only labels visible relative to the parent count, so a hint or an available amount that the
    // pane hides gives an empty list; tests use that emptiness to check that a text has gone.
    static QStringList texts(QWidget* parent, const QString& name) {
        QStringList result;
        for (QLabel* label : parent->findChildren<QLabel*>(name))
            if (label->isVisibleTo(parent))
                result.append(label->text());
        return result;
    }
    // Builds one "alias | status or usage | button" line per row, for example "Work | 14 GB of 15
    // GB | Open", in the order findChildren returns the rows.
    static QStringList rowStates(HomeView& home) {
        QStringList result;
        for (QWidget* row : home.findChildren<QWidget*>(QStringLiteral("storageRow"))) {
            // The alias comes from fullText rather than the painted text, so eliding a long name
            // never changes the compared line.
            QString state = row->findChild<ElidedLabel*>(QStringLiteral("storageRowAlias"))->fullText();
            // Of the row's labels, only the visible status and usage labels join the line, each
            // behind its own separator.
            for (QLabel* label : row->findChildren<QLabel*>())
                if (label->isVisibleTo(row) && (label->objectName() == QStringLiteral("storageRowStatus") ||
                                                label->objectName() == QStringLiteral("storageRowUsage")))
                    state += QStringLiteral(" | ") + label->text();
            state += QStringLiteral(" | ") +
                     row->findChild<QPushButton*>(QStringLiteral("storageRowButton"))->text();
            result.append(state);
        }
        return result;
    }
};

// The empty state offers connecting; the first account created through it switches the pane to the
// overview.
TEST_F(HomeViewTest, WithoutAccountsItOnlyInvitesToConnect) {
    AppModel& app = build();
    HomeView home(app);
    home.show();
    auto* empty = child<QWidget>(&home, QStringLiteral("homeEmpty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(child<QWidget>(&home, QStringLiteral("homeForm"))->isVisible());
    // The fake drive's next connection yields an account, so the click below ends with one stored
    // account.
    drive->setConnection(connection(QStringLiteral("alice")));
    child<QPushButton>(&home, QStringLiteral("homeConnectGoogle"))->click();
    EXPECT_EQ(app.connectingKind(), ProviderKind::googleDrive);
    // Connecting finishes first, and the overview then appears on a later turn, so both are waited
    // for rather than checked at once.
    waitFor([&] { return !app.isConnecting(); });
    // The first account turns the pane into the overview.
    waitFor([&] { return child<QWidget>(&home, QStringLiteral("homeForm"))->isVisible(); });
    EXPECT_EQ(texts(&home, QStringLiteral("homeStorageCount")), QStringList{QStringLiteral("1 Storage")});
}

// The static formatters are checked on their own first: no quota, a quota without a limit, a quota
// with one, and singular against plural counts.
TEST_F(HomeViewTest, OverviewTextsFollowTheQuotas) {
    EXPECT_EQ(HomeView::totalText(std::nullopt), QStringLiteral("Usage unavailable"));
    EXPECT_EQ(HomeView::totalText(StorageQuota(3 * GB)), QStringLiteral("3 GB used"));
    EXPECT_EQ(HomeView::totalText(StorageQuota(3 * GB, 15 * GB)), QStringLiteral("3 GB of 15 GB used"));
    EXPECT_EQ(HomeView::storageCount(1), QStringLiteral("1 Storage"));
    EXPECT_EQ(HomeView::storageCount(3), QStringLiteral("3 Storages"));

    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"), 0);
    work.quota = StorageQuota(14 * GB, 15 * GB); // over 90 %
    StorageAccount home = storedAccount(ProviderKind::googleDrive, QStringLiteral("Home"), 1);
    home.quota = StorageQuota(2 * GB, GB); // over its limit
    StorageAccount chats = storedAccount(ProviderKind::telegram, QStringLiteral("Chats"), 2);
    storeAccounts({work, home, chats});
    AppModel& app = build();
    HomeView view(app);
    view.show();
    EXPECT_EQ(texts(&view, QStringLiteral("homeStorageCount")), QStringList{QStringLiteral("3 Storages")});
    // Work and Home sum to 14 + 2 = 16 GB used against limits of 15 + 1 = 16 GB; Chats has no
    // quota and adds nothing to either figure.
    EXPECT_EQ(texts(&view, QStringLiteral("homeTotal")), QStringList{QStringLiteral("16 GB of 16 GB used")});
    // More used than the limits: nothing available, never a negative amount.
    EXPECT_EQ(texts(&view, QStringLiteral("homeAvailable")), QStringList{QStringLiteral("Zero KB available")});
    // There is one meter per account row, the Telegram row included.
    const auto meters = view.findChildren<UsageMeter*>();
    ASSERT_EQ(meters.size(), 3);
    EXPECT_NEAR(*UsageMeter::fraction(work.quota), 14.0 / 15.0, 1e-9);
    // Home's 2 GB of 1 GB would be 2.0, but the fraction stops at 1.0, so the meter is never drawn
    // past full.
    EXPECT_EQ(*UsageMeter::fraction(home.quota), 1.0);
    // Rows keep the stored order, and a usage text may say more used than the limit, as Home's "2
    // GB of 1 GB" does.
    EXPECT_EQ(rowStates(view),
              (QStringList{QStringLiteral("Work | 14 GB of 15 GB | Open"),
                           QStringLiteral("Home | 2 GB of 1 GB | Open"),
                           QStringLiteral("Chats | \u221e No storage limit | Open")}));
}

TEST_F(HomeViewTest, AccountsWithoutLimitsOrOnlyTelegramShowNoAvailableText) {
    StorageAccount unlimited = storedAccount(ProviderKind::googleDrive, QStringLiteral("Team"));
    unlimited.quota = StorageQuota(5 * GB);
    StorageAccount limited = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"), 1);
    limited.quota = StorageQuota(GB, 15 * GB);
    storeAccounts({unlimited, limited});
    AppModel& app = build();
    HomeView view(app);
    view.show();
    // The total is 5 + 1 = 6 GB; because Team has no limit, the "of" part and the available text
    // are both dropped.
    EXPECT_EQ(texts(&view, QStringLiteral("homeTotal")), QStringList{QStringLiteral("6 GB used")});
    EXPECT_TRUE(texts(&view, QStringLiteral("homeAvailable")).isEmpty());
}

// Both a Drive account and a Telegram account in reauthRequired show the same status text and the
// same button.
TEST_F(HomeViewTest, AnExpiredSignInOffersReconnectWhateverTheService) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    work.status = StorageAccount::Status::reauthRequired;
    StorageAccount chats = storedAccount(ProviderKind::telegram, QStringLiteral("Chats"), 1);
    chats.status = StorageAccount::Status::reauthRequired;
    // An alias that looks like rich text checks that names are never interpreted as markup.
    StorageAccount markup = storedAccount(ProviderKind::googleDrive, QStringLiteral("<b>R&D</b>"), 2);
    storeAccounts({work, chats, markup});
    AppModel& app = build();
    HomeView view(app);
    view.show();
    const QStringList rows = rowStates(view);
    EXPECT_EQ(rows[0], QStringLiteral("Work | Sign-in expired | Reconnect\u2026"));
    EXPECT_EQ(rows[1], QStringLiteral("Chats | Sign-in expired | Reconnect\u2026"));
    // A name with markup is shown as typed.
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("<b>R&D</b> | Usage unavailable")));
    // Every non-empty label is forced to PlainText, so no alias or status can turn into markup in
    // any label.
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }

    // Open selects the storage; Reconnect… reconnects.
    view.findChildren<QPushButton*>(QStringLiteral("storageRowButton"))[2]->click();
    // The third row's button is Open, because that account's sign-in is still valid, and clicking
    // it selects that storage in the sidebar.
    EXPECT_EQ(app.selection(), SidebarItem::storage(markup.id));
    // The gate holds the next connect open, so isConnecting can be seen true before the fake
    // answers.
    auto gate = drive->gateNext(FakeStorageProvider::Op::connect);
    view.findChildren<QPushButton*>(QStringLiteral("storageRowButton"))[0]->click();
    EXPECT_TRUE(app.isConnecting());
    // The gate is released and the connect waited out, so the test ends with nothing pending.
    gate->release();
    waitFor([&] { return !app.isConnecting(); });
}

TEST_F(HomeViewTest, RecentActivityListsTheEightNewest) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    HomeView view(app);
    view.show();
    EXPECT_EQ(texts(&view, QStringLiteral("homeActivityHint")),
              QStringList{QStringLiteral("Uploads, downloads and changes appear here.")});
    // Twenty uploads, file0 to file19, are recorded; the newest first are file19 down to file12,
    // which is eight entries.
    for (int i = 0; i < 20; ++i)
        app.activity()->record(ActivityEvent::Kind::uploaded, work,
                               QStringLiteral("file%1.txt").arg(i));
    QCoreApplication::processEvents(); // one update for the twenty changes
    QCoreApplication::processEvents(); // new rows show on the next turn
    const auto summaries = view.findChildren<ElidedLabel*>(QStringLiteral("activitySummary"));
    // Twenty events but only eight rows, so the list is capped rather than grown.
    ASSERT_EQ(summaries.size(), 8);
    EXPECT_TRUE(summaries.first()->fullText().contains(QStringLiteral("file19.txt")));
    EXPECT_TRUE(summaries.last()->fullText().contains(QStringLiteral("file12.txt")));
    const QStringList dates = texts(&view, QStringLiteral("activityDate"));
    ASSERT_EQ(dates.size(), 8);
    EXPECT_EQ(dates.first(), QStringLiteral("Just now"));
    // Once there is activity, the hint is hidden, and texts() no longer finds it.
    EXPECT_TRUE(texts(&view, QStringLiteral("homeActivityHint")).isEmpty());
}

TEST_F(HomeViewTest, RefreshShowsSpinnersUntilEveryQuotaIsBack) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    HomeView view(app);
    view.show();
    drive->setQuota(work.id, StorageQuota(GB, 15 * GB));
    // The quota fetch is gated, and waitEntered confirms that the fetch has begun before the
    // spinner is checked.
    auto gate = drive->gateNext(FakeStorageProvider::Op::quota);
    child<QToolButton>(&view, QStringLiteral("homeRefresh"))->click();
    EXPECT_TRUE(view.isRefreshing());
    ASSERT_TRUE(gate->waitEntered());
    waitFor([&] { return child<QWidget>(&view, QStringLiteral("storageRowSpinner"))->isVisible(); });
    // Refresh is disabled while a fetch is in flight, so it cannot be started twice.
    EXPECT_FALSE(child<QToolButton>(&view, QStringLiteral("homeRefresh"))->isEnabled());
    gate->release();
    waitFor([&] { return !view.isRefreshing(); });
    waitFor([&] { return !child<QWidget>(&view, QStringLiteral("storageRowSpinner"))->isVisible(); });
    // After the release, the row shows the quota the fake was given: 1 GB of 15 GB.
    EXPECT_EQ(rowStates(view).first(), QStringLiteral("Work | 1 GB of 15 GB | Open"));
}

} // namespace

// Ten long names in a pane 760 wide must break the legend onto more lines rather than forcing a
// horizontal scroll.
TEST_F(HomeViewTest, ManyAccountsWrapTheLegendInsteadOfWideningThePane) {
    QList<StorageAccount> accounts;
    for (int i = 0; i < 10; ++i) {
        StorageAccount account = storedAccount(
            ProviderKind::googleDrive, QStringLiteral("Family photo archive %1").arg(i), i);
        account.quota = StorageQuota(GB, 15 * GB);
        accounts.append(account);
    }
    storeAccounts(accounts);
    AppModel& app = build();
    HomeView view(app);
    view.resize(760, 600);
    view.show();
    auto* scroll = child<QScrollArea>(&view, QStringLiteral("homeForm"));
    QWidget* entries = child<QWidget>(&view, QStringLiteral("homeLegendEntries"));
    ASSERT_TRUE(scroll && entries);
    // The events are processed so the layout settles before any geometry is read.
    QApplication::processEvents();
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // The legend's right edge, mapped into the pane, must lie within the pane's width.
    EXPECT_LE(entries->mapTo(&view, QPoint(entries->width(), 0)).x(), view.width());
    // Every name shows whole, on more than one line.
    QSet<int> lines;
    for (QLabel* label : entries->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        // A label narrower than its size hint would be clipped, so each name must get at least its
        // hinted width.
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        // Distinct top edges count the lines the legend wraps onto.
        lines.insert(label->mapTo(entries, QPoint()).y());
    }
    EXPECT_GT(lines.size(), 1);
    // Each account has 15 − 1 = 14 GB free, and ten of them give 140 GB.
    EXPECT_EQ(texts(&view, QStringLiteral("homeAvailable")),
              QStringList{QStringLiteral("140 GB available")});
}

// Tab goes round the pane's buttons only: nothing it lands on fails to show the focus (the
// scroll area around the form draws none).
TEST_F(HomeViewTest, TabStopsOnlyOnButtons) {
    // Two accounts give three stops: Refresh plus one row button each.
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    StorageAccount chats = storedAccount(ProviderKind::telegram, QStringLiteral("Chats"), 1);
    storeAccounts({work, chats});
    AppModel& app = build();
    HomeView view(app);
    view.show();
    // Focus and Tab key presses only act on the active window, so the test waits for activation.
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* refresh = child<QToolButton>(&view, QStringLiteral("homeRefresh"));
    refresh->setFocus(Qt::TabFocusReason);
    QSet<QWidget*> stops;
    // Six presses go twice round the three stops; any stop that is not a visible button fails with
    // its class and name.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(focus) && focus->isVisible())
            << i << " " << focus->metaObject()->className() << " "
            << focus->objectName().toStdString();
        stops.insert(focus);
    }
    // Refresh and one button per account, round and round.
    EXPECT_EQ(stops.size(), 3);
}

// An alias starts where its row starts, beside its icon, whatever its script: at the left in
// a left-to-right window, at the right in a right-to-left one.
TEST_F(HomeViewTest, AliasesStartWhereTheirRowStartsWhateverTheirScript) {
    // Two right-to-left aliases and one Latin alias check that the alignment follows the window's
    // direction, not the text's.
    StorageAccount hebrew =
        storedAccount(ProviderKind::googleDrive, QStringLiteral("\u05e2\u05d1\u05d5\u05d3\u05d4"));
    StorageAccount arabic = storedAccount(
        ProviderKind::telegram,
        QStringLiteral("\u0645\u0644\u0641\u0627\u062a \u0627\u0644\u0639\u0645\u0644"), 1);
    StorageAccount latin = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"), 2);
    storeAccounts({hebrew, arabic, latin});
    AppModel& app = build();
    HomeView view(app);
    view.resize(800, 600);
    view.show();
    // The same view is checked in both directions, and the events are processed after each switch
    // so the layout follows.
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        view.setLayoutDirection(direction);
        QCoreApplication::processEvents();
        const QList<ElidedLabel*> aliases =
            view.findChildren<ElidedLabel*>(QStringLiteral("storageRowAlias"));
        ASSERT_EQ(aliases.size(), 3);
        for (ElidedLabel* alias : aliases) {
            SCOPED_TRACE(alias->fullText().toStdString() +
                         (direction == Qt::LeftToRight ? " ltr" : " rtl"));
            // The span's first value is compared against the left quarter and its second against
            // the right quarter, depending on the direction.
            const auto span = inkSpan(alias);
            ASSERT_TRUE(span.has_value());
            const int width = alias->width();
            // The label must be over three times wider than its ink, say 300 wide for 80 of ink,
            // so the quarter checks can tell the two sides apart.
            ASSERT_GT(width, 3 * (span->second - span->first + 1)); // room to spare
            if (direction == Qt::LeftToRight)
                EXPECT_LT(span->first, width / 4) << span->first << " of " << width;
            else
                EXPECT_GT(span->second, width * 3 / 4) << span->second << " of " << width;
        }
    }
}
