#pragma once

#include "GoogleDriveProvider/Drive/DriveModels.h"
#include "GoogleDriveProvider/HTTP/ReadableFile.h"
#include "StorageCore/Domain/FileModel.h"
#include "StorageCore/Domain/StorageProvider.h"
#include "StorageCore/Transfers/ContentDigest.h"

#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

namespace tw {

class GoogleDriveProvider;

/// Uploads one local file into a Drive folder through a resumable upload session: opens the
/// session, sends the file in chunks of the provider's chunk size (each streamed from the file,
/// never the whole file in memory), follows the server's account of the bytes it holds, and
/// after a temporary failure backs off, asks the session where to go on and resumes. An
/// expired session (notFound) starts the whole upload once more with a new session.
class ResumableUpload {
public:
    ResumableUpload(GoogleDriveProvider& provider, QUuid accountID, LocalFile file,
                    std::optional<QString> parentID, ProgressCallback progress);

    /// Blocks until the file is uploaded; returns the created file.
    FileItem run();

private:
    struct ResumeAt {
        qint64 offset;
    };
    using Status = std::variant<DriveFile, ResumeAt>;

    FileItem attempt();
    QUrl initiate();
    Status queryStatus(const QUrl& sessionURL);
    void report(qint64 bytes) const;
    /// The created file, unless the local file changed while it was sent: then the copy goes
    /// to the trash and the upload fails with localFileChanged. A change of its status alone
    /// (a chmod, a new link, a move) fails nothing when its bytes are those that were sent.
    /// A copy that could not be checked (the file could not be read again, or the task was
    /// cancelled meanwhile) goes to the trash too, and the upload fails with that error.
    FileItem completed(const DriveFile& created);
    /// Whether the created copy holds what the local file holds now. When only the file's
    /// change time moved, its bytes read again through the descriptor they were sent from
    /// decide: against Drive's MD5 of the copy where there is one, else against the bytes
    /// that were sent. Throws StorageError localFileUnreadable when that read fails.
    bool copyHoldsTheFile(const DriveFile& created) const;
    /// The next offset of a 308, refusing one at or past the declared size of a non-empty
    /// file (the server claims more than there is).
    qint64 checkedOffset(qint64 offset) const;

    GoogleDriveProvider& provider_;
    QUuid accountID_;
    LocalFile file_;
    std::optional<QString> parentID_;
    ProgressCallback progress_;
    std::shared_ptr<const ReadableFile> source_;
    /// The bytes sent, as they were read from source_.
    std::shared_ptr<SentContentDigest> sent_ = std::make_shared<SentContentDigest>();
};

} // namespace tw
