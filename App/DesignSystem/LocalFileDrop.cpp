#include "App/DesignSystem/LocalFileDrop.h"

#include "StorageCore/Transfers/LocalPath.h"

#include <QDropEvent>
#include <QMimeData>
#include <QSysInfo>

#include <optional>

namespace tw::LocalFileDrop {

namespace {

const QString uriListType = QStringLiteral("text/uri-list");

bool isThisMachine(const QByteArray& host) {
    return host.isEmpty() || host.compare("localhost", Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName().toUtf8(), Qt::CaseInsensitive) == 0;
}

/// The URL of the local file a "file:" URI names, built from its path's bytes; none for any
/// other URI or a file of another machine.
std::optional<QUrl> droppedFile(const QByteArray& uri) {
    if (!uri.left(5).toLower().startsWith("file:"))
        return std::nullopt;
    QByteArray path = uri.mid(5);
    if (path.startsWith("//")) {
        const qsizetype slash = path.indexOf('/', 2);
        if (slash < 0 || !isThisMachine(path.mid(2, slash - 2)))
            return std::nullopt;
        path = path.mid(slash);
    }
    // What follows an unencoded "?" or "#" is no part of the path.
    for (const char delimiter : {'?', '#'}) {
        if (const qsizetype at = path.indexOf(delimiter); at >= 0)
            path.truncate(at);
    }
    // Percent-decoded to bytes, never to text: the name is what the file is called on disk.
    const QByteArray native = QByteArray::fromPercentEncoding(path);
    if (!native.startsWith('/'))
        return std::nullopt;
    return LocalPath::url(native);
}

} // namespace

QList<QUrl> files(const QMimeData* data) {
    QList<QUrl> files;
    if (!data)
        return files;
    if (data->hasFormat(uriListType)) {
        for (QByteArray line : data->data(uriListType).split('\n')) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue; // "#" begins a comment
            if (const std::optional<QUrl> file = droppedFile(line))
                files.append(*file);
        }
        return files;
    }
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files.append(url);
    }
    return files;
}

QList<QUrl> accept(QDropEvent* event, bool allowed) {
    // A drag that can only move its files is refused: taking them as a move would have the
    // source delete the user's originals.
    const bool copies = event->possibleActions().testFlag(Qt::CopyAction);
    QList<QUrl> taken = allowed && copies ? files(event->mimeData()) : QList<QUrl>();
    if (taken.isEmpty()) {
        event->ignore();
        return taken;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return taken;
}

} // namespace tw::LocalFileDrop
