// One application per data folder: the lock and the activation socket in this process, then
// the real executable started twice over one private set of XDG folders, a holder killed with
// SIGKILL, and the self-check run while the application holds the folder.
#include "App/Shell/ActivationListener.h"
#include "App/Shell/InstanceLock.h"
#include "StorageCore/Concurrency/Completion.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "tests/support/BuiltPaths.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Requirement.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tw;
using namespace std::chrono_literals;

namespace {

TEST(InstanceLock, OneHolderPerFolderAndTheLockGoesWithItsHolder) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("data/Tessarow"));
    {
        InstanceLock first = InstanceLock::tryAcquire(folder);
        ASSERT_EQ(first.state(), InstanceLock::State::held);
        EXPECT_GE(first.listenerHandle(), 0);
        EXPECT_EQ(QFileInfo(folder).permissions() & QFileDevice::ReadOther, 0);
        // flock belongs to the open file, so even this process cannot take it twice.
        InstanceLock second = InstanceLock::tryAcquire(folder);
        EXPECT_EQ(second.state(), InstanceLock::State::heldElsewhere);
        EXPECT_EQ(second.listenerHandle(), -1);
        // Another folder is another lock.
        EXPECT_EQ(InstanceLock::tryAcquire(root.filePath(QStringLiteral("other"))).state(),
                  InstanceLock::State::held);
    }
    EXPECT_EQ(InstanceLock::tryAcquire(folder).state(), InstanceLock::State::held);
    EXPECT_EQ(InstanceLock::tryAcquire(QString()).state(), InstanceLock::State::unavailable);
}

// A later start (here on a worker, as it blocks) hands its activation and the desktop's token
// to the holder's listener, which answers only once it has taken it.
TEST(InstanceLock, AHandOverReachesTheHolderWithItsToken) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Tessarow"));
    InstanceLock lock = InstanceLock::tryAcquire(folder);
    ASSERT_EQ(lock.state(), InstanceLock::State::held);
    ActivationListener listener(lock.listenerHandle());
    QSignalSpy requested(&listener, &ActivationListener::activationRequested);

    Completion<bool> handedOver;
    runDetached([folder, handedOver]() mutable {
        handedOver.resolve(InstanceLock::handOver(
            folder, "activate\ntoken XDG_ACTIVATION_TOKEN=abc-123\ntoken EVIL=x\n", 20s));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handedOver.isDone(); }, 20'000));
    EXPECT_TRUE(handedOver.wait());
    ASSERT_EQ(requested.size(), 1);
    const auto tokens = requested.first().first().value<QHash<QByteArray, QByteArray>>();
    EXPECT_EQ(tokens, (QHash<QByteArray, QByteArray>{{"XDG_ACTIVATION_TOKEN", "abc-123"}}));

    // Anything else is answered with nothing, and no activation.
    Completion<bool> refused;
    runDetached([folder, refused]() mutable {
        refused.resolve(InstanceLock::handOver(folder, "shutdown\n", 20s));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.isDone(); }, 20'000));
    EXPECT_FALSE(refused.wait());
    EXPECT_EQ(requested.size(), 1);
}

// ---- odd lock paths and the activation socket, with this executable as the other start -----

constexpr uid_t kNobody = 65534;

/// This test executable run again as one start of the application over `folder`: "claim"
/// claims the folder as main() does and, once primary, serves activations until its standard
/// input closes; "handover" only hands an activation over; "crowded" tries the lock once with
/// every file descriptor but one in use. TW_INSTANCE_UMASK (octal) sets its umask first;
/// TW_INSTANCE_LIMIT_MS sets the limit of "claim" and "handover" (20 s without). It reports
/// on standard output in lines "HELPER ...".
TEST(InstanceLockHelper, DISABLED_Run) {
    const QByteArray mode = qgetenv("TW_INSTANCE_HELPER");
    const QString folder = qEnvironmentVariable("TW_INSTANCE_FOLDER");
    const auto say = [](const QByteArray& line) {
        std::fputs(("HELPER " + line + '\n').constData(), stdout);
        std::fflush(stdout);
    };
    if (const QByteArray mask = qgetenv("TW_INSTANCE_UMASK"); !mask.isEmpty())
        ::umask(mode_t(mask.toUInt(nullptr, 8)));
    const std::chrono::milliseconds limit(qEnvironmentVariableIntValue("TW_INSTANCE_LIMIT_MS") > 0
                                              ? qEnvironmentVariableIntValue("TW_INSTANCE_LIMIT_MS")
                                              : 20'000);
    if (mode == "crowded") {
        // Few descriptors, all but one taken: the data folder opens, the lock file cannot.
        // Nothing is logged meanwhile: under UndefinedBehaviorSanitizer a log line's type check
        // needs a pipe, which a process out of descriptors cannot make. What the start found
        // is said on standard output once the descriptors are free again.
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        std::vector<int> taken;
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
            taken.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        ASSERT_FALSE(taken.empty());
        ::close(taken.back());
        taken.pop_back();
        InstanceLock lock = InstanceLock::tryAcquire(folder, /*listen=*/false);
        for (const int fd : taken)
            ::close(fd);
        static const char* const states[] = {"held", "heldElsewhere", "unavailable", "blocked"};
        say(QByteArray("state=") + states[int(lock.state())]);
        say("problem=" + lock.problem().toUtf8());
        return;
    }
    if (mode == "handover") {
        say(QByteArray("handover=") +
            (InstanceLock::handOver(folder, "activate\ntoken XDG_ACTIVATION_TOKEN=helper\n", limit)
                 ? "true"
                 : "false"));
        return;
    }
    ASSERT_EQ(mode, "claim");
    InstanceLock lock;
    const InstanceLock::Start start = InstanceLock::claim(folder, lock, limit);
    static const char* const names[] = {"primary", "handedOver", "unguarded", "unanswered",
                                        "blocked"};
    say(QByteArray("start=") + names[int(start)]);
    if (start == InstanceLock::Start::blocked)
        say("problem=" + lock.problem().toUtf8());
    if (start != InstanceLock::Start::primary)
        return;
    ActivationListener listener(lock.listenerHandle());
    QObject::connect(&listener, &ActivationListener::activationRequested,
                     [&](const QHash<QByteArray, QByteArray>& tokens) {
                         say("activated " + tokens.value("XDG_ACTIVATION_TOKEN"));
                     });
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
            loop.quit();
    });
    say("serving");
    loop.exec();
}

