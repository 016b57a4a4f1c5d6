/*
 * Tests UploadManager, which runs queued uploads through a storage provider in a transfer pool
 * under a changeable limit and reports each job's state. Most tests use a
 * ControlledUploadProvider, whose calls wait until the test sends progress or an outcome, together
 * with a FakeClock. The fixture records the manager's completion and failure callbacks. call()
 * waits until a named upload reaches the provider, while waitState() and settle() poll the event
 * loop because outcomes reach the manager asynchronously. The tests cover start order and the
 * limit, growing progress, cancel, retry, dismissal, dropped late outcomes, reentrant observers,
 * coalesced progress and per-folder summaries.
 */
#include "StorageCore/Transfers/UploadManager.h"

#include "tests/support/ControlledUploadProvider.h"
#include "tests/support/FakeClock.h"
#include "tests/support/UploadJobPrinters.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <thread>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Kind = UploadJob::State::Kind;

namespace {

// Builds the LocalFile directly; nothing is created on disk, and the /tmp path only gives each
// file a distinct URL.
LocalFile localFile(const QString& name, qint64 size = 100) {
    return LocalFile{QUrl::fromLocalFile("/tmp/" + name), name, size,
                     QStringLiteral("application/octet-stream")};
}

QList<LocalFile> files(const QStringList& names, qint64 size = 100) {
    QList<LocalFile> list;
    for (const QString& name : names)
        list.append(localFile(name, size));
    return list;
}

// Fixture for most tests: a manager allowing two concurrent uploads over a provider whose calls
// wait until the test resolves them.
class UploadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each completion and failure is stored with the job as reported, so tests can check both
        // the outcome and the job's fields at that moment.
        manager.setOnCompleted([this](const UploadJob& job, const FileItem& item) {
            completed.append({job, item});
        });
        manager.setOnFailed([this](const UploadJob& job, const StorageError& e) {
            failed.append({job, e});
        });
    }
    void TearDown() override {
        // End every transfer still parked so that no worker outlives the provider's test.
        manager.cancelAll();
        EXPECT_TRUE(QTest::qWaitFor([&] { return provider->runningNow() == 0; }, 5000));
    }

    // Dereferences job(id) unchecked, so it needs an id the manager still holds.
    Kind stateOf(const QUuid& id) const { return manager.job(id)->state.kind; }
    QList<Kind> states() const {
        QList<Kind> list;
        for (const UploadJob& job : manager.jobs())
            list.append(job.state.kind);
        return list;
    }
    // Waits until the provider has started an upload with this name and returns its handle,
    // through which the test reports progress and ends that one call.
    std::shared_ptr<ControlledUploadProvider::Call> call(const QString& name) {
        auto c = provider->waitForCall(name);
        EXPECT_TRUE(c) << name.toStdString() << " did not start";
        return c;
    }
    // Outcomes reach the manager asynchronously, so this polls the event loop for up to 5 seconds
    // and, on timeout, prints the job's current state.
    void waitState(const QUuid& id, Kind kind) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return stateOf(id) == kind; }, 5000))
            << "waited for " << uploadStateKindName(kind) << "; the job is "
            << ::testing::PrintToString(manager.job(id)->state);
    }
    /// Everything the transfer pool had to say has reached the manager: every provider call
    /// that has ended has had its outcome (and the progress it reported before) handed over,
    /// and every transfer the manager counts has reached the provider. Calls that are still
    /// parked stay parked.
    void settle() {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return manager.runningTransfers() == provider->runningNow(); }, 5000))
            << manager.runningTransfers() << " transfers, " << provider->runningNow()
            << " provider calls";
    }

    QUuid account = QUuid::createUuid();
    FakeClock clock;
    std::shared_ptr<ControlledUploadProvider> provider =
        std::make_shared<ControlledUploadProvider>();
    // Members initialise in declaration order, so clock and provider exist before the manager that
    // receives them.
    UploadManager manager{provider, 2, clock.clock()};
    QList<QPair<UploadJob, FileItem>> completed;
    QList<QPair<UploadJob, StorageError>> failed;
};

} // namespace

