#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

namespace tw {

/// The application's preferences (a QSettings file) read from memory and written by a worker
/// of the task facility, so no thread that calls it ever waits for the disk.
///
/// - Reads answer at once from a copy in memory, taken when the store is made and updated by
///   every change; they see a change the moment it is made, written or not.
/// - Changes are applied to the file in the order they were made, by one worker at a time
///   through a QSettings object of its own, which then syncs the file (a QSaveFile commit).
///   No QSettings object of the calling thread is ever changed, so Qt never saves the file
///   from that thread's event loop.
/// - Keys, value encoding and file are QSettings's own: what an earlier version kept is read
///   as it was.
/// - The files are checked before QSettings reads them (StoreFile: never blocking, a regular
///   file of at most StoreFile::maxSize bytes); an unreadable one, or one QSettings cannot
///   parse, is set aside (setAsideAs()) and the store starts without it. An unreadable one that
///   cannot be moved (a read-only folder, a mount point) is never opened: the store starts from
///   its defaults, and its writes fail (reported as below) while the file is there. Only the
///   application's own file is judged by QSettings' format error: one of the organization's or
///   the system's files that it also reads and cannot parse is left where it is.
/// - A write that fails (QSettings::sync's status) is reported to SaveFailureMonitor and kept:
///   it is written again with the next change and at quit (BackgroundWriter::flushAll()).
/// - Any thread may call it. flush() and BackgroundWriter::flushAll() (at quit) wait for what
///   is pending; the destructor flushes too. What still fails then is lost with the store:
///   logged as such, never reported as saved.
class SettingsStore final {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    /// The application's settings file (QSettings's default for the organization and
    /// application names set at the time).
    SettingsStore();
    /// A file of its own (tests, benchmarks).
    SettingsStore(const QString& fileName, QSettings::Format format);
    /// Tries the failed writes once more and waits for the pending ones (at most 10 s).
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    QString fileName() const;
    /// Where an unreadable settings file was moved when the store was made.
    std::optional<QString> setAsideAs() const;
    /// True while a write that failed is kept.
    bool hasFailedWrites() const;

    /// Waits until nothing is pending or being written, or the deadline passes; true when
    /// nothing is.
    bool flush(Deadline deadline = Deadline::max());

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tw