/// One run of the helper above.
class Start {
public:
    Start(const QString& mode, const QString& folder, const QStringList& unset = {},
          const QHash<QString, QString>& set = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TW_INSTANCE_HELPER"), mode);
        env.insert(QStringLiteral("TW_INSTANCE_FOLDER"), folder);
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("helper"));
        for (const QString& name : unset)
            env.remove(name);
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            env.insert(it.key(), it.value());
        process_.setProcessEnvironment(env);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=InstanceLockHelper.DISABLED_Run"),
                        QStringLiteral("--gtest_also_run_disabled_tests")});
        EXPECT_TRUE(process_.waitForStarted(30'000));
    }
    ~Start() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30'000)) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
    }

    /// Waits until the helper has said `line` (true) or has ended without saying it.
    bool said(const QString& line) {
        const QString wanted = QStringLiteral("HELPER ") + line;
        (void)QTest::qWaitFor(
            [&] {
                output_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
                return output_.contains(wanted) || process_.state() == QProcess::NotRunning;
            },
            60'000);
        output_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        return output_.contains(wanted);
    }
    const QString& output() const { return output_; }
    /// Ends a serving helper (its standard input closes).
    bool stop() {
        process_.closeWriteChannel();
        return QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, 60'000);
    }

private:
    QProcess process_;
    QString output_;
};

mode_t fileType(const QString& path) {
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & S_IFMT)
                                                                      : 0;
}

QStringList setAside(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("instance.lock.unusable-*")},
                                  QDir::AllEntries | QDir::System | QDir::Hidden);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Whatever is at the lock's path, two starts over one folder never both run: the first sets
// it aside and holds a fresh lock file, the second hands over to it. Nothing the odd entry
// pointed to is touched.
TEST(InstanceLockProcesses, AnOddLockPathIsSetAsideAndStillGuardsTheFolder) {
    struct Case {
        const char* name;
        std::function<void(const QString& lock, const QString& elsewhere)> make;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const QString& lock, const QString& elsewhere) {
             ASSERT_TRUE(QFile::link(elsewhere, lock));
         }},
        {"a dangling link",
         [](const QString& lock, const QString& elsewhere) {
             ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral(".missing"), lock));
         }},
        {"a folder",
         [](const QString& lock, const QString&) {
             ASSERT_TRUE(QDir().mkpath(lock + QStringLiteral("/inside")));
         }},
        {"a named pipe",
         [](const QString& lock, const QString&) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
         }},
        {"a file of mode 000",
         [](const QString& lock, const QString&) {
             QFile file(lock);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.close();
             ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0), 0);
         }},
        {"a second name of another file",
         [](const QString& lock, const QString& elsewhere) {
             ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(),
                              QFile::encodeName(lock).constData()),
                       0);
         }},
        {"a file of another user",
         [](const QString& lock, const QString&) {
             QFile file(lock);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.close();
             ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), kNobody, kNobody), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;
        }
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Tessarow"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString lock = folder + QStringLiteral("/instance.lock");
        const QString elsewhere = folder + QStringLiteral("/accounts.json");
        {
            QFile file(elsewhere);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[\"precious\"]");
        }
        c.make(lock, elsewhere);
        const mode_t oddType = fileType(lock);

        Start first(QStringLiteral("claim"), folder);
        ASSERT_TRUE(first.said(QStringLiteral("serving"))) << first.output().toStdString();
        Start second(QStringLiteral("claim"), folder);
        EXPECT_TRUE(second.said(QStringLiteral("start=handedOver")))
            << second.output().toStdString();
        EXPECT_TRUE(first.said(QStringLiteral("activated helper"))) << first.output().toStdString();

        struct stat status;
        ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        const QStringList aside = setAside(folder);
        ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(fileType(folder + QLatin1Char('/') + aside.first()), oddType);
        EXPECT_EQ(readAll(elsewhere), QByteArray("[\"precious\"]"));
        EXPECT_TRUE(first.stop());
    }
}

