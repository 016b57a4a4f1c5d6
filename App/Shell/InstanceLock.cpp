#include "App/Shell/InstanceLock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace tw {

Q_LOGGING_CATEGORY(lcInstance, "Instance")

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.socket";
constexpr char kPrivatePrefix[] = "org.tessarow.Kelvanor-";
constexpr char kRecordPrefix[] = "socket ";
constexpr qsizetype kRecordLimit = 1024;

/// Closes a descriptor when it goes out of scope unless taken.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int take() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool fillAddress(const QByteArray& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

bool fits(const QByteArray& path) {
    sockaddr_un probe;
    return fillAddress(path, probe);
}

int remainingMs(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

/// What is at the lock path when it is not our lock file; empty when it is.
QString oddity(const struct stat& status) {
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(status.st_mode))
        return QStringLiteral("a socket");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("a device");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("a file of another user");
    if ((status.st_mode & 0600) != 0600)
        return QStringLiteral("a file its owner may not read and write");
    if (status.st_nlink != 1)
        return QStringLiteral("a file with more than one name");
    return {};
}

/// A folder only we can enter: a folder (not a link to one), ours, no access for others.
bool isPrivateFolder(const QByteArray& path, bool followLink = false) {
    struct stat status;
    if ((followLink ? ::stat(path.constData(), &status) : ::lstat(path.constData(), &status)) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 0077) == 0;
}

enum class Opened { ours, odd, heldElsewhere, readOnly, failed };

