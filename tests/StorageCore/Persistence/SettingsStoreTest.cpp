// Preferences read from memory and written by a worker: reads of changes not yet written, the
// order of changes, the thread that syncs the file, an existing file read as it was, and the
// wait at quit.
#include "StorageCore/Persistence/SettingsStore.h"

#include "StorageCore/Concurrency/Completion.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Persistence/BackgroundWriter.h"
#include "StorageCore/Persistence/SaveFailureMonitor.h"
#include "StorageCore/Persistence/StoreFile.h"
#include "tests/support/FifoTrap.h"
#include "tests/support/Requirement.h"
#include "tests/support/SaveEpisodes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <mutex>
#include <utility>

using namespace tw;
using namespace std::chrono_literals;

namespace {

/// The threads that asked the kernel to sync a file (QSaveFile::commit does, when QSettings
/// saves).
struct Syncs {
    std::mutex mutex;
    QList<Qt::HANDLE> threads;

    void record() {
        std::lock_guard lock(mutex);
        threads.append(QThread::currentThreadId());
    }
    QList<Qt::HANDLE> take() {
        std::lock_guard lock(mutex);
        return std::exchange(threads, {});
    }
};

Syncs& syncs() {
    static Syncs* instance = new Syncs;
    return *instance;
}

/// The application's names as QSettings() builds its default files from them (no organization
/// name, domain "example.org", application "Kelvanor"), put back as they were when it ends.
class SettingsNames {
public:
    SettingsNames()
        : organization_(QCoreApplication::organizationName()),
          domain_(QCoreApplication::organizationDomain()),
          application_(QCoreApplication::applicationName()) {
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setOrganizationDomain(QStringLiteral("example.org"));
        QCoreApplication::setApplicationName(QStringLiteral("Kelvanor"));
    }
    ~SettingsNames() {
        QCoreApplication::setOrganizationName(organization_);
        QCoreApplication::setOrganizationDomain(domain_);
        QCoreApplication::setApplicationName(application_);
    }
    SettingsNames(const SettingsNames&) = delete;
    SettingsNames& operator=(const SettingsNames&) = delete;

private:
    QString organization_, domain_, application_;
};

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// Seen before the C library's: every sync of the process is recorded, then done.
extern "C" int fsync(int fd) {
    syncs().record();
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    syncs().record();
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        fileName = folder.filePath(QStringLiteral("Kelvanor.conf"));
    }