TEST_F(UploadManagerTest, StartsInListOrderWithinTheLimit) {
    // With the fixture's limit of 2, the first two of five start inside enqueue and the rest wait
    // in list order.
    const auto ids = manager.enqueue(files({"1", "2", "3", "4", "5"}), account, QStringLiteral("F"),
                                     "Drive › F");
    ASSERT_EQ(ids.size(), 5);
    EXPECT_EQ(states(), (QList<Kind>{Kind::uploading, Kind::uploading, Kind::queued, Kind::queued,
                                     Kind::queued}));
    auto one = call("1");
    auto two = call("2");
    // Each end frees one slot for the next queued file: 2's success starts 3, 3's failure starts
    // 4, and cancelling 1 starts 5.
    two->succeed();
    waitState(ids[1], Kind::completed);
    EXPECT_EQ(stateOf(ids[2]), Kind::uploading);
    call("3")->fail(StorageError(Code::server));
    waitState(ids[2], Kind::failed);
    EXPECT_EQ(stateOf(ids[3]), Kind::uploading);
    manager.cancel(ids[0]);
    auto four = call("4");
    auto five = call("5");
    QStringList started = provider->startedNames();
    std::sort(started.begin(), started.begin() + 2); // the first two start together
    EXPECT_EQ(started, (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_LE(provider->mostRunningAtOnce(), 2);

    ASSERT_EQ(completed.size(), 1);
    EXPECT_EQ(completed[0].first.destinationName, "Drive › F");
    EXPECT_EQ(completed[0].first.parentID, QStringLiteral("F"));
    EXPECT_EQ(completed[0].second.name, "2");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].second, StorageError(Code::server));
    EXPECT_EQ(failed[0].first.state, UploadJob::State::failed(StorageError(Code::server)));
    // The FakeClock never advanced, so createdAt equals its current time.
    EXPECT_EQ(manager.job(ids[0])->createdAt, clock.now());
}

TEST_F(UploadManagerTest, LimitIsRaisedToOneAtCreationButZeroStopsStartsLater) {
    for (const qint64 given : {0, -3}) {
        UploadManager other(provider, given, clock.clock());
        EXPECT_EQ(other.maxConcurrentUploads(), 1);
    }
    // Set after construction, 0 is kept, so nothing starts and both new jobs stay queued.
    manager.setMaxConcurrentUploads(0);
    const auto ids = manager.enqueue(files({"a", "b"}), account, std::nullopt, "Drive");
    EXPECT_EQ(states(), (QList<Kind>{Kind::queued, Kind::queued}));
    QSignalSpy limit(&manager, &UploadManager::maxConcurrentUploadsChanged);
    manager.setMaxConcurrentUploads(1);
    EXPECT_EQ(limit.count(), 1);
    EXPECT_EQ(stateOf(ids[0]), Kind::uploading);
    EXPECT_EQ(stateOf(ids[1]), Kind::queued);
    // Setting the value it already has emits no second change signal.
    manager.setMaxConcurrentUploads(1);
    EXPECT_EQ(limit.count(), 1);
}

TEST_F(UploadManagerTest, RaisingStartsMoreAndLoweringStopsNothing) {
    manager.setMaxConcurrentUploads(1);
    const auto ids = manager.enqueue(files({"1", "2", "3", "4", "5"}), account, {}, "D");
    auto one = call("1");
    // Raising from 1 to 3 starts two queued jobs at once, without waiting for a running one to
    // end.
    manager.setMaxConcurrentUploads(3);
    EXPECT_EQ(states().count(Kind::uploading), 3);
    auto two = call("2");
    auto three = call("3");

    manager.setMaxConcurrentUploads(1);
    EXPECT_EQ(states().count(Kind::uploading), 3); // none stopped
    // Trace with limit 1 and three running: after one ends two still run, after two ends one runs,
    // which equals the limit, so only the third's end lets job 4 start.
    one->succeed();
    waitState(ids[0], Kind::completed);
    EXPECT_EQ(stateOf(ids[3]), Kind::queued); // 2 still upload, above the limit of 1
    two->succeed();
    waitState(ids[1], Kind::completed);
    EXPECT_EQ(stateOf(ids[3]), Kind::queued);
    three->succeed();
    waitState(ids[2], Kind::completed);
    EXPECT_EQ(stateOf(ids[3]), Kind::uploading);
    EXPECT_EQ(stateOf(ids[4]), Kind::queued);
    EXPECT_LE(provider->mostRunningAtOnce(), 3);
}

