#include "StorageCore/Transfers/LocalFileInspector.h"

#include "StorageCore/Preview/PreviewKind.h"
#include "StorageCore/Transfers/LocalPath.h"

#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tw::LocalFileInspector {

using Code = StorageError::Code;

namespace {

/// The file's first bytes (at most PreviewKinds::sniffLength); none when it cannot be read
/// (the back end, which opens it to upload it, says why).
QByteArray headOf(const QByteArray& nativePath) {
    // Not blocking: a FIFO put in the file's place since it was looked at never holds us.
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return {};
    QByteArray head(PreviewKinds::sniffLength, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::read(descriptor, head.data() + filled, size_t(head.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    ::close(descriptor);
    head.truncate(filled);
    return head;
}

} // namespace

LocalFile inspect(const QUrl& url) {
    // The name's own bytes: text made of them may spell another file's name.
    const QByteArray nativePath = LocalPath::native(url);
    if (nativePath.isEmpty())
        throw StorageError(Code::localFileUnreadable);
    // One stat (following links, as opening the file would) gives kind and size together.
    struct stat status {};
    if (::stat(nativePath.constData(), &status) != 0)
        throw StorageError(Code::localFileUnreadable);
    if (S_ISDIR(status.st_mode))
        throw StorageError(Code::folderUploadUnsupported);
    if (!S_ISREG(status.st_mode))
        throw StorageError(Code::localFileUnreadable);
    if (::access(nativePath.constData(), R_OK) != 0)
        throw StorageError(Code::localFileUnreadable);

    LocalFile file;
    file.url = url;
    file.name = LocalPath::displayName(url);
    file.sizeBytes = qint64(status.st_size);
    // By its name; a name that tells no type (no extension, an unknown one, ".bin") by its first
    // bytes, so that a "photo" without an extension is stored as the picture it is.
    static const QMimeDatabase database;
    const QMimeType byName = database.mimeTypeForFile(file.name, QMimeDatabase::MatchExtension);
    if (byName.isValid() && !byName.isDefault())
        file.mimeType = byName.name();
    else if (const auto byContent = PreviewKinds::typeOfContent(file.name, headOf(nativePath)))
        file.mimeType = byContent->name();
    else
        file.mimeType = QStringLiteral("application/octet-stream");
    return file;
}

Inspection inspectAll(const QList<QUrl>& urls) {
    Inspection result;
    for (const QUrl& url : urls) {
        try {
            result.files.append(inspect(url));
        } catch (...) {
            result.rejected.append({url, StorageError::current()});
        }
    }
    return result;
}

} // namespace tw::LocalFileInspector
