/*
 * Tests FolderListing, which loads one folder of an account page by page from a HeldProvider,
 * keeps folders first and then names in natural order, and accepts later inserts, replaces and
 * removals. After the first page it pages on in the background until a fill limit or the last
 * page; loadMore asks for one page at a time. Each load carries a generation, and answers of a
 * superseded or cancelled load are dropped without signals. Failures are reported through the
 * callback given at construction, and tests pause chosen listFolder calls with holdNext to
 * interleave reloads, cancels and edits with answers in flight.
 */
#include "StorageCore/Files/FolderListing.h"

#include "tests/StorageCore/Files/FileItems.h"
#include "tests/StorageCore/Files/HeldProvider.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Op = FakeStorageProvider::Op;
using ListingPhase = FolderListing::Phase;
using Kind = FolderListing::Phase::Kind;

namespace {

// The folder id the listing shows and the default parent of the test items.
const QString kFolder = QStringLiteral("F");

class FolderListingTest : public ::testing::Test {
protected:
    // A fresh account for each test.
    void SetUp() override { account = QUuid::createUuid(); }

    // Reads the current provider, so tests that replace provider must do so before calling this.
    // Each error passed to the callback is collected, so tests can check which failures were
    // reported; a null folder makes a root listing.
    std::unique_ptr<FolderListing> makeListing(std::optional<QString> folder = kFolder) {
        return std::make_unique<FolderListing>(account, folder, provider,
                                               [this](const StorageError& e) { errors.append(e); });
    }
    /// Starts a load and waits until it (first page and background paging) has ended.
    static void loadAndWait(FolderListing& listing) {
        // Attached before load() so that an emission made within load() itself is also counted.
        QSignalSpy finished(&listing, &FolderListing::loadFinished);
        listing.load();
        ASSERT_TRUE(finished.wait(kEventWaitMs));
    }
    // Waits for a running next page, from loadMore or background paging, to end.
    static void waitNotLoadingMore(FolderListing& listing) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !listing.isLoadingMore(); }, kEventWaitMs));
    }
    // A file of this test's account, by default inside kFolder.
    FileItem item(const QString& id, const QString& name, std::optional<QString> parent = kFolder) {
        return fileItem(account, id, name, parent);
    }

    QUuid account;
    std::shared_ptr<HeldProvider> provider = std::make_shared<HeldProvider>();
    // Errors the listing reported through its callback, in the order reported.
    QList<StorageError> errors;
};

} // namespace

// ---- paging ---------------------------------------------------------------------------------

TEST_F(FolderListingTest, BackgroundPagingStopsAtTheFillLimitAndLoadMoreGoesOn) {
    // 2250 files; the counts below imply pages of 100 and background paging stopping once 2000
    // items are listed: 20 calls.
    provider->addFiles(account, kFolder, 2250);
    auto listing = makeListing();
    loadAndWait(*listing);

    EXPECT_EQ(listing->items().size(), 2000);
    EXPECT_EQ(provider->callCount(Op::listFolder), 20);
    EXPECT_TRUE(listing->hasMore());
    EXPECT_EQ(listing->phase(), ListingPhase::loaded());
    EXPECT_FALSE(listing->isLoadingMore());

    // An explicit request adds one page (2100 items, 21 calls) and does not restart background
    // paging.
    EXPECT_TRUE(listing->loadMore());
    waitNotLoadingMore(*listing);
    EXPECT_EQ(listing->items().size(), 2100);
    EXPECT_EQ(provider->callCount(Op::listFolder), 21);
    EXPECT_TRUE(errors.isEmpty());
}

// With 2000-item pages the first page alone reaches the fill limit, so no more pages are asked;
// with 1999 the second page is needed to reach it. Both leave more to load out of 4500.
TEST_F(FolderListingTest, FirstPageSizeDecidesWhetherBackgroundPagingStarts) {
    struct Case {
        int pageSize;
        int expectedCalls;
    };
    for (const Case c : {Case{2000, 1}, Case{1999, 2}}) {
        provider = std::make_shared<HeldProvider>();
        provider->setPageSize(c.pageSize);
        provider->addFiles(account, kFolder, 4500);
        auto listing = makeListing();
        loadAndWait(*listing);
        EXPECT_EQ(provider->callCount(Op::listFolder), c.expectedCalls) << c.pageSize;
        EXPECT_TRUE(listing->hasMore());
    }
}

