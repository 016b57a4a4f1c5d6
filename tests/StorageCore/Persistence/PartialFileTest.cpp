// Partial files beside their destinations, and the start-up clean-up of what a killed process
// left: partial downloads in the user's folders and temporaries of document saves.
#include "StorageCore/Persistence/PartialFile.h"
#include "StorageCore/Domain/StorageError.h"
#include "StorageCore/Persistence/JSONDirectoryStore.h"
#include "StorageCore/Persistence/StoreFile.h"
#include "tests/support/FifoTrap.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

using namespace tw;
using test::writeFile;

namespace {

const char* folderVariable = "TW_LEFTOVER_TEST_FOLDER";
const char* journalVariable = "TW_LEFTOVER_TEST_JOURNAL";

/// Our partial files in the folder (by the exact naming, not the user's look-alikes).
QStringList partialsIn(const QString& folder) {
    QStringList ours;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (PartialFile::isPartialName(name))
            ours.append(name);
    return ours;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// What a child writes on its standard output once what it was started for is on disk.
constexpr char readyLine[] = "TW-CHILD-READY\n";

/// Tells the parent (on standard output, a pipe) that the child is ready to be killed.
void tellParentReady() {
    std::fputs(readyLine, stdout);
    std::fflush(stdout);
}

/// Runs one of the child tests below in a process of its own, waits until it says on its
/// standard output that it is ready (a pipe: no polling of the disk, no fixed time), then
/// kills it with SIGKILL. True when the child said so and died by the signal. The wait has a
/// generous ceiling, for a child slowed by a busy machine or a sanitizer.
bool killChildOnceReady(const QString& test, const QString& folder, const QString& journal) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(folderVariable, folder);
    environment.insert(journalVariable, journal);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=") + test});
    if (!child.waitForStarted())
        return false;
    QByteArray said;
    QDeadlineTimer ceiling(std::chrono::minutes(3));
    // A quiet second is no answer: the wait goes on until the child speaks, ends or the
    // ceiling passes.
    while (!said.contains(readyLine) && !ceiling.hasExpired() &&
           child.state() == QProcess::Running) {
        child.waitForReadyRead(int(std::min<qint64>(ceiling.remainingTime(), 1000)));
        said += child.readAllStandardOutput();
    }
    said += child.readAllStandardOutput();
    const bool ready = said.contains(readyLine);
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(-1);
    return ready && child.exitStatus() == QProcess::CrashExit;
}

} // namespace

TEST(PartialFile, ACommitRenamesInPlaceWithTheUsualMode) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString destination = dir.filePath(QStringLiteral("report.pdf"));
    writeFile(destination, "old");

    const mode_t previousMask = ::umask(027);
    struct stat staged {};
    {
        PartialFile file(destination);
        const QFileInfo info(file.path());
        EXPECT_TRUE(PartialFile::isPartialName(info.fileName())) << info.fileName().toStdString();
        EXPECT_EQ(info.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        ASSERT_EQ(::stat(QFile::encodeName(file.path()).constData(), &staged), 0);
        EXPECT_EQ(staged.st_mode & 0777, 0600u) << "private while partial";
        ASSERT_TRUE(file.write("new bytes", 9));
        EXPECT_EQ(readAll(destination), "old") << "the destination stays whole until the end";
        EXPECT_TRUE(file.commit());
    }
    ::umask(previousMask);
    struct stat finished {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &finished), 0);
    EXPECT_EQ(finished.st_mode & 0777, 0640u) << "0666 less the umask";
    // Renamed, not copied: the very file that was written.
    EXPECT_EQ(finished.st_ino, staged.st_ino);
    EXPECT_EQ(finished.st_dev, staged.st_dev);
    EXPECT_EQ(readAll(destination), "new bytes");
    EXPECT_TRUE(partialsIn(dir.path()).isEmpty());

    // Not committed: nothing stays behind and the destination is untouched.
    {
        PartialFile file(destination);
        file.write("x", 1);
    }
    EXPECT_TRUE(partialsIn(dir.path()).isEmpty());
    EXPECT_EQ(readAll(destination), "new bytes");
    EXPECT_THROW(PartialFile{dir.filePath(QStringLiteral("no/such/folder/x"))}, StorageError);
}

TEST(PartialFile, OurNamesOnly) {
    EXPECT_TRUE(PartialFile::isPartialName(".kelvanor-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part"));
    for (const char* name :
         {"kelvanor-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part",
          ".kelvanor-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.part", ".kelvanor-notes.part",
          ".0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part", "movie.mkv.part",
          ".kelvanor-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.part.txt"})
        EXPECT_FALSE(PartialFile::isPartialName(name)) << name;
}

TEST(PartialFile, AChildSlowToGetReadyIsWaitedFor) {
    // A busy machine or a sanitizer can keep a child quiet for more than a second before it
    // is ready; the kill must still wait for it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(killChildOnceReady(QStringLiteral("PartialFileChild.DISABLED_ReadyAfterAPause"),
                                   dir.path(), dir.filePath(QStringLiteral("journal"))));
}