    /// The file as it is on disk.
    QByteArray onDisk() const {
        QFile file(fileName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    QString fileName;
};

TEST_F(SettingsStoreTest, ChangesReadBackAtOnceAndReachTheFileInOrderFromAWorker) {
    // What an earlier version left, in QSettings's own format.
    {
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nhasCompletedOnboarding=true\nkeychainVaultMigrated=true\n"
                   "frame=@ByteArray(\\x1\\x2)\n");
    }
    SettingsStore store(fileName, QSettings::IniFormat);
    EXPECT_TRUE(store.value(QStringLiteral("hasCompletedOnboarding")).toBool());
    EXPECT_EQ(store.value(QStringLiteral("frame")).toByteArray(), QByteArray("\x01\x02"));
    EXPECT_EQ(store.value(QStringLiteral("missing"), 7).toInt(), 7);
    syncs().take();

    for (int n = 1; n <= 50; ++n)
        store.setValue(QStringLiteral("count"), n);
    store.setValue(QStringLiteral("hasCompletedOnboarding"), false);
    store.remove(QStringLiteral("keychainVaultMigrated"));
    store.setValue(QStringLiteral("frame"), QByteArray("\x03\x04\x05"));
    // Set, removed, set again / removed again: only the last change may stand.
    store.setValue(QStringLiteral("back"), 1);
    store.remove(QStringLiteral("back"));
    store.setValue(QStringLiteral("back"), 2);
    store.setValue(QStringLiteral("gone"), 1);
    store.remove(QStringLiteral("gone"));

    // Every read answers the last change, written or not.
    EXPECT_EQ(store.value(QStringLiteral("count")).toInt(), 50);
    EXPECT_FALSE(store.value(QStringLiteral("hasCompletedOnboarding")).toBool());
    EXPECT_FALSE(store.contains(QStringLiteral("keychainVaultMigrated")));
    EXPECT_EQ(store.value(QStringLiteral("back")).toInt(), 2);
    EXPECT_FALSE(store.contains(QStringLiteral("gone")));

    // A change made on a worker (the keyring migration's flag) reads back here at once.
    Completion<std::monostate> set;
    runDetached([&store, set]() mutable {
        store.setValue(QStringLiteral("fromWorker"), true);
        set.resolve(std::monostate{});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return set.isDone(); }, 20'000));
    EXPECT_TRUE(store.value(QStringLiteral("fromWorker")).toBool());

    // The main thread's event loop runs meanwhile: this is where Qt would save a QSettings
    // object changed here.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));

    const QList<Qt::HANDLE> synced = syncs().take();
    EXPECT_FALSE(synced.isEmpty()); // the file was synced...
    for (Qt::HANDLE thread : synced)
        EXPECT_NE(thread, QThread::currentThreadId()); // ...never by this thread

    const QByteArray text = onDisk();
    EXPECT_TRUE(text.contains("count=50")) << text.constData();
    EXPECT_TRUE(text.contains("back=2")) << text.constData();
    EXPECT_FALSE(text.contains("gone")) << text.constData();
    EXPECT_FALSE(text.contains("keychainVaultMigrated")) << text.constData();

    // A later start reads the same values through QSettings.
    const QSettings reread(fileName, QSettings::IniFormat);
    EXPECT_EQ(reread.value(QStringLiteral("count")).toInt(), 50);
    EXPECT_FALSE(reread.value(QStringLiteral("hasCompletedOnboarding")).toBool());
    EXPECT_EQ(reread.value(QStringLiteral("frame")).toByteArray(), QByteArray("\x03\x04\x05"));
    EXPECT_TRUE(reread.value(QStringLiteral("fromWorker")).toBool());
    EXPECT_EQ(reread.value(QStringLiteral("back")).toInt(), 2);
    EXPECT_FALSE(reread.contains(QStringLiteral("gone")));
}

TEST_F(SettingsStoreTest, TheWaitAtQuitAndTheDestructorLeaveEveryChangeOnDisk) {
    SettingsStore first(fileName, QSettings::IniFormat);
    auto second = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("other.conf")),
                                                  QSettings::IniFormat);
    for (int n = 1; n <= 200; ++n) {
        first.setValue(QStringLiteral("group/key%1").arg(n), n);
        second->setValue(QStringLiteral("value"), n);
    }

