#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tw {

/// A file the application keeps its own state in (a store document, the settings file, the
/// journal of partial files), opened for reading as a file someone else may have put there:
///
/// - never blocking: opened with O_NONBLOCK, so a FIFO at the name does not wait for a writer;
/// - only a regular file counts: a FIFO, socket, device or folder is unreadable;
/// - at most maxSize bytes: a larger file is unreadable without a byte of it being read (the
///   size is checked with fstat before reading, and the read stops after maxSize + 1 bytes in
///   case the file grows meanwhile).
///
/// An unreadable file is set aside by its owner (setAside()), who then starts without it.
class StoreFile {
public:
    /// 64 MiB: a hundred times what the largest document grows to in use (an activity log of
    /// its longest, a settings file), small enough to read before the window shows.
    static constexpr qint64 maxSize = 64 * 1024 * 1024;

    enum class State { missing, readable, unreadable };

    /// Opens path for reading (see above).
    static StoreFile open(const QString& path, qint64 limit = maxSize);
    ~StoreFile();
    StoreFile(StoreFile&& other) noexcept;
    StoreFile& operator=(StoreFile&&) = delete;
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    State state() const { return state_; }
    /// Why the file is unreadable ("not a regular file", "larger than 64 MiB", the system's
    /// error text); empty otherwise.
    const QString& problem() const { return problem_; }
    /// Reads the whole file. Returns nullopt (and sets state and problem) when the read fails
    /// or the file has grown beyond the limit; only for a readable file.
    std::optional<QByteArray> readAll();

    /// Checks path without keeping it open: its state and problem.
    static std::pair<State, QString> check(const QString& path, qint64 limit = maxSize);

    /// Moves whatever is at path (file, FIFO, folder, link) to
    /// "<path>.unreadable-<UTC date and time>" (with "-2", "-3"… when that name is taken) and
    /// returns the new path; nullopt when there is nothing at path. Throws StoreError when it
    /// cannot be moved.
    static std::optional<QString> setAside(const QString& path);
    /// The names (not paths) of the set-aside copies of path in its folder, oldest first.
    static QStringList setAsideNames(const QString& path);

private:
    StoreFile() = default;

    int fd_ = -1;
    qint64 limit_ = maxSize;
    State state_ = State::missing;
    QString problem_;
};

} // namespace tw