TEST_F(FolderListingTest, AnswerOfAnOlderLoadIsDroppedSuccessAndFailureAlike) {
    // Runs once with the older answer succeeding and once with it failing; each round gets a fresh
    // provider and error list.
    for (const bool olderFails : {false, true}) {
        provider = std::make_shared<HeldProvider>();
        errors.clear();
        provider->addFiles(account, kFolder, 3);
        auto listing = makeListing();
        auto hold = provider->holdNext(
            Op::listFolder, olderFails ? std::optional(StorageError(Code::server)) : std::nullopt);
        listing->load();
        ASSERT_TRUE(hold->waitEntered());
        // Two more files are added while the older call is held, so the newer load's answer of
        // five tells the two loads apart.
        provider->addFiles(account, kFolder, 2, QStringLiteral("late"));
        loadAndWait(*listing); // the newer load answers first, with five items
        ASSERT_EQ(listing->items().size(), 5);

        QSignalSpy itemsSpy(listing.get(), &FolderListing::itemsChanged);
        QSignalSpy phaseSpy(listing.get(), &FolderListing::phaseChanged);
        // Whatever the superseded call answers, it must change no items, phase or error, and emit
        // nothing.
        hold->release();
        settleTasks();
        EXPECT_EQ(listing->items().size(), 5) << olderFails;
        EXPECT_EQ(listing->phase(), ListingPhase::loaded());
        EXPECT_EQ(itemsSpy.count(), 0);
        EXPECT_EQ(phaseSpy.count(), 0);
        EXPECT_TRUE(errors.isEmpty());
    }
}

// A reload while a background page is in flight must clear the in-flight flag and page through
// again.
TEST_F(FolderListingTest, ReloadDuringANextPageLeavesNoStuckFlagAndPagesAgain) {
    provider->addFiles(account, kFolder, 300);
    auto listing = makeListing();
    auto hold = provider->holdNext(Op::listFolder); // first page of the first load
    // Holds are taken in call order: the first page, then the first background page.
    auto nextHold = provider->holdNext(Op::listFolder);
    listing->load();
    hold->release();
    ASSERT_TRUE(nextHold->waitEntered()); // the background page is in flight
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing->isLoadingMore(); }, kEventWaitMs));

    // The reload is not held and pages through all 300 items, so nothing is left to load.
    loadAndWait(*listing);
    EXPECT_FALSE(listing->isLoadingMore());
    EXPECT_EQ(listing->items().size(), 300);
    EXPECT_FALSE(listing->hasMore());

    nextHold->release(); // the superseded page answers now
    settleTasks();
    EXPECT_FALSE(listing->isLoadingMore());
    EXPECT_EQ(listing->items().size(), 300);
    // first load: 2 calls; reload: 3 pages. Nothing else was asked.
    EXPECT_EQ(provider->callCount(Op::listFolder), 5);
}

// A cancelled next page stops background paging, sets no loadMore error and reports nothing, but
// keeps the token, so more can still be asked for.
TEST_F(FolderListingTest, CancelledNextPageEndsBackgroundPagingInsteadOfSpinning) {
    provider->addFiles(account, kFolder, 500);
    auto listing = makeListing();
    auto first = provider->holdNext(Op::listFolder);
    auto second = provider->holdNext(Op::listFolder, StorageError(Code::cancelled));
    QSignalSpy finished(listing.get(), &FolderListing::loadFinished);
    listing->load();
    first->release();
    ASSERT_TRUE(second->waitEntered());
    second->release();
    ASSERT_TRUE(finished.wait(kEventWaitMs));
    settleTasks();

    // Only the first page reached the log (the cancelled hold answers before it): no page
    // was asked again after the cancellation.
    EXPECT_EQ(provider->callCount(Op::listFolder), 1);
    EXPECT_EQ(listing->items().size(), 100);
    EXPECT_FALSE(listing->isLoadingMore());
    EXPECT_FALSE(listing->loadMoreError().has_value());
    EXPECT_TRUE(listing->hasMore());
    EXPECT_TRUE(errors.isEmpty());

    EXPECT_TRUE(listing->loadMore()); // an explicit request still works
    waitNotLoadingMore(*listing);
    EXPECT_EQ(listing->items().size(), 200);
}

