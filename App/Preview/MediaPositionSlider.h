#pragma once

#include <QSlider>

namespace tw {

/// A media player's position bar. A click anywhere on the bar takes the handle to the place
/// clicked (its centre under the pointer) and holds it there for a drag, as desktop media
/// players do, whatever the style's own rule for a click beside the handle (a page step in
/// Fusion and in the Windows style); a press on the handle itself drags it as any slider does.
/// Every place the user picks is told once by picked(): the click's at once, then each one of
/// a drag.
class MediaPositionSlider : public QSlider {
    Q_OBJECT
public:
    explicit MediaPositionSlider(QWidget* parent = nullptr);

    /// The value whose handle has its centre at `point` (in the slider's coordinates).
    int valueAt(QPoint point) const;

Q_SIGNALS:
    /// The user picked `value` with the pointer (a click on the bar or a drag of the handle).
    void picked(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace tw
