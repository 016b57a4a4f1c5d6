/*
 * Puts FileTypeIcon's painting in a fixed-size square widget; makeTile() uses the folder kind for
 * folders, otherwise the item's own kind, with the extension taken from the item's name.
 */
#include "App/DesignSystem/FileTypeTile.h"

#include "App/DesignSystem/FileTypeIcon.h"

#include <QPainter>

namespace tw {

FileTypeTile::FileTypeTile(FileKind kind, const QString& fileExtension, int size, QWidget* parent)
    : QWidget(parent), kind_(kind), extension_(fileExtension), size_(size) {
    setFixedSize(size, size);
    // Mouse events pass through to the widget underneath, so the tile never takes a click itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize FileTypeTile::sizeHint() const {
    return QSize(size_, size_);
}

FileTypeTile* makeTile(const FileItem& item, int size, QWidget* parent) {
    return new FileTypeTile(item.isFolder() ? FileKind::folder : item.kind(),
                            FileKinds::pathExtension(item.name), size, parent);
}

void FileTypeTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    FileTypeIcon::paint(&painter, rect(), kind_, extension_);
}

} // namespace tw
