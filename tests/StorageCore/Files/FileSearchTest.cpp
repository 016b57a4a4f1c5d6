/*
 * Tests FileSearch: its static word rule and combine, and running searches against a provider that
 * answers each account with a fixed list. A search runs its provider calls and the merge off the
 * calling thread, so tests wait with qWaitFor, settleTasks or the pool before reading results,
 * phase, query or errors. Holds from holdNext pause one provider call until released, which lets a
 * test start a newer search, clear, or let an older answer arrive late. Because every answer holds
 * items that fail the query too, the shown results reveal which query's answer was applied.
 */
#include "StorageCore/Files/FileSearch.h"

#include "tests/StorageCore/Files/FileItems.h"
#include "tests/StorageCore/Files/HeldProvider.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Op = FakeStorageProvider::Op;
using SearchPhase = FileSearch::Phase;

namespace {

/// A back end whose search returns a fixed answer per account, whatever the query, so that
/// the model's own word rule decides; failures are scripted per account.
class ScriptedSearchProvider : public HeldProvider {
public:
    // Calls the base first so that the call is logged and any pending hold or scripted failure
    // acts before the per-account answer is chosen.
    Page search(const QUuid& accountID, const QString& query,
                const std::optional<QString>& pageToken) override {
        HeldProvider::search(accountID, query, pageToken); // log, holds, scripted failures
        const auto failure = failures.constFind(accountID);
        if (failure != failures.cend())
            throw *failure;
        // value() gives an empty list for an account without an answer. The test after this
        // expects one search call per account, so the returned next-page token is not followed.
        return Page{answers.value(accountID), QStringLiteral("ignored")};
    }
    // Set before use, read-only afterwards.
    QHash<QUuid, QList<FileItem>> answers;
    // Keyed by account; the stored error is thrown as a copy, so each search of that account fails
    // the same way.
    QHash<QUuid, StorageError> failures;
};

class FileSearchTest : public ::testing::Test {
protected:
    // Returns once the phase has left searching, which is done or idle, so the caller may read
    // results right away.
    static void searchAndWait(FileSearch& search, const QString& text,
                              const QList<QUuid>& accounts) {
        search.search(text, accounts);
        ASSERT_TRUE(QTest::qWaitFor([&] { return search.phase() != SearchPhase::searching; },
                                    kEventWaitMs));
    }

    // Two distinct accounts per test. provider is declared before search because members are built
    // in declaration order and search is constructed from it.
    QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    std::shared_ptr<ScriptedSearchProvider> provider = std::make_shared<ScriptedSearchProvider>();
    FileSearch search{provider};
};

} // namespace

// Words are split on any whitespace, compared ignoring case and accents, and every word must
// occur: "tax 2023" fails on "Tax 2022.pdf". A blank query matches nothing, and "ß" is not
// expanded to "ss".
TEST(FileSearchWordRule, EveryWordMustOccurIgnoringCaseAndDiacritics) {
    struct Case {
        const char* name;
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"2023 Tax Return.pdf", "tax 2023", true},
        {"Tax 2022.pdf", "tax 2023", false},
        {"Résumé.docx", "resume", true},
        {"resume.docx", "RÉSUMÉ", true},
        {"Photo.JPG", "  photo\t\n jpg ", true},
        {"anything", "   ", false},
        {"anything", "", false},
        {"Ärger.txt", "ärg", true},
        {"straße.txt", "strasse", false},
    };
    // Names and query are streamed so that a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(FileSearch::matches(QString::fromUtf8(c.name), QString::fromUtf8(c.query)),
                  c.matches)
            << c.name << " / " << c.query;
}

// A blank query clears the earlier results and query, goes idle and makes no provider call; the
// call count stays at the one from the first search.
TEST_F(FileSearchTest, BlankTextClearsWithoutAskingAnyone) {
    provider->answers.insert(a, {fileItem(a, "1", "x")});
    searchAndWait(search, "x", {a});
    ASSERT_EQ(search.results().size(), 1);
    search.search(QStringLiteral(" \n "), {a});
    EXPECT_TRUE(search.results().isEmpty());
    EXPECT_EQ(search.phase(), SearchPhase::idle);
    EXPECT_EQ(search.query(), QString());
    EXPECT_EQ(provider->callCount(Op::search), 1);
    // An empty account list with a real query also stays idle and asks no one.
    search.search(QStringLiteral("x"), {});
    EXPECT_EQ(search.phase(), SearchPhase::idle);
    EXPECT_EQ(provider->callCount(Op::search), 1);
}

