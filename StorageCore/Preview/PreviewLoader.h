#pragma once

#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Domain/FileModel.h"
#include "StorageCore/Domain/StorageError.h"
#include "StorageCore/Domain/StorageProvider.h"
#include "StorageCore/Preview/PreviewCache.h"
#include "StorageCore/Preview/PreviewKind.h"
#include "StorageCore/Preview/RemoteMediaSource.h"
#include "StorageCore/Preview/ZipArchive.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tw {

/// The members of a ZIP archive in storage, listed without downloading it.
struct ArchiveListing {
    ZipEntries entries; ///< in central-directory order
    qint64 archiveSize = 0;

    /// Entries that are not directories.
    int fileCount() const;
    /// Sum of all entries' uncompressed sizes, directories included.
    qint64 uncompressedSize() const;
    bool operator==(const ArchiveListing&) const = default;
};

/// What a ready preview shows: a complete local file (a download or an exported PDF), a media
/// stream, or an archive listing. A local file from the preview cache carries the cache's hold
/// on it, so that clearing the cache never deletes it while the content is in use. A local file
/// of no bytes is an empty file: there is nothing for a viewer to show.
class PreviewContent {
public:
    static PreviewContent localFile(const QUrl& url,
                                    std::shared_ptr<const PreviewCache::Hold> hold = nullptr) {
        PreviewContent c(Form::localFile);
        c.url_ = url;
        c.hold_ = std::move(hold);
        return c;
    }
    /// A local file that turned out to hold no bytes.
    static PreviewContent emptyFile(const QUrl& url,
                                    std::shared_ptr<const PreviewCache::Hold> hold = nullptr) {
        PreviewContent c = localFile(url, std::move(hold));
        c.empty_ = true;
        return c;
    }
    static PreviewContent stream(std::shared_ptr<RemoteMediaSource> source) {
        PreviewContent c(Form::stream);
        c.source_ = std::move(source);
        return c;
    }
    static PreviewContent archive(ArchiveListing listing) {
        PreviewContent c(Form::archive);
        c.listing_ = std::move(listing);
        return c;
    }

    /// True for every local file, empty ones too.
    bool isLocalFile() const { return form_ == Form::localFile; }
    bool isEmptyFile() const { return empty_; }
    bool isStream() const { return form_ == Form::stream; }
    bool isArchive() const { return form_ == Form::archive; }
    /// The file URL of localFile content; empty otherwise.
    QUrl localFileURL() const { return isLocalFile() ? url_ : QUrl(); }
    /// The media source of stream content; null otherwise.
    std::shared_ptr<RemoteMediaSource> mediaSource() const {
        return isStream() ? source_ : nullptr;
    }
    /// The listing of archive content; null otherwise.
    const ArchiveListing* archiveListing() const { return isArchive() ? &listing_ : nullptr; }

    bool operator==(const PreviewContent&) const = default;

private:
    enum class Form { localFile, stream, archive };
    explicit PreviewContent(Form form) : form_(form) {}
    Form form_;
    bool empty_ = false;
    QUrl url_;
    std::shared_ptr<RemoteMediaSource> source_;
    ArchiveListing listing_;
    std::shared_ptr<const PreviewCache::Hold> hold_;
};

/// Prepares the preview of one listed file and publishes its progress as an observable phase.
///
/// Lives on the main thread. The kind decides how the content is had: media are had as
/// mediaAccess() says (streamed by byte ranges through a RemoteMediaSource, or downloaded),
/// ZIP archives are listed from their central directory by ranged reads, provider-native
/// documents are exported as PDF, and everything else is downloaded; downloads and exports go
/// through the PreviewCache. A file whose name and type tell no kind (isTypedByContent) is
/// given the kind of its content when it loads. All work runs as tasks; results are applied on
/// the main thread.
///
/// Views share a loader (std::shared_ptr): it lives while anyone holds it, so a preview on
/// screen never loses its content because a cache of loaders let go of it.
class PreviewLoader : public QObject {
    Q_OBJECT
public:
    /// Why a file shows no preview.
    enum class Unsupported {
        /// No viewer shows files of its kind.
        kind,
        /// Its size is unknown, so it can only be had by a download, and it is longer than
        /// mediaLocalCopyLimit: a media file too long to play, or an archive too large to list,
        /// without a known size.
        unknownLength,
    };

    class Phase {
    public:
        enum class Kind { idle, loading, ready, unsupported, failed };

        static Phase idle() { return Phase(Kind::idle); }
        static Phase loading() { return Phase(Kind::loading); }
        static Phase ready(PreviewContent content);
        static Phase unsupported(Unsupported reason = Unsupported::kind);
        static Phase failed(StorageError error);

        Kind kind() const { return kind_; }
        bool isReady() const { return kind_ == Kind::ready; }
        /// The content of the ready phase.
        const std::optional<PreviewContent>& content() const { return content_; }
        /// The reason of the unsupported phase.
        const std::optional<Unsupported>& reason() const { return reason_; }
        /// The error of the failed phase.
        const std::optional<StorageError>& error() const { return error_; }
        bool operator==(const Phase&) const = default;

    private:
        explicit Phase(Kind kind) : kind_(kind) {}
        Kind kind_;
        std::optional<PreviewContent> content_;
        std::optional<Unsupported> reason_;
        std::optional<StorageError> error_;
    };

    /// What a load found: the kind (for a file typed by its content, the kind of that content)
    /// and the content, or why there is none.
    struct Resolution {
        PreviewKind kind = PreviewKind::unsupported;
        std::optional<PreviewContent> content;
        Unsupported reason = Unsupported::kind;
        /// For a file typed by its content: the MIME type its content was found to be; none
        /// when the content tells no type (or only that it is a document's package of no type
        /// its members name, PreviewKinds::documentPackageType).
        std::optional<QString> mimeType;
    };

