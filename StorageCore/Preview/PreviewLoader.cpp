#include "StorageCore/Preview/PreviewLoader.h"

#include "StorageCore/Concurrency/Cancellation.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <stop_token>

namespace tw {

namespace {

const QString kGoogleAppsPrefix = QStringLiteral("application/vnd.google-apps.");

bool isProviderNative(const FileItem& item) {
    return item.mimeType.startsWith(kGoogleAppsPrefix) && item.mimeType != FileItem::folderMimeType;
}

const QString kBoundedVariant = QStringLiteral("bounded");

/// The cached file as content, kept from the cache's clean-ups while the content lives. What
/// arrived says whether the file is empty: a back end's size of 0 may mean "not measured".
PreviewContent held(PreviewCache::HeldCopy copy) {
    if (QFileInfo(copy.url.toLocalFile()).size() == 0)
        return PreviewContent::emptyFile(copy.url, std::move(copy.hold));
    return PreviewContent::localFile(copy.url, std::move(copy.hold));
}

/// The first bytes of a local copy.
QByteArray headOf(const QUrl& copy) {
    QFile file(copy.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        throw StorageError(StorageError::Code::localFileUnreadable);
    return file.read(PreviewKinds::sniffLength);
}

/// The listing of an archive from its local copy.
ArchiveListing listingOfCopy(const QUrl& copy) {
    QFile file(copy.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        throw StorageError(StorageError::Code::localFileUnreadable);
    const qint64 size = file.size();
    const ZipReadFunction read(
        [&file](ByteRange range) {
            if (!file.seek(range.lower))
                return QByteArray();
            return file.read(range.length());
        },
        ZipReadFunction::localReadSize);
    try {
        return ArchiveListing{ZipArchiveReader::entries(size, read), size};
    } catch (const ZipError&) {
        throw StorageError(StorageError::Code::previewUnavailable);
    }
}

ZipReadFunction rangedReads(const FileItem& item,
                            const std::shared_ptr<StorageProvider>& provider) {
    return [provider, ref = item.ref](ByteRange range) { return provider->read(ref, range); };
}

/// Downloads the file to `to`, but stops once more than `limit` bytes have arrived and then
/// throws previewUnavailable. The download runs under a stop of its own, asked for once its
/// progress passes the bound; the current task's stop is passed on to it.
void downloadAtMost(StorageProvider& provider, const FileRef& ref, const QUrl& to, qint64 limit) {
    const std::stop_token task = Cancellation::current();
    std::stop_source bound;
    const std::stop_callback follow(task, [&bound] { bound.request_stop(); });
    std::atomic<bool> passed = false;
    try {
        Cancellation::Scope scope(bound.get_token());
        provider.download(ref, to, [&](qint64 bytes) {
            if (bytes > limit && !passed.exchange(true))
                bound.request_stop();
        });
    } catch (const StorageError&) {
        if (!passed || task.stop_requested())
            throw;
        throw StorageError(StorageError::Code::previewUnavailable);
    }
    // A back end that told of no progress, or ended before it saw the stop.
    if (passed || QFileInfo(to.toLocalFile()).size() > limit)
        throw StorageError(StorageError::Code::previewUnavailable);
}

} // namespace

// ---- ArchiveListing ---------------------------------------------------------------------

int ArchiveListing::fileCount() const {
    int count = 0;
    for (const ZipEntry& entry : entries)
        count += entry.isDirectory() ? 0 : 1;
    return count;
}

qint64 ArchiveListing::uncompressedSize() const {
    qint64 total = 0;
    for (const ZipEntry& entry : entries)
        total += entry.uncompressedSize;
    return total;
}

// ---- Phase --------------------------------------------------------------------------------

PreviewLoader::Phase PreviewLoader::Phase::ready(PreviewContent content) {
    Phase phase(Kind::ready);
    phase.content_ = std::move(content);
    return phase;
}

PreviewLoader::Phase PreviewLoader::Phase::unsupported(Unsupported reason) {
    Phase phase(Kind::unsupported);
    phase.reason_ = reason;
    return phase;
}

PreviewLoader::Phase PreviewLoader::Phase::failed(StorageError error) {
    Phase phase(Kind::failed);
    phase.error_ = std::move(error);
    return phase;
}

// ---- PreviewLoader ------------------------------------------------------------------------

PreviewLoader::PreviewLoader(const FileItem& item, std::shared_ptr<StorageProvider> provider,
                             std::shared_ptr<PreviewCache> cache, ErrorCallback onError,
                             QObject* parent)
    : QObject(parent), item_(item), listedKind_(PreviewKinds::of(item)), kind_(listedKind_),
      typedItem_(item), provider_(std::move(provider)), cache_(std::move(cache)),
      onError_(std::move(onError)) {}

PreviewLoader::~PreviewLoader() = default;

void PreviewLoader::setPhase(Phase phase) {
    if (phase == phase_)
        return;
    phase_ = std::move(phase);
    Q_EMIT phaseChanged();
}

TaskHandle PreviewLoader::load() {
    if (phase_.isReady())
        return TaskHandle();
    setPhase(Phase::loading());
    auto handle = std::make_shared<TaskHandle>();
    *handle = runTask(
        this,
        [item = item_, kind = listedKind_, provider = provider_, cache = cache_] {
            return resolve(item, kind, provider, *cache);
        },
        [this, handle](TaskResult<Resolution> result) {
            // Ready is final: an answer that arrives after another load made the preview
            // ready (success, failure or cancellation alike) changes nothing.
            if (phase_.isReady())
                return;
            const bool cancelled = result.isCancelled() || handle->isCancelled();
            if (cancelled) {
                setPhase(Phase::idle());
                return;
            }
            if (!result.ok()) {
                const StorageError error = result.error();
                // A copy: whoever watches the phase may let go of this loader meanwhile.
                const ErrorCallback onError = onError_;
                setPhase(Phase::failed(error));
                if (onError)
                    onError(error);
                return;
            }
            Resolution& found = result.value();
            kind_ = found.kind;
            if (found.mimeType) {
                typedItem_ = item_;
                typedItem_.mimeType = *found.mimeType;
            }
            if (!found.content)
                setPhase(Phase::unsupported(found.reason));
            else
                setPhase(Phase::ready(std::move(*found.content)));
        });
    return *handle;
}

TaskHandle PreviewLoader::localCopy(std::function<void(TaskResult<QUrl>)> onDone,
                                    QObject* receiver) {
    QUrl ready;
    if (phase_.isReady() && phase_.content()->isLocalFile())
        ready = phase_.content()->localFileURL();
    // The work holds nothing of this object: the answer reaches the receiver even when the
    // loader is gone by then.
    return runTask(
        receiver ? receiver : this,
        [ready, item = item_, provider = provider_, cache = cache_] {
            if (!ready.isEmpty() && QFileInfo::exists(ready.toLocalFile()))
                return ready;
            if (isProviderNative(item))
                return exportedPDF(item, provider, *cache).url;
            return original(item, provider, *cache).url;
        },
        std::move(onDone));
}

TaskHandle PreviewLoader::extract(const ZipEntry& entry, const QUrl& destination,
                                  std::function<void(TaskResult<std::monostate>)> onDone,
                                  QObject* receiver) {
    return runTask(
        receiver ? receiver : this,
        [entry, destination, item = item_, provider = provider_] {
            extractTo(item, entry, destination, provider);
        },
        std::move(onDone), TaskPool::transfers);
}

// ---- blocking steps -----------------------------------------------------------------------

namespace {

using Resolution = PreviewLoader::Resolution;

Resolution shown(PreviewKind kind, PreviewContent content) {
    return Resolution{kind, std::move(content), PreviewLoader::Unsupported::kind, std::nullopt};
}

Resolution tooLong(PreviewKind kind) {
    return Resolution{kind, std::nullopt, PreviewLoader::Unsupported::unknownLength, std::nullopt};
}

/// A copy of a file of unknown size, bounded as media of unknown size are.
std::optional<PreviewCache::HeldCopy> boundedCopy(const FileItem& item,
                                                  const std::shared_ptr<StorageProvider>& provider,
                                                  PreviewCache& cache) {
    return PreviewLoader::boundedOriginal(item, provider, cache,
                                          PreviewLoader::mediaLocalCopyLimit);
}

/// The content of a file of a known kind.
Resolution contentOf(const FileItem& item, PreviewKind kind,
                     const std::shared_ptr<StorageProvider>& provider, PreviewCache& cache) {
    switch (kind) {
    case PreviewKind::pdf:
        return shown(kind,
                     held(isProviderNative(item) ? PreviewLoader::exportedPDF(item, provider, cache)
                                                 : PreviewLoader::original(item, provider, cache)));
    case PreviewKind::image:
    case PreviewKind::document:
        return shown(kind, held(PreviewLoader::original(item, provider, cache)));
    case PreviewKind::video:
    case PreviewKind::audio:
        switch (PreviewLoader::mediaAccess(item)) {
        case PreviewLoader::MediaAccess::stream:
            if (auto source = RemoteMediaSource::create(item, provider))
                return shown(kind, PreviewContent::stream(std::move(source)));
            break;
        case PreviewLoader::MediaAccess::localCopy:
            break;
        case PreviewLoader::MediaAccess::boundedLocalCopy:
            if (auto copy = boundedCopy(item, provider, cache))
                return shown(kind, held(std::move(*copy)));
            return tooLong(kind);
        }
        return shown(kind, held(PreviewLoader::original(item, provider, cache)));
    case PreviewKind::archive:
        // A size of 0 may be a back end's "not measured": the copy says what is there.
        if (item.sizeBytes == 0) {
            auto copy = boundedCopy(item, provider, cache);
            if (!copy)
                return tooLong(kind);
            PreviewContent content = held(*copy);
            if (content.isEmptyFile())
                return shown(kind, std::move(content));
            return shown(kind, PreviewContent::archive(listingOfCopy(copy->url)));
        }
        return shown(kind, PreviewContent::archive(PreviewLoader::archiveListing(item, provider)));
    case PreviewKind::unsupported:
        break;
    }
    return Resolution{};
}

/// The content of a file whose name and type tell no kind, by the kind of its content.
Resolution contentByItsBytes(const FileItem& item, const std::shared_ptr<StorageProvider>& provider,
                             PreviewCache& cache) {
    QByteArray head;
    if (item.sizeBytes && *item.sizeBytes > 0)
        head = provider->read(item.ref,
                              ByteRange{0, std::min(*item.sizeBytes, PreviewKinds::sniffLength)});
    // No size to read by (none, or a 0 that may mean "not measured"), or nothing came: the
    // file itself, bounded as media of unknown size are, says what it is.
    std::optional<PreviewCache::HeldCopy> copy;
    if (head.isEmpty()) {
        copy = boundedCopy(item, provider, cache);
        if (!copy)
            return tooLong(PreviewKind::unsupported);
        head = headOf(copy->url);
        if (head.isEmpty())
            return shown(PreviewKind::unsupported, held(std::move(*copy)));
    }
    const std::optional<QMimeType> type = PreviewKinds::typeOfContent(item.name, head);
    PreviewKind kind = PreviewKinds::of(type);
    if (kind == PreviewKind::unsupported)
        return Resolution{};
    // From here on the file is what its bytes say it is (the media source serves it as such).
    FileItem typed = item;
    typed.mimeType = type->name();
    std::optional<QString> told = typed.mimeType;
    const auto typedAs = [&told](Resolution found) {
        found.mimeType = told;
        return found;
    };
    if (kind == PreviewKind::archive) {
        // Office Open XML has no marker in its first bytes: a ZIP is an archive only when its
        // members make no office document.
        ArchiveListing listing =
            copy ? listingOfCopy(copy->url) : PreviewLoader::archiveListing(typed, provider);
        if (!PreviewKinds::isDocumentPackage(listing.entries))
            return typedAs(shown(kind, PreviewContent::archive(std::move(listing))));
        kind = PreviewKind::document;
        const std::optional<QMimeType> package = PreviewKinds::documentPackageType(listing.entries);
        told = package ? std::optional<QString>(package->name()) : std::nullopt;
    }
    if (copy)
        return typedAs(shown(kind, held(std::move(*copy))));
    return typedAs(contentOf(typed, kind, provider, cache));
}

} // namespace

PreviewLoader::Resolution PreviewLoader::resolve(const FileItem& item, PreviewKind kind,
                                                 const std::shared_ptr<StorageProvider>& provider,
                                                 PreviewCache& cache) {
    if (kind == PreviewKind::unsupported && PreviewKinds::isTypedByContent(item))
        return contentByItsBytes(item, provider, cache);
    return contentOf(item, kind, provider, cache);
}

PreviewLoader::MediaAccess PreviewLoader::mediaAccess(const FileItem& item) {
    if (!item.sizeBytes || *item.sizeBytes < 1)
        return MediaAccess::boundedLocalCopy;
    if (PreviewKinds::isOgg(item) && *item.sizeBytes <= mediaLocalCopyLimit)
        return MediaAccess::localCopy;
    return MediaAccess::stream;
}

PreviewCache::HeldCopy PreviewLoader::original(const FileItem& item,
                                               const std::shared_ptr<StorageProvider>& provider,
                                               PreviewCache& cache) {
    return cache.heldCopy(
        item, QStringLiteral("original"), std::nullopt,
        [provider, ref = item.ref](const QUrl& to) { provider->download(ref, to, {}); });
}

std::optional<PreviewCache::HeldCopy>
PreviewLoader::boundedOriginal(const FileItem& item,
                               const std::shared_ptr<StorageProvider>& provider,
                               PreviewCache& cache, qint64 limit) {
    if (cache.isUnobtainable(item, kBoundedVariant))
        return std::nullopt;
    try {
        return cache.heldCopy(item, kBoundedVariant, std::nullopt,
                              [provider, ref = item.ref, limit](const QUrl& to) {
                                  downloadAtMost(*provider, ref, to, limit);
                              });
    } catch (const StorageError& error) {
        // Back ends never give this case: here it is the bound, passed.
        if (error.code() != StorageError::Code::previewUnavailable)
            throw;
        cache.markUnobtainable(item, kBoundedVariant);
        return std::nullopt;
    }
}

PreviewCache::HeldCopy PreviewLoader::exportedPDF(const FileItem& item,
                                                  const std::shared_ptr<StorageProvider>& provider,
                                                  PreviewCache& cache) {
    return cache.heldCopy(item, QStringLiteral("pdf"), QStringLiteral("pdf"),
                          [provider, ref = item.ref](const QUrl& to) {
                              provider->exportFile(ref, QStringLiteral("application/pdf"), to);
                          });
}

ArchiveListing PreviewLoader::archiveListing(const FileItem& item,
                                             const std::shared_ptr<StorageProvider>& provider) {
    if (!item.sizeBytes)
        throw StorageError(StorageError::Code::previewUnavailable);
    try {
        return ArchiveListing{
            ZipArchiveReader::entries(*item.sizeBytes, rangedReads(item, provider)),
            *item.sizeBytes};
    } catch (const ZipError&) {
        throw StorageError(StorageError::Code::previewUnavailable);
    }
}

void PreviewLoader::extractTo(const FileItem& item, const ZipEntry& entry, const QUrl& destination,
                              const std::shared_ptr<StorageProvider>& provider) {
    // The member is inflated straight into a save file: the destination gets the whole
    // member or is left as it was.
    QSaveFile out(destination.toLocalFile());
    if (!destination.isLocalFile() || !out.open(QIODevice::WriteOnly))
        throw StorageError(StorageError::Code::localWriteFailed);
    try {
        ZipArchiveReader::extractTo(entry, rangedReads(item, provider), out);
    } catch (const ZipError&) {
        throw StorageError(StorageError::Code::previewUnavailable);
    }
    Cancellation::checkpoint();
    if (!out.commit())
        throw StorageError(StorageError::Code::localWriteFailed);
}

} // namespace tw
