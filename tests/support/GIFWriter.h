#pragma once

// Animated GIFs written by hand, for tests and benchmarks (no test framework needed).

#include <QByteArray>
#include <QColor>
#include <QSize>

#include <algorithm>
#include <array>
#include <optional>

namespace tw::test {

/// A GIF of `frames` frames of `size` over a 256-colour global table, each frame shown
/// `delayMs` (in GIF's hundredths), looping `loops` more times after the first pass (0: for
/// ever, as GIF's NETSCAPE block says; none: no block, played once). Pixel `pixel` (counted
/// row by row) of frame `frame` has the colour `table[indexAt(frame, pixel)]`. The LZW data
/// holds literal codes only, a clear code before the table would widen them: plain to write,
/// valid to read.
template <typename IndexAt>
QByteArray writeGIF(QSize size, const std::array<QColor, 256>& table, int frames, int delayMs,
                    std::optional<int> loops, IndexAt indexAt) {
    QByteArray out("GIF89a");
    auto u16 = [&out](int v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    u16(size.width());
    u16(size.height());
    out.append(char(0xF7)).append(char(0)).append(char(0)); // a 256-colour global table
    for (const QColor& c : table)
        out.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
    if (loops) {
        out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
        u16(*loops);
        out.append(char(0));
    }
    constexpr int clear = 256, end = 257, width = 9, literalsPerClear = 254;
    for (int frame = 0; frame < frames; ++frame) {
        out.append("\x21\xF9\x04\x00", 4);
        u16(delayMs / 10);
        out.append(char(0)).append(char(0));
        out.append(char(0x2C));
        u16(0);
        u16(0);
        u16(size.width());
        u16(size.height());
        out.append(char(0)).append(char(8)); // no local table; 8-bit codes
        QByteArray data;
        quint32 bits = 0;
        int held = 0;
        auto code = [&](int value) {
            bits |= quint32(value) << held;
            for (held += width; held >= 8; held -= 8, bits >>= 8)
                data.append(char(bits & 0xFF));
        };
        const qint64 pixels = qint64(size.width()) * size.height();
        for (qint64 p = 0; p < pixels; ++p) {
            if (p % literalsPerClear == 0)
                code(clear);
            code(indexAt(frame, p));
        }
        code(end);
        if (held > 0)
            data.append(char(bits & 0xFF));
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const qsizetype n = std::min<qsizetype>(255, data.size() - at);
            out.append(char(n)).append(data.constData() + at, n);
        }
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}

} // namespace tw::test
