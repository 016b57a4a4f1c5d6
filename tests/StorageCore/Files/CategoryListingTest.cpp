/*
 * Tests CategoryListing, which lists one file category across several accounts through a provider
 * and merges the pages into one newest-first list. After the first page of each account it runs
 * fill batches, each asking every account with a page token for its next page, until the list
 * holds at least twenty items or a limit is reached. The fixture uses HeldProvider to fix page
 * sizes, count calls by operation and hold a call until released. Two subclasses add pages that
 * never end and failures per account. Later tests check that stale answers after a reload or
 * cancel change nothing, how failures are kept and reported per account, and when loadMore
 * refuses.
 */
#include "StorageCore/Files/CategoryListing.h"

#include "tests/StorageCore/Files/FileItems.h"
#include "tests/StorageCore/Files/HeldProvider.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Op = FakeStorageProvider::Op;
using CategoryPhase = CategoryListing::Phase;

namespace {

/// Every page is empty but promises another.
class EndlessEmptyProvider : public HeldProvider {
public:
    // Asks the base with no token, only so that the call is counted, then ignores what it
    // returned. Every page is empty yet carries a token, so the listing always sees more to fetch.
    Page listCategory(const QUuid& accountID, FileCategory category,
                      const std::optional<QString>& pageToken) override {
        HeldProvider::listCategory(accountID, category, std::nullopt); // for the log
        (void)pageToken;
        return Page{{}, QStringLiteral("again")};
    }
};

/// Fails every call of the listed accounts.
class AccountFailingProvider : public HeldProvider {
public:
    // Calls the base first so that the call is counted and can be held even for an account that
    // then fails.
    Page listCategory(const QUuid& accountID, FileCategory category,
                      const std::optional<QString>& pageToken) override {
        Page page = HeldProvider::listCategory(accountID, category, pageToken);
        const auto failure = failures.constFind(accountID);
        if (failure != failures.cend())
            throw *failure;
        return page;
    }
    QHash<QUuid, StorageError> failures; // set before use, read-only afterwards
};

// Each test gets three fresh accounts and its own provider. A test that swaps the provider must do
// so before makeListing, which captures the current one.
class CategoryListingTest : public ::testing::Test {
protected:
    // The error callback appends each (error, account) pair to reported, so tests can check which
    // failures reach the user.
    std::unique_ptr<CategoryListing> makeListing() {
        return std::make_unique<CategoryListing>(
            FileCategory::documents, provider, [this](const StorageError& e, const QUuid& account) {
                reported.append({e, account});
            });
    }
    // Waits for loadFinished, not for a phase value, so it covers loads that end with errors.
    static void loadAndWait(CategoryListing& listing, const QList<QUuid>& accounts) {
        QSignalSpy finished(&listing, &CategoryListing::loadFinished);
        listing.load(accounts);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, kEventWaitMs));
    }
    /// n dated documents of an account, newest first by day.
    void addDocuments(const QUuid& account, int n, const QString& prefix) {
        // Names are the prefix plus the index, for example a0 and a0.txt. The day value cycles
        // through 1 to 28.
        for (int i = 0; i < n; ++i)
            provider->addItem(fileItem(account, prefix + QString::number(i),
                                       prefix + QString::number(i) + ".txt", std::nullopt,
                                       1 + (i % 28)));
    }

    QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    std::shared_ptr<HeldProvider> provider = std::make_shared<HeldProvider>();
    QList<QPair<StorageError, QUuid>> reported;
};

// Checks that modification keys never increase along the list. Equal neighbours pass.
bool newestFirst(const QList<FileItem>& items) {
    for (qsizetype i = 1; i < items.size(); ++i)
        if (modificationKey(items[i - 1]) < modificationKey(items[i]))
            return false;
    return true;
}

} // namespace

// The first pages give 7 + 7 = 14, below twenty, so one fill batch asks both accounts. It returns
// a's next 7 and b's last 3, giving 24. Calls are two first pages plus two fill calls, and only a
// still has a page token.
TEST_F(CategoryListingTest, MergesAccountsNewestFirstAndFillsToTwenty) {
    provider->setPageSize(7);
    addDocuments(a, 30, "a");
    addDocuments(b, 10, "b");
    auto listing = makeListing();
    loadAndWait(*listing, {a, b});
    // first pages 7 + 7, one fill batch brings 7 + 3: 24 items
    EXPECT_EQ(listing->items().size(), 24);
    EXPECT_TRUE(newestFirst(listing->items()));
    EXPECT_EQ(provider->callCount(Op::listCategory), 4);
    EXPECT_EQ(listing->tokens().keys(), QList<QUuid>{a});
    EXPECT_EQ(listing->phase(), CategoryPhase::loaded);
    EXPECT_FALSE(listing->isLoadingMore());
}