// The stuck back end repeats the same token; background paging must notice it and stop rather than
// loop.
TEST_F(FolderListingTest, BackgroundPagingStopsWhenAPageHandsBackTheTokenItWasAskedWith) {
    // A back end stuck on one page: every next page is empty and names itself again.
    class StuckProvider : public HeldProvider {
    public:
        Page listFolder(const QUuid& accountID, const std::optional<QString>& parentID,
                        const std::optional<QString>& pageToken) override {
            // The token is not passed on, so the base always serves the first page; the first
            // listing call therefore gets all three items.
            Page page = HeldProvider::listFolder(accountID, parentID, std::nullopt);
            if (pageToken)
                page.items.clear();
            // Every page, first or next, names the same token, so hasMore stays true.
            page.nextPageToken = QStringLiteral("same");
            return page;
        }
    };
    provider = std::make_shared<StuckProvider>();
    provider->addFiles(account, kFolder, 3);
    auto listing = makeListing();
    loadAndWait(*listing);
    settleTasks();
    EXPECT_EQ(provider->callCount(Op::listFolder), 2); // the first page and one more
    EXPECT_EQ(listing->items().size(), 3);
    EXPECT_TRUE(listing->hasMore());
    EXPECT_FALSE(listing->isLoadingMore());

    EXPECT_TRUE(listing->loadMore()); // an explicit request still asks
    waitNotLoadingMore(*listing);
    settleTasks();
    EXPECT_EQ(provider->callCount(Op::listFolder), 3);
}

// 350 files: the first page passes, the first background page fails while offline.
TEST_F(FolderListingTest, FailedNextPageStopsPagingAndExplicitLoadMoreClearsTheError) {
    provider->addFiles(account, kFolder, 350);
    auto listing = makeListing();
    // Holds released at once still act in order: the first call passes, the second ends with the
    // scripted error.
    provider->holdNext(Op::listFolder)->release();
    provider->holdNext(Op::listFolder, StorageError(Code::offline))->release();
    loadAndWait(*listing);

    ASSERT_EQ(listing->loadMoreError(), std::optional(StorageError(Code::offline)));
    EXPECT_EQ(listing->phase(), ListingPhase::loaded());
    EXPECT_EQ(listing->items().size(), 100);
    // The failure is reported once through the callback, and the listing stays loaded with the
    // first page.
    EXPECT_EQ(errors, QList<StorageError>{StorageError(Code::offline)});

    auto hold = provider->holdNext(Op::listFolder);
    EXPECT_TRUE(listing->loadMore());
    EXPECT_FALSE(listing->loadMoreError().has_value()); // cleared before asking
    hold->release();
    waitNotLoadingMore(*listing);
    settleTasks();
    EXPECT_EQ(listing->items().size(), 200); // one page, no background paging
    // Logged: the first page and the explicit one (a failing hold answers before the log).
    EXPECT_EQ(provider->callCount(Op::listFolder), 2);
}

// loadMore starts only from the loaded phase with a next-page token, and a refused request asks
// nothing.
TEST_F(FolderListingTest, LoadMoreDoesNothingOutsideALoadedPhaseWithAToken) {
    provider->addFiles(account, kFolder, 150);
    auto listing = makeListing();
    EXPECT_FALSE(listing->loadMore()); // idle

    auto hold = provider->holdNext(Op::listFolder);
    listing->load();
    EXPECT_FALSE(listing->loadMore()); // loading
    hold->release();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return listing->phase() == ListingPhase::loaded(); }, kEventWaitMs));
    waitNotLoadingMore(*listing);
    // 150 items fit in two pages and background paging fetched both, so no token is left.
    EXPECT_FALSE(listing->hasMore());
    EXPECT_FALSE(listing->loadMore()); // no token

    // Only the next call fails, so the reload ends failed while the earlier items stay listed.
    provider->failNext(Op::listFolder, StorageError(Code::server));
    loadAndWait(*listing);
    EXPECT_EQ(listing->phase(), ListingPhase::failed(StorageError(Code::server)));
    EXPECT_EQ(listing->items().size(), 150); // a failed reload keeps what was shown
    EXPECT_FALSE(listing->loadMore());       // failed

    const int calls = provider->callCount(Op::listFolder);
    settleTasks();
    EXPECT_EQ(provider->callCount(Op::listFolder), calls);
}

// A 2000-item first page reaches the fill limit, so only explicit requests page on; the refused
// second request makes no call, leaving two in all.
TEST_F(FolderListingTest, SecondLoadMoreWhileOneRunsDoesNothing) {
    provider->setPageSize(2000);
    provider->addFiles(account, kFolder, 2500);
    auto listing = makeListing();
    loadAndWait(*listing);
    auto hold = provider->holdNext(Op::listFolder);
    EXPECT_TRUE(listing->loadMore());
    EXPECT_FALSE(listing->loadMore());
    hold->release();
    waitNotLoadingMore(*listing);
    EXPECT_EQ(provider->callCount(Op::listFolder), 2);
}