    // flushAll, as the quit protocol calls it on a worker: every store is written when it
    // returns.
    Completion<bool> flushed;
    runDetached([flushed]() mutable {
        flushed.resolve(BackgroundWriter::flushAll(std::chrono::steady_clock::now() + 20s));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return flushed.isDone(); }, 20'000));
    EXPECT_TRUE(flushed.wait());
    EXPECT_TRUE(onDisk().contains("key200=200"));
    EXPECT_TRUE(first.flush(std::chrono::steady_clock::now()));

    // The destructor waits too.
    second->setValue(QStringLiteral("value"), 201);
    second.reset();
    EXPECT_EQ(QSettings(folder.filePath(QStringLiteral("other.conf")), QSettings::IniFormat)
                  .value(QStringLiteral("value"))
                  .toInt(),
              201);
}

// The settings file is opened by QSettings without O_NONBLOCK and read whole: what is no
// regular file, or is too large, is set aside before QSettings sees it, so the start neither
// hangs (a FIFO) nor reads gigabytes; the store starts empty and its writes make a new file.
TEST_F(SettingsStoreTest, ASettingsFileThatIsNoFileOrTooLargeIsSetAsideAtTheStart) {
    const QByteArray native = QFile::encodeName(fileName);
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"fifo", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkdir(fileName); }},
        {"too large",
         [&] {
             QFile file(fileName);
             return file.open(QIODevice::WriteOnly) && file.write("[General]\na=1\n") > 0 &&
                    file.resize(StoreFile::maxSize + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        std::unique_ptr<SettingsStore> store;
        ASSERT_TRUE(test::endsWithoutWaitingOn(fileName, [&] {
            store = std::make_unique<SettingsStore>(fileName, QSettings::IniFormat);
        }));
        ASSERT_TRUE(store->setAsideAs().has_value());
        EXPECT_TRUE(store->setAsideAs()->startsWith(fileName + QStringLiteral(".unreadable-")));
        EXPECT_TRUE(QFileInfo::exists(*store->setAsideAs()));
        EXPECT_FALSE(store->contains(QStringLiteral("a")));
        store->setValue(QStringLiteral("b"), 2);
        ASSERT_TRUE(store->flush(std::chrono::steady_clock::now() + 20s));
        EXPECT_TRUE(QFileInfo(fileName).isFile());
        EXPECT_TRUE(onDisk().contains("b=2"));
        const QString kept = *store->setAsideAs();
        store.reset();
        QFile::remove(fileName);
        QDir(kept).removeRecursively();
        QFile::remove(kept);
    }
}

// Something put in the file's place while the application runs does not hold the worker
// that writes: it is set aside, and everything the store holds is written anew.
TEST_F(SettingsStoreTest, AFifoPutInPlaceLaterIsSetAsideByTheNextWrite) {
    SettingsStore store(fileName, QSettings::IniFormat);
    store.setValue(QStringLiteral("first"), 1);
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    ASSERT_TRUE(QFile::remove(fileName));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fileName).constData(), 0600), 0);
    ASSERT_TRUE(test::endsWithoutWaitingOn(fileName, [&] {
        store.setValue(QStringLiteral("second"), 2);
        store.flush(std::chrono::steady_clock::now() + 60s);
    }));
    const QByteArray text = onDisk();
    EXPECT_TRUE(text.contains("first=1")) << text.constData();
    EXPECT_TRUE(text.contains("second=2")) << text.constData();
    EXPECT_EQ(QDir(folder.path())
                  .entryList({QStringLiteral("Kelvanor.conf.unreadable-*")}, QDir::System)
                  .size(),
              1);
}

