#include "GoogleDriveProvider/HTTP/ReadableFile.h"

#include "StorageCore/Domain/StorageError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

std::shared_ptr<const ReadableFile> ReadableFile::open(const QByteArray& path) {
    if (path.isEmpty())
        throw StorageError(StorageError::Code::localFileUnreadable);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever and
    // beyond the reach of cancellation. It changes nothing for the regular file wanted here.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (descriptor < 0)
        throw StorageError(StorageError::Code::localFileUnreadable);
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        throw StorageError(StorageError::Code::localFileUnreadable);
    }
    // The whole file is read once, front to back: the kernel may read ahead generously.
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::shared_ptr<const ReadableFile>(new ReadableFile(descriptor, versionOf(info)));
}

ReadableFile::Version ReadableFile::versionOf(const struct stat& info) {
    return Version{qint64(info.st_size), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
                   qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)};
}

ReadableFile::ReadableFile(int descriptor, Version opened)
    : descriptor_(descriptor), opened_(opened) {}

ReadableFile::~ReadableFile() {
    ::close(descriptor_);
}

qint64 ReadableFile::currentSize() const {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0)
        return -1;
    return qint64(info.st_size);
}

ReadableFile::Change ReadableFile::changeSinceOpened() const {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0)
        return Change::content;
    const Version now = versionOf(info);
    if (now.size != opened_.size || now.modifiedSeconds != opened_.modifiedSeconds ||
        now.modifiedNanoseconds != opened_.modifiedNanoseconds)
        return Change::content;
    if (now.changedSeconds != opened_.changedSeconds ||
        now.changedNanoseconds != opened_.changedNanoseconds)
        return Change::statusOnly;
    return Change::none;
}

} // namespace tw