// ---- abandoned and cancelled loads ------------------------------------------------------------

TEST_F(FolderListingTest, AbandonedFirstLoadReturnsToIdleSoTheNextVisitLoads) {
    provider->addFiles(account, kFolder, 5);
    auto listing = makeListing();
    auto hold = provider->holdNext(Op::listFolder);
    QSignalSpy finished(listing.get(), &FolderListing::loadFinished);
    listing->load();
    ASSERT_TRUE(hold->waitEntered());
    // cancel goes back to idle and ends the load at once, emitting loadFinished before the held
    // answer arrives.
    listing->cancel(); // the view went away
    EXPECT_EQ(listing->phase(), ListingPhase::idle());
    EXPECT_EQ(finished.count(), 1);

    hold->release(); // its answer comes anyway: dropped
    settleTasks();
    EXPECT_EQ(listing->phase(), ListingPhase::idle());
    EXPECT_TRUE(listing->items().isEmpty());

    loadAndWait(*listing); // the next visit sees idle and loads
    EXPECT_EQ(listing->items().size(), 5);
    EXPECT_TRUE(errors.isEmpty());
}

// A load whose first page ends cancelled returns to the phase it started from, idle or loaded, and
// reports no error.
TEST_F(FolderListingTest, FirstPageEndingCancelledReturnsToThePhaseBefore) {
    provider->addFiles(account, kFolder, 5);
    auto listing = makeListing();
    provider->failNext(Op::listFolder, StorageError(Code::cancelled));
    loadAndWait(*listing);
    EXPECT_EQ(listing->phase(), ListingPhase::idle());

    loadAndWait(*listing);
    ASSERT_EQ(listing->phase(), ListingPhase::loaded());
    provider->failNext(Op::listFolder, StorageError(Code::cancelled));
    loadAndWait(*listing); // a cancelled reload keeps the loaded listing
    EXPECT_EQ(listing->phase(), ListingPhase::loaded());
    EXPECT_EQ(listing->items().size(), 5);
    EXPECT_TRUE(errors.isEmpty());
}

// Cancelling while a background page is held clears the loading-more flag at once; the page
// answering later adds nothing, and the listing stays loaded and can still page on.
TEST_F(FolderListingTest, CancelDuringANextPageClearsTheFlag) {
    provider->addFiles(account, kFolder, 300);
    auto listing = makeListing();
    auto first = provider->holdNext(Op::listFolder);
    auto next = provider->holdNext(Op::listFolder);
    listing->load();
    first->release();
    ASSERT_TRUE(next->waitEntered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing->isLoadingMore(); }, kEventWaitMs));
    listing->cancel();
    EXPECT_FALSE(listing->isLoadingMore());
    next->release();
    settleTasks();
    EXPECT_EQ(listing->items().size(), 100);
    EXPECT_EQ(listing->phase(), ListingPhase::loaded());
    EXPECT_TRUE(listing->loadMore());
    waitNotLoadingMore(*listing);
    EXPECT_EQ(listing->items().size(), 200);
}

// ---- order and changes ----------------------------------------------------------------------

TEST_F(FolderListingTest, FoldersFirstThenNaturalNameOrderKeepingEqualsInPlace) {
    // Pages of three, so the items arrive over two pages in the order added.
    provider->setPageSize(3);
    for (const FileItem& i : {item("a", "file10.txt"), item("b", "report"), item("c", "file2.txt"),
                              folderItem(account, "d", "Zeta", kFolder), item("e", "Report"),
                              folderItem(account, "f", "alpha", kFolder)})
        provider->addItem(i);
    auto listing = makeListing();
    loadAndWait(*listing);
    // Folders come first and names compare ignoring case and by number value (file2 before
    // file10); "report" and "Report" keep their arrival order.
    EXPECT_EQ(namesOf(listing->items()),
              (QStringList{"alpha", "Zeta", "file2.txt", "file10.txt", "report", "Report"}));

    // An insert goes in front of the items whose name compares equal, unlike pages, which keep
    // arrival order.
    listing->insert(item("g", "REPORT"));
    EXPECT_EQ(namesOf(listing->items()).mid(4),
              (QStringList{"REPORT", "report", "Report"})); // inserted before its equals
}