    using ErrorCallback = std::function<void(const StorageError&)>;

    /// Starts nothing.
    PreviewLoader(const FileItem& item, std::shared_ptr<StorageProvider> provider,
                  std::shared_ptr<PreviewCache> cache, ErrorCallback onError,
                  QObject* parent = nullptr);
    ~PreviewLoader() override;

    const FileItem& item() const { return item_; }
    /// PreviewKinds::of(item) until a load has told the kind of a file typed by its content;
    /// changed (if at all) just before the phase that follows that load.
    PreviewKind kind() const { return kind_; }
    /// The file as its content typed it: item() with the MIME type that a load found for a
    /// file typed by its content (Resolution::mimeType), set with kind(); item() otherwise.
    /// What a viewer shows of the file's type (its tile, its kind) comes from here.
    const FileItem& typedItem() const { return typedItem_; }
    const Phase& phase() const { return phase_; }

    /// Loads the preview and sets the phase: loading, then ready, unsupported or failed (and
    /// onError once); a cancelled load goes back to idle silently. Does nothing when ready.
    /// A second load while one runs starts a second resolution; a ready phase is final: a
    /// later answer never replaces it. The handle cancels this load.
    TaskHandle load();

    /// A complete local copy of the file (the ready local file when it still exists, else the
    /// exported PDF or the download through the cache); onDone on the main thread unless
    /// `receiver` (this loader when null) is gone by then: a caller that must hear the answer
    /// whatever becomes of the loader passes itself. Does not change the phase.
    TaskHandle localCopy(std::function<void(TaskResult<QUrl>)> onDone, QObject* receiver = nullptr);

    /// Extracts one member of this archive to a local file, atomically (the whole member or
    /// nothing); onDone on the main thread unless `receiver` (this loader when null) is gone.
    /// A malformed or unsupported member fails with previewUnavailable, a failed write with
    /// localWriteFailed. Does not change the phase.
    TaskHandle extract(const ZipEntry& entry, const QUrl& destination,
                       std::function<void(TaskResult<std::monostate>)> onDone,
                       QObject* receiver = nullptr);

    /// The most bytes of a media file downloaded to be played (a quarter of the preview cache);
    /// also the most downloaded of any file whose size is unknown to learn what it holds.
    static constexpr qint64 mediaLocalCopyLimit = 256LL * 1024 * 1024;
    /// How a media file is had to be played.
    enum class MediaAccess {
        /// Read by byte ranges as the player asks (a RemoteMediaSource).
        stream,
        /// Downloaded whole through the cache: an Ogg file of a known size up to
        /// mediaLocalCopyLimit. GStreamer's Ogg reader knows a stream's length only roughly and
        /// seeks a stream within that rough length; it reads a file exactly. A larger Ogg file
        /// is streamed.
        localCopy,
        /// The size is unknown (none, or 0: Telegram's size of a file it has not measured), so
        /// there is no length to stream by: downloaded through the cache, but only up to
        /// mediaLocalCopyLimit. A longer file stops there, is unsupported for its unknown
        /// length, and is not downloaded again while the cache lives: a file of any length
        /// never goes whole into the cache to be previewed.
        boundedLocalCopy,
    };
    static MediaAccess mediaAccess(const FileItem& item);

    // ---- blocking steps (worker threads only) ---------------------------------------------
    /// The content for the kind; none for unsupported kinds. A file typed by its content
    /// (kind unsupported, PreviewKinds::isTypedByContent) is first read: its first bytes by a
    /// ranged read when its size is known, else its whole copy, bounded as media of unknown
    /// size are; the kind of what they hold then decides (a ZIP whose members make an office
    /// document's package is a document). A local copy of no bytes is an empty file, whatever
    /// the size said.
    static Resolution resolve(const FileItem& item, PreviewKind kind,
                              const std::shared_ptr<StorageProvider>& provider,
                              PreviewCache& cache);
    static PreviewCache::HeldCopy original(const FileItem& item,
                                           const std::shared_ptr<StorageProvider>& provider,
                                           PreviewCache& cache);
    /// original() that stops once more than `limit` bytes have arrived and then gives none
    /// (the partial copy is not kept), which the cache remembers: asked again while it lives,
    /// none at once, without a download. A cache file of its own: a complete copy asked for
    /// meanwhile (localCopy()) never joins a fetch that may stop short.
    static std::optional<PreviewCache::HeldCopy>
    boundedOriginal(const FileItem& item, const std::shared_ptr<StorageProvider>& provider,
                    PreviewCache& cache, qint64 limit);
    static PreviewCache::HeldCopy exportedPDF(const FileItem& item,
                                              const std::shared_ptr<StorageProvider>& provider,
                                              PreviewCache& cache);
    static ArchiveListing archiveListing(const FileItem& item,
                                         const std::shared_ptr<StorageProvider>& provider);
    static void extractTo(const FileItem& item, const ZipEntry& entry, const QUrl& destination,
                          const std::shared_ptr<StorageProvider>& provider);

Q_SIGNALS:
    void phaseChanged();

private:
    void setPhase(Phase phase);

    FileItem item_;
    PreviewKind listedKind_; // from the name and type: what every load starts from
    PreviewKind kind_;
    FileItem typedItem_;
    Phase phase_ = Phase::idle();
    std::shared_ptr<StorageProvider> provider_;
    std::shared_ptr<PreviewCache> cache_;
    ErrorCallback onError_;
};

} // namespace tw
