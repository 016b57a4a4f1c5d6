#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct stat;

namespace tw {

/// A local file opened once for reading. Every slice of an upload is read from this one
/// descriptor, so a file replaced by rename while it is sent (as editors save) still gives the
/// bytes of the file that was opened, never a mix of the two.
class ReadableFile {
public:
    /// Opens the file at `path`, the bytes of its name (LocalPath::native), never a spelling of
    /// them as text; throws StorageError localFileUnreadable when it cannot be opened or is no
    /// regular file. Never waits: a FIFO, a device or a socket at the path is refused at once
    /// instead of blocking until something writes to it.
    static std::shared_ptr<const ReadableFile> open(const QByteArray& path);

    ~ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    int descriptor() const { return descriptor_; }
    /// The size when it was opened.
    qint64 openedSize() const { return opened_.size; }
    /// The current size of the opened file (not of whatever its path names now); -1 when it
    /// cannot be read.
    qint64 currentSize() const;
    /// What the opened file's status tells of it since it was opened.
    enum class Change {
        none,
        /// Only its change time moved: its mode, links, extended attributes or access time
        /// were changed, it was moved or renamed over, or its bytes were rewritten in place
        /// with the size and modification time put back (`cp -p`, `rsync --inplace`). Only its
        /// bytes tell which.
        statusOnly,
        /// Its size or modification time moved (or its status cannot be read): written to.
        content,
    };
    Change changeSinceOpened() const;

private:
    struct Version {
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        qint64 changedSeconds = 0;
        qint64 changedNanoseconds = 0;
    };
    static Version versionOf(const struct stat& info);

    ReadableFile(int descriptor, Version opened);

    int descriptor_;
    Version opened_;
};

} // namespace tw
