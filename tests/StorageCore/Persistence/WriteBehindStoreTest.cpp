// Saves that return at once and are written by a worker: coalescing, order, reads of pending
// content, the thread that writes, flushing, and a writer process killed with SIGKILL in the
// middle of its writes.
#include "StorageCore/Persistence/WriteBehindStore.h"

#include "StorageCore/Concurrency/Completion.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Persistence/BackgroundWriter.h"
#include "StorageCore/Persistence/JSONDirectoryStore.h"
#include "StorageCore/Persistence/SaveFailureMonitor.h"
#include "tests/support/InMemoryKeyValueStore.h"
#include "tests/support/LogLines.h"
#include "tests/support/Requirement.h"
#include "tests/support/SaveEpisodes.h"
#include "tests/support/ThreadState.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/mount.h>

using namespace tw;
using namespace std::chrono_literals;

namespace {

/// The store below: records every write with its thread; writes wait while the gate is shut.
class GatedStore : public test::InMemoryKeyValueStore {
public:
    void save(const QJsonValue& value, const QString& key) override {
        enter();
        InMemoryKeyValueStore::save(value, key);
        record(key + QLatin1Char('=') + QString::number(value.toArray().size()));
    }
    void remove(const QString& key) override {
        enter();
        InMemoryKeyValueStore::remove(key);
        record(key + QStringLiteral(" removed"));
    }

    void shut() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    /// Waits until a write waits at the shut gate.
    bool waitForWriter() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 20s, [this] { return waiting_ > 0; });
    }
    QStringList writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    QList<Qt::HANDLE> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    void enter() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
        --waiting_;
        threads_.append(QThread::currentThreadId());
    }
    void record(const QString& entry) {
        std::lock_guard lock(mutex_);
        writes_.append(entry);
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    int waiting_ = 0;
    QStringList writes_;
    QList<Qt::HANDLE> threads_;
};

/// A document of n elements.
QJsonArray document(int n) {
    QJsonArray array;
    for (int i = 0; i < n; ++i)
        array.append(n);
    return array;
}

TEST(WriteBehindStore, ABurstCoalescesInOrderPerDocumentAndReadsSeeThePendingContent) {
    auto below = std::make_shared<GatedStore>();
    WriteBehindStore store(below);
    below->shut();
    store.save(document(1), QStringLiteral("accounts"));
    ASSERT_TRUE(below->waitForWriter()); // the first write is under way, held at the gate

    // A burst while it is held: only the newest content of each document is written next.
    for (int n = 2; n <= 50; ++n)
        store.save(document(n), QStringLiteral("accounts"));
    store.save(document(7), QStringLiteral("activity"));
    store.save(document(8), QStringLiteral("activity"));
    store.remove(QStringLiteral("upload-rules"));
    store.save(document(3), QStringLiteral("upload-rules"));
    // Every read answers what was last saved, written or not.
    EXPECT_EQ(store.load(QStringLiteral("accounts")), QJsonValue(document(50)));
    EXPECT_EQ(store.load(QStringLiteral("activity")), QJsonValue(document(8)));
    EXPECT_EQ(store.load(QStringLiteral("upload-rules")), QJsonValue(document(3)));
    store.remove(QStringLiteral("activity"));
    EXPECT_EQ(store.load(QStringLiteral("activity")), std::nullopt);

    below->open();
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    EXPECT_EQ(below->writes(),
              QStringList({"accounts=1", "accounts=50", "activity removed", "upload-rules=3"}));
    EXPECT_EQ(below->peek(QStringLiteral("accounts")), QJsonValue(document(50)));
    EXPECT_EQ(below->peek(QStringLiteral("activity")), std::nullopt);

    // The caller's thread never writes.
    for (Qt::HANDLE thread : below->threads())
        EXPECT_NE(thread, QThread::currentThreadId());
    // What is refused below is refused at once.
    EXPECT_THROW(store.save(QJsonValue(5), QStringLiteral("x")), StoreError);
}

