// Where a widget draws something: the first and last pixel columns of its grab that differ
// from its top-left corner (its background), in device-independent pixels.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <optional>
#include <utility>

namespace tw::test {

/// The widget's inked columns, first and last; none when it draws nothing.
inline std::optional<std::pair<int, int>> inkSpan(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRgb background = image.pixel(0, 0);
    std::optional<std::pair<int, int>> span;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) == background)
                continue;
            const int column = int(x / ratio);
            span = span ? std::pair{span->first, column} : std::pair{column, column};
            break;
        }
    }
    return span;
}

} // namespace tw::test