/// An error of open() that tells what the entry at the path is (its type, its permissions, a
/// link), rather than that the system is short of something (descriptors, memory, space).
bool describesEntry(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case ETXTBSY:
    case EWOULDBLOCK:
    case EOVERFLOW:
    case EFBIG:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

/// Opens the lock file in the folder dir (without following a link or waiting on a pipe),
/// creating it (mode 0600) when missing. *what describes anything that is not our lock file;
/// failed (with *error) when it cannot be opened for a reason that is not the entry's.
Opened openLockFile(int dir, Descriptor& lock, QString* what, int* error) {
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Made exclusively, so that a new file is known as ours: its mode is set to 0600
        // whatever the umask took from it (without the owner's write bit it would be odd).
        fd = ::openat(dir, kLockName, flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            (void)::fchmod(fd, 0600);
            break;
        }
        if (errno != EEXIST)
            break;
        fd = ::openat(dir, kLockName, flags);
        // Gone meanwhile (another start set it aside): made anew.
        if (fd >= 0 || errno != ENOENT)
            break;
    }
    struct stat status;
    if (fd < 0) {
        *error = errno;
        if (*error == EROFS)
            return Opened::readOnly;
        // A system short of descriptors or memory says nothing about the file: not odd.
        if (!describesEntry(*error) || ::fstatat(dir, kLockName, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return Opened::failed;
        *what = oddity(status);
        if (what->isEmpty())
            *what = QStringLiteral("a file that cannot be opened");
        return Opened::odd;
    }
    Descriptor opened(fd);
    if (::fstat(fd, &status) != 0) {
        *error = errno;
        return Opened::failed;
    }
    *what = oddity(status);
    if (!what->isEmpty())
        return Opened::odd;
    lock.reset(opened.take());
    return Opened::ours;
}

/// Whether fd (the odd entry at the lock path, opened for reading) is a regular file of ours
/// whose lock another open of it holds: an instance runs over the folder, and its lock file
/// became odd after it took it (a changed mode, a second name). A lock taken here stays with fd,
/// so that no start takes it before the file is set aside.
bool lockedElsewhere(int fd) {
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
        return false;
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

/// Moves the entry at the lock path aside under a new name in the same folder; the name, or
/// empty (errno set) when it cannot.
QByteArray setAside(int dir) {
    const QByteArray stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    for (int n = 1; n < 100; ++n) {
        QByteArray name = QByteArray(kLockName) + ".unusable-" + stamp;
        if (n > 1)
            name += '-' + QByteArray::number(n);
        if (::renameat2(dir, kLockName, dir, name.constData(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without RENAME_NOREPLACE: look first (the folder is locked).
            struct stat taken;
            if (::fstatat(dir, name.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            if (::renameat(dir, kLockName, dir, name.constData()) == 0)
                return name;
        }
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

/// The lock path holds something else than our lock file: set it aside and make a new lock
/// file, under an exclusive flock() on the folder so that two starts mending it at once do
/// not set aside each other's new lock file. Odd (with *problem) when it cannot; held elsewhere
/// when it is a lock file of ours that a running instance still holds.
Opened mend(int dir, const QString& folder, Descriptor& lock, QString* problem, int* error) {
    while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {
    }
    const auto unlock = qScopeGuard([dir] { ::flock(dir, LOCK_UN); });
    const QString path = folder + QLatin1Char('/') + QLatin1String(kLockName);
    QString what;
    // Another start may have mended it meanwhile.
    const Opened again = openLockFile(dir, lock, &what, error);
    if (again != Opened::odd)
        return again;
    const Descriptor probe(
        ::openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (probe.get() < 0 && errno != ENOENT && !describesEntry(errno)) {
        *error = errno;
        return Opened::failed;
    }
    if (lockedElsewhere(probe.get()))
        return Opened::heldElsewhere;
    struct stat folderStatus;
    if (::fstat(dir, &folderStatus) != 0 || folderStatus.st_uid != ::geteuid()) {
        *problem = QStringLiteral("Kelvanor cannot make sure it runs only once over its data "
                                  "folder: %1 is %2, not a lock file it can use, and the folder "
                                  "belongs to another user. Move %1 away and start Kelvanor "
                                  "again.")
                       .arg(path, what);
        return Opened::odd;
    }
    const QByteArray aside = setAside(dir);
    if (aside.isEmpty()) {
        *problem = QStringLiteral("Kelvanor cannot make sure it runs only once over its data "
                                  "folder: %1 is %2, not a lock file it can use, and it cannot "
                                  "be moved aside (%3). Move it away and start Kelvanor again.")
                       .arg(path, what, QString::fromLocal8Bit(strerror(errno)));
        return Opened::odd;
    }
    qCWarning(lcInstance).noquote()
        << "set aside" << path << "(" + what + ") as" << QString::fromLocal8Bit(aside);
    const Opened fresh = openLockFile(dir, lock, &what, error);
    if (fresh == Opened::odd)
        *problem = QStringLiteral("Kelvanor cannot make sure it runs only once over its data "
                                  "folder: %1 is %2 again. Move it away and start Kelvanor again.")
                       .arg(path, what);
    return fresh;
}

/// The socket path the lock file records; empty when it records none.
QByteArray readRecord(int fd) {
    char buffer[kRecordLimit];
    ssize_t n;
    do {
        n = ::pread(fd, buffer, sizeof(buffer), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return {};
    const QByteArray content(buffer, n);
    const qsizetype end = content.indexOf('\n');
    if (end < 0 || !content.startsWith(kRecordPrefix))
        return {};
    return content.mid(qsizetype(sizeof(kRecordPrefix) - 1),
                       end - qsizetype(sizeof(kRecordPrefix) - 1));
}

void writeRecord(int fd, const QByteArray& socketPath) {
    const QByteArray record =
        socketPath.isEmpty() ? QByteArray() : kRecordPrefix + socketPath + '\n';
    if (::ftruncate(fd, 0) != 0 ||
        (!record.isEmpty() &&
         ::pwrite(fd, record.constData(), size_t(record.size()), 0) != record.size()))
        qCWarning(lcInstance) << "cannot record the activation socket:" << strerror(errno);
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

/// Removes what a killed holder left in the temporary folder: its socket and private folder.
void removeLeftPrivateFolder(const QByteArray& socketPath) {
    const QByteArray folder = parentOf(socketPath);
    const QByteArray name = folder.mid(folder.lastIndexOf('/') + 1);
    if (!name.startsWith(kPrivatePrefix) || !isPrivateFolder(folder))
        return;
    struct stat status;
    if (::lstat(socketPath.constData(), &status) == 0 && S_ISSOCK(status.st_mode))
        ::unlink(socketPath.constData());
    ::rmdir(folder.constData());
}

/// Binds and listens on path; -1 on failure.
int listenAt(const QByteArray& path) {
    sockaddr_un address;
    if (!fillAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Only the lock's holder gets here, and the path is in a private folder of ours keyed by
    // the data folder, so a file at the path is a dead holder's.
    ::unlink(path.constData());
    const mode_t before = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(before);
    if (!bound || ::listen(fd, 16) != 0) {
        qCWarning(lcInstance) << "cannot listen for activations:" << strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

/// A name for the data folder in a shared place (the runtime or temporary folder).
QByteArray folderKey(const QString& dataFolder) {
    return QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(dataFolder)),
                                    QCryptographicHash::Sha256)
        .toHex()
        .left(32);
}

/// The socket may be spoken to: a socket of ours in a private folder of ours (the data folder
/// itself may be reached through a link the user made).
bool isTrustedSocket(const QByteArray& path, const QByteArray& dataFolder) {
    const QByteArray folder = parentOf(path);
    if (!isPrivateFolder(folder, /*followLink=*/folder == dataFolder))
        return false;
    struct stat status;
    return ::lstat(path.constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid == ::geteuid();
}

} // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), lockFd_(other.lockFd_), listener_(other.listener_),
      socketPath_(std::move(other.socketPath_)), privateFolder_(std::move(other.privateFolder_)),
      problem_(std::move(other.problem_)) {
    other.state_ = State::unavailable;
    other.lockFd_ = -1;
    other.listener_ = -1;
    other.socketPath_.clear();
    other.privateFolder_.clear();
    other.problem_.clear();
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = other.state_;
        lockFd_ = other.lockFd_;
        listener_ = other.listener_;
        socketPath_ = std::move(other.socketPath_);
        privateFolder_ = std::move(other.privateFolder_);
        problem_ = std::move(other.problem_);
        other.state_ = State::unavailable;
        other.lockFd_ = -1;
        other.listener_ = -1;
        other.socketPath_.clear();
        other.privateFolder_.clear();
        other.problem_.clear();
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
        // Still ours: the lock is released only below.
        if (!socketPath_.isEmpty())
            ::unlink(socketPath_.constData());
        if (!privateFolder_.isEmpty())
            ::rmdir(privateFolder_.constData());
        if (lockFd_ >= 0)
            writeRecord(lockFd_, {});
    }
    socketPath_.clear();
    privateFolder_.clear();
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    state_ = State::unavailable;
    problem_.clear();
}

QByteArray InstanceLock::activationSocketPath(const QString& dataFolder) {
    if (dataFolder.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(dataFolder) + '/' + kLockName;
    Descriptor fd(
        ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat status;
    // A regular file of ours: one that became odd under its running holder (a changed mode, a
    // second name) still says where it listens, and handOver() checks that socket anyway.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
        return {};
    return readRecord(fd.get());
}

QString InstanceLock::lockFolder(const QString& dataFolder) {
    if (dataFolder.isEmpty())
        return {};
    if (QDir().mkpath(dataFolder) && QFileInfo(dataFolder).isDir() &&
        ::access(QFile::encodeName(dataFolder).constData(), W_OK | X_OK) == 0)
        return dataFolder;
    // The data folder cannot be made or written (a file in the way, a read-only home): this
    // run's documents go to a temporary folder, and the lock to a folder every start over the
    // same data folder finds, keyed by it.
    const QByteArray key = folderKey(dataFolder);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QFile::decodeName(runtime + '/' + kPrivatePrefix + key);
    // A name others can foresee: used only when it is a private folder of ours.
    const QByteArray shared = QFile::encodeName(QDir::tempPath()) + '/' + kPrivatePrefix +
                              QByteArray::number(::geteuid()) + '-' + key;
    if ((::mkdir(shared.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(shared))
        return QFile::decodeName(shared);
    qCWarning(lcInstance) << "no folder of ours for the instance lock";
    return {};
}

void InstanceLock::startListening(const QString& dataFolder) {
    const QByteArray folder = QFile::encodeName(dataFolder);
    // What a killed holder may have left in the temporary folder.
    const QByteArray previous = readRecord(lockFd_);
    if (!previous.isEmpty())
        removeLeftPrivateFolder(previous);

    const auto listenOn = [this](const QByteArray& path) {
        listener_ = listenAt(path);
        if (listener_ < 0)
            return false;
        socketPath_ = path;
        writeRecord(lockFd_, socketPath_);
        return true;
    };
    // Only where a later start trusts it (isTrustedSocket): the data folder when it is a
    // private folder of ours (its mode may not have taken: a folder of another user, a file
    // system without Unix modes), else a private runtime folder of ours. Where binding fails,
    // the next place is tried.
    const QByteArray inData = folder + '/' + kSocketName;
    if (fits(inData) && isPrivateFolder(folder, /*followLink=*/true) && listenOn(inData))
        return;
    const QByteArray key = folderKey(dataFolder);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray inRuntime = runtime + '/' + kPrivatePrefix + key + ".socket";
    if (!runtime.isEmpty() && isPrivateFolder(runtime) && fits(inRuntime) && listenOn(inRuntime))
        return;
    // Never a name others can foresee in the shared temporary folder: a folder of our own
    // there, with a name made at random.
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + '/' + kPrivatePrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        qCWarning(lcInstance) << "cannot make a private folder for the activation socket:"
                              << strerror(errno);
        return;
    }
    privateFolder_ = pattern;
    if (!listenOn(privateFolder_ + '/' + kSocketName)) {
        ::rmdir(privateFolder_.constData());
        privateFolder_.clear();
    }
}

InstanceLock InstanceLock::tryAcquire(const QString& dataFolder, bool listen) {
    InstanceLock lock;
    if (dataFolder.isEmpty())
        return lock;
    const QByteArray folder = QFile::encodeName(dataFolder);
    if (!QDir().mkpath(dataFolder)) {
        qCWarning(lcInstance) << "cannot create the data folder; running without the lock";
        return lock;
    }
    // The documents hold e-mail addresses and file names: the owner's eyes only.
    QFile::setPermissions(dataFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        qCWarning(lcInstance) << "cannot open the data folder:" << strerror(errno);
        return lock;
    }
    if (::faccessat(dir.get(), ".", W_OK, AT_EACCESS) != 0) {
        // Read-only media: nothing can be written there, by this start or another.
        qCWarning(lcInstance) << "the data folder is not writable; running without the lock";
        return lock;
    }
    Descriptor fd;
    QString what;
    int error = 0;
    Opened opened = openLockFile(dir.get(), fd, &what, &error);
    if (opened == Opened::odd) {
        opened = mend(dir.get(), dataFolder, fd, &lock.problem_, &error);
        if (opened == Opened::odd) {
            lock.state_ = State::blocked;
            qCWarning(lcInstance).noquote() << lock.problem_;
            return lock;
        }
    }
    if (opened == Opened::heldElsewhere) {
        lock.state_ = State::heldElsewhere;
        return lock;
    }
    if (opened == Opened::failed) {
        // Running without the lock would leave the folder unguarded for no fault of its own.
        lock.problem_ =
            QStringLiteral("Kelvanor cannot make sure it runs only once over its data folder: "
                           "%1 cannot be opened (%2). Close some applications or free some "
                           "disk space, then start Kelvanor again.")
                .arg(dataFolder + QLatin1Char('/') + QLatin1String(kLockName),
                     QString::fromLocal8Bit(strerror(error)));
        lock.state_ = State::blocked;
        qCWarning(lcInstance).noquote() << lock.problem_;
        return lock;
    }
    if (opened != Opened::ours) {
        qCWarning(lcInstance) << "the data folder is on read-only media; running without the lock";
        return lock;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        if (failure == EWOULDBLOCK)
            lock.state_ = State::heldElsewhere;
        else
            qCWarning(lcInstance) << "cannot take the instance lock:" << strerror(failure);
        return lock;
    }
    lock.lockFd_ = fd.take();
    lock.state_ = State::held;
    if (listen)
        lock.startListening(dataFolder);
    return lock;
}

QByteArray InstanceLock::activationMessage() {
    QByteArray message("activate\n");
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QByteArray value = qgetenv(name);
        // One line each; a value that could break the line is not passed on.
        if (!value.isEmpty() && !value.contains('\n') && value.size() < 1024)
            message += QByteArray("token ") + name + '=' + value + '\n';
    }
    return message;
}

bool InstanceLock::handOver(const QString& dataFolder, const QByteArray& message,
                            std::chrono::milliseconds limit) {
    const SteadyClock::time_point deadline = SteadyClock::now() + limit;
    const QByteArray path = activationSocketPath(dataFolder);
    sockaddr_un address;
    if (!fillAddress(path, address))
        return false;
    if (!isTrustedSocket(path, QFile::encodeName(dataFolder))) {
        qCWarning(lcInstance) << "the activation socket is not in a private folder of ours;"
                                 " not handing over";
        return false;
    }
    // Never a blocking connect: a holder that stopped reading (frozen, stopped) leaves the
    // connections of earlier starts in its queue, and once the queue is full a blocking
    // connect() would wait for ever. A full queue fails at once (EAGAIN); claim() tries again
    // until its deadline.
    const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    const auto waitFor = [&](short events) {
        for (;;) {
            pollfd waiting{fd.get(), events, 0};
            const int ready = ::poll(&waiting, 1, remainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0;
        }
    };
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if ((errno != EINPROGRESS && errno != EINTR) || !waitFor(POLLOUT))
            return false;
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid()) {
        // Not our holder: the activation and its token are never sent to another user.
        qCWarning(lcInstance) << "the activation socket's listener is not ours;"
                                 " not handing over";
        return false;
    }
    // A few hundred bytes fit any socket buffer: the write hardly ever waits for the holder.
    qsizetype sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(fd.get(), message.constData() + sent,
                                 size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT))
            continue;
        return false;
    }
    ::shutdown(fd.get(), SHUT_WR);
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!waitFor(POLLIN))
            break;
        char buffer[64];
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    return reply.startsWith("ok\n");
}

InstanceLock::Start InstanceLock::claim(const QString& dataFolder, InstanceLock& lock,
                                        std::chrono::milliseconds limit) {
    const SteadyClock::time_point deadline = SteadyClock::now() + limit;
    const QByteArray message = activationMessage();
    for (;;) {
        lock = tryAcquire(dataFolder);
        if (lock.state() == State::held)
            return Start::primary;
        if (lock.state() == State::unavailable)
            return Start::unguarded;
        if (lock.state() == State::blocked)
            return Start::blocked;
        if (handOver(dataFolder, message,
                     std::chrono::milliseconds(std::max(remainingMs(deadline), 1))))
            return Start::handedOver;
        if (remainingMs(deadline) == 0)
            return Start::unanswered;
        // The holder has the lock but no socket yet (it is starting), or it just died and the
        // lock is about to be free: look again shortly.
        ::poll(nullptr, 0, std::min(50, remainingMs(deadline)));
    }
}

} // namespace tw