// A lock file that becomes odd under its running holder (its mode changed, a second name given
// to it) is still that holder's lock: a later start hands over to it instead of setting it aside
// and running beside it.
TEST(InstanceLockProcesses, ALockFileMadeOddUnderItsHolderStillGuardsTheFolder) {
    struct Case {
        const char* name;
        std::function<void(const QString& lock, const QString& elsewhere)> make;
    };
    const Case cases[] = {
        {"made read-only",
         [](const QString& lock, const QString&) {
             ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0400), 0);
         }},
        {"given a second name",
         [](const QString& lock, const QString& elsewhere) {
             ASSERT_EQ(::link(QFile::encodeName(lock).constData(),
                              QFile::encodeName(elsewhere).constData()),
                       0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Tessarow"));
        const QString lock = folder + QStringLiteral("/instance.lock");
        Start first(QStringLiteral("claim"), folder);
        ASSERT_TRUE(first.said(QStringLiteral("serving"))) << first.output().toStdString();
        struct stat before;
        ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &before), 0);
        c.make(lock, root.filePath(QStringLiteral("backup")));

        Start second(QStringLiteral("claim"), folder);
        EXPECT_TRUE(second.said(QStringLiteral("start=handedOver")))
            << second.output().toStdString();
        EXPECT_TRUE(first.said(QStringLiteral("activated helper"))) << first.output().toStdString();
        EXPECT_TRUE(setAside(folder).isEmpty());
        struct stat after;
        ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(first.stop());
    }
}

// A system short of file descriptors says nothing about the lock file: the start stops with a
// message naming the file and the system's error, and moves nothing.
TEST(InstanceLockProcesses, AStartShortOfDescriptorsStopsAndMovesNothing) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Tessarow"));
    const QString lock = folder + QStringLiteral("/instance.lock");
    {
        const InstanceLock earlier = InstanceLock::tryAcquire(folder, /*listen=*/false);
        ASSERT_EQ(earlier.state(), InstanceLock::State::held);
    }
    Start crowded(QStringLiteral("crowded"), folder);
    ASSERT_TRUE(crowded.said(QStringLiteral("state=blocked"))) << crowded.output().toStdString();
    EXPECT_TRUE(crowded.said(QStringLiteral("problem=")));
    EXPECT_TRUE(crowded.output().contains(lock)) << crowded.output().toStdString();
    EXPECT_TRUE(crowded.output().contains(QString::fromLocal8Bit(strerror(EMFILE))))
        << crowded.output().toStdString();
    EXPECT_TRUE(setAside(folder).isEmpty());
    EXPECT_EQ(fileType(lock), mode_t(S_IFREG));
}

// A umask that takes the owner's write bit does not make the new lock file odd: it is made
// for its owner to read and write, and no start sets it aside.
TEST(InstanceLockProcesses, AUmaskWithoutTheOwnersWriteBitStillMakesAUsableLockFile) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Tessarow"));
    const QString lock = folder + QStringLiteral("/instance.lock");
    for (const char* run : {"the start that makes it", "the next start"}) {
        SCOPED_TRACE(run);
        Start start(QStringLiteral("claim"), folder, {},
                    {{QStringLiteral("TW_INSTANCE_UMASK"), QStringLiteral("0277")}});
        ASSERT_TRUE(start.said(QStringLiteral("serving"))) << start.output().toStdString();
        struct stat status;
        ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_TRUE(start.stop());
    }
    EXPECT_TRUE(setAside(folder).isEmpty());
}

// Where the odd entry may not be moved (the folder is another user's), the start stops and
// says which file is in the way, rather than run unguarded.
TEST(InstanceLockProcesses, AnOddLockPathThatCannotBeSetAsideStopsTheStart) {
    TW_REQUIRE(::geteuid() == 0, "a folder of another user needs root to make");
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Tessarow"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString lock = folder + QStringLiteral("/instance.lock");
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("elsewhere")), lock));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);

    Start start(QStringLiteral("claim"), folder);
    ASSERT_TRUE(start.said(QStringLiteral("start=blocked"))) << start.output().toStdString();
    EXPECT_TRUE(start.said(QStringLiteral("problem=")));
    EXPECT_TRUE(start.output().contains(lock)) << start.output().toStdString();
    EXPECT_TRUE(start.output().contains(QStringLiteral("a symbolic link")));
    EXPECT_EQ(fileType(lock), mode_t(S_IFLNK));
    EXPECT_TRUE(setAside(folder).isEmpty());
}