// Each change carries a kind and, for appends, the expected values show the number of items listed
// before the page.
TEST_F(FolderListingTest, PagesThatSortAfterTheListedItemsAreAnnouncedAsAppended) {
    using Change = FolderListing::ItemsChange;
    provider->setPageSize(2);
    // Pages: [a1, a2], [a3, b1] (in order), [a0, c1] (a0 goes before listed items), [c2].
    for (const FileItem& i : {item("1", "a1"), item("2", "a2"), item("3", "a3"), item("4", "b1"),
                              item("5", "a0"), item("6", "c1"), item("7", "c2")})
        provider->addItem(i);
    auto listing = makeListing();
    QList<Change> changes;
    QList<qsizetype> sizes;
    QObject::connect(listing.get(), &FolderListing::itemsChanged, [&] {
        changes.append(listing->lastChange());
        sizes.append(listing->items().size());
    });
    loadAndWait(*listing);
    EXPECT_EQ(namesOf(listing->items()), (QStringList{"a0", "a1", "a2", "a3", "b1", "c1", "c2"}));
    // Pages one, two and four sort after all listed items and are appends at 0, 2 and 6; page
    // three puts a0 first, so it is a change of another kind.
    EXPECT_EQ(changes, (QList<Change>{{Change::Kind::appended, 0},
                                      {Change::Kind::appended, 2},
                                      {Change::Kind::other, 0},
                                      {Change::Kind::appended, 6}}));
    EXPECT_EQ(sizes, (QList<qsizetype>{2, 4, 6, 7}));

    // b2 goes between b1 and c1, not at the end, so it is not an append.
    listing->insert(item("8", "b2"));
    EXPECT_EQ(listing->lastChange().kind, Change::Kind::other);
    EXPECT_EQ(namesOf(listing->items()).mid(4, 2), (QStringList{"b1", "b2"}));
}

// Pages of two: [repeated, x] then [repeated, y]; the second copy of the same ref is dropped.
TEST_F(FolderListingTest, NextPageRepeatingAListedItemDoesNotListItTwice) {
    provider->setPageSize(2);
    const FileItem repeated = item("r", "repeated");
    provider->addItem(repeated);
    provider->addItem(item("x", "x"));
    provider->addItem(repeated); // comes again on the second page
    provider->addItem(item("y", "y"));
    auto listing = makeListing();
    loadAndWait(*listing);
    EXPECT_EQ(namesOf(listing->items()), (QStringList{"repeated", "x", "y"}));
}