TEST_F(UploadManagerTest, ProgressOnlyGrowsAndNeverPassesTheFileSize) {
    const auto ids = manager.enqueue({localFile("f", 250)}, account, {}, "D");
    QList<qint64> seen;
    QObject scope;
    QObject::connect(&manager, &UploadManager::jobsChanged, &scope,
                     [&] { seen.append(manager.job(ids[0])->bytesSent); });
    auto f = call("f");
    // On a 250-byte file, 100 bytes sent gives progress 100 / 250 = 0.4.
    f->progress(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.job(ids[0])->bytesSent == 100; }));
    EXPECT_DOUBLE_EQ(manager.job(ids[0])->progress(), 0.4);
    // A report of 300 is clamped to the 250-byte size, and the later 200, being lower than what is
    // shown, does not lower it.
    f->progress(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.job(ids[0])->bytesSent == 250; }));
    f->progress(200);
    f->succeed();
    waitState(ids[0], Kind::completed);
    settle();
    // Every value the observer saw, in emission order, must be non-decreasing and within the file
    // size.
    for (qsizetype i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i - 1], seen[i]);
    for (qint64 bytes : seen)
        EXPECT_LE(bytes, 250);
    EXPECT_EQ(manager.job(ids[0])->bytesSent, 250);
    EXPECT_DOUBLE_EQ(manager.job(ids[0])->progress(), 1.0);
}

TEST_F(UploadManagerTest, EmptyFileProgressAndOverallProgress) {
    manager.setMaxConcurrentUploads(3);
    const auto empty = manager.enqueue({localFile("empty", 0)}, account, {}, "D");
    // An empty file has no bytes to count, yet reads 0 before it completes and 1 after.
    EXPECT_DOUBLE_EQ(manager.job(empty[0])->progress(), 0.0);
    EXPECT_DOUBLE_EQ(manager.overallProgress(), 0.0);
    call("empty")->succeed();
    waitState(empty[0], Kind::completed);
    EXPECT_DOUBLE_EQ(manager.job(empty[0])->progress(), 1.0);
    EXPECT_DOUBLE_EQ(manager.overallProgress(), 1.0);
    // Clearing the only finished job leaves no jobs, and an empty list reports 0.
    manager.clearFinished();
    EXPECT_DOUBLE_EQ(manager.overallProgress(), 0.0);

    const auto ids = manager.enqueue(files({"done", "half", "bad"}, 1000), account, {}, "D");
    call("done")->succeed();
    auto half = call("half");
    half->progress(500);
    call("bad")->fail(StorageError(Code::storageFull));
    waitState(ids[0], Kind::completed);
    waitState(ids[2], Kind::failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.job(ids[1])->bytesSent == 500; }));
    // The failed job is left out: done's 1000 plus half's 500, out of those two jobs' 2000 bytes,
    // gives 0.75.
    EXPECT_DOUBLE_EQ(manager.overallProgress(), 0.75);
    manager.cancel(ids[1]);
    manager.dismiss(ids[0]);
    EXPECT_DOUBLE_EQ(manager.overallProgress(), 0.0); // only failed and cancelled remain
}

TEST_F(UploadManagerTest, ACancelledTransferKeepsItsSlotUntilItHasStopped) {
    provider->setIgnoreCancellation(true); // the back end finishes its chunk first
    manager.setMaxConcurrentUploads(1);
    const auto ids = manager.enqueue(files({"slow", "next"}), account, {}, "D");
    auto slow = call("slow");
    manager.cancel(ids[0]);
    EXPECT_EQ(manager.job(ids[0])->state, UploadJob::State::cancelled()); // shown at once
    EXPECT_EQ(stateOf(ids[1]), Kind::queued); // but the transfer still runs
    EXPECT_EQ(manager.runningTransfers(), 1);

    slow->succeed(); // its late success is dropped
    // Only when the late call returns is the slot freed, so next starts then and never beside it.
    waitState(ids[1], Kind::uploading);
    EXPECT_EQ(manager.job(ids[0])->state, UploadJob::State::cancelled());
    EXPECT_TRUE(completed.isEmpty());
    EXPECT_FALSE(manager.job(ids[0])->result.has_value());
    EXPECT_EQ(provider->mostRunningAtOnce(), 1);
    call("next")->succeed();
    waitState(ids[1], Kind::completed);
}

