#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QtGlobal>

#include <mutex>
#include <optional>

namespace tw {

/// MD5 digests of a local file's bytes, to tell whether what an upload sent is what the file
/// holds afterwards when only its change time moved. MD5 because Drive reports the same digest
/// of a stored file (md5Checksum): a digest taken here and Drive's compare directly.
namespace ContentDigest {

/// The MD5 of the first `length` bytes of the open file, read through its descriptor (whatever
/// its path names now); none when the file ends sooner (it was cut). A read that fails (an I/O
/// error, a removable disk or a network folder gone, a descriptor not open for reading) tells
/// nothing of the bytes: it throws StorageError localFileUnreadable, never passes for a
/// change. Throws StorageError cancelled when the current task is stopped meanwhile.
std::optional<QByteArray> ofDescriptor(int descriptor, qint64 length);

} // namespace ContentDigest

/// The MD5 of the bytes a transfer read from a file to send them, in the file's order, each
/// byte counted the first time it is read. A slice sent again after a resume is read again but
/// not counted twice: those are the same bytes unless the file was written to in between,
/// which moves its change time and so leads to a comparison with the file as it is then.
/// Reads may be told from any thread.
class SentContentDigest {
public:
    /// `size` bytes were read from `offset` to be sent.
    void add(qint64 offset, const char* data, qint64 size);
    /// The digest of the first `length` bytes; none when some of them were never read.
    std::optional<QByteArray> result(qint64 length) const;

private:
    mutable std::mutex mutex_;
    QCryptographicHash hash_{QCryptographicHash::Md5};
    qint64 counted_ = 0;
};

} // namespace tw