/// TMPDIR and XDG_RUNTIME_DIR, which a test points at folders of its own, put back as they
/// were when it ends.
class TemporaryFolderVariables {
public:
    TemporaryFolderVariables() : tmp_(qgetenv("TMPDIR")), runtime_(qgetenv("XDG_RUNTIME_DIR")) {}
    ~TemporaryFolderVariables() {
        qputenv("TMPDIR", tmp_);
        if (runtime_.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime_);
    }
    TemporaryFolderVariables(const TemporaryFolderVariables&) = delete;
    TemporaryFolderVariables& operator=(const TemporaryFolderVariables&) = delete;

private:
    QByteArray tmp_, runtime_;
};

// Too deep a data folder for a socket address: the socket goes into a private folder (of the
// runtime folder when that is ours and private, else one made at random in the temporary
// folder), never at a name others can foresee.
TEST(InstanceLock, ADeepFoldersSocketLivesInAPrivateFolder) {
    QTemporaryDir root;
    QTemporaryDir temporary;
    // Short enough for a socket address under it.
    QTemporaryDir runtimes(QDir::tempPath() + QStringLiteral("/r-XXXXXX"));
    const TemporaryFolderVariables restore;
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const QString deep =
        root.filePath(QString(120, QLatin1Char('d')) + QStringLiteral("/Tessarow"));

    struct Case {
        const char* name;
        std::function<QString()> runtime; // empty: unset
        bool inRuntime;
    };
    const Case cases[] = {
        {"no runtime folder", [] { return QString(); }, false},
        {"a private runtime folder",
         [&] {
             const QString path = runtimes.filePath(QStringLiteral("run-private"));
             QDir().mkpath(path);
             ::chmod(QFile::encodeName(path).constData(), 0700);
             return path;
         },
         true},
        {"a runtime folder others may enter",
         [&] {
             const QString path = runtimes.filePath(QStringLiteral("run-open"));
             QDir().mkpath(path);
             ::chmod(QFile::encodeName(path).constData(), 0755);
             return path;
         },
         false},
        {"a runtime folder of another user",
         [&] {
             const QString path = runtimes.filePath(QStringLiteral("run-foreign"));
             QDir().mkpath(path);
             ::chmod(QFile::encodeName(path).constData(), 0700);
             if (::chown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0)
                 return QString(); // not root: the same as none
             return path;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString runtime = c.runtime();
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        QByteArray made;
        {
            InstanceLock lock = InstanceLock::tryAcquire(deep);
            ASSERT_EQ(lock.state(), InstanceLock::State::held);
            ASSERT_GE(lock.listenerHandle(), 0);
            const QByteArray path = lock.socketPath();
            EXPECT_EQ(InstanceLock::activationSocketPath(deep), path);
            const QString parent = QFileInfo(QFile::decodeName(path)).path();
            struct stat status;
            ASSERT_EQ(::lstat(QFile::encodeName(parent).constData(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(status.st_uid, ::geteuid());
            EXPECT_EQ(status.st_mode & 0077, 0u);
            if (c.inRuntime) {
                EXPECT_EQ(parent, runtime);
            } else {
                EXPECT_EQ(QFileInfo(parent).path(), temporary.path());
                EXPECT_TRUE(QFileInfo(parent).fileName().startsWith(
                    QStringLiteral("org.tessarow.Kelvanor-")));
                made = QFile::encodeName(parent);
            }
            // Nothing of ours sits directly in the shared temporary folder.
            for (const QFileInfo& entry :
                 QDir(temporary.path())
                     .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                EXPECT_TRUE(entry.isDir() && !entry.isSymLink()) << entry.filePath().toStdString();
            }
        }
        if (!made.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(made))); // removed with the lock
        }
    }
}

// Where a later start would not trust a socket in the data folder (its mode was set, yet it is
// no private folder of ours: here another user's), or no socket can be bound there (a folder
// has its name), the holder listens where that start looks next: a private runtime folder of
// ours, else a private folder of its own in the temporary folder. The later start hands over
// instead of waiting for an answer that never comes.
TEST(InstanceLock, TheHolderListensWhereALaterStartTrustsTheSocket) {
    QTemporaryDir temporary;
    QTemporaryDir runtimes(QDir::tempPath() + QStringLiteral("/r-XXXXXX"));
    const QString runtime = runtimes.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const TemporaryFolderVariables restore;
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));

    struct Case {
        const char* name;
        std::function<void(const QString& folder)> make;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"a data folder of another user",
         [](const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
         },
         true},
        {"a folder at the socket's name",
         [](const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/instance.socket")));
         }},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        for (const bool withRuntime : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (withRuntime ? ", a private runtime folder" : ", no runtime folder"));
            if (withRuntime)
                qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
            else
                qunsetenv("XDG_RUNTIME_DIR");
            QTemporaryDir root;
            const QString folder = root.filePath(QStringLiteral("Tessarow"));
            ASSERT_NO_FATAL_FAILURE(c.make(folder));

            InstanceLock lock = InstanceLock::tryAcquire(folder);
            ASSERT_EQ(lock.state(), InstanceLock::State::held);
            ASSERT_GE(lock.listenerHandle(), 0);
            EXPECT_EQ(InstanceLock::activationSocketPath(folder), lock.socketPath());
            const QString parent = QFileInfo(QFile::decodeName(lock.socketPath())).path();
            if (withRuntime) {
                EXPECT_EQ(parent, runtime);
            } else {
                EXPECT_EQ(QFileInfo(parent).path(), temporary.path());
            }

            ActivationListener listener(lock.listenerHandle());
            QSignalSpy requested(&listener, &ActivationListener::activationRequested);
            Completion<bool> handedOver;
            runDetached([folder, handedOver]() mutable {
                handedOver.resolve(InstanceLock::handOver(folder, "activate\n", 20s));
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return handedOver.isDone(); }, 30'000));
            EXPECT_TRUE(handedOver.wait());
            EXPECT_EQ(requested.size(), 1);
        }
    }
}

