#pragma once

#include "StorageCore/Domain/FileModel.h"
#include "StorageCore/Preview/ZipArchive.h"

#include <QMimeType>
#include <QSet>
#include <QString>

#include <optional>

namespace tw {

/// What a file previews as; decides how its content is obtained and which viewer shows it.
enum class PreviewKind { pdf, image, video, audio, document, archive, unsupported };

namespace PreviewKinds {

const QList<PreviewKind>& allCases();
QString rawValue(PreviewKind kind);
std::optional<PreviewKind> fromRawValue(const QString& raw);
/// True for the kinds whose viewer works on a file on the local disk (pdf, image, document).
bool needsLocalCopy(PreviewKind kind);

/// The provider-native document types that can be exported as PDF.
const QSet<QString>& exportablePDFMimeTypes();
/// MIME types that Qt's image readers decode on this system, as they say at run time
/// (QImageReader::supportedMimeTypes(): the built-in formats, the image plugins the set-up
/// installs, such as WebP and TIFF, and the application's own HEIF and AVIF reader), asked
/// once.
const QSet<QString>& imageTypes();
/// Audio and video containers that the media back end plays (GStreamer base, good and libav
/// plugins). A fixed table: Qt 6.4's GStreamer back end reports only a few of them.
const QSet<QString>& avTypes();

/// Whether a listed file is in the Ogg container (Vorbis, Opus, FLAC, Speex, Theora), from
/// its MIME type and name only.
bool isOgg(const FileItem& item);

/// The kind of a listed file, from its MIME type and name only.
PreviewKind of(const FileItem& item);

/// The most bytes of a file's start that its type is told from (what QMimeDatabase itself
/// looks at in a file).
constexpr qint64 sniffLength = 16 * 1024;
/// Whether a MIME type says nothing of the content: none, "application/octet-stream", or one
/// of the other names that services and browsers give for "no type" ("binary/octet-stream",
/// "application/unknown", "application/x-download", ...). Parameters and case do not count.
bool isGenericMimeType(const QString& mimeType);
/// Whether only a file's content can tell its kind: a file (no folder, no provider-native
/// document) whose name has no extension the system knows and whose MIME type is generic.
/// of() gives such a file unsupported.
bool isTypedByContent(const FileItem& item);
/// The type of a file told by its content: its name's patterns ("README", "Makefile"), then
/// its first bytes (`head`, up to sniffLength) by the shared MIME database's magic, else plain
/// text when they read as text. None when neither tells (the database's default type, and
/// "application/x-zerosize" for no bytes).
std::optional<QMimeType> typeOfContent(const QString& name, const QByteArray& head);
/// Whether ZIP members make an office document's package rather than a plain archive: Office
/// Open XML ("[Content_Types].xml" with a "word/", "xl/" or "ppt/" part), OpenDocument
/// ("META-INF/manifest.xml" with "content.xml") or iWork ("Index/Document.iwa"). The shared
/// MIME database tells these from a ZIP by their first bytes only where the format puts a
/// marker there (OpenDocument's stored "mimetype" member first; Office Open XML has none).
bool isDocumentPackage(const ZipEntries& entries);
/// The type of an office document's package as its members name it: Office Open XML by its
/// main part's folder ("word/" a WordprocessingML document, "xl/" a SpreadsheetML workbook,
/// "ppt/" a PresentationML presentation). None for the other packages (the member names of
/// OpenDocument and iWork do not tell which of their documents a package holds) and for
/// plain archives.
std::optional<QMimeType> documentPackageType(const ZipEntries& entries);
/// The kind of a type; none gives unsupported. The type groups are the file model's
/// (FileKinds::classifyType): documents, spreadsheets and presentations preview as documents.
PreviewKind of(const std::optional<QMimeType>& type);
/// The type of a file: its name's extension when the system knows it, else its MIME type
/// (FileKinds::contentType).
std::optional<QMimeType> contentType(const QString& name, const QString& mimeType);

} // namespace PreviewKinds
} // namespace tw
