#pragma once
// Media files for the preview benchmarks, made at run time by GStreamer's test sources and
// encoders (gst-launch-1.0).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace tw::bench {

/// A media file made by GStreamer's test sources and encoders (`pipeline`, up to the muxer);
/// empty when an element is missing.
inline QByteArray gstMedia(const QTemporaryDir& dir, const QString& name,
                           const QStringList& pipeline) {
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (launcher.isEmpty())
        return {};
    const QString path = dir.filePath(name);
    QProcess process;
    process.start(launcher, QStringList{QStringLiteral("-q")} + pipeline +
                                QStringList{QStringLiteral("!"), QStringLiteral("filesink"),
                                            QStringLiteral("location=") + path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tw::bench
