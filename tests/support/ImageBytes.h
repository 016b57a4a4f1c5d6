// Pictures as the bytes of an image file, written by Qt's image writers, for tests that need a
// real file of a format (a JPEG to upload, a PNG to preview) without its look mattering.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QSize>

namespace tw::test {

/// A picture of one colour in the format ("jpeg", "png"); empty when no writer takes it.
inline QByteArray imageBytes(const char* format, QSize size = QSize(8, 8),
                             QColor colour = Qt::red) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, format).write(picture))
        return {};
    return bytes;
}

} // namespace tw::test
