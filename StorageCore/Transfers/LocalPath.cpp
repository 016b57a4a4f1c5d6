#include "StorageCore/Transfers/LocalPath.h"

namespace tw::LocalPath {

QUrl url(const QByteArray& native) {
    // Every byte but the unreserved ones and "/" percent-encoded: the URL holds the name's bytes
    // exactly, whatever they are.
    return QUrl::fromEncoded("file://" + native.toPercentEncoding("/"), QUrl::StrictMode);
}

QByteArray native(const QUrl& url) {
    if (!url.isLocalFile())
        return {};
    // Fully encoded, the path is ASCII; decoding it gives the bytes back, also those that are
    // no UTF-8 (which QUrl keeps encoded) and a "%" of the name itself (kept as "%25").
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QString displayName(const QUrl& url) {
    QByteArray path = native(url);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1));
}

} // namespace tw::LocalPath