// A first page of 25 already meets twenty, so no fill batch runs. loadMore then fetches the
// remaining 15, giving 40.
TEST_F(CategoryListingTest, AFullFirstPageMakesNoFillCall) {
    provider->setPageSize(25);
    addDocuments(a, 40, "a");
    auto listing = makeListing();
    loadAndWait(*listing, {a});
    EXPECT_EQ(provider->callCount(Op::listCategory), 1);
    EXPECT_TRUE(listing->hasMore());
    EXPECT_TRUE(listing->loadMore());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listing->isLoadingMore(); }, kEventWaitMs));
    EXPECT_EQ(listing->items().size(), 40);
}

// Each fill batch calls both accounts, so the five-batch limit gives 2 first calls plus 5 × 2. The
// tokens remain, so hasMore stays true after the batches stop.
TEST_F(CategoryListingTest, EmptyPagesWithTokensStopAfterFiveFillBatches) {
    provider = std::make_shared<EndlessEmptyProvider>();
    auto listing = makeListing();
    loadAndWait(*listing, {a, b});
    settleTasks();
    EXPECT_EQ(provider->callCount(Op::listCategory), 2 + 5 * 2);
    EXPECT_TRUE(listing->hasMore());
    EXPECT_FALSE(listing->isLoadingMore());
}

// Account a returns 5 items, and one fill batch brings its last 3. The offline failure of b is
// kept in errors and reported once. The cancellation of c is neither stored nor reported, and
// neither failing account is asked again in the fill batch.
TEST_F(CategoryListingTest, FailingAccountsAreKeptApartAndCancellationIsSilent) {
    auto failing = std::make_shared<AccountFailingProvider>();
    failing->failures.insert(b, StorageError(Code::offline));
    failing->failures.insert(c, StorageError(Code::cancelled));
    provider = failing;
    provider->setPageSize(5);
    addDocuments(a, 8, "a");
    addDocuments(b, 3, "b");
    addDocuments(c, 3, "c");
    auto listing = makeListing();
    loadAndWait(*listing, {a, b, c});
    settleTasks();

    EXPECT_EQ(listing->items().size(), 8); // a's two pages; b and c contribute nothing
    ASSERT_EQ(listing->errors().size(), 1);
    EXPECT_EQ(*listing->errors().constFind(b), StorageError(Code::offline));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.first().first, StorageError(Code::offline));
    EXPECT_EQ(reported.first().second, b);
    EXPECT_TRUE(listing->tokens().isEmpty());
    EXPECT_EQ(listing->phase(), CategoryPhase::loaded);
    // One first call per account and one next page, of a only.
    EXPECT_EQ(provider->callCount(Op::listCategory), 4);
}

// With no accounts, the load finishes at once without calling the provider.
TEST_F(CategoryListingTest, EmptyAccountListLoadsEmpty) {
    auto listing = makeListing();
    loadAndWait(*listing, {});
    EXPECT_TRUE(listing->items().isEmpty());
    EXPECT_EQ(listing->phase(), CategoryPhase::loaded);
    EXPECT_FALSE(listing->hasMore());
    EXPECT_EQ(provider->callCount(Op::listCategory), 0);
}

// In both rounds, the held call for a belongs to a load that the load of b has already replaced.
// Releasing it, whether with a's page and token or with a server error, must emit no signal and
// report nothing.
TEST_F(CategoryListingTest, AnswersOfAnOlderLoadChangeNothingSuccessAndFailureAlike) {
    addDocuments(a, 30, "a");
    addDocuments(b, 2, "b");
    for (const bool olderFails : {false, true}) {
        auto listing = makeListing();
        reported.clear();
        auto hold = provider->holdNext(Op::listCategory,
                                       olderFails ? std::optional(StorageError(Code::server))
                                                  : std::nullopt);
        listing->load({a});
        ASSERT_TRUE(hold->waitEntered());
        loadAndWait(*listing, {b});
        ASSERT_EQ(listing->items().size(), 2);

        QSignalSpy items(listing.get(), &CategoryListing::itemsChanged);
        QSignalSpy errors(listing.get(), &CategoryListing::errorsChanged);
        QSignalSpy tokens(listing.get(), &CategoryListing::tokensChanged);
        hold->release(); // a's first page (with a token) or a failure, too late either way
        settleTasks();
        EXPECT_EQ(items.count() + errors.count() + tokens.count(), 0) << olderFails;
        EXPECT_EQ(listing->items().size(), 2);
        EXPECT_TRUE(listing->errors().isEmpty());
        EXPECT_FALSE(listing->hasMore());
        EXPECT_TRUE(reported.isEmpty());
    }
}