TEST_F(FolderListingTest, NextPageListsAnItemAgainOnlyOnceEveryEntryOfItHasLeft) {
    // The first page lists "a" twice; while the second page (which brings "a" once more) is
    // on its way, the application drops both entries or moves only one of them away.
    struct Case {
        const char* name;
        std::function<void(FolderListing&)> edit;
        QStringList expected;
    };
    // The first page's two entries of "a" are both listed; the second page's "a" is added only
    // when no entry of that ref is left.
    const Case cases[] = {
        {"both entries removed: listed again",
         [&](FolderListing& l) {
             // Removing the ref drops both listed entries, so the page's "a" is listed again.
             l.remove(FileRef{account, "a"});
         },
         {"a", "c"}},
        {"one entry moved away: the other still lists it",
         [&](FolderListing& l) { l.replace(item("a", "a", QStringLiteral("G"))); },
         {"a", "c"}},
        {"nothing left: a repeat", [](FolderListing&) {}, {"a", "a", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider = std::make_shared<HeldProvider>();
        provider->setPageSize(2);
        // Pages of two: [a, a] and then [a, c].
        for (const char* id : {"a", "a", "a", "c"})
            provider->addItem(item(QLatin1String(id), QLatin1String(id)));
        auto listing = makeListing();
        const auto first = provider->holdNext(Op::listFolder);
        const auto second = provider->holdNext(Op::listFolder);
        QSignalSpy finished(listing.get(), &FolderListing::loadFinished);
        listing->load();
        ASSERT_TRUE(first->waitEntered());
        first->release();
        ASSERT_TRUE(second->waitEntered());
        ASSERT_EQ(namesOf(listing->items()), (QStringList{"a", "a"}));
        c.edit(*listing);
        second->release();
        ASSERT_TRUE(finished.wait(kEventWaitMs));
        EXPECT_EQ(namesOf(listing->items()), c.expected);
    }
}

// categoryAt must give the category of the item at the same index after every edit, at the top and
// at the end.
TEST_F(FolderListingTest, EditsAtTheTopAndPastTheRoomKeepItemsAndCategoriesInStep) {
    const auto file = [&](const QString& id, const QString& name, const char* type) {
        FileItem made = item(id, name);
        made.mimeType = QLatin1String(type);
        return made;
    };
    provider->addItem(file("p", "b.jpg", "image/jpeg"));
    provider->addItem(file("d", "c.pdf", "application/pdf"));
    provider->addItem(file("s", "d.mp3", "audio/mpeg"));
    auto listing = makeListing();
    loadAndWait(*listing);
    // Compares categoryAt(i) with the category of item i for every index.
    const auto expectInStep = [&] {
        for (qsizetype i = 0; i < listing->items().size(); ++i)
            ASSERT_EQ(listing->categoryAt(i), listing->items()[i].category()) << "at " << i;
    };

    // Folders sort first: each one goes in at the top, far past the room the first page left.
    QStringList folders;
    // Inserted from f99 down to f00, each zero-padded name sorts before the one inserted before
    // it, so every insert lands at index 0.
    for (int i = 99; i >= 0; --i) {
        const QString name = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        listing->insert(folderItem(account, name, name, kFolder));
        folders.prepend(name);
    }
    // a.zip sorts before the three loaded files, so it goes in right after the folders.
    listing->insert(file("z", "a.zip", "application/zip")); // first of the files
    expectInStep();
    EXPECT_EQ(namesOf(listing->items()),
              (folders + QStringList{"a.zip", "b.jpg", "c.pdf", "d.mp3"}));

    // Removed from the top, one by one, and at the end.
    for (int i = 0; i < 50; ++i)
        listing->remove(FileRef{account, folders[i]});
    // "s" is d.mp3, the last item.
    listing->remove(FileRef{account, "s"});
    expectInStep();
    EXPECT_EQ(namesOf(listing->items()),
              (folders.mid(50) + QStringList{"a.zip", "b.jpg", "c.pdf"}));
    listing->remove(FileRef{account, folders[50]}); // removed ones are not found again
    listing->remove(FileRef{account, folders[0]});
    // 53 items less folders[50] leaves 52; folders[0] was already gone, so removing it again
    // changes nothing.
    EXPECT_EQ(listing->items().size(), 52);
    EXPECT_EQ(listing->items().first().name, folders[51]);
}

// Edits apply only to items of this account whose parent is this folder; the ignored calls and the
// identical insert below emit no itemsChanged.
TEST_F(FolderListingTest, InsertReplaceAndRemoveFollowTheFolder) {
    provider->addItem(item("a", "a"));
    provider->addItem(item("b", "b"));
    auto listing = makeListing();
    loadAndWait(*listing);
    QSignalSpy spy(listing.get(), &FolderListing::itemsChanged);

    FileItem foreign = item("z", "z");
    foreign.ref.accountID = QUuid::createUuid();
    listing->insert(foreign);                             // other account
    listing->insert(item("o", "o", QStringLiteral("G"))); // other folder
    // replace of an unlisted ref neither inserts nor emits.
    listing->replace(item("missing", "m"));               // not listed
    listing->remove(FileRef{account, "missing"});         // not listed
    listing->insert(item("a", "a"));                      // identical, same place
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(namesOf(listing->items()), (QStringList{"a", "b"}));

    // An insert with a listed ref replaces the old entry, which then re-sorts by its new name.
    listing->insert(item("a", "c")); // same ref: replaces the old entry
    EXPECT_EQ(namesOf(listing->items()), (QStringList{"b", "c"}));
    listing->replace(item("b", "d")); // rename re-sorts
    EXPECT_EQ(namesOf(listing->items()), (QStringList{"c", "d"}));
    // A replace that moves the item out of this folder removes it.
    listing->replace(item("a", "c", QStringLiteral("G"))); // moved away: dropped
    EXPECT_EQ(namesOf(listing->items()), (QStringList{"d"}));
    listing->remove(FileRef{account, "b"});
    EXPECT_TRUE(listing->items().isEmpty());
    // Four emissions: one for each of the four changes after the ignored calls.
    EXPECT_EQ(spy.count(), 4);
}

// A root listing places no parent test, so items of any parent are listed and replace keeps a
// moved item.
TEST_F(FolderListingTest, RootListingAcceptsEveryItemOfTheAccount) {
    auto listing = makeListing(std::nullopt);
    listing->insert(item("a", "deep", QStringLiteral("somewhere")));
    listing->insert(item("b", "top", std::nullopt));
    EXPECT_EQ(listing->items().size(), 2);
    listing->replace(item("a", "deeper", QStringLiteral("elsewhere")));
    EXPECT_EQ(namesOf(listing->items()), (QStringList{"deeper", "top"}));
}

// The changed item keeps index 1 among three equal names rather than moving in front of or behind
// its equals.
TEST_F(FolderListingTest, ReplaceKeepsItsPlaceAmongEqualNames) {
    provider->addItem(item("1", "same"));
    provider->addItem(item("2", "same"));
    provider->addItem(item("3", "same"));
    auto listing = makeListing();
    loadAndWait(*listing);
    FileItem changed = item("2", "same");
    changed.sizeBytes = 99;
    listing->replace(changed);
    ASSERT_EQ(listing->items().size(), 3);
    EXPECT_EQ(listing->items()[1].ref.providerID, "2");
    EXPECT_EQ(listing->items()[1].sizeBytes, 99);
}

// Three loaded files and one inserted later, each built with its own string and list copies.
TEST_F(FolderListingTest, ItemsShareWhatTheyRepeatAndKeepTheirDatesCompact) {
    // Each item comes with its own copies of its type and parents, as a back end decodes them.
    for (int i = 0; i < 3; ++i) {
        FileItem file = item(QStringLiteral("f%1").arg(i), QStringLiteral("photo %1.png").arg(i));
        file.mimeType = QString::fromLatin1("image/png");
        file.parentIDs = {QString::fromLatin1("F")};
        file.modifiedAt = QDateTime(QDate(2025, 3, 1 + i), QTime(10, 0), QTimeZone::utc());
        provider->addItem(file);
    }
    auto listing = makeListing();
    loadAndWait(*listing);
    FileItem late = item(QStringLiteral("late"), QStringLiteral("photo 9.png"));
    late.mimeType = QString::fromLatin1("image/png");
    late.parentIDs = {QString::fromLatin1("F")};
    late.modifiedAt = QDateTime(QDate(2025, 3, 9), QTime(10, 0), QTimeZone::utc());
    listing->insert(late);

    const auto& items = listing->items();
    ASSERT_EQ(items.size(), 4);
    for (qsizetype i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].name.toStdString());
        // isSharedWith shows the listing makes equal types and parent lists share one copy, also
        // for the later insert.
        EXPECT_TRUE(items[i].mimeType.isSharedWith(items[0].mimeType));
        EXPECT_TRUE(items[i].parentIDs.isSharedWith(items[0].parentIDs));
        // A UTC date holds no time-zone private; the moment stays the same.
        ASSERT_TRUE(items[i].modifiedAt);
        // Dates built in UTC keep the UTC spec; the last check shows the moment itself is
        // unchanged.
        EXPECT_EQ(items[i].modifiedAt->timeSpec(), Qt::UTC);
        EXPECT_EQ(listing->categoryAt(i), FileCategory::photos);
    }
    EXPECT_EQ(items.last().modifiedAt,
              QDateTime(QDate(2025, 3, 9), QTime(10, 0), QTimeZone::utc()));
}

