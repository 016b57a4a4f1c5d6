/*
 * Hashes file bytes with MD5 in two ways: ofDescriptor reads an open descriptor in positioned 1
 * MiB reads, and SentContentDigest folds in the slices an upload reads, in file order, under a
 * mutex so that reads reported from any thread are counted once and in order.
 */
#include "StorageCore/Transfers/ContentDigest.h"

#include "StorageCore/Concurrency/Cancellation.h"
#include "StorageCore/Domain/StorageError.h"

#include <cerrno>
#include <memory>

#include <unistd.h>

namespace tw {

std::optional<QByteArray> ContentDigest::ofDescriptor(int descriptor, qint64 length) {
    if (descriptor < 0 || length < 0)
        throw StorageError(StorageError::Code::localFileUnreadable);
    constexpr qint64 block = 1 << 20;
    // One buffer per call, reused by every read; pread at an explicit offset leaves the
    // descriptor's own position alone.
    const auto buffer = std::make_unique<char[]>(size_t(block));
    QCryptographicHash hash(QCryptographicHash::Md5);
    qint64 offset = 0;
    while (offset < length) {
        Cancellation::checkpoint();
        const ssize_t got = ::pread(descriptor, buffer.get(),
                                    size_t(std::min(block, length - offset)), off_t(offset));
        // An interrupted read is tried again at the same offset.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw StorageError(StorageError::Code::localFileUnreadable);
        if (got == 0)
            return std::nullopt; // it ends sooner
        hash.addData(QByteArrayView(buffer.get(), got));
        offset += got;
    }
    return hash.result();
}

void SentContentDigest::add(qint64 offset, const char* data, qint64 size) {
    std::lock_guard lock(mutex_);
    // Bytes past a gap cannot be counted in order; the gap's own read, if it comes, is.
    if (size <= 0 || offset > counted_ || offset + size <= counted_)
        return;
    // The part of the slice that is new: with counted_ 100, offset 60 and size 80, skip is 40,
    // bytes 100 to 139 are hashed, and counted_ becomes 140.
    const qint64 skip = counted_ - offset;
    hash_.addData(QByteArrayView(data + skip, size - skip));
    counted_ = offset + size;
}

std::optional<QByteArray> SentContentDigest::result(qint64 length) const {
    std::lock_guard lock(mutex_);
    // Exact match only: fewer counted bytes and more counted bytes both give none.
    if (counted_ != length)
        return std::nullopt;
    return hash_.result();
}

} // namespace tw
