#include "StorageCore/Persistence/JSONDirectoryStore.h"

#include "StorageCore/Domain/StorageError.h"
#include "StorageCore/Persistence/PartialFile.h"
#include "StorageCore/Persistence/PrivateTemporaryFolder.h"
#include "StorageCore/Persistence/StoreFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

Q_LOGGING_CATEGORY(lcStore, "Persistence")

namespace {
std::mutex syncObserverMutex;
std::function<void(const QString&)> syncObserver;
} // namespace

void JSONDirectoryStore::setSyncObserver(std::function<void(const QString& key)> observer) {
    std::lock_guard lock(syncObserverMutex);
    syncObserver = std::move(observer);
}

JSONDirectoryStore::JSONDirectoryStore(QString directory) : directory_(std::move(directory)) {}

JSONDirectoryStore JSONDirectoryStore::applicationSupport() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw StoreError(QStringLiteral("the system names no data folder"));
    const QString folder = base + QStringLiteral("/Tessarow");
    if (const QString problem = prepareWritableFolder(folder); !problem.isEmpty())
        throw StoreError(problem);
    // The documents hold e-mail addresses and file names: the owner's eyes only.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    JSONDirectoryStore store(folder);
    store.removeLeftovers();
    return store;
}

JSONDirectoryStore JSONDirectoryStore::temporaryFallback() {
    return JSONDirectoryStore(makePrivateTemporaryFolder(QStringLiteral("Tessarow")));
}

QString JSONDirectoryStore::filePath(const QString& key) const {
    return directory_ + QLatin1Char('/') + key + QStringLiteral(".json");
}

std::optional<QJsonValue> JSONDirectoryStore::load(const QString& key) {
    // Never blocking, only a regular file, and at most StoreFile::maxSize bytes: a FIFO put
    // where the document belongs would otherwise wait for a writer for ever, a device (an
    // endless /dev/zero) or a huge file would be read whole before the window shows. What is
    // refused is unreadable, and its owner sets it aside.
    StoreFile file = StoreFile::open(filePath(key));
    if (file.state() == StoreFile::State::missing)
        return std::nullopt;
    std::optional<QByteArray> read;
    if (file.state() == StoreFile::State::readable)
        read = file.readAll();
    if (!read)
        throw StoreError(QStringLiteral("cannot read %1: %2").arg(key, file.problem()));
    const QByteArray& bytes = *read;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw StoreError(QStringLiteral("%1 is not JSON: %2 at offset %3")
                             .arg(key, parseError.errorString())
                             .arg(parseError.offset));
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

void JSONDirectoryStore::save(const QJsonValue& value, const QString& key) {
    if (!QDir().mkpath(directory_)) {
        const int error = errno;
        throw StoreError(QStringLiteral("cannot create the folder for %1: %2")
                             .arg(key, QString::fromLocal8Bit(strerror(error))),
                         error);
    }
    // The documents hold e-mail addresses, aliases and file names: the owner's eyes only.
    QFile::setPermissions(directory_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QJsonDocument document;
    if (value.isArray())
        document.setArray(value.toArray());
    else if (value.isObject())
        document.setObject(value.toObject());
    else
        throw StoreError(QStringLiteral("%1: only objects and arrays are stored").arg(key));
    // QJsonObject keeps its members ordered by key, so the indented text is sorted.
    const QByteArray bytes = document.toJson(QJsonDocument::Indented);
    // A partial file of ours beside the document, locked while written and renamed over it
    // when complete: a reader sees the old or the new document, and what a killed save left
    // is recognised by its name and removed at the next start.
    auto failed = [&key](int error) {
        return StoreError(
            QStringLiteral("cannot write %1: %2").arg(key, QString::fromLocal8Bit(strerror(error))),
            error);
    };
    // Something other than a file (or a link) where the document belongs, a folder say, would
    // refuse every save: it is set aside as unreadable, as a load would.
    const QString path = filePath(key);
    struct stat existing {};
    if (::lstat(QFile::encodeName(path).constData(), &existing) == 0 &&
        !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        StoreFile::setAside(path);
    std::optional<PartialFile> file;
    try {
        file.emplace(path);
    } catch (const StorageError&) {
        throw failed(errno);
    }
    file->setFinalMode(0600);
    if (!file->write(bytes.constData(), bytes.size()))
        throw failed(errno);
    {
        std::function<void(const QString&)> observer;
        {
            std::lock_guard lock(syncObserverMutex);
            observer = syncObserver;
        }
        if (observer)
            observer(key);
    }
    if (::fdatasync(file->handle()) != 0)
        throw failed(errno);
    if (!file->commit())
        throw failed(errno);
}

int JSONDirectoryStore::removeLeftovers() {
    if (directory_.isEmpty())
        return 0;
    // Partial files of our saves, and the named temporaries of saves made by QSaveFile where
    // the file system has no unnamed temporary files.
    int removed = PartialFile::removeLeftoversIn(directory_);
    static const QRegularExpression temporary(QStringLiteral("^.+\\.json\\.[A-Za-z0-9]{6}$"));
    const QStringList names =
        QDir(directory_)
            .entryList({QStringLiteral("*.json.*")},
                       QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (temporary.match(name).hasMatch() &&
            removeIfUnlocked(directory_ + QLatin1Char('/') + name))
            ++removed;
    }
    if (removed > 0)
        qCInfo(lcStore) << "removed" << removed << "temporary files of interrupted saves";
    return removed;
}

void JSONDirectoryStore::remove(const QString& key) {
    QFile file(filePath(key));
    if (!file.exists())
        return;
    if (!file.remove())
        throw StoreError(QStringLiteral("cannot remove %1: %2").arg(key, file.errorString()));
}

std::optional<QString> JSONDirectoryStore::setAside(const QString& key) {
    const std::optional<QString> target = StoreFile::setAside(filePath(key));
    if (!target)
        return std::nullopt;
    return QFileInfo(*target).fileName();
}

QString JSONDirectoryStore::location(const QString& name) const {
    return directory_ + QLatin1Char('/') + name;
}

QStringList JSONDirectoryStore::setAsideNames(const QString& key) {
    if (directory_.isEmpty())
        return {};
    return StoreFile::setAsideNames(filePath(key));
}

} // namespace tw
