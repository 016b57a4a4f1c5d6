#include "StorageCore/Persistence/StoreFile.h"

#include "StorageCore/Persistence/KeyValueStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace {

const QString kSetAsideMark = QStringLiteral(".unreadable-");

QString systemError(int error) {
    return QString::fromLocal8Bit(strerror(error));
}

QString tooLarge(qint64 limit) {
    return QStringLiteral("larger than %1 MiB").arg(limit / (1024 * 1024));
}

bool exists(const QByteArray& path) {
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0;
}

} // namespace

StoreFile::StoreFile(StoreFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), limit_(other.limit_), state_(other.state_),
      problem_(std::move(other.problem_)) {}

StoreFile::~StoreFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

StoreFile StoreFile::open(const QString& path, qint64 limit) {
    StoreFile file;
    file.limit_ = limit;
    // Opened first: only "no such file" means missing. (Asking whether it exists first can
    // answer no while another process renames a new version over it.)
    file.fd_ =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd_ < 0) {
        const int error = errno;
        if (error == ENOENT)
            return file;
        file.state_ = State::unreadable;
        file.problem_ = systemError(error);
        return file;
    }
    struct stat status {};
    if (::fstat(file.fd_, &status) != 0) {
        file.state_ = State::unreadable;
        file.problem_ = systemError(errno);
    } else if (!S_ISREG(status.st_mode)) {
        file.state_ = State::unreadable;
        file.problem_ = QStringLiteral("not a regular file");
    } else if (status.st_size > limit) {
        file.state_ = State::unreadable;
        file.problem_ = tooLarge(limit);
    } else {
        file.state_ = State::readable;
        // A regular file: later reads may block (as reads of files do), never wait for a peer.
        ::fcntl(file.fd_, F_SETFL, ::fcntl(file.fd_, F_GETFL) & ~O_NONBLOCK);
        return file;
    }
    ::close(file.fd_);
    file.fd_ = -1;
    return file;
}

std::optional<QByteArray> StoreFile::readAll() {
    if (state_ != State::readable || fd_ < 0)
        return std::nullopt;
    QByteArray bytes;
    qint64 total = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            state_ = State::unreadable;
            problem_ = systemError(errno);
            return std::nullopt;
        }
        if (got == 0)
            break;
        total += got;
        if (total > limit_) {
            state_ = State::unreadable;
            problem_ = tooLarge(limit_);
            return std::nullopt;
        }
        bytes.append(buffer, got);
    }
    return bytes;
}

std::pair<StoreFile::State, QString> StoreFile::check(const QString& path, qint64 limit) {
    const StoreFile file = open(path, limit);
    return {file.state(), file.problem()};
}

std::optional<QString> StoreFile::setAside(const QString& path) {
    const QByteArray from = QFile::encodeName(path);
    if (!exists(from))
        return std::nullopt;
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + kSetAsideMark + stamp;
    for (int n = 2; exists(QFile::encodeName(target)); ++n)
        target = path + kSetAsideMark + stamp + QLatin1Char('-') + QString::number(n);
    if (::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        throw StoreError(QStringLiteral("cannot set %1 aside: %2")
                             .arg(QFileInfo(path).fileName(), systemError(error)),
                         error);
    }
    qCWarning(lcStore) << "set aside the unreadable file" << QFileInfo(path).fileName() << "as"
                       << QFileInfo(target).fileName();
    return target;
}

QStringList StoreFile::setAsideNames(const QString& path) {
    const QFileInfo info(path);
    QStringList names =
        QDir(info.absolutePath())
            .entryList({info.fileName() + kSetAsideMark + QLatin1Char('*')},
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The dated names sort by time ("-2" after its base name).
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tw