TEST(WriteBehindStore, FlushAndTheDestructorWaitForThePendingWrites) {
    auto below = std::make_shared<GatedStore>();
    auto store = std::make_unique<WriteBehindStore>(below);
    below->shut();
    store->save(document(4), QStringLiteral("upload-history"));
    ASSERT_TRUE(below->waitForWriter());
    store->save(document(5), QStringLiteral("upload-history"));

    // flushAll (the quit protocol's wait) on a worker: parked until the writes are done.
    Completion<bool> flushed;
    std::atomic<pid_t> flusher{0};
    runDetached([flushed, &flusher]() mutable {
        flusher = test::currentThreadID();
        flushed.resolve(BackgroundWriter::flushAll(std::chrono::steady_clock::now() + 20s));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return flusher.load() != 0; }, 20'000));
    ASSERT_TRUE(test::waitUntilParked(flusher.load(), 20'000));
    EXPECT_FALSE(flushed.isDone());
    EXPECT_FALSE(store->flush(std::chrono::steady_clock::now() + 1ms));
    below->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return flushed.isDone(); }, 20'000));
    EXPECT_TRUE(flushed.wait());
    EXPECT_EQ(below->writes(), QStringList({"upload-history=4", "upload-history=5"}));

    // The destructor waits too.
    below->shut();
    store->save(document(6), QStringLiteral("upload-history"));
    ASSERT_TRUE(below->waitForWriter());
    Completion<std::monostate> destroyed;
    runDetached([&store, destroyed]() mutable {
        store.reset();
        destroyed.resolve(std::monostate{});
    });
    below->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed.isDone(); }, 20'000));
    EXPECT_EQ(below->writes().last(), QStringLiteral("upload-history=6"));
}

TEST(WriteBehindStore, SettingADocumentAsideWaitsForItsWrites) {
    auto below = std::make_shared<GatedStore>();
    WriteBehindStore store(below);
    below->shut();
    store.save(document(2), QStringLiteral("accounts"));
    ASSERT_TRUE(below->waitForWriter());
    Completion<std::optional<QString>> setAside;
    runDetached([&store, setAside]() mutable {
        setAside.resolve(store.setAside(QStringLiteral("accounts")));
    });
    below->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return setAside.isDone(); }, 20'000));
    // The write came first; what was set aside is the written document.
    EXPECT_EQ(below->writes(), QStringList({"accounts=2"}));
    EXPECT_TRUE(setAside.wait().has_value());
    EXPECT_EQ(below->peek(QStringLiteral("accounts")), std::nullopt);
}

// ---- a writer process killed in the middle ---------------------------------------------------

const char* const kChildFolder = "TW_WRITE_BEHIND_CHILD_FOLDER";

// Not a test of its own: the writer process that the next test starts and kills. It saves
// ever larger documents through the write-behind store into the JSON files of the folder and
// reports each one it knows written.
TEST(WriteBehindStoreChild, DISABLED_WritesUntilKilled) {
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "started by the kill test only";
    WriteBehindStore store(std::make_shared<JSONDirectoryStore>(folder));
    for (int n = 1;; ++n) {
        store.save(document(2000 + n * 50), QStringLiteral("accounts"));
        store.save(document(n), QStringLiteral("activity"));
        if (n % 10 == 0) {
            store.flush();
            std::printf("written %d\n", n);
            std::fflush(stdout);
        }
    }
}

TEST(WriteBehindStore, AWriterKilledMidWriteLeavesAWholeDocument) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildFolder), folder.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=WriteBehindStoreChild.*")});
        ASSERT_TRUE(child.waitForStarted(20'000));
        // Killed once it has written a few rounds, in the middle of whatever it writes then.
        QByteArray output;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                output += child.readAllStandardOutput();
                return output.count("written") >= 2 + round;
            },
            60'000))
            << output.constData();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(20'000));

        JSONDirectoryStore reader(folder.path());
        for (const QString& key : {QStringLiteral("accounts"), QStringLiteral("activity")}) {
            SCOPED_TRACE(key.toStdString());
            std::optional<QJsonValue> loaded;
            ASSERT_NO_THROW(loaded = reader.load(key));
            ASSERT_TRUE(loaded && loaded->isArray());
            // Whole: every element names the length of the document it belongs to.
            const QJsonArray array = loaded->toArray();
            ASSERT_FALSE(array.isEmpty());
            for (const QJsonValue& element : array)
                ASSERT_EQ(element.toInt(), array.size());
        }
        // Nothing but the documents and the leftovers the next start removes.
        reader.removeLeftovers();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"accounts.json", "activity.json"}));
    }
}