// Pages of three arrive with names in no order; each page merges among the listed items, and equal
// names keep their arrival order.
TEST_F(FolderListingTest, PagesThatInterleaveMergeAsAStableSortWouldOrderThem) {
    // Newest-first back ends hand out names in any order: every page lands among the
    // listed items, equal names keep the listed one first.
    const QStringList names = {"b 10", "a", "B 2", "c", "a", "b 1", "d", "A", "b 3", "e"};
    provider->setPageSize(3);
    for (qsizetype i = 0; i < names.size(); ++i)
        provider->addItem(item(QStringLiteral("i%1").arg(i), names[i]));
    provider->addItem(
        folderItem(account, QStringLiteral("dir"), QStringLiteral("z folder"), kFolder));
    auto listing = makeListing();
    QSignalSpy aboutToChange(listing.get(), &FolderListing::itemsAboutToChange);
    loadAndWait(*listing);
    EXPECT_EQ(namesOf(listing->items()),
              (QStringList{"z folder", "a", "a", "A", "b 1", "B 2", "b 3", "b 10", "c", "d", "e"}));
    QStringList ids;
    for (const FileItem& i : listing->items())
        ids.append(i.ref.providerID);
    // "a", "a" and "A" compare equal ignoring case; ids i1, i4 and i7 show they stay in arrival
    // order.
    EXPECT_EQ(ids.mid(1, 3), (QStringList{"i1", "i4", "i7"}));
    // Merges into the middle are announced before they happen, appends are not.
    EXPECT_GE(aboutToChange.count(), 1);
}

