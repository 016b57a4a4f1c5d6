/*
 * Decides how a listed file or a MIME type previews, sorting types into the file model's groups
 * and then checking each against what the installed image readers and media back end handle. A
 * listed item is judged by its MIME type and name; provider-native documents preview only as an
 * exported PDF, and folders never preview. When the name and type tell nothing, typeOfContent
 * reads the type from the file's first bytes. For a ZIP, isDocumentPackage and documentPackageType
 * inspect its member paths to tell an office document from a plain archive. The lookup tables are
 * function-local statics, built on first use and shared afterwards.
 */
#include "StorageCore/Preview/PreviewKind.h"

#include <QImageReader>
#include <QMimeDatabase>

namespace tw::PreviewKinds {

namespace {

// Provider-native types carry this prefix; of(const FileItem&) and isTypedByContent treat anything
// starting with it apart from ordinary content types.
const QString kGoogleAppsPrefix = QStringLiteral("application/vnd.google-apps.");

/// The canonical name and the aliases of a type, so tables can list either form.
bool inTable(const QMimeType& type, const QSet<QString>& table) {
    for (const QString& name : FileKinds::typeNames(type))
        if (table.contains(name))
            return true;
    return false;
}

} // namespace

// fromRawValue searches in this order, so each kind needs exactly one entry here for its raw value
// to round-trip.
const QList<PreviewKind>& allCases() {
    static const QList<PreviewKind> all = {
        PreviewKind::pdf,      PreviewKind::image,   PreviewKind::video,      PreviewKind::audio,
        PreviewKind::document, PreviewKind::archive, PreviewKind::unsupported};
    return all;
}

QString rawValue(PreviewKind kind) {
    switch (kind) {
    case PreviewKind::pdf:
        return QStringLiteral("pdf");
    case PreviewKind::image:
        return QStringLiteral("image");
    case PreviewKind::video:
        return QStringLiteral("video");
    case PreviewKind::audio:
        return QStringLiteral("audio");
    case PreviewKind::document:
        return QStringLiteral("document");
    case PreviewKind::archive:
        return QStringLiteral("archive");
    case PreviewKind::unsupported:
        return QStringLiteral("unsupported");
    }
    // Reached only for a value outside the enumerators; fromRawValue never matches the empty
    // string it gives.
    return QString();
}

// A linear search over allCases(); any string that is no raw value, including case variants like
// "PDF", gives none.
std::optional<PreviewKind> fromRawValue(const QString& raw) {
    for (PreviewKind kind : allCases())
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

// Video and audio may stream by byte ranges and archives are listed by ranged reads, so those
// kinds and unsupported give false.
bool needsLocalCopy(PreviewKind kind) {
    return kind == PreviewKind::pdf || kind == PreviewKind::image || kind == PreviewKind::document;
}

const QSet<QString>& exportablePDFMimeTypes() {
    static const QSet<QString> types = {
        QStringLiteral("application/vnd.google-apps.document"),
        QStringLiteral("application/vnd.google-apps.spreadsheet"),
        QStringLiteral("application/vnd.google-apps.presentation"),
        QStringLiteral("application/vnd.google-apps.drawing"),
    };
    return types;
}

const QSet<QString>& imageTypes() {
    // What the image readers installed here decode (Qt's own, its plugins, the application's
    // HEIF reader); asked once, as they do not change while the process runs.
    static const QSet<QString> types = [] {
        QSet<QString> names;
        for (const QByteArray& name : QImageReader::supportedMimeTypes())
            names.insert(QString::fromLatin1(name));
        return names;
    }();
    return types;
}

const QSet<QString>& avTypes() {
    static const QSet<QString> types = {
        // video containers
        QStringLiteral("video/mp4"),
        QStringLiteral("video/x-m4v"),
        QStringLiteral("video/quicktime"),
        QStringLiteral("video/webm"),
        QStringLiteral("video/x-matroska"),
        QStringLiteral("video/ogg"),
        QStringLiteral("video/x-msvideo"),
        QStringLiteral("video/mpeg"),
        QStringLiteral("video/mp2t"),
        QStringLiteral("video/x-flv"),
        // audio containers and streams
        QStringLiteral("audio/mpeg"),
        QStringLiteral("audio/mp4"),
        QStringLiteral("audio/aac"),
        QStringLiteral("audio/flac"),
        QStringLiteral("audio/ogg"),
        QStringLiteral("audio/x-vorbis+ogg"),
        QStringLiteral("audio/x-opus+ogg"),
        QStringLiteral("audio/x-flac+ogg"),
        QStringLiteral("audio/x-speex+ogg"),
        QStringLiteral("audio/vnd.wave"),
        QStringLiteral("audio/x-wav"),
        QStringLiteral("audio/webm"),
        QStringLiteral("audio/x-matroska"),
        QStringLiteral("audio/x-aiff"),
        QStringLiteral("audio/x-m4a"),
    };
    return types;
}

PreviewKind of(const FileItem& item) {
    // Checked before the prefix test, so a folder is unsupported whatever prefix its type has.
    if (item.mimeType == FileItem::folderMimeType)
        return PreviewKind::unsupported;
    // Only the four types in exportablePDFMimeTypes preview (as PDF); any other provider-native
    // type is unsupported without consulting the extension.
    if (item.mimeType.startsWith(kGoogleAppsPrefix))
        return exportablePDFMimeTypes().contains(item.mimeType) ? PreviewKind::pdf
                                                                : PreviewKind::unsupported;
    return of(contentType(item.name, item.mimeType));
}

bool isGenericMimeType(const QString& mimeType) {
    static const QSet<QString> generic = {
        QStringLiteral("application/octet-stream"), QStringLiteral("binary/octet-stream"),
        QStringLiteral("application/unknown"),      QStringLiteral("application/x-unknown"),
        QStringLiteral("unknown/unknown"),          QStringLiteral("application/binary"),
        QStringLiteral("application/x-binary"),     QStringLiteral("application/download"),
        QStringLiteral("application/x-download"),   QStringLiteral("application/force-download"),
    };
    // Parameters are cut off and case folded before the lookup: "Application/Octet-Stream;
    // charset=binary" becomes "application/octet-stream" and counts as generic; "" or "; x=y"
    // leaves an empty bare type, which also counts.
    const QString bare = mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return bare.isEmpty() || generic.contains(bare);
}

bool isTypedByContent(const FileItem& item) {
    if (item.mimeType == FileItem::folderMimeType || item.mimeType.startsWith(kGoogleAppsPrefix))
        return false;
    // A known extension outweighs a generic type: "photo.png" typed application/octet-stream gets
    // a content type and gives false, while "notes" with the same type gives true.
    return isGenericMimeType(item.mimeType) && !contentType(item.name, item.mimeType);
}

std::optional<QMimeType> typeOfContent(const QString& name, const QByteArray& head) {
    // One database for every call; the lambdas below use it without capturing, as it has static
    // storage.
    static const QMimeDatabase database;
    const auto told = [](const QMimeType& type) -> std::optional<QMimeType> {
        // The default type (application/octet-stream) and the zero-size type are treated as no
        // answer, so callers never act on them.
        if (!type.isValid() || type.isDefault() ||
            type.name() == QLatin1String("application/x-zerosize"))
            return std::nullopt;
        return type;
    };
    // The bytes of a Matroska file tell only the container ("application/x-matroska", the
    // parent of its video, audio and WebM types): taken for a video, as nearly all of them are
    // (a video preview of sound alone plays the sound).
    const auto played = [](std::optional<QMimeType> type) -> std::optional<QMimeType> {
        if (type && type->name() == QLatin1String("application/x-matroska"))
            if (const QMimeType video =
                    database.mimeTypeForName(QStringLiteral("video/x-matroska"));
                video.isValid())
                return video;
        return type;
    };
    // Only the first sniffLength bytes are examined, even when the caller passes more.
    const QByteArray bytes = head.left(sniffLength);
    // A name that matches one pattern is taken at its word whatever the bytes say; one whose
    // only match is the default type (".bin") leaves it to the bytes.
    if (auto byBoth = told(database.mimeTypeForFileNameAndData(name, bytes)))
        return played(byBoth);
    // Reached when name and bytes together gave only the default: the bytes alone then decide, and
    // none if they also tell nothing.
    return played(told(database.mimeTypeForData(bytes)));
}

bool isDocumentPackage(const ZipEntries& entries) {
    bool contentTypes = false, officePart = false, manifest = false, content = false;
    // Scans every member unless an iWork index turns up, which decides at once.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArrayView path = entries.pathBytes(i);
        if (path == "Index/Document.iwa")
            return true;
        contentTypes |= path == "[Content_Types].xml";
        officePart |= path.startsWith("word/") || path.startsWith("xl/") || path.startsWith("ppt/");
        manifest |= path == "META-INF/manifest.xml";
        content |= path == "content.xml";
    }
    // Each format needs both of its markers: a jar with "META-INF/manifest.xml" but no
    // "content.xml" stays an archive, while "[Content_Types].xml" plus "xl/workbook.xml" makes a
    // document.
    return (contentTypes && officePart) || (manifest && content);
}

std::optional<QMimeType> documentPackageType(const ZipEntries& entries) {
    bool contentTypes = false, word = false, workbook = false, slides = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArrayView path = entries.pathBytes(i);
        contentTypes |= path == "[Content_Types].xml";
        word |= path.startsWith("word/");
        workbook |= path.startsWith("xl/");
        slides |= path.startsWith("ppt/");
    }
    // Without "[Content_Types].xml" the package is not Office Open XML, so OpenDocument and iWork
    // packages get no type here.
    if (!contentTypes)
        return std::nullopt;
    const char* name = nullptr;
    // When several folders appear, "word/" wins over "xl/", and "xl/" over "ppt/".
    if (word)
        name = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    else if (workbook)
        name = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    else if (slides)
        name = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    else
        return std::nullopt;
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(QString::fromLatin1(name));
    // A database that does not know the name yields none rather than an invalid type.
    if (!type.isValid())
        return std::nullopt;
    return type;
}