TEST_F(UploadManagerTest, RetryStartsANewAttemptAndTheOldOutcomeIsDropped) {
    provider->setIgnoreCancellation(true);
    const auto ids = manager.enqueue(files({"f"}), account, {}, "D");
    auto first = call("f");
    first->progress(60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.job(ids[0])->bytesSent == 60; }));
    manager.cancel(ids[0]);
    // Retrying the cancelled job opens a new attempt: retryCount goes to 1 and bytesSent back to
    // 0, while the first call still runs.
    manager.retry(ids[0]);
    EXPECT_EQ(manager.job(ids[0])->retryCount, 1);
    auto second = call("f"); // the limit of 2 leaves room beside the stopping one
    EXPECT_EQ(manager.job(ids[0])->bytesSent, 0);

    first->progress(90); // reports of the old attempt do not touch the new one
    first->succeed();
    // settle makes sure the old call's late reports have reached the manager before the checks
    // below.
    settle();
    EXPECT_EQ(stateOf(ids[0]), Kind::uploading);
    EXPECT_EQ(manager.job(ids[0])->bytesSent, 0);
    EXPECT_TRUE(completed.isEmpty());

    second->fail(StorageError(Code::network));
    waitState(ids[0], Kind::failed);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].second, StorageError(Code::network));
}

TEST_F(UploadManagerTest, AnUploadEndingCancelledIsNotAFailureAndCanBeRetried) {
    const auto ids = manager.enqueue(files({"f"}), account, {}, "D");
    // Code::cancelled from the provider ends the job cancelled rather than failed, and onFailed is
    // never called.
    call("f")->fail(StorageError(Code::cancelled));
    waitState(ids[0], Kind::cancelled);
    EXPECT_TRUE(failed.isEmpty());
    // A job the back end cancelled can be retried like one the user cancelled.
    manager.retry(ids[0]);
    call("f")->succeed();
    waitState(ids[0], Kind::completed);
    EXPECT_EQ(manager.job(ids[0])->retryCount, 1);
    ASSERT_EQ(completed.size(), 1);
}