/// The store below on a disk that can fill up: while full, every save and removal fails with
/// the system's "no space" (ENOSPC), as a JSON save on a full file system does.
class FillingStore : public test::InMemoryKeyValueStore {
public:
    void save(const QJsonValue& value, const QString& key) override {
        refuseWhileFull();
        InMemoryKeyValueStore::save(value, key);
    }
    void remove(const QString& key) override {
        refuseWhileFull();
        InMemoryKeyValueStore::remove(key);
    }
    std::atomic<bool> full{false};

private:
    void refuseWhileFull() {
        if (full)
            throw StoreError(QStringLiteral("cannot write: No space left on device"), ENOSPC);
    }
};

// A full disk loses nothing the user saw made: the failed write is kept (loads answer it), it
// is written again before the next change and at quit, and the user is told once per episode
// and why.
TEST(WriteBehindStore, AWriteThatFailsIsKeptRetriedAndToldOnce) {
    auto below = std::make_shared<FillingStore>();
    below->save(document(1), QStringLiteral("accounts"));
    test::SaveEpisodes episodes;
    WriteBehindStore store(below);

    below->full = true;
    store.save(document(2), QStringLiteral("accounts")); // a rename
    store.save(document(3), QStringLiteral("activity")); // an activity entry
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    EXPECT_TRUE(store.hasFailedWrites());
    EXPECT_EQ(store.load(QStringLiteral("accounts")), QJsonValue(document(2)));
    EXPECT_EQ(store.load(QStringLiteral("activity")), QJsonValue(document(3)));
    EXPECT_EQ(below->peek(QStringLiteral("accounts")), QJsonValue(document(1)));
    QCoreApplication::processEvents();
    episodes.deliver();
    ASSERT_EQ(episodes.started(), 1); // two failures, one episode
    EXPECT_EQ(episodes.reasons.at(0), SaveFailureMonitor::Reason::diskFull);
    EXPECT_TRUE(SaveFailureMonitor::instance().failing());

    // Still full: the next change fails too, and everything stays kept; nothing is told again.
    store.save(document(4), QStringLiteral("upload-rules"));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    episodes.deliver();
    EXPECT_EQ(episodes.started(), 1);
    EXPECT_EQ(store.load(QStringLiteral("upload-rules")), QJsonValue(document(4)));

    // Space again: the next change writes everything kept with it; the episode ends.
    below->full = false;
    store.save(document(5), QStringLiteral("other"));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    EXPECT_FALSE(store.hasFailedWrites());
    EXPECT_EQ(below->peek(QStringLiteral("accounts")), QJsonValue(document(2)));
    EXPECT_EQ(below->peek(QStringLiteral("activity")), QJsonValue(document(3)));
    EXPECT_EQ(below->peek(QStringLiteral("upload-rules")), QJsonValue(document(4)));
    EXPECT_EQ(below->peek(QStringLiteral("other")), QJsonValue(document(5)));
    episodes.deliver();
    EXPECT_EQ(episodes.ended, 1);
    EXPECT_FALSE(SaveFailureMonitor::instance().failing());
    // Each kept write was written once more, not retried in a loop while the disk was full.
    EXPECT_EQ(below->saveCount(QStringLiteral("accounts")), 2);

    // A new episode is told again; a kept write that a newer change replaced is not written.
    below->full = true;
    store.save(document(6), QStringLiteral("accounts"));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    below->full = false;
    store.save(document(7), QStringLiteral("accounts"));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    episodes.deliver();
    EXPECT_EQ(episodes.started(), 2);
    episodes.deliver();
    EXPECT_EQ(episodes.ended, 2);
    EXPECT_EQ(below->peek(QStringLiteral("accounts")), QJsonValue(document(7)));
    EXPECT_EQ(below->saveCount(QStringLiteral("accounts")), 3);
}

/// The store below refusing the documents named (as a folder that cannot be written refuses
/// the files in it), with the system's "permission denied" (EACCES).
class RefusingStore : public test::InMemoryKeyValueStore {
public:
    void save(const QJsonValue& value, const QString& key) override {
        refuseIfNamed(key);
        InMemoryKeyValueStore::save(value, key);
    }
    void remove(const QString& key) override {
        refuseIfNamed(key);
        InMemoryKeyValueStore::remove(key);
    }
    void refuse(const QStringList& keys) {
        std::lock_guard lock(mutex_);
        refused_ = keys;
    }

private:
    void refuseIfNamed(const QString& key) {
        std::lock_guard lock(mutex_);
        if (refused_.contains(key))
            throw StoreError(QStringLiteral("cannot write %1: Permission denied").arg(key), EACCES);
    }