TEST(PartialFile, WhatAKilledDownloadLeftGoesAtTheNextStartAndNothingElse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString downloads = dir.filePath(QStringLiteral("Downloads"));
    const QString journal = dir.filePath(QStringLiteral("data/partial-folders"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    // The user's own files, some with names close to ours.
    const QStringList users = {".kelvanor-notes.part", "movie.mkv.part", ".hidden", "photo.jpg"};
    for (const QString& name : users)
        writeFile(downloads + "/" + name, "mine");

    ASSERT_TRUE(killChildOnceReady(QStringLiteral("PartialFileChild.DISABLED_DownloadsForever"),
                                   downloads, journal));
    ASSERT_EQ(partialsIn(downloads).size(), 1) << "the killed download's partial file";

    // A download of this process is still running: its file is held and stays.
    PartialFile::setJournalPath(journal);
    PartialFile running(downloads + QStringLiteral("/running.iso"));
    EXPECT_EQ(PartialFile::removeLeftovers(), 1);
    EXPECT_EQ(partialsIn(downloads), QStringList{QFileInfo(running.path()).fileName()});
    for (const QString& name : users)
        EXPECT_EQ(readAll(downloads + "/" + name), "mine") << name.toStdString();
    running.discard();
    EXPECT_EQ(PartialFile::removeLeftovers(), 0);
    PartialFile::setJournalPath(QString());
}

// The journal is a file of ours that someone else may replace: a FIFO there (which would hold
// every save and download in open() for ever), a folder or a huge file is set aside and a new
// journal begun; saves, downloads and the start-up clean-up go on.
TEST(PartialFileJournal, AJournalThatIsNoFileOrTooLargeIsSetAsideWithoutBlocking) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = dir.filePath(QStringLiteral("partial-folders"));
    const QString documents = dir.filePath(QStringLiteral("Tessarow"));
    const QByteArray native = QFile::encodeName(journal);
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"fifo", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkdir(journal); }},
        {"too large",
         [&] {
             QFile file(journal);
             return file.open(QIODevice::WriteOnly) && file.resize(StoreFile::maxSize + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        for (const bool startUpFirst : {true, false}) {
            PartialFile::setJournalPath(journal);
            const bool finished = test::endsWithoutWaitingOn(journal, [&] {
                if (startUpFirst)
                    PartialFile::removeLeftovers();
                JSONDirectoryStore(documents).save(QJsonArray{1}, QStringLiteral("accounts"));
                PartialFile download(dir.filePath(QStringLiteral("file.bin")));
            });
            ASSERT_TRUE(finished) << "blocked on the journal";
            // A regular journal of ours now, naming both folders; the odd one kept aside.
            EXPECT_TRUE(QFileInfo(journal).isFile());
            const QByteArray lines = readAll(journal);
            EXPECT_TRUE(lines.contains(QFile::encodeName(documents))) << lines.constData();
            EXPECT_EQ(QDir(dir.path())
                          .entryList({QStringLiteral("partial-folders.unreadable-*")},
                                     QDir::AllEntries | QDir::System)
                          .size(),
                      1);
            PartialFile::setJournalPath(QString());
            // The next round starts from the odd file again.
            for (const QString& name : QDir(dir.path())
                                           .entryList({QStringLiteral("partial-folders*")},
                                                      QDir::AllEntries | QDir::System)) {
                QDir(dir.filePath(name)).removeRecursively();
                QFile::remove(dir.filePath(name));
            }
            if (!startUpFirst)
                break;
            ASSERT_TRUE(c.make());
        }
    }
}

TEST(JSONDirectoryStoreLeftovers, ASaveKilledMidWriteLeavesATemporaryThatTheNextStartRemoves) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Tessarow"));
    JSONDirectoryStore store(folder);
    store.save(QJsonObject{{"kept", true}}, QStringLiteral("accounts"));
    const QStringList others = {"accounts.json.unreadable-20260101T000000Z", "notes.json.bak",
                                "notes.txt.ABCDEF", ".kelvanor-notes.part"};
    for (const QString& name : others)
        writeFile(folder + "/" + name, "other");

    // The child stops inside a save, its temporary written and not yet renamed, and says so;
    // the kill lands there.
    ASSERT_TRUE(killChildOnceReady(QStringLiteral("PartialFileChild.DISABLED_StopsInsideASave"),
                                   folder, QString()));
    ASSERT_EQ(partialsIn(folder).size(), 1) << "the killed save's temporary";

    // A save's temporary of QSaveFile's naming, left where the file system has no unnamed
    // temporary files, goes too.
    writeFile(folder + "/accounts.json.aB3dE9", "half");
    EXPECT_EQ(store.removeLeftovers(), 2);
    EXPECT_FALSE(QFileInfo::exists(folder + "/accounts.json.aB3dE9"));
    EXPECT_TRUE(partialsIn(folder).isEmpty());
    EXPECT_TRUE(store.load(QStringLiteral("accounts")).has_value()) << "the document is whole";
    for (const QString& name : others)
        EXPECT_EQ(readAll(folder + "/" + name), "other") << name.toStdString();
}

// The children, killed by the tests above.
TEST(PartialFileChild, DISABLED_DownloadsForever) {
    PartialFile::setJournalPath(qEnvironmentVariable(journalVariable));
    PartialFile file(qEnvironmentVariable(folderVariable) + QStringLiteral("/big.iso"));
    const QByteArray chunk(1 << 20, 'x');
    ASSERT_TRUE(file.write(chunk.constData(), chunk.size()));
    tellParentReady();
    for (;;)
        ::pause();
}

TEST(PartialFileChild, DISABLED_ReadyAfterAPause) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // slower than a quiet second
    tellParentReady();
    for (;;)
        ::pause();
}

TEST(PartialFileChild, DISABLED_StopsInsideASave) {
    JSONDirectoryStore store(qEnvironmentVariable(folderVariable));
    // Called once the save's temporary is written, before it is made durable and renamed
    // over the document: the save stops there for good.
    JSONDirectoryStore::setSyncObserver([](const QString&) {
        tellParentReady();
        for (;;)
            ::pause();
    });
    QJsonArray accounts;
    for (int i = 0; i < 100; ++i)
        accounts.append(QJsonObject{{"id", i}, {"name", QStringLiteral("account %1").arg(i)}});
    store.save(accounts, QStringLiteral("accounts"));
}