TEST_F(UploadManagerTest, OperationsOnJobsInTheWrongStateChangeNothing) {
    manager.setMaxConcurrentUploads(1);
    const auto ids = manager.enqueue(files({"done", "running", "waiting"}), account, {}, "D");
    call("done")->succeed();
    waitState(ids[0], Kind::completed);
    auto running = call("running");
    // Each call below targets a job whose state does not allow it, or an id the manager never had;
    // none may emit jobsChanged.
    QSignalSpy spy(&manager, &UploadManager::jobsChanged);
    manager.retry(ids[0]);   // completed
    manager.retry(ids[1]);   // uploading
    manager.retry(ids[2]);   // queued
    manager.dismiss(ids[1]); // uploading
    manager.dismiss(ids[2]); // queued
    manager.cancel(ids[0]);  // finished
    manager.cancel(QUuid::createUuid());
    manager.retry(QUuid::createUuid());
    EXPECT_EQ(spy.count(), 0);
    // An empty enqueue returns no ids, adds no job and emits nothing.
    EXPECT_TRUE(manager.enqueue({}, account, {}, "D").isEmpty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(manager.jobs().size(), 3);
}

TEST_F(UploadManagerTest, ClearFinishedKeepsActiveJobsInOrder) {
    manager.setMaxConcurrentUploads(1);
    const auto ids = manager.enqueue(files({"c", "u", "f", "q", "x"}), account, {}, "D");
    call("c")->succeed();
    waitState(ids[0], Kind::completed);
    auto u = call("u");
    // Briefly raising the limit to 2 starts f beside u; lowering it back keeps q queued after f
    // fails, since u still holds the single slot.
    manager.setMaxConcurrentUploads(2);
    auto f = call("f");
    manager.setMaxConcurrentUploads(1);
    f->fail(StorageError(Code::server));
    waitState(ids[2], Kind::failed);
    // x is cancelled while still queued, giving all five kinds in one list.
    manager.cancel(ids[4]);
    // [completed, uploading, failed, queued, cancelled]
    ASSERT_EQ(states(), (QList<Kind>{Kind::completed, Kind::uploading, Kind::failed, Kind::queued,
                                     Kind::cancelled}));
    // Completed, failed and cancelled jobs go; uploading and queued ones stay.
    manager.clearFinished();
    EXPECT_EQ(states(), (QList<Kind>{Kind::uploading, Kind::queued}));
    EXPECT_EQ(manager.jobs()[0].id, ids[1]);
    EXPECT_EQ(manager.jobs()[1].id, ids[3]);
}

TEST_F(UploadManagerTest, CancelAllForAnAccountLeavesOthersAlone) {
    const QUuid other = QUuid::createUuid();
    manager.enqueue(files({"a1", "a2", "a3"}), account, {}, "A");
    const auto others = manager.enqueue(files({"b1"}), other, {}, "B");
    // Cancels this account's running and queued jobs alike, a1 and a2 included, which were
    // uploading.
    manager.cancelAll(account);
    for (const UploadJob& job : manager.jobs()) {
        if (job.accountID == account) {
            EXPECT_EQ(job.state, UploadJob::State::cancelled()) << job.file.name.toStdString();
        }
    }
    // b1 was queued behind a1 and a2; it starts once their cancelled transfers have freed the
    // slots.
    auto b1 = call("b1");
    EXPECT_TRUE(manager.job(others[0])->isActive());
    // Without an account, every account's jobs are cancelled.
    manager.cancelAll();
    EXPECT_FALSE(manager.hasActiveUploads());
    EXPECT_TRUE(manager.activeJobs().isEmpty());
}

TEST_F(UploadManagerTest, LimitHoldsAtEveryMomentUnderChurn) {
    provider->setIgnoreCancellation(true); // cancelled transfers linger
    QStringList names;
    for (int i = 0; i < 8; ++i)
        names.append(QStringLiteral("f%1").arg(i));
    const auto ids = manager.enqueue(files(names), account, {}, "D");

    auto f0 = call("f0");
    auto f1 = call("f1");
    manager.cancel(ids[0]); // f0 keeps running
    manager.retry(ids[0]);
    manager.cancel(ids[1]); // f1 keeps running
    // Both slots are held by cancelled transfers that ignore cancellation, so none of the eight
    // jobs uploads although two transfers run.
    EXPECT_EQ(manager.runningTransfers(), 2);
    EXPECT_EQ(states().count(Kind::uploading), 0);
    manager.setMaxConcurrentUploads(3); // one more may start now
    auto third = call("f0");            // the retried job comes first, it stands first
    EXPECT_EQ(provider->runningNow(), 3);
    // Lowered to 1 while three run; once the two lingering calls end only the retried f0 is left,
    // which is exactly the limit, so nothing new starts.
    manager.setMaxConcurrentUploads(1);
    f0->succeed();
    f1->fail(StorageError(Code::server));
    settle();
    EXPECT_EQ(states().count(Kind::uploading), 1); // only the retried f0
    third->succeed();
    waitState(ids[0], Kind::completed);
    // Each remaining file runs alone under the limit of 1; even indices are cancelled while
    // uploading and hold the slot until their call returns, odd ones complete.
    for (int i = 2; i < 8; ++i) {
        auto next = call(names[i]);
        EXPECT_EQ(provider->runningNow(), 1);
        if (i % 2 == 0) {
            manager.cancel(ids[i]); // lingers until it ends
            EXPECT_EQ(manager.runningTransfers(), 1);
            next->succeed();
        } else {
            next->succeed();
        }
        waitState(ids[i], i % 2 == 0 ? Kind::cancelled : Kind::completed);
    }
    settle();
    EXPECT_LE(provider->mostRunningAtOnce(), 3);
    // Completions are the retried f0 and f3, f5, f7; the successes of cancelled f2, f4 and f6 are
    // dropped.
    EXPECT_EQ(completed.size(), 1 + 3);
    EXPECT_TRUE(failed.isEmpty()); // f1's failure belonged to a cancelled attempt
}

TEST_F(UploadManagerTest, ObserversThatActOnAStartCannotPassTheLimitOrLoseACancel) {
    // A view reacting to jobsChanged may enqueue or cancel at once: the start it hears of
    // already holds its slot and can be cancelled.
    int mostUploading = 0;
    // Makes the observer enqueue d only once, on the first notice that something uploads, from
    // inside enqueue's own emission.
    bool enqueued = false;
    QUuid cancelOnStart;
    // The slot captures this body's locals: it must not outlive them (TearDown's cancelAll()
    // emits jobsChanged again after the body has returned).
    QObject scope;
    // Runs on every jobsChanged, also those emitted while enqueue or cancel is still on the stack,
    // so each notice must already reflect a consistent slot count.
    QObject::connect(&manager, &UploadManager::jobsChanged, &scope, [&] {
        mostUploading = std::max(mostUploading, int(states().count(Kind::uploading)));
        if (!enqueued && states().contains(Kind::uploading)) {
            enqueued = true;
            manager.enqueue(files({"d"}), account, {}, "D");
        }
        // Cancels c inside the very notice that reports it uploading.
        if (!cancelOnStart.isNull() && manager.job(cancelOnStart) &&
            manager.job(cancelOnStart)->isUploading())
            manager.cancel(cancelOnStart);
    });
    const auto ids = manager.enqueue(files({"a", "b", "c"}), account, {}, "D");
    // The observer's peak is 2, so the reentrant enqueue of d did not push a third job into
    // uploading.
    EXPECT_EQ(mostUploading, 2);
    EXPECT_EQ(manager.runningTransfers(), 2);
    EXPECT_EQ(states(),
              (QList<Kind>{Kind::uploading, Kind::uploading, Kind::queued, Kind::queued}));

    // When a succeeds its slot goes to c, the next queued in list order, and the observer cancels
    // c during that start.
    cancelOnStart = ids[2]; // c is cancelled the moment it starts
    call("a")->succeed();
    waitState(ids[2], Kind::cancelled);
    // d takes c's slot once c's transfer has stopped; c's upload does not go on.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return manager.jobs()[3].state.kind == Kind::uploading; }, 5000));
    auto d = call("d");
    settle();
    // c's transfer has ended and its slot now runs d.
    EXPECT_EQ(manager.runningTransfers(), 2);
    EXPECT_EQ(provider->runningNow(), 2); // b and d
    EXPECT_EQ(stateOf(ids[1]), Kind::uploading);
    EXPECT_LE(mostUploading, 2);
    EXPECT_LE(provider->mostRunningAtOnce(), 2);
}

TEST_F(UploadManagerTest, JobsCarryTheirDestinationAsData) {
    // A target carries the account, the parent folder id and a list of path segments; the
    // completed job returns an equal target and keeps the display name it was given.
    const UploadTarget target{account, QStringLiteral("F2"), {"Reports › 2024", "Q1"}};
    const auto ids = manager.enqueue({localFile("r.pdf")}, target, "Work › Reports › 2024 › Q1");
    call("r.pdf")->succeed();
    waitState(ids[0], Kind::completed);
    ASSERT_EQ(completed.size(), 1);
    EXPECT_EQ(completed[0].first.target(), target);
    EXPECT_EQ(completed[0].first.destinationName, "Work › Reports › 2024 › Q1");
}

namespace {

/// Reports progress from several threads at once, then succeeds.
class StormProvider : public FakeStorageProvider {
public:
    // Four threads report values t, t+4, t+8 and so on up to the file size, so reports from
    // different threads interleave out of order; after joining them the call blocks on release
    // until the test resolves it.
    FileItem upload(const QUuid& accountID, const LocalFile& file, const std::optional<QString>&,
                    const ProgressCallback& progress) override {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // For size 40,000, thread 0 ends on 40,000 itself, so the largest report equals
                // the size.
                for (qint64 i = t; i <= file.sizeBytes; i += 4)
                    progress(i);
            });
        for (auto& thread : threads)
            thread.join();
        release.wait();
        FileItem item;
        item.ref = FileRef{accountID, QStringLiteral("storm")};
        item.name = file.name;
        return item;
    }
    // Resolved by the test once all progress has arrived, letting upload return its item.
    Completion<std::monostate> release;
};

} // namespace

