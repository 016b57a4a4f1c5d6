#include "StorageCore/Persistence/SaveFailureMonitor.h"

#include "StorageCore/Concurrency/TaskRunner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tw {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

SaveFailureMonitor& SaveFailureMonitor::instance() {
    static SaveFailureMonitor* monitor = [] {
        auto* made = new SaveFailureMonitor; // workers may outlive main()
        // Owned by the main thread whichever thread asked first (its signals are emitted on
        // the reporting thread all the same).
        if (QCoreApplication* application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return *monitor;
}

SaveFailureMonitor::Reason SaveFailureMonitor::reasonFor(int errorNumber) {
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        return Reason::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
    case EISDIR:
        return Reason::notWritable;
    default:
        return Reason::other;
    }
}

SaveFailureMonitor::Reason SaveFailureMonitor::reasonForFolder(const QString& folder) {
    // The nearest existing folder on the way: the settings' own may not exist yet.
    QString existing = folder;
    while (!existing.isEmpty() && !QFileInfo(existing).exists()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QByteArray path = QFile::encodeName(existing);
    if (!QFileInfo(existing).isDir())
        return Reason::notWritable; // a file where a folder must be
    struct statvfs volume {};
    if (::statvfs(path.constData(), &volume) == 0) {
        if (volume.f_flag & ST_RDONLY)
            return Reason::notWritable;
        // Less than a few blocks left (tmpfs and ext4 keep none back for the user here).
        if (volume.f_bavail < 4 || (volume.f_files > 0 && volume.f_favail == 0))
            return Reason::diskFull;
    }
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return Reason::notWritable;
    return Reason::other;
}

namespace {

/// Runs fn on the main thread: at once when called there (or without an application), else
/// through the task hand-off, whose ordering ThreadSanitizer sees as well.
void onMainThread(std::function<void()> fn) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread() || !detail::postToMainThread(fn))
        fn();
}

} // namespace

QString SaveFailureMonitor::describe(Reason reason) {
    switch (reason) {
    case Reason::diskFull:
        return QStringLiteral("The disk is full.");
    case Reason::notWritable:
        return QStringLiteral("The folder can't be written to.");
    case Reason::other:
        break;
    }
    return QStringLiteral("The disk reported an error.");
}

void SaveFailureMonitor::reportFailure(const void* writer, Reason reason, const QString& detail) {
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        started = failing_.isEmpty();
        failing_.insert(writer);
    }
    if (started) {
        qCWarning(lcStore) << "changes cannot be saved:" << detail;
        onMainThread([this, reason, detail] { Q_EMIT episodeStarted(reason, detail); });
    }
}

void SaveFailureMonitor::reportRecovery(const void* writer) {
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        ended = failing_.remove(writer) && failing_.isEmpty();
    }
    if (ended) {
        qCInfo(lcStore) << "the changes that could not be saved are saved now";
        onMainThread([this] { Q_EMIT episodeEnded(); });
    }
}

void SaveFailureMonitor::reportLoss(const void* writer) {
    std::lock_guard lock(mutex_);
    failing_.remove(writer);
}

bool SaveFailureMonitor::failing() const {
    std::lock_guard lock(mutex_);
    return !failing_.isEmpty();
}

} // namespace tw
