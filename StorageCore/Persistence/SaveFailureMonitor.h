#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <mutex>

namespace tw {

/// The process's one account of writes behind the user's back that failed (documents and
/// settings written by a worker): a store reports each failed and each successful write, and
/// the monitor turns them into episodes. An episode starts when a write fails while none is
/// outstanding, and ends when every store that failed has written all it kept; the window
/// tells the user once per episode (episodeStarted()). A store that goes away with writes
/// still failing (at quit) no longer counts, and what it lost is never reported as saved.
///
/// Any thread may report; the signals are emitted on the main thread (at once when the report
/// is made there), outside the monitor's lock. Never destroyed.
class SaveFailureMonitor : public QObject {
    Q_OBJECT
public:
    enum class Reason {
        /// The file system is full (ENOSPC) or the user's quota is used up (EDQUOT).
        diskFull,
        /// The folder or file may not be written (EACCES, EPERM, EROFS, a file in place of a
        /// folder).
        notWritable,
        /// Anything else (an I/O error).
        other,
    };
    Q_ENUM(Reason)

    static SaveFailureMonitor& instance();
    /// The reason for a system error number (errno).
    static Reason reasonFor(int errorNumber);
    /// The reason a write into folder failed when the system named none (QSettings): the file
    /// system's free space and write access, looked at now.
    static Reason reasonForFolder(const QString& folder);
    /// The user's words for a reason ("The disk is full.").
    static QString describe(Reason reason);

    /// A write of writer (any object that identifies a store) failed; what it could not write
    /// it keeps for the next attempt.
    void reportFailure(const void* writer, Reason reason, const QString& detail);
    /// Everything writer kept after a failure is written now (also when it goes away having
    /// kept nothing).
    void reportRecovery(const void* writer);
    /// writer goes away keeping changes whose writes failed: they are lost. It no longer
    /// counts, and nothing is reported as saved (no episodeEnded(), even when it was the last).
    void reportLoss(const void* writer);
    /// True while an episode runs.
    bool failing() const;

Q_SIGNALS:
    /// The first failure of an episode.
    void episodeStarted(tw::SaveFailureMonitor::Reason reason, const QString& detail);
    /// Every store that failed has written what it kept (or went away having lost it, when
    /// another one recovered last).
    void episodeEnded();

private:
    SaveFailureMonitor() = default;

    mutable std::mutex mutex_;
    QSet<const void*> failing_;
};

} // namespace tw