// Account a returns the same ref twice, a matching folder and a non-matching "other"; b's id "1"
// is a different ref because its account differs.
TEST_F(FileSearchTest, MergesFiltersDeduplicatesAndRanks) {
    provider->answers.insert(a, {fileItem(a, "1", "report 3", std::nullopt, 3),
                                 folderItem(a, "f", "report folder"),
                                 fileItem(a, "u10", "report u10"), fileItem(a, "2", "other", {}, 9),
                                 fileItem(a, "1", "report 3", std::nullopt, 3)});
    provider->answers.insert(b, {fileItem(b, "1", "Report 9", std::nullopt, 9),
                                 fileItem(b, "u2", "report u2"),
                                 fileItem(b, "3", "report 3b", std::nullopt, 3)});
    searchAndWait(search, QStringLiteral("  report "), {a, b});
    EXPECT_EQ(search.query(), QStringLiteral("report"));
    EXPECT_EQ(search.phase(), SearchPhase::done);
    // Expected order: folders and non-matches dropped, the duplicate kept once, dated items newest
    // first (day 9, then the two from day 3 by name), undated last in natural order, so u2 before
    // u10.
    EXPECT_EQ(namesOf(search.results()),
              (QStringList{"Report 9", "report 3", "report 3b", "report u2", "report u10"}));
    EXPECT_TRUE(search.errors().isEmpty());
}

// One account fails with a network error, one is cancelled, one answers.
TEST_F(FileSearchTest, FailingAccountKeepsItsErrorApartAndCancellationIsNotShown) {
    const QUuid c = QUuid::createUuid();
    provider->failures.insert(a, StorageError(Code::network));
    provider->failures.insert(c, StorageError(Code::cancelled));
    provider->answers.insert(b, {fileItem(b, "1", "match")});
    searchAndWait(search, "match", {a, b, c});
    EXPECT_EQ(namesOf(search.results()), QStringList{"match"});
    ASSERT_EQ(search.errors().size(), 1);
    // Only the non-cancelled failure is kept, under its own account, while the answering account's
    // results are still shown.
    EXPECT_EQ(*search.errors().constFind(a), StorageError(Code::network));
    EXPECT_EQ(search.phase(), SearchPhase::done);
    EXPECT_EQ(search.accountIDs(), (QList<QUuid>{a, b, c}));

    // A blank query also counts as a search for emptying the errors.
    search.search(QStringLiteral(""), {a});
    EXPECT_TRUE(search.errors().isEmpty()); // emptied by every search
}

// Four rounds: the older search succeeds or fails, and finishes after or before the newer one;
// each round must show only the newer query's "new" and no error.
TEST_F(FileSearchTest, OnlyTheNewestSearchIsShownWhicheverFinishesLast) {
    provider->answers.insert(a, {fileItem(a, "1", "old"), fileItem(a, "2", "new")});
    for (const bool olderFails : {false, true}) {
        for (const bool olderFinishesLast : {true, false}) {
            // Resets results and phase between rounds; the provider's answers stay.
            search.clear();
            // The held call, once released, ends with the scripted server error in the failing
            // rounds.
            auto hold = provider->holdNext(
                Op::search, olderFails ? std::optional(StorageError(Code::server)) : std::nullopt);
            search.search(QStringLiteral("old"), {a});
            ASSERT_TRUE(hold->waitEntered());
            if (olderFinishesLast) {
                searchAndWait(search, QStringLiteral("new"), {a});
                hold->release();
            } else {
                auto newer = provider->holdNext(Op::search);
                search.search(QStringLiteral("new"), {a});
                ASSERT_TRUE(newer->waitEntered());
                hold->release();
                // The older answer has arrived and been dropped, so with the newer call still held
                // the search must still be searching.
                settleTasks(1); // the newer search stays held
                EXPECT_EQ(search.phase(), SearchPhase::searching);
                newer->release();
            }
            settleTasks();
            EXPECT_EQ(namesOf(search.results()), QStringList{"new"}) << olderFinishesLast;
            EXPECT_EQ(search.query(), QStringLiteral("new"));
            EXPECT_EQ(search.phase(), SearchPhase::done);
            EXPECT_TRUE(search.errors().isEmpty()) << olderFails;
        }
    }
}

