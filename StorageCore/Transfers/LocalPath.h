#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tw {

/// A local file's path as the bytes its name has on disk. Names on Linux are bytes, not text:
/// one that is not valid UTF-8 has no QString that gives its bytes back (QFile::decodeName turns
/// each such byte into U+FFFD, and encodeName then spells another file's name, maybe one that
/// exists). A local file therefore travels as a "file:" URL whose path holds its bytes
/// percent-encoded (QUrl keeps an encoded byte that is not UTF-8 as it is), and is looked at
/// and opened only by native(); QUrl::toLocalFile() is never the way to it.
namespace LocalPath {

/// The "file:" URL of the absolute path `native`.
QUrl url(const QByteArray& native);

/// The bytes of a local file URL's path; empty for a URL that names no local file.
QByteArray native(const QUrl& url);

/// The last component of the URL's path as readable text (a byte that is not UTF-8 shown as
/// U+FFFD): to show the file and to name its copy elsewhere, never to open it.
QString displayName(const QUrl& url);

} // namespace LocalPath

} // namespace tw