// A later start refuses a socket whose folder is no longer a private one of ours.
TEST(InstanceLockProcesses, ASecondStartHandsOverOnlyThroughAFolderOfOurOwn) {
    TW_REQUIRE(::geteuid() == 0, "a folder of another user needs root to make");
    QTemporaryDir root;
    QTemporaryDir temporary;
    const QString deep =
        root.filePath(QString(120, QLatin1Char('d')) + QStringLiteral("/Tessarow"));
    const QStringList unset{QStringLiteral("XDG_RUNTIME_DIR")};
    const QHash<QString, QString> set{{QStringLiteral("TMPDIR"), temporary.path()}};

    Start holder(QStringLiteral("claim"), deep, unset, set);
    ASSERT_TRUE(holder.said(QStringLiteral("serving"))) << holder.output().toStdString();
    const QByteArray socket = InstanceLock::activationSocketPath(deep);
    ASSERT_TRUE(socket.startsWith(QFile::encodeName(temporary.path()) + "/org.tessarow.Kelvanor-"))
        << socket.toStdString();
    {
        Start second(QStringLiteral("handover"), deep, unset, set);
        EXPECT_TRUE(second.said(QStringLiteral("handover=true"))) << second.output().toStdString();
        EXPECT_TRUE(holder.said(QStringLiteral("activated helper")));
    }
    const QByteArray folder = socket.left(socket.lastIndexOf('/'));
    ASSERT_EQ(::chown(folder.constData(), kNobody, kNobody), 0);
    {
        Start refused(QStringLiteral("handover"), deep, unset, set);
        EXPECT_TRUE(refused.said(QStringLiteral("handover=false")))
            << refused.output().toStdString();
    }
    ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
    EXPECT_EQ(holder.output().count(QStringLiteral("activated")), 1);
    EXPECT_TRUE(holder.stop());
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(folder)));
}

/// The address of the Unix socket at `path`.
sockaddr_un unixSocketAddress(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(),
                std::min(size_t(path.size()), sizeof address.sun_path - 1));
    return address;
}

// A holder that stopped reading (frozen, stopped) keeps the connections of earlier starts in
// its queue; with the queue full, a later start still ends within its limit, and says that the
// holder does not answer.
TEST(InstanceLockProcesses, AStartEndsInTimeWhenTheHoldersQueueIsFull) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Tessarow"));
    // The holder is this process, which never accepts.
    InstanceLock lock = InstanceLock::tryAcquire(folder);
    ASSERT_EQ(lock.state(), InstanceLock::State::held);
    const QByteArray path = lock.socketPath();
    ASSERT_FALSE(path.isEmpty());
    sockaddr_un address = unixSocketAddress(path);
    std::vector<int> queued;
    const auto closeQueued = qScopeGuard([&] {
        for (const int fd : queued)
            ::close(fd);
    });
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            ::close(fd);
            break;
        }
        queued.push_back(fd);
        ASSERT_LT(queued.size(), 4096u) << "the holder's queue never filled";
    }
    ASSERT_FALSE(queued.empty());

    const QHash<QString, QString> briefly{{QStringLiteral("TW_INSTANCE_LIMIT_MS"),
                                           QStringLiteral("300")}};
    for (const QString& mode : {QStringLiteral("handover"), QStringLiteral("claim")}) {
        Start later(mode, folder, {}, briefly);
        // Far above the limit: a start waiting in connect() never says anything.
        EXPECT_TRUE(later.said(mode == QStringLiteral("claim") ? QStringLiteral("start=unanswered")
                                                               : QStringLiteral("handover=false")))
            << mode.toStdString() << ": " << later.output().toStdString();
    }
}