TEST(UploadManagerProgress, ReportsFromManyThreadsArriveCoalescedAndInOrder) {
    auto provider = std::make_shared<StormProvider>();
    // The real clock, and a limit of 1, which is enough for the single job.
    UploadManager manager(provider, 1, systemClock());
    const qint64 size = 40'000;
    const auto ids = manager.enqueue({localFile("storm", size)}, QUuid::createUuid(), {}, "D");
    int changes = 0;
    qint64 last = 0;
    bool monotonic = true;
    QObject scope;
    QObject::connect(&manager, &UploadManager::jobsChanged, &scope, [&] {
        ++changes;
        const qint64 now = manager.job(ids[0])->bytesSent;
        monotonic = monotonic && now >= last;
        last = now;
    });
    // bytesSent reaches 40,000 only if the largest report, whichever thread sent it, is the one
    // kept.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.job(ids[0])->bytesSent == size; }, 5000));
    provider->release.resolve({});
    // However the job ends, the assertion below says how.
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.job(ids[0])->isFinished(); }));
    ASSERT_EQ(manager.job(ids[0])->state, UploadJob::State::completed());
    EXPECT_TRUE(monotonic);
    // Some 40,000 reports arrive while the job uploads; fewer than 1000 change notices show they
    // are merged before reaching the main thread.
    EXPECT_LT(changes, 1000); // 40,000 reports, far fewer main-thread updates
}