bool isOgg(const FileItem& item) {
    const QString ogg = QStringLiteral("application/ogg");
    // The exact container type is accepted without a lookup; otherwise the extension- or
    // type-derived type must inherit from it, as "audio/x-vorbis+ogg" does.
    if (item.mimeType == ogg)
        return true;
    const std::optional<QMimeType> type = contentType(item.name, item.mimeType);
    return type && type->isValid() && type->inherits(ogg);
}

PreviewKind of(const std::optional<QMimeType>& type) {
    // A missing or invalid type never reaches classification.
    if (!type || !type->isValid())
        return PreviewKind::unsupported;
    // The groups are the file model's: a file and its preview never disagree about a type.
    switch (FileKinds::classifyType(*type)) {
    case FileKind::pdf:
        return PreviewKind::pdf;
    case FileKind::image:
        // An image type with no installed reader (under its name or any alias) is unsupported
        // rather than shown broken.
        return inTable(*type, imageTypes()) ? PreviewKind::image : PreviewKind::unsupported;
    case FileKind::audio:
        return inTable(*type, avTypes()) ? PreviewKind::audio : PreviewKind::unsupported;
    case FileKind::video:
        // Audio and video share one table; the group chosen by classifyType decides which kind a
        // match becomes.
        return inTable(*type, avTypes()) ? PreviewKind::video : PreviewKind::unsupported;
    case FileKind::document:
    case FileKind::spreadsheet:
    case FileKind::presentation:
        return PreviewKind::document;
    case FileKind::archive:
    case FileKind::other:
    case FileKind::folder:
        break;
    }
    // What lists as an archive here is a ZIP container that is no document (jar, epub).
    if (type->inherits(QStringLiteral("application/zip")))
        return PreviewKind::archive;
    return PreviewKind::unsupported;
}

std::optional<QMimeType> contentType(const QString& name, const QString& mimeType) {
    // Delegates to the file model so that preview kinds and file kinds agree on a file's type.
    return FileKinds::contentType(name, mimeType);
}

} // namespace tw::PreviewKinds
