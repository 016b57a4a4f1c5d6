#pragma once

#include "StorageCore/Domain/FileModel.h"
#include "StorageCore/Domain/StorageError.h"

#include <QList>
#include <QUrl>

#include <utility>

namespace tw::LocalFileInspector {

/// Accepted files and refused URLs (each with its reason), both in the order of the input.
struct Inspection {
    QList<LocalFile> files;
    QList<std::pair<QUrl, StorageError>> rejected;
};

/// Examines one local file (never changes it), found by its path's bytes (LocalPath::native): a
/// readable regular file gives its name (the path's last component as readable text), size and
/// MIME type: by its name (extension or pattern); when the name tells none, by its first bytes
/// (PreviewKinds::typeOfContent: the file is opened for one read of at most
/// PreviewKinds::sniffLength); "application/octet-stream" when neither tells. Throws StorageError
/// folderUploadUnsupported for a folder and localFileUnreadable for anything else that cannot be
/// uploaded.
LocalFile inspect(const QUrl& url);

/// inspect() for each URL; never throws.
Inspection inspectAll(const QList<QUrl>& urls);

} // namespace tw::LocalFileInspector
