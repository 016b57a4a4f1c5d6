#include "StorageCore/Persistence/PrivateTemporaryFolder.h"

#include "StorageCore/Persistence/KeyValueStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tw {

namespace {

// The folders are owned here for the life of the process, so they disappear at exit.
std::mutex& foldersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::unique_ptr<QTemporaryDir>>& folders() {
    static std::vector<std::unique_ptr<QTemporaryDir>> list;
    return list;
}

} // namespace

QString makePrivateTemporaryFolder(const QString& prefix) {
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + prefix +
                                                  QStringLiteral("-XXXXXX"));
    if (!folder->isValid())
        throw StoreError(
            QStringLiteral("no private temporary folder: %1").arg(folder->errorString()));
    // QTemporaryDir creates the folder 0700 already; say so explicitly rather than rely on it.
    const QString path = folder->path();
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner))
        throw StoreError(QStringLiteral("cannot restrict the temporary folder"));
    std::lock_guard lock(foldersMutex());
    folders().push_back(std::move(folder));
    return path;
}

void removePrivateTemporaryFolders() {
    std::lock_guard lock(foldersMutex());
    folders().clear(); // each QTemporaryDir removes its folder
}

QString prepareWritableFolder(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("the system names no such folder");
    const QString folder = QDir::cleanPath(path);
    const auto quoted = [](const QString& name) {
        return QStringLiteral("\u201c%1\u201d").arg(QDir::toNativeSeparators(name));
    };
    const auto writable = [](const QString& name) {
        return ::access(QFile::encodeName(name).constData(), W_OK | X_OK) == 0;
    };
    if (QDir().mkpath(folder) && QFileInfo(folder).isDir())
        return writable(folder) ? QString()
                                : quoted(folder) + QStringLiteral(" cannot be written");
    // The nearest part of the path that is there says what is in the way.
    QString missing = folder;
    QString present = QFileInfo(folder).path();
    while (!QFileInfo::exists(present) && present != QFileInfo(present).path()) {
        missing = present;
        present = QFileInfo(present).path();
    }
    if (QFileInfo::exists(folder))
        return quoted(folder) + QStringLiteral(" is not a folder");
    if (!QFileInfo(present).isDir())
        return quoted(present) + QStringLiteral(" is not a folder");
    if (::mkdir(QFile::encodeName(missing).constData(), 0700) == 0) {
        // Made after all (the path changed meanwhile): the rest of it, once more.
        return QDir().mkpath(folder) && writable(folder)
                   ? QString()
                   : quoted(folder) + QStringLiteral(" cannot be created");
    }
    return quoted(missing) +
           QStringLiteral(" cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace tw