    std::mutex mutex_;
    QStringList refused_;
};

// Failed writes tried again are one failure until every one of them is written: the first to
// succeed does not end the episode while another is still to be written, so one that fails
// again is not told a second time.
TEST(WriteBehindStore, AFailureEndsOnlyWhenEveryRetriedWriteIsWritten) {
    auto below = std::make_shared<RefusingStore>();
    test::SaveEpisodes episodes;
    WriteBehindStore store(below);
    below->refuse({QStringLiteral("accounts"), QStringLiteral("activity")});
    store.save(document(1), QStringLiteral("accounts"));
    store.save(document(2), QStringLiteral("activity"));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    ASSERT_TRUE(store.hasFailedWrites());

    struct Step {
        const char* name;
        QStringList refused;
        bool failing;
    };
    const Step steps[] = {
        // Retried in the order first queued: "accounts" is written, "activity" fails again.
        {"one of the two is written", {QStringLiteral("activity")}, true},
        {"the other is written too", {}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        below->refuse(step.refused);
        store.retryFailed();
        ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
        EXPECT_EQ(store.hasFailedWrites(), step.failing);
        episodes.deliver();
        EXPECT_EQ(episodes.started(), 1);
        EXPECT_EQ(episodes.ended, step.failing ? 0 : 1);
        EXPECT_EQ(SaveFailureMonitor::instance().failing(), step.failing);
    }
    EXPECT_EQ(below->peek(QStringLiteral("accounts")), QJsonValue(document(1)));
    EXPECT_EQ(below->peek(QStringLiteral("activity")), QJsonValue(document(2)));
}

// At quit (flushAll, and the destructor) the kept writes are tried once more: space freed
// before quitting saves everything.
TEST(WriteBehindStore, TheWaitAtQuitWritesWhatFailedBefore) {
    auto below = std::make_shared<FillingStore>();
    for (const bool throughFlushAll : {true, false}) {
        SCOPED_TRACE(throughFlushAll ? "flushAll" : "destructor");
        auto store = std::make_unique<WriteBehindStore>(below);
        below->full = true;
        store->save(document(throughFlushAll ? 1 : 2), QStringLiteral("accounts"));
        ASSERT_TRUE(store->flush(std::chrono::steady_clock::now() + 20s));
        ASSERT_TRUE(store->hasFailedWrites());
        below->full = false;
        if (throughFlushAll) {
            Completion<bool> flushed;
            runDetached([flushed]() mutable {
                flushed.resolve(BackgroundWriter::flushAll(std::chrono::steady_clock::now() + 20s));
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return flushed.isDone(); }, 20'000));
            EXPECT_FALSE(store->hasFailedWrites());
        }
        store.reset();
        EXPECT_EQ(below->peek(QStringLiteral("accounts")),
                  QJsonValue(document(throughFlushAll ? 1 : 2)));
    }
    EXPECT_FALSE(SaveFailureMonitor::instance().failing());
}

// At quit with the disk still full nothing is told as saved: the last wait says that writes
// failed again and how many changes could not be saved, and the store that goes away with them
// logs them as lost instead of ending the episode as if they were written.
TEST(WriteBehindStore, ChangesThatStillFailAtQuitAreNeverToldAsSaved) {
    auto below = std::make_shared<FillingStore>();
    test::SaveEpisodes episodes;
    test::LogLines log;
    auto store = std::make_unique<WriteBehindStore>(below);
    below->full = true;
    store->save(document(1), QStringLiteral("accounts"));
    store->save(document(2), QStringLiteral("activity"));
    ASSERT_TRUE(store->flush(std::chrono::steady_clock::now() + 20s));

    Completion<bool> flushed;
    runDetached([flushed]() mutable {
        flushed.resolve(BackgroundWriter::flushAll(std::chrono::steady_clock::now() + 20s));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return flushed.isDone(); }, 20'000));
    EXPECT_FALSE(flushed.wait());
    EXPECT_TRUE(store->hasFailedWrites());
    EXPECT_EQ(
        log.containing(QStringLiteral("2 changed documents or settings could not be saved")).size(),
        1)
        << log.lines().join(QLatin1Char('\n')).toStdString();

    store.reset(); // tries once more, in vain
    // Lost is over (the next failure is a new episode, told again), once the state goes with
    // the writer's last drain, which may end just after the store.
    ASSERT_TRUE(QTest::qWaitFor([] { return !SaveFailureMonitor::instance().failing(); }, 20'000));
    episodes.deliver();
    EXPECT_EQ(episodes.started(), 1);
    EXPECT_EQ(episodes.ended, 0);
    EXPECT_EQ(log.containing(QStringLiteral("2 documents could not be saved and are lost")).size(),
              1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.containing(QStringLiteral("saved now")).isEmpty());
    EXPECT_EQ(below->peek(QStringLiteral("accounts")), std::nullopt);
}

/// A small file system of its own (tmpfs, 64 KiB) mounted for one test, unmounted after.
class SmallFileSystem {
public:
    SmallFileSystem() {
        if (!folder_.isValid())
            return;
        const QByteArray path = QFile::encodeName(folder_.path());
        mounted_ = ::mount("tmpfs", path.constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        if (!mounted_)
            error_ = QString::fromLocal8Bit(strerror(errno));
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const QString& error() const { return error_; }
    QString path(const QString& name) const { return folder_.filePath(name); }
    /// Fills the file system with a file of its own; false when it did not fill.
    bool fill() {
        QFile filler(path(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        return filler.size() > 0;
    }
    void unfill() { QFile::remove(path(QStringLiteral("filler"))); }

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
    QString error_;
};

// The same on a real full file system: the JSON save fails with ENOSPC, the user is told the
// disk is full, and the document reaches the disk at quit once space is freed.
TEST(WriteBehindStore, OnARealFullFileSystemTheDocumentIsWrittenOnceThereIsSpace) {
    SmallFileSystem disk;
    TW_REQUIRE(disk.mounted(), "a tmpfs can be mounted here ("
                                   << disk.error().toStdString()
                                   << "); the filling store above covers the same path");
    test::SaveEpisodes episodes;
    auto below = std::make_shared<JSONDirectoryStore>(disk.path(QStringLiteral("Tessarow")));
    WriteBehindStore store(below);
    store.save(document(1), QStringLiteral("accounts"));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    ASSERT_TRUE(disk.fill());

    store.save(document(2000), QStringLiteral("accounts"));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    EXPECT_TRUE(store.hasFailedWrites());
    EXPECT_EQ(below->load(QStringLiteral("accounts")), QJsonValue(document(1))); // untouched
    QCoreApplication::processEvents();
    episodes.deliver();
    ASSERT_EQ(episodes.started(), 1);
    EXPECT_EQ(episodes.reasons.at(0), SaveFailureMonitor::Reason::diskFull);

    disk.unfill();
    Completion<bool> flushed;
    runDetached([flushed]() mutable {
        flushed.resolve(BackgroundWriter::flushAll(std::chrono::steady_clock::now() + 20s));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return flushed.isDone(); }, 20'000));
    EXPECT_EQ(below->load(QStringLiteral("accounts")), QJsonValue(document(2000)));
    EXPECT_FALSE(SaveFailureMonitor::instance().failing());
}

// A folder that cannot be written (here: a file where the folder must be, which refuses even
// root) is told as such.
TEST(WriteBehindStore, AFolderThatCannotBeWrittenIsToldAsSuch) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString blocker = root.filePath(QStringLiteral("data"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    test::SaveEpisodes episodes;
    auto below = std::make_shared<JSONDirectoryStore>(blocker + QStringLiteral("/Tessarow"));
    WriteBehindStore store(below);
    store.save(document(3), QStringLiteral("accounts"));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    QCoreApplication::processEvents();
    episodes.deliver();
    ASSERT_EQ(episodes.started(), 1);
    EXPECT_EQ(episodes.reasons.at(0), SaveFailureMonitor::Reason::notWritable);
    ASSERT_TRUE(QFile::remove(blocker));
    store.retryFailed();
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    EXPECT_EQ(below->load(QStringLiteral("accounts")), QJsonValue(document(3)));
    EXPECT_FALSE(SaveFailureMonitor::instance().failing());
}

} // namespace