// A settings file that cannot be read and cannot be moved aside either (here a FIFO on a file
// system made read-only) is never opened, as QSettings would wait on it for ever: a store made
// over it starts from its defaults, and the writes of any store fail and are told as every
// failed write is.
TEST_F(SettingsStoreTest, AnUnreadableFileThatCannotBeMovedIsNeverOpened) {
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    const bool mounted = ::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    TW_REQUIRE(mounted, "a tmpfs can be mounted here (" << strerror(errno) << ")");
    struct Unmount {
        QByteArray where;
        ~Unmount() { ::umount2(where.constData(), MNT_DETACH); }
    } unmount{where};
    const SettingsNames names;
    QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope, mountPoint.path());
    const QString own = mountPoint.filePath(QStringLiteral("example.org/Kelvanor.conf"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(own).path()));

    test::SaveEpisodes episodes;
    auto running = std::make_unique<SettingsStore>(own, QSettings::IniFormat);
    running->setValue(QStringLiteral("first"), 1);
    ASSERT_TRUE(running->flush(std::chrono::steady_clock::now() + 20s));
    ASSERT_FALSE(running->hasFailedWrites());
    ASSERT_TRUE(QFile::remove(own));
    ASSERT_EQ(::mkfifo(QFile::encodeName(own).constData(), 0600), 0);
    ASSERT_EQ(::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << strerror(errno);

    // The running store's next write.
    ASSERT_TRUE(test::endsWithoutWaitingOn(own, [&] {
        running->setValue(QStringLiteral("second"), 2);
        running->flush(std::chrono::steady_clock::now() + 60s);
    }));
    EXPECT_TRUE(running->hasFailedWrites());
    EXPECT_EQ(running->value(QStringLiteral("second")).toInt(), 2);

    // Stores made over it.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<SettingsStore>()> make;
    };
    const Case cases[] = {
        {"a file of its own",
         [&] { return std::make_unique<SettingsStore>(own, QSettings::IniFormat); }},
        {"the application's default file", [] { return std::make_unique<SettingsStore>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SettingsStore> store;
        ASSERT_TRUE(test::endsWithoutWaitingOn(own, [&] {
            store = c.make();
            store->setValue(QStringLiteral("third"), 3);
            store->flush(std::chrono::steady_clock::now() + 60s);
        }));
        EXPECT_EQ(store->fileName(), own);
        EXPECT_FALSE(store->setAsideAs().has_value());
        EXPECT_FALSE(store->contains(QStringLiteral("first")));
        EXPECT_EQ(store->value(QStringLiteral("third")).toInt(), 3);
        EXPECT_TRUE(store->hasFailedWrites());
        // Nor does the destructor's last attempt.
        EXPECT_TRUE(test::endsWithoutWaitingOn(own, [&] { store.reset(); }));
    }

    // At quit the last wait says the settings are not saved, and the store that goes away with
    // them never tells them saved.
    bool flushed = true;
    ASSERT_TRUE(test::endsWithoutWaitingOn(own, [&] {
        flushed = BackgroundWriter::flushAll(std::chrono::steady_clock::now() + 60s);
        running.reset();
    }));
    EXPECT_FALSE(flushed);
    // The states go with their writers' last drains, which may end just after the stores.
    ASSERT_TRUE(QTest::qWaitFor([] { return !SaveFailureMonitor::instance().failing(); }, 20'000));
    episodes.deliver();
    ASSERT_EQ(episodes.started(), 1);
    EXPECT_EQ(episodes.reasons.at(0), SaveFailureMonitor::Reason::notWritable);
    EXPECT_EQ(episodes.ended, 0);
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// The application's own settings (QSettings' default files for its names): found where
// QSettings looks, including a folder set by QSettings::setPath, and a FIFO at the file, or at
// the organization's file that QSettings reads too, holds nothing.
TEST_F(SettingsStoreTest, TheDefaultSettingsFilesAreCheckedWhereQSettingsLooks) {
    const SettingsNames names;
    QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope, folder.path());
    const QString own = folder.filePath(QStringLiteral("example.org/Kelvanor.conf"));
    const QString shared = folder.filePath(QStringLiteral("example.org.conf"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("example.org"))));
    for (const QString& fifo : {own, shared}) {
        SCOPED_TRACE(fifo.toStdString());
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::unique_ptr<SettingsStore> store;
        ASSERT_TRUE(
            test::endsWithoutWaitingOn(fifo, [&] { store = std::make_unique<SettingsStore>(); }));
        EXPECT_EQ(store->fileName(), own);
        EXPECT_EQ(store->fileName(), QSettings().fileName());
        EXPECT_FALSE(QFileInfo::exists(fifo));
        store->setValue(QStringLiteral("k"), 1);
        ASSERT_TRUE(store->flush(std::chrono::steady_clock::now() + 20s));
        store.reset();
        EXPECT_EQ(QSettings().value(QStringLiteral("k")).toInt(), 1);
        QFile::remove(own);
    }
}

// QSettings() also reads the organization's file and the system's files, and one of them that
// cannot be parsed gives it a format error too: only the application's own file is judged by
// that, so a broken shared file never costs the user their settings.
TEST_F(SettingsStoreTest, OnlyTheApplicationsOwnFileIsSetAsideWhenItCannotBeParsed) {
    const SettingsNames names;
    const QString user = folder.filePath(QStringLiteral("user"));
    const QString system = folder.filePath(QStringLiteral("system"));
    QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope, user);
    QSettings::setPath(QSettings::defaultFormat(), QSettings::SystemScope, system);
    const QString own = user + QStringLiteral("/example.org/Kelvanor.conf");
    for (const QString& path : {own, system + QStringLiteral("/example.org/Kelvanor.conf")})
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    const auto setAside = [](const QString& path) {
        const QFileInfo info(path);
        return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".unreadable-*")});
    };

    struct Case {
        const char* name;
        QString broken;
    };
    const Case cases[] = {
        {"the organization's file", user + QStringLiteral("/example.org.conf")},
        {"the system's file of the application",
         system + QStringLiteral("/example.org/Kelvanor.conf")},
        {"the system's file of the organization", system + QStringLiteral("/example.org.conf")},
        {"the application's own file", own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each broken file under a name of its own: QSettings tells a format error only to the
        // first reader of an unchanged file in the process.
        ASSERT_TRUE(write(own, "[General]\nhasCompletedOnboarding=true\n"));
        ASSERT_TRUE(write(c.broken, "[General\nbroken=1\n"));
        const bool ownBroken = c.broken == own;
        {
            SettingsStore store;
            ASSERT_EQ(store.fileName(), own);
            EXPECT_EQ(store.setAsideAs().has_value(), ownBroken);
            EXPECT_EQ(store.value(QStringLiteral("hasCompletedOnboarding")).toBool(), !ownBroken);
        }
        EXPECT_EQ(setAside(own).size(), ownBroken ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(own), !ownBroken);
        if (!ownBroken) {
            // Not ours to move either.
            EXPECT_TRUE(QFileInfo::exists(c.broken));
            EXPECT_TRUE(setAside(c.broken).isEmpty());
            ASSERT_TRUE(QFile::remove(c.broken));
        }
    }
}