// A fixed seed makes the random names repeat from run to run.
TEST_F(FolderListingTest, OrderAndIndicesStayRightAsALargeFolderGrows) {
    // Pages land anywhere in a listing of several thousand items (merged in), the user's
    // inserts and removals hit the front, the middle and the end: the listing reads as a
    // stable sort of what it holds, each index with its own item's category.
    QRandomGenerator random(11);
    QList<FileItem> added;
    const char* types[] = {"image/png", "application/pdf", "text/plain", "video/mp4"};
    // 3500 items, every fiftieth a folder (i % 50 == 7), with four file types so categories vary
    // by index.
    for (int i = 0; i < 3500; ++i) {
        // Zero-padded numbers sort the same naturally and by text; repeats test stability.
        const QString name = QStringLiteral("n %1").arg(random.bounded(2000), 5, 10, QChar('0'));
        FileItem file = i % 50 == 7
                            ? folderItem(account, QStringLiteral("d%1").arg(i), name, kFolder)
                            : item(QStringLiteral("f%1").arg(i), name);
        if (!file.isFolder())
            file.mimeType = QString::fromLatin1(types[i % 4]);
        added.append(file);
        provider->addItem(file);
    }
    // Pages of 700: background paging and then the loop of loadMore calls fetch every page.
    provider->setPageSize(700);
    auto listing = makeListing();
    loadAndWait(*listing);
    while (listing->hasMore()) {
        ASSERT_TRUE(listing->loadMore());
        waitNotLoadingMore(*listing);
    }

    QList<FileItem> expected = added;
    const auto expectOrder = [&](const char* when) {
        SCOPED_TRACE(when);
        // A stable sort of the arrival order, folders first and then plain string comparison, is
        // what the listing must hold.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const FileItem& a, const FileItem& b) {
                             // Plain < serves because the names differ only in zero-padded digits.
                             return a.isFolder() != b.isFolder() ? a.isFolder() : a.name < b.name;
                         });
        ASSERT_EQ(listing->items().size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(listing->items()[i].ref, expected[i].ref) << "at " << i;
            ASSERT_EQ(listing->categoryAt(i), expected[i].category()) << "at " << i;
        }
    };
    expectOrder("after paging");

    // The user's edits: an item that sorts first, one in the middle, one last; removals of
    // the first item, one in the middle and the last.
    for (const QString& name :
         {QStringLiteral("n 00000"), QStringLiteral("n 01000"), QStringLiteral("n 99999")}) {
        const FileItem file = item(QStringLiteral("new ") + name, name);
        listing->insert(file);
        // Inserted before the items of an equal name, as an insert finds its place.
        const auto at = std::find_if(expected.begin(), expected.end(), [&](const FileItem& e) {
            return !e.isFolder() && !(e.name < name);
        });
        expected.insert(at, file);
    }
    expectOrder("after inserts");
    for (const char* where : {"first", "middle", "last"}) {
        // The middle index is half the current size; each removal is made on the listing and on
        // the expected list alike.
        const qsizetype at = where == std::string_view("first")    ? 0
                             : where == std::string_view("middle") ? expected.size() / 2
                                                                   : expected.size() - 1;
        listing->remove(expected[at].ref);
        expected.removeAt(at);
    }
    expectOrder("after removals");
}

// A reload with the same answer emits no item or token change: the phase goes to loading and back,
// and the generation moves once.
TEST_F(FolderListingTest, SignalsOnlyForRealChanges) {
    provider->addFiles(account, kFolder, 3);
    auto listing = makeListing();
    loadAndWait(*listing);
    QSignalSpy items(listing.get(), &FolderListing::itemsChanged);
    QSignalSpy phase(listing.get(), &FolderListing::phaseChanged);
    QSignalSpy token(listing.get(), &FolderListing::nextPageTokenChanged);
    QSignalSpy generation(listing.get(), &FolderListing::generationChanged);
    loadAndWait(*listing); // same answer again
    EXPECT_EQ(items.count(), 0);
    EXPECT_EQ(token.count(), 0);
    EXPECT_EQ(phase.count(), 2); // loading, then loaded
    EXPECT_EQ(generation.count(), 1);
}