// Covers a newer search started after the older answer was queued but while its merge may still be
// running.
TEST_F(FileSearchTest, ASearchStartedWhileAnswersAreMergedDropsThatMerge) {
    provider->answers.insert(a, {fileItem(a, "1", "old"), fileItem(a, "2", "new")});
    search.search(QStringLiteral("old"), {a});
    // Once the worker is done its answer is queued; handling it starts the merge on a worker,
    // and the search stays searching until the merge is applied.
    ASSERT_TRUE(threadPool(TaskPool::general)->waitForDone(5000));
    QCoreApplication::processEvents();
    // Counting starts only now, so the one expected emission belongs to the newer search; a merge
    // of the older one being applied would add a second.
    QSignalSpy results(&search, &FileSearch::resultsChanged);
    searchAndWait(search, QStringLiteral("new"), {a});
    settleTasks();
    EXPECT_EQ(namesOf(search.results()), QStringList{"new"});
    EXPECT_EQ(results.count(), 1);
    EXPECT_EQ(search.phase(), SearchPhase::done);
}

// Clearing while a provider call is held bumps the generation once and goes idle at once; the
// answer released afterwards is dropped.
TEST_F(FileSearchTest, ClearMakesARunningSearchDropItsAnswers) {
    provider->answers.insert(a, {fileItem(a, "1", "hit")});
    auto hold = provider->holdNext(Op::search);
    search.search(QStringLiteral("hit"), {a});
    ASSERT_TRUE(hold->waitEntered());
    QSignalSpy generation(&search, &FileSearch::generationChanged);
    search.clear();
    EXPECT_EQ(generation.count(), 1);
    EXPECT_EQ(search.phase(), SearchPhase::idle);
    hold->release();
    settleTasks();
    EXPECT_TRUE(search.results().isEmpty());
    EXPECT_EQ(search.phase(), SearchPhase::idle);
    EXPECT_EQ(search.accountIDs(), QList<QUuid>{a}); // kept by clear
}

// Removing a ref that is not shown emits nothing; removing a shown one drops just that item and
// emits once.
TEST_F(FileSearchTest, RemoveDropsOnlyThatRef) {
    provider->answers.insert(a, {fileItem(a, "1", "hit one"), fileItem(a, "2", "hit two")});
    searchAndWait(search, "hit", {a});
    QSignalSpy results(&search, &FileSearch::resultsChanged);
    search.remove(FileRef{a, "absent"});
    EXPECT_EQ(results.count(), 0);
    search.remove(FileRef{a, "1"});
    EXPECT_EQ(namesOf(search.results()), QStringList{"hit two"});
    EXPECT_EQ(results.count(), 1);
}

// combine deduplicates across the answers in the order they are given, then ranks.
TEST(FileSearchCombine, AnswersAreMergedInArrivalOrderBeforeRanking) {
    const QUuid a = QUuid::createUuid();
    NaturalOrder order;
    // The same ref in two answers: the one that arrived first is kept.
    const FileItem first = fileItem(a, "x", "doc first", std::nullopt, 2);
    const FileItem second = fileItem(a, "x", "doc second", std::nullopt, 8);
    // Arrival decides which copy of a ref survives, even though the second copy has the later date
    // (day 8 against day 2).
    EXPECT_EQ(namesOf(FileSearch::combine({{first}, {second}}, "doc", order)),
              QStringList{"doc first"});
    EXPECT_EQ(namesOf(FileSearch::combine({{second}, {first}}, "doc", order)),
              QStringList{"doc second"});
    // Equal dates and equal names keep their arrival order.
    const FileItem p = fileItem(a, "p", "same", std::nullopt, 4);
    const FileItem q = fileItem(QUuid::createUuid(), "q", "same", std::nullopt, 4);
    // q arrives in the first answer, so with equal dates and names it ranks first.
    const auto ranked = FileSearch::combine({{q}, {p}}, "same", order);
    ASSERT_EQ(ranked.size(), 2);
    EXPECT_EQ(ranked[0].ref, q.ref);
}
