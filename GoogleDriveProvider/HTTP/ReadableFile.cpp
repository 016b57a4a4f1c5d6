#include "GoogleDriveProvider/HTTP/ReadableFile.h"

#include "StorageCore/Domain/StorageError.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

std::shared_ptr<const ReadableFile> ReadableFile::open(const QByteArray& path) {
    if (path.isEmpty())
        throw StorageError(StorageError::Code::localFileUnreadable);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever and
    // beyond the reach of cancellation. It changes nothing for the regular file wanted here.
    const QByteArray& encodedPath = path;
    const int descriptor =
        ::open(encodedPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (descriptor < 0)
        throw StorageError(StorageError::Code::localFileUnreadable);
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        throw StorageError(StorageError::Code::localFileUnreadable);
    }
    // The whole file is read once, front to back: the kernel may read ahead generously.
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::shared_ptr<const ReadableFile>(
        new ReadableFile(descriptor, encodedPath, info.st_dev, info.st_ino, versionOf(info)));
}

ReadableFile::Version ReadableFile::versionOf(const struct stat& info) {
    return Version{qint64(info.st_size),         qint64(info.st_mtim.tv_sec),
                   qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
                   qint64(info.st_ctim.tv_nsec), quint64(info.st_nlink)};
}

ReadableFile::ReadableFile(int descriptor, QByteArray path, quint64 device, quint64 inode,
                           Version opened)
    : descriptor_(descriptor), path_(std::move(path)), device_(device), inode_(inode),
      opened_(opened) {}

ReadableFile::~ReadableFile() {
    ::close(descriptor_);
}

qint64 ReadableFile::currentSize() const {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0)
        return -1;
    return qint64(info.st_size);
}

bool ReadableFile::changedSinceOpened() const {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0)
        return true;
    const Version now = versionOf(info);
    if (now.size != opened_.size || now.modifiedSeconds != opened_.modifiedSeconds ||
        now.modifiedNanoseconds != opened_.modifiedNanoseconds)
        return true;
    const bool statusChanged = now.changedSeconds != opened_.changedSeconds ||
                               now.changedNanoseconds != opened_.changedNanoseconds;
    if (!statusChanged || now.links != opened_.links)
        return false;
    // Only the change time moved. A rename moves it too (the file moved to another folder or to
    // the trash) and leaves the bytes as they were: then the path names another file or none.
    // Still named by its path, the file may have been copied over in place.
    return pathNamesTheOpenedFile();
}

bool ReadableFile::pathNamesTheOpenedFile() const {
    struct stat info {};
    if (::stat(path_.constData(), &info) != 0)
        return errno != ENOENT && errno != ENOTDIR; // gone; any other failure proves nothing
    // The opened file stays open, so its inode number cannot have gone to another file.
    return quint64(info.st_dev) == device_ && quint64(info.st_ino) == inode_;
}

} // namespace tw
