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
    /// Whether the opened file may have been written to since it was opened: its size, its
    /// modification time or its change time moved. The change time catches a copy in place
    /// that restores the old modification time (`cp -p`, `rsync --inplace`); it is not
    /// counted when only the number of links changed with it (the file was unlinked or
    /// replaced by a rename), nor when the path it was opened by no longer names it (the file
    /// was moved to another folder or to the trash): both leave the opened bytes as they were.
    bool changedSinceOpened() const;

private:
    struct Version {
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        qint64 changedSeconds = 0;
        qint64 changedNanoseconds = 0;
        quint64 links = 0;
    };
    static Version versionOf(const struct stat& info);

    ReadableFile(int descriptor, QByteArray path, quint64 device, quint64 inode, Version opened);
    /// Whether the path the file was opened by names it still (or cannot be looked at).
    bool pathNamesTheOpenedFile() const;

    int descriptor_;
    QByteArray path_;
    quint64 device_;
    quint64 inode_;
    Version opened_;
};

} // namespace tw