// A settings change that cannot be written (QSettings::sync's status: here a file where the
// settings' folder must be, which refuses even root) is kept and told; it reaches the file
// with the next change once the folder can be written, and at quit.
TEST_F(SettingsStoreTest, AChangeThatCannotBeWrittenIsKeptToldAndWrittenLater) {
    const QString blocker = folder.filePath(QStringLiteral("config"));
    const QString file = blocker + QStringLiteral("/Kelvanor.conf");
    {
        QFile blocking(blocker);
        ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
    }
    test::SaveEpisodes episodes;
    SettingsStore store(file, QSettings::IniFormat);
    store.setValue(QStringLiteral("first"), 1);
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    EXPECT_TRUE(store.hasFailedWrites());
    EXPECT_EQ(store.value(QStringLiteral("first")).toInt(), 1);
    store.setValue(QStringLiteral("second"), 2);
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    episodes.deliver();
    ASSERT_EQ(episodes.started(), 1);
    EXPECT_EQ(episodes.reasons.at(0), SaveFailureMonitor::Reason::notWritable);

    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker));
    Completion<bool> flushed;
    runDetached([flushed]() mutable {
        flushed.resolve(BackgroundWriter::flushAll(std::chrono::steady_clock::now() + 20s));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return flushed.isDone(); }, 20'000));
    EXPECT_FALSE(store.hasFailedWrites());
    const QSettings reread(file, QSettings::IniFormat);
    EXPECT_EQ(reread.value(QStringLiteral("first")).toInt(), 1);
    EXPECT_EQ(reread.value(QStringLiteral("second")).toInt(), 2);
    episodes.deliver();
    EXPECT_EQ(episodes.ended, 1);
}

// On a real full file system the settings are told as "disk full" and written once there is
// space again.
TEST_F(SettingsStoreTest, OnARealFullFileSystemTheSettingsAreWrittenOnceThereIsSpace) {
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    const bool mounted = ::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    TW_REQUIRE(mounted, "a tmpfs can be mounted here ("
                            << strerror(errno)
                            << "); the unwritable folder above covers the same path");
    struct Unmount {
        QByteArray where;
        ~Unmount() { ::umount2(where.constData(), MNT_DETACH); }
    } unmount{where};
    const QString file = mountPoint.filePath(QStringLiteral("Kelvanor.conf"));
    test::SaveEpisodes episodes;
    SettingsStore store(file, QSettings::IniFormat);
    store.setValue(QStringLiteral("kept"), 1);
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    {
        QFile filler(mountPoint.filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    store.setValue(QStringLiteral("frame"), QByteArray(8192, 'x'));
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    EXPECT_TRUE(store.hasFailedWrites());
    episodes.deliver();
    ASSERT_EQ(episodes.started(), 1);
    EXPECT_EQ(episodes.reasons.at(0), SaveFailureMonitor::Reason::diskFull);
    // Nothing stored was damaged.
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("kept")).toInt(), 1);

    ASSERT_TRUE(QFile::remove(mountPoint.filePath(QStringLiteral("filler"))));
    store.setValue(QStringLiteral("after"), 2);
    ASSERT_TRUE(store.flush(std::chrono::steady_clock::now() + 20s));
    EXPECT_FALSE(store.hasFailedWrites());
    const QSettings reread(file, QSettings::IniFormat);
    EXPECT_EQ(reread.value(QStringLiteral("frame")).toByteArray(), QByteArray(8192, 'x'));
    EXPECT_EQ(reread.value(QStringLiteral("after")).toInt(), 2);
}

} // namespace
