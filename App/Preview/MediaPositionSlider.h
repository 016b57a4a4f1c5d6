#pragma once

#include <QSlider>

namespace tw {

/// A media player's position bar, in milliseconds. A click anywhere on the bar takes the handle
/// to the place clicked (its centre under the pointer) and holds it there for a drag, as desktop
/// media players do, whatever the style's own rule for a click beside the handle (a page step in
/// Fusion and in the Windows style); a press on the handle itself drags it as any slider does.
/// From the keyboard (it is a Tab stop) Left and Right (Down and Up) go back and on by keyStepMs,
/// Page Up and Page Down by pageStepMs, Home to the start and End to the end. Every place the
/// user picks is told once by picked(): the click's at once, then each one of a drag, and each
/// key's.
///
/// A screen reader hears its value as a time in words ("1 minute 5 seconds of 3 minutes"), not
/// as a count of milliseconds.
class MediaPositionSlider : public QSlider {
    Q_OBJECT
public:
    /// How far an arrow key moves.
    static constexpr int keyStepMs = 5'000;
    /// How far Page Up and Page Down move.
    static constexpr int pageStepMs = 60'000;

    explicit MediaPositionSlider(QWidget* parent = nullptr);

    /// The value whose handle has its centre at `point` (in the slider's coordinates).
    int valueAt(QPoint point) const;
    /// "<position> of <length>" in words, the length left out while it is not known.
    QString spokenValue() const;
    /// A time in words: "1 hour 2 minutes 5 seconds", "3 minutes", "0 seconds" (whole seconds).
    static QString spokenTime(qint64 milliseconds);

Q_SIGNALS:
    /// The user picked `value`: a click on the bar, a drag of the handle, a key, or a screen
    /// reader setting the value.
    void picked(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tw
