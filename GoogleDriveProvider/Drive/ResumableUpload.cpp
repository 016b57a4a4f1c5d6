#include "GoogleDriveProvider/Drive/ResumableUpload.h"

#include "GoogleDriveProvider/Drive/DriveAPI.h"
#include "GoogleDriveProvider/Drive/DriveModels.h"
#include "GoogleDriveProvider/Drive/GoogleDriveProvider.h"
#include "StorageCore/Concurrency/Cancellation.h"
#include "StorageCore/Transfers/LocalPath.h"

namespace tw {

namespace {

using Code = StorageError::Code;

bool acceptsUploadReply(int status, const QByteArray&) {
    return status == 308 || (status >= 200 && status <= 299);
}

bool isRecoverable(const StorageError& error) {
    return error.code() == Code::server || error.code() == Code::network ||
           error.code() == Code::rateLimited;
}

} // namespace

ResumableUpload::ResumableUpload(GoogleDriveProvider& provider, QUuid accountID, LocalFile file,
                                 std::optional<QString> parentID, ProgressCallback progress)
    : provider_(provider), accountID_(accountID), file_(std::move(file)),
      parentID_(std::move(parentID)), progress_(std::move(progress)) {}

FileItem ResumableUpload::run() {
    // Opened once: every chunk of every attempt reads this descriptor, so the bytes sent are
    // those of the file as it was when the upload began, even if it is replaced meanwhile.
    source_ = ReadableFile::open(LocalPath::native(file_.url));
    // The size sent is the size chosen (the queue shows it, the session declares it): a file
    // that grew or shrank since then would reach Drive cut short or padded, so it fails and a
    // new attempt looks at the file again.
    if (source_->openedSize() != file_.sizeBytes)
        throw StorageError(Code::localFileChanged);
    try {
        return attempt();
    } catch (const StorageError& error) {
        if (error.code() != Code::notFound)
            throw;
    }
    // The session expired or vanished: one new attempt from the beginning, never a third.
    return attempt();
}

void ResumableUpload::report(qint64 bytes) const {
    if (progress_)
        progress_(bytes);
}

FileItem ResumableUpload::completed(const DriveFile& created) {
    FileItem item = created.item(accountID_);
    const auto discard = [&] {
        // Quietly: the upload fails either way.
        try {
            Cancellation::Scope uninterrupted{std::stop_token()};
            provider_.trash(item.ref);
        } catch (...) {
        }
    };
    bool holds = false;
    try {
        holds = copyHoldsTheFile(created);
    } catch (...) {
        // Cancelled while the file was read again, or the read failed (localFileUnreadable):
        // the copy was never checked, so it is not kept, and the upload fails with that error.
        discard();
        throw;
    }
    if (holds)
        return item;
    // Written to while it was sent: the copy on Drive may mix two versions, or hold one the
    // file no longer has. It goes to the trash and the upload fails.
    discard();
    throw StorageError(Code::localFileChanged);
}

bool ResumableUpload::copyHoldsTheFile(const DriveFile& created) const {
    switch (source_->changeSinceOpened()) {
    case ReadableFile::Change::none:
        return true;
    case ReadableFile::Change::content:
        return false;
    case ReadableFile::Change::statusOnly:
        break;
    }
    // Only the change time moved: a chmod, an access time set, an extended attribute, a new
    // link or a move leave the bytes as they were; a copy in place that put the size and the
    // modification time back does not. The descriptor every chunk was read from still names
    // the very file that was sent, wherever it was moved since. A read that fails throws
    // (localFileUnreadable): it tells nothing of the bytes.
    const std::optional<QByteArray> now =
        ContentDigest::ofDescriptor(source_->descriptor(), file_.sizeBytes);
    // Cut, or written to while it was read again: changed whatever the bytes read.
    if (!now || source_->changeSinceOpened() == ReadableFile::Change::content)
        return false;
    if (created.md5Checksum)
        return created.md5Checksum->compare(QString::fromLatin1(now->toHex()),
                                            Qt::CaseInsensitive) == 0;
    const std::optional<QByteArray> sent = sent_->result(file_.sizeBytes);
    return sent && *sent == *now;
}

qint64 ResumableUpload::checkedOffset(qint64 offset) const {
    const qint64 declared = file_.sizeBytes;
    if (offset < 0 || (declared > 0 ? offset >= declared : offset > 0))
        throw StorageError(Code::invalidResponse);
    return offset;
}

QUrl ResumableUpload::initiate() {
    const HTTPReply reply =
        provider_.performRaw(DriveAPI::initiateResumableUpload(file_, parentID_), accountID_, true);
    const auto location = reply.response.headers.value("Location");
    if (!location || location->trimmed().isEmpty())
        throw StorageError(Code::invalidResponse);
    const QUrl url = QUrl::fromEncoded(location->trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw StorageError(Code::invalidResponse);
    return url;
}

ResumableUpload::Status ResumableUpload::queryStatus(const QUrl& sessionURL) {
    const HTTPReply reply =
        provider_.performRaw(DriveAPI::uploadStatus(sessionURL, file_.sizeBytes), accountID_, true,
                             std::nullopt, {}, &acceptsUploadReply);
    if (reply.response.statusCode == 308)
        return ResumeAt{DriveAPI::nextOffset(reply.response.headers.value("Range"))};
    auto created = DriveFile::decode(reply.body);
    if (!created)
        throw StorageError(Code::invalidResponse);
    return std::move(*created);
}

FileItem ResumableUpload::attempt() {
    const QUrl sessionURL = initiate();

    const qint64 declared = file_.sizeBytes;
    const qint64 chunkSize = provider_.uploadChunkSize();
    const int maxRetries = provider_.maxRetries();
    report(0);
    qint64 offset = 0;
    int failures = 0;
    bool askedAfterWholeClaim = false;

    while (true) {
        Cancellation::checkpoint();
        const qint64 length = std::min(chunkSize, declared - offset);
        // Written to in place since the upload began (grown, cut, rewritten): what was sent
        // already may no longer match the rest, and a mixed file must never be reported as
        // uploaded. A move of the change time alone is judged once the copy exists.
        if (source_->changeSinceOpened() == ReadableFile::Change::content)
            throw StorageError(Code::localFileChanged);

        try {
            const qint64 chunkStart = offset;
            const HTTPReply reply = provider_.performRaw(
                DriveAPI::uploadChunk(sessionURL, offset, length, declared), accountID_, false,
                HTTPBody::fromFile(source_, offset, length,
                                   [sent = sent_](qint64 at, const char* data, qint64 size) {
                                       sent->add(at, data, size);
                                   }),
                [this, chunkStart](qint64 sent) { report(chunkStart + sent); },
                &acceptsUploadReply);

            if (reply.response.statusCode == 308) {
                qint64 claimed = DriveAPI::nextOffset(reply.response.headers.value("Range"));
                if (declared > 0 && claimed >= declared) {
                    // The session claims the whole file yet made none: its answer may have
                    // crossed the file's completion. Its status decides, once; a second
                    // claim without the file is an invalid response.
                    if (askedAfterWholeClaim)
                        throw StorageError(Code::invalidResponse);
                    askedAfterWholeClaim = true;
                    const Status status = queryStatus(sessionURL);
                    if (const DriveFile* created = std::get_if<DriveFile>(&status))
                        return completed(*created);
                    claimed = std::get<ResumeAt>(status).offset;
                }
                const qint64 next = checkedOffset(claimed);
                report(next);
                if (next > offset) {
                    offset = next;
                    failures = 0;
                    continue;
                }
                // The server kept nothing of the chunk: a failure like any other, so a session
                // that never moves ends instead of looping for ever.
                offset = next;
                if (failures >= maxRetries)
                    throw StorageError(Code::invalidResponse);
                ++failures;
                provider_.backoff(failures);
                continue;
            }
            const auto created = DriveFile::decode(reply.body);
            if (!created)
                throw StorageError(Code::invalidResponse);
            FileItem item = completed(*created);
            report(declared);
            return item;
        } catch (const StorageError& error) {
            // A chunk that could not be read in full because the file changed under it.
            if (!error.isCancelled() &&
                source_->changeSinceOpened() == ReadableFile::Change::content)
                throw StorageError(Code::localFileChanged);
            if (!isRecoverable(error) || failures >= maxRetries)
                throw;
            provider_.backoff(failures + 1);
            const Status status = queryStatus(sessionURL);
            if (const DriveFile* created = std::get_if<DriveFile>(&status))
                return completed(*created);
            const qint64 next = checkedOffset(std::get<ResumeAt>(status).offset);
            report(next);
            ++failures;
            offset = next;
        }
    }
}

} // namespace tw