namespace {

/// What one folder's active jobs add up to, counted again over the whole list.
UploadManager::FolderUploads folderUploadsCountedAgain(const UploadManager& manager,
                                                       const QUuid& accountID,
                                                       const std::optional<QString>& folderID) {
    // Recounts from scratch, taking only active jobs with this account and parent.
    UploadManager::FolderUploads counted;
    for (const UploadJob& job : manager.jobs()) {
        if (!job.isActive() || job.accountID != accountID || job.parentID != folderID)
            continue;
        ++counted.count;
        counted.bytesSent += job.bytesSent;
        // An empty file counts as one byte, so a folder holding only empty files still has a
        // nonzero total.
        counted.bytesTotal += std::max<qint64>(job.file.sizeBytes, 1);
        counted.onlyFileName = job.file.name;
    }
    // onlyFileName is kept only when exactly one active job matches; for zero or several it is
    // empty.
    if (counted.count != 1)
        counted.onlyFileName.clear();
    return counted;
}

} // namespace

TEST_F(UploadManagerTest, SummariesKeptJobByJobEqualACountOverTheList) {
    const QUuid other = QUuid::createUuid();
    const QList<QPair<QUuid, std::optional<QString>>> folders{
        {account, QStringLiteral("A")}, {account, QStringLiteral("B")}, {account, std::nullopt},
        {other, QStringLiteral("A")}}; // the same folder id in another account is another folder
    // After each step, checks that the per-folder summaries the manager keeps equal a recount, and
    // that activeCount, hasActiveUploads, activeJobs and overallProgress agree with the list.
    const auto expectCountedAgain = [&](const char* step) {
        SCOPED_TRACE(step);
        qsizetype active = 0;
        for (const auto& [accountID, folderID] : folders) {
            const UploadManager::FolderUploads kept = manager.folderUploads(accountID, folderID);
            const UploadManager::FolderUploads counted =
                folderUploadsCountedAgain(manager, accountID, folderID);
            EXPECT_EQ(kept.count, counted.count) << folderID.value_or("root").toStdString();
            EXPECT_EQ(kept.bytesSent, counted.bytesSent);
            EXPECT_EQ(kept.bytesTotal, counted.bytesTotal);
            EXPECT_EQ(kept.onlyFileName, counted.onlyFileName);
            active += counted.count;
        }
        EXPECT_EQ(manager.activeCount(), active);
        EXPECT_EQ(manager.hasActiveUploads(), active > 0);
        EXPECT_EQ(manager.activeJobs().size(), active);
        qint64 total = 0, done = 0;
        for (const UploadJob& job : manager.jobs()) {
            // overallProgress leaves failed and cancelled jobs out, counts completed ones in full
            // and active ones by bytes sent, each with a total of at least one byte.
            if (job.state.kind == Kind::failed || job.state.kind == Kind::cancelled)
                continue;
            total += std::max<qint64>(job.file.sizeBytes, 1);
            done += job.state.kind == Kind::completed ? std::max<qint64>(job.file.sizeBytes, 1)
                                                      : job.bytesSent;
        }
        EXPECT_DOUBLE_EQ(manager.overallProgress(), total > 0 ? double(done) / double(total) : 0);
    };

    // With a limit of 3, a1 to a3 upload while b1, b2, r1 and x1 wait.
    manager.setMaxConcurrentUploads(3);
    const auto a = manager.enqueue(files({"a1", "a2", "a3"}, 1000), account, QStringLiteral("A"), "A");
    const auto b = manager.enqueue({localFile("b1", 0), localFile("b2", 300)}, account,
                                   QStringLiteral("B"), "B");
    const auto root = manager.enqueue(files({"r1"}, 50), account, std::nullopt, "Drive");
    const auto x = manager.enqueue(files({"x1"}, 70), other, QStringLiteral("A"), "Other A");
    expectCountedAgain("enqueued: three upload, four wait");

    auto a1 = call("a1");
    auto a2 = call("a2");
    auto a3 = call("a3");
    a1->progress(400);
    a2->progress(900);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return manager.job(a[0])->bytesSent == 400 && manager.job(a[1])->bytesSent == 900;
    }));
    expectCountedAgain("progress");

    a1->succeed();
    waitState(a[0], Kind::completed);
    // b1 has 0 bytes yet adds 1 to folder B's total.
    auto b1 = call("b1"); // the freed slot starts the next queued job, in list order
    expectCountedAgain("one completed, the next started");

    // Cancelling a2 while it uploads frees a slot, which goes to b2, the next queued.
    manager.cancel(a[1]);
    waitState(b[1], Kind::uploading);
    expectCountedAgain("one cancelled while uploading");

    a3->fail(StorageError(Code::server));
    waitState(a[2], Kind::failed);
    expectCountedAgain("one failed");

    // Retrying the failed a3 makes it active again, so folder A counts it once more.
    manager.retry(a[2]);
    expectCountedAgain("the failed one queued again");
    manager.cancel(x[0]);
    expectCountedAgain("a queued one cancelled");

    b1->succeed();
    call("b2")->succeed();
    waitState(b[1], Kind::completed);
    // With b1 and b2 done and x1 cancelled, r1 is the next queued and starts.
    auto r1 = call("r1");
    r1->progress(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.job(root[0])->bytesSent == 10; }));
    expectCountedAgain("folder B done, the root one uploading");

    manager.dismiss(a[0]);
    expectCountedAgain("one dismissed");
    manager.clearFinished();
    expectCountedAgain("finished ones cleared");
    ASSERT_TRUE(manager.job(a[2]));
    // After the clear only a3 is left in folder A, so its single name is reported.
    EXPECT_EQ(manager.folderUploads(account, QStringLiteral("A")).onlyFileName, "a3");

    // The back end ends r1 with Code::cancelled, which leaves it cancelled and out of the root's
    // summary.
    r1->fail(StorageError(Code::cancelled));
    waitState(root[0], Kind::cancelled);
    expectCountedAgain("one ended cancelled by the back end");

    call("a3")->succeed();
    waitState(a[2], Kind::completed);
    expectCountedAgain("everything done");
    // With nothing active in folder A, the summary equals a default FolderUploads.
    EXPECT_EQ(manager.folderUploads(account, QStringLiteral("A")), UploadManager::FolderUploads{});
}