/// Waits (at most a minute) for one byte on fd; -1 when none comes.
int readByte(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 60'000) <= 0)
        return -1;
    unsigned char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? int(byte) : -1;
}

// A process of another user that took the socket's path (here: bound as us, then listening as
// "nobody") is never sent the activation or its token.
TEST(InstanceLock, AListenerOfAnotherUserIsNeverSpokenTo) {
    TW_REQUIRE(::geteuid() == 0, "acting as another user needs root");
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Tessarow"));
    InstanceLock lock = InstanceLock::tryAcquire(folder);
    ASSERT_EQ(lock.state(), InstanceLock::State::held);
    const QByteArray path = lock.socketPath();
    ASSERT_FALSE(path.isEmpty());
    ASSERT_EQ(::unlink(path.constData()), 0);
    sockaddr_un address = unixSocketAddress(path);
    int ready[2];
    int report[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::listen(fd, 4) != 0)
            ::_exit(2);
        (void)!::write(ready[1], "r", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        ssize_t total = 0;
        char buffer[256];
        pollfd waiting{peer, POLLIN, 0};
        for (ssize_t n = 1; n > 0 && ::poll(&waiting, 1, 30'000) > 0;) {
            n = ::read(peer, buffer, sizeof(buffer));
            if (n > 0)
                total += n;
        }
        ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
        const unsigned char count = total > 255 ? 255 : (unsigned char)total;
        (void)!::write(report[1], &count, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(report[1]);
    ASSERT_EQ(readByte(ready[0]), int('r'));
    EXPECT_FALSE(
        InstanceLock::handOver(folder, "activate\ntoken XDG_ACTIVATION_TOKEN=secret\n", 20s));
    EXPECT_EQ(readByte(report[0]), 0) << "bytes the other user's listener received";
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(report[0]);
}

// The holder's end: a start of another user is dropped unanswered; one of ours is answered.
TEST(ActivationListener, AnswersOnlyStartsOfItsOwnUser) {
    TW_REQUIRE(::geteuid() == 0, "acting as another user needs root");
    QTemporaryDir root;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0777), 0);
    const QByteArray path = QFile::encodeName(root.filePath(QStringLiteral("s")));
    sockaddr_un address = unixSocketAddress(path);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::chmod(path.constData(), 0777), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    const auto closeListening = qScopeGuard([listening] { ::close(listening); });
    ActivationListener listener(listening);
    QSignalSpy requested(&listener, &ActivationListener::activationRequested);

    for (const bool foreign : {true, false}) {
        SCOPED_TRACE(foreign ? "another user" : "our user");
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (foreign && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                            ::setresuid(kNobody, kNobody, kNobody) != 0))
                ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(3);
            ::send(fd, "activate\n", 9, MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            ssize_t total = 0;
            char buffer[64];
            pollfd waiting{fd, POLLIN, 0};
            for (ssize_t n = 1; n > 0 && ::poll(&waiting, 1, 30'000) > 0;) {
                n = ::read(fd, buffer, sizeof(buffer));
                if (n > 0)
                    total += n;
            }
            const unsigned char count = (unsigned char)total;
            (void)!::write(report[1], &count, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        // The listener is served by this thread's event loop while the child waits.
        pollfd waiting{report[0], POLLIN, 0};
        ASSERT_TRUE(QTest::qWaitFor([&] { return ::poll(&waiting, 1, 0) > 0; }, 60'000));
        EXPECT_EQ(readByte(report[0]), foreign ? 0 : 3);
        EXPECT_EQ(requested.size(), foreign ? 0 : 1);
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// ---- the real executable ---------------------------------------------------------------------

class SingleInstanceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* name : {"data", "config", "cache", "runtime"})
            ASSERT_TRUE(QDir().mkpath(home.filePath(QString::fromLatin1(name))));
    }
    void TearDown() override {
        for (QProcess* process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10'000);
            }
            delete process;
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No keyring here: its calls fail at once instead of reaching the user's.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("TDJSON_PATH"),
                   QString::fromLocal8Bit(test::fakeTdJsonLibrary()));
        env.insert(QStringLiteral("TW_GOOGLE_BASE_URL"), QStringLiteral("http://127.0.0.1:1"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("Instance.info=true\nApplication.info=true\nAppModel.info=true"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        for (const QString& name : removedVariables)
            env.remove(name);
        for (auto it = addedVariables.cbegin(); it != addedVariables.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    QProcess* start(const QStringList& arguments = {}) {
        auto* process = new QProcess;
        processes.append(process);
        process->setProcessEnvironment(environment());
        process->start(QString::fromLocal8Bit(test::builtPath("TW_KELVANOR_PATH")), arguments);
        EXPECT_TRUE(process->waitForStarted(30'000));
        return process;
    }

    /// Waits until the process's standard error (collected into errors[process]) holds text.
    bool waitForError(QProcess* process, const QString& text) {
        return QTest::qWaitFor(
                   [&] {
                       errors[process] += QString::fromLocal8Bit(process->readAllStandardError());
                       return errors[process].contains(text) ||
                              process->state() == QProcess::NotRunning;
                   },
                   60'000) &&
               errors[process].contains(text);
    }

    QString dataFolder() const { return home.filePath(QStringLiteral("data/Tessarow")); }

    QTemporaryDir home;
    QList<QProcess*> processes;
    QHash<QProcess*, QString> errors;
    /// Changes to environment() for the starts of one test.
    QStringList removedVariables;
    QHash<QString, QString> addedVariables;
};

const QString kServing = QStringLiteral("serving the activations of later starts");
const QString kBroughtForward = QStringLiteral("brought the main window forward");

TEST_F(SingleInstanceProcess, ASecondStartHandsItsActivationToTheFirstAndLeaves) {
    QProcess* first = start();
    ASSERT_TRUE(waitForError(first, kServing)) << errors[first].toStdString();

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(60'000)) << "the second start kept running";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    const QString secondErrors = QString::fromLocal8Bit(second->readAllStandardError());
    EXPECT_FALSE(secondErrors.contains(kServing)) << secondErrors.toStdString();
    ASSERT_TRUE(waitForError(first, kBroughtForward)) << errors[first].toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    // The first still quits through its protocol.
    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(60'000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(SingleInstanceProcess, AKilledHolderNeverBlocksTheNextStart) {
    QProcess* first = start();
    ASSERT_TRUE(waitForError(first, kServing)) << errors[first].toStdString();
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(60'000));
    // What it left: the lock file and its socket's file.
    EXPECT_TRUE(QFileInfo::exists(dataFolder() + QStringLiteral("/instance.lock")));
    EXPECT_TRUE(QFileInfo::exists(dataFolder() + QStringLiteral("/instance.socket")));

    QProcess* next = start();
    ASSERT_TRUE(waitForError(next, kServing)) << errors[next].toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
    // And it serves later starts in turn.
    QProcess* later = start();
    ASSERT_TRUE(later->waitForFinished(60'000));
    EXPECT_EQ(later->exitCode(), 0);
    ASSERT_TRUE(waitForError(next, kBroughtForward)) << errors[next].toStdString();
}

// A quit removes the activation socket: from the data folder, or, where the data folder's path
// is too long for a socket's address and there is no runtime folder, with the private folder
// made for it in the temporary folder.
TEST_F(SingleInstanceProcess, AQuitLeavesNoActivationSocketBehind) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "a deep data folder" : "the usual data folder");
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const QString dataHome =
            home.filePath(deep ? QStringLiteral("data/") + QString(120, QLatin1Char('d'))
                               : QStringLiteral("data"));
        addedVariables = {{QStringLiteral("XDG_DATA_HOME"), dataHome},
                          {QStringLiteral("TMPDIR"), temporary.path()}};
        removedVariables = {QStringLiteral("XDG_RUNTIME_DIR")};
        const QString folder = dataHome + QStringLiteral("/Tessarow");

        QProcess* app = start();
        ASSERT_TRUE(waitForError(app, kServing)) << errors[app].toStdString();
        const QByteArray socket = InstanceLock::activationSocketPath(folder);
        const QString socketFolder = QFileInfo(QFile::decodeName(socket)).path();
        if (deep)
            EXPECT_EQ(QFileInfo(socketFolder).path(), temporary.path()) << socket.toStdString();
        else
            EXPECT_EQ(socketFolder, folder);
        ASSERT_EQ(fileType(QFile::decodeName(socket)), mode_t(S_IFSOCK)) << socket.toStdString();

        ::kill(pid_t(app->processId()), SIGTERM);
        ASSERT_TRUE(app->waitForFinished(60'000));
        EXPECT_EQ(app->exitCode(), 0);
        EXPECT_EQ(fileType(QFile::decodeName(socket)), mode_t(0)) << socket.toStdString();
        const QStringList left = QDir(temporary.path())
                                     .entryList({QStringLiteral("org.tessarow.Kelvanor-*")},
                                                QDir::AllEntries | QDir::System | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        // The lock file stays (it is the folder's, and free): it records no socket.
        EXPECT_TRUE(InstanceLock::activationSocketPath(folder).isEmpty());
    }
}

// A data folder that cannot be made (a file where it should be): the run works from a
// temporary folder, says so, and a second start is still guarded, through a lock kept in the
// runtime folder.
TEST_F(SingleInstanceProcess, ADataFolderThatCannotBeMadeStillGuardsASecondStart) {
    const QString blocker = home.filePath(QStringLiteral("blocker"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    addedVariables = {{QStringLiteral("XDG_DATA_HOME"), blocker},
                      {QStringLiteral("TMPDIR"), temporary.path()}};
    // A runtime folder as the session makes it: the owner's only.
    ASSERT_TRUE(QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner));
    QProcess* first = start();
    ASSERT_TRUE(waitForError(first, kServing)) << errors[first].toStdString();
    EXPECT_TRUE(waitForError(first, QStringLiteral("this run keeps its documents in")))
        << errors[first].toStdString();
    EXPECT_TRUE(QFileInfo(blocker).isFile());
    const QStringList lockFolders =
        QDir(home.filePath(QStringLiteral("runtime")))
            .entryList({QStringLiteral("org.tessarow.Kelvanor-*")}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(lockFolders.size(), 1) << lockFolders.join(QLatin1Char(' ')).toStdString();
    const QString lockFolder = home.filePath(QStringLiteral("runtime/") + lockFolders.first());
    EXPECT_EQ(fileType(lockFolder + QStringLiteral("/instance.lock")), mode_t(S_IFREG));
    EXPECT_EQ(fileType(lockFolder + QStringLiteral("/instance.socket")), mode_t(S_IFSOCK));

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(60'000)) << "the second start ran unguarded";
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(waitForError(first, kBroughtForward)) << errors[first].toStdString();
    const QStringList runFolders = QDir(temporary.path()).entryList({QStringLiteral("Tessarow-*")},
                                                                   QDir::Dirs | QDir::Hidden);
    EXPECT_EQ(runFolders.size(), 1) << runFolders.join(QLatin1Char(' ')).toStdString();
    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(60'000));
    EXPECT_EQ(first->exitCode(), 0);
    // The run's temporary data folder goes with it.
    const QStringList left = QDir(temporary.path()).entryList({QStringLiteral("Tessarow-*")},
                                                             QDir::Dirs | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

// While the application holds the data folder, the self-check leaves the session folders
// alone (a sign-in in progress owns one that no stored account names) and says so.
TEST_F(SingleInstanceProcess, TheSelfCheckLeavesSessionFoldersAloneWhileTheApplicationRuns) {
    // A stored list (empty): with none, no clean-up would know which folders are in use.
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    {
        QFile list(dataFolder() + QStringLiteral("/accounts.json"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[]\n");
    }
    QProcess* app = start();
    ASSERT_TRUE(waitForError(app, kServing)) << errors[app].toStdString();
    // Its own start-up clean-up is over.
    ASSERT_TRUE(waitForError(app, QStringLiteral("unused session folders")))
        << errors[app].toStdString();
    const QString signingIn = dataFolder() + QStringLiteral("/Telegram/") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(signingIn));

    QProcess* check = start({QStringLiteral("-TWSelfCheck")});
    ASSERT_TRUE(check->waitForFinished(120'000));
    EXPECT_EQ(check->exitCode(), 0);
    const QString report = QString::fromUtf8(check->readAllStandardOutput());
    EXPECT_TRUE(report.contains(QStringLiteral(
        "SELFCHECK PASS telegram-cleanup: skipped: Kelvanor is running over this data folder")))
        << report.toStdString();
    EXPECT_TRUE(QFileInfo(signingIn).isDir());
    EXPECT_EQ(app->state(), QProcess::Running);

    // Without the application, the same run cleans up.
    ::kill(pid_t(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(60'000));
    QProcess* alone = start({QStringLiteral("-TWSelfCheck")});
    ASSERT_TRUE(alone->waitForFinished(120'000));
    const QString aloneReport = QString::fromUtf8(alone->readAllStandardOutput());
    EXPECT_TRUE(aloneReport.contains(
        QStringLiteral("SELFCHECK PASS telegram-cleanup: removed 1 unused session folder(s)")))
        << aloneReport.toStdString();
    EXPECT_FALSE(QFileInfo::exists(signingIn));
}

// The application itself stops with the message, naming the file, and exit status 1.
TEST_F(SingleInstanceProcess, AnUnusableLockPathStopsTheStartWithAMessage) {
    TW_REQUIRE(::geteuid() == 0, "a folder of another user needs root to make");
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    const QString lock = dataFolder() + QStringLiteral("/instance.lock");
    ASSERT_TRUE(QDir().mkpath(lock));
    ASSERT_EQ(::chown(QFile::encodeName(dataFolder()).constData(), kNobody, kNobody), 0);

    QProcess* app = start();
    ASSERT_TRUE(app->waitForFinished(60'000)) << "the start ran over an unguarded folder";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 1);
    const QString message = QString::fromLocal8Bit(app->readAllStandardError());
    EXPECT_TRUE(message.contains(lock + QStringLiteral(" is a folder"))) << message.toStdString();
    EXPECT_FALSE(message.contains(kServing));
}

} // namespace