// The first hold is released at once, so the first page passes and the second hold catches the
// first fill batch. Reloading while that batch waits must clear the loading-more flag. The new
// load fills by itself to 5 + 5 + 5 + 5 = 20, and the late batch adds nothing.
TEST_F(CategoryListingTest, ReloadDuringABatchLeavesNoStuckFlagAndFillsAgain) {
    provider->setPageSize(5);
    addDocuments(a, 30, "a");
    auto listing = makeListing();
    provider->holdNext(Op::listCategory)->release();   // first page
    auto batch = provider->holdNext(Op::listCategory); // the first fill batch
    listing->load({a});
    ASSERT_TRUE(batch->waitEntered());
    ASSERT_TRUE(listing->isLoadingMore());

    loadAndWait(*listing, {a});
    EXPECT_FALSE(listing->isLoadingMore());
    EXPECT_EQ(listing->items().size(), 20); // 5 + three fill batches
    batch->release();
    settleTasks();
    EXPECT_EQ(listing->items().size(), 20);
    EXPECT_FALSE(listing->isLoadingMore());
    EXPECT_TRUE(listing->loadMore());
}

// Cancelling during the first load returns the listing to idle. The late answer of the cancelled
// load is dropped, and a fresh load still works.
TEST_F(CategoryListingTest, AbandonedFirstLoadReturnsToIdle) {
    addDocuments(a, 3, "a");
    auto listing = makeListing();
    auto hold = provider->holdNext(Op::listCategory);
    listing->load({a});
    ASSERT_TRUE(hold->waitEntered());
    listing->cancel();
    EXPECT_EQ(listing->phase(), CategoryPhase::idle);
    hold->release();
    settleTasks();
    EXPECT_EQ(listing->phase(), CategoryPhase::idle);
    EXPECT_TRUE(listing->items().isEmpty());
    loadAndWait(*listing, {a});
    EXPECT_EQ(listing->items().size(), 3);
}

// With pages of two, the item r arrives twice but is listed once. Among equal dates the test
// expects note2.txt before note10.txt, and the undated item comes last.
TEST_F(CategoryListingTest, NextPagesSkipListedItemsAndOrderTiesByName) {
    provider->setPageSize(2);
    const FileItem repeated = fileItem(a, "r", "r.txt", std::nullopt, 5);
    provider->addItem(fileItem(a, "n10", "note10.txt", std::nullopt, 9));
    provider->addItem(repeated);
    provider->addItem(repeated);
    provider->addItem(fileItem(a, "n2", "note2.txt", std::nullopt, 9));
    provider->addItem(fileItem(a, "u", "undated.txt"));
    auto listing = makeListing();
    loadAndWait(*listing, {a});
    EXPECT_EQ(namesOf(listing->items()),
              (QStringList{"note2.txt", "note10.txt", "r.txt", "undated.txt"}));

    QSignalSpy items(listing.get(), &CategoryListing::itemsChanged);
    // Removing an item absent from the list still emits itemsChanged, so both calls are counted.
    listing->remove(FileRef{a, "r"});
    EXPECT_EQ(listing->items().size(), 3);
    listing->remove(FileRef{a, "absent"});
    EXPECT_EQ(listing->items().size(), 3);
    EXPECT_EQ(items.count(), 2); // remove notifies on every call
}

// loadMore returns false when idle, during the first load, while a batch runs and once no tokens
// remain. A first page of 30 skips the fill, and one loadMore fetches the last 10.
TEST_F(CategoryListingTest, LoadMoreDoesNothingWhenItCannot) {
    auto listing = makeListing();
    EXPECT_FALSE(listing->loadMore()); // idle
    provider->setPageSize(30);
    addDocuments(a, 40, "a");
    auto hold = provider->holdNext(Op::listCategory);
    listing->load({a});
    EXPECT_FALSE(listing->loadMore()); // loading
    hold->release();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return listing->phase() == CategoryPhase::loaded; }, kEventWaitMs));
    auto next = provider->holdNext(Op::listCategory);
    EXPECT_TRUE(listing->loadMore());
    EXPECT_FALSE(listing->loadMore()); // a batch runs
    next->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listing->isLoadingMore(); }, kEventWaitMs));
    EXPECT_FALSE(listing->loadMore()); // no tokens
    EXPECT_EQ(listing->items().size(), 40);
}
