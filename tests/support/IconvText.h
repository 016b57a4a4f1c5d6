#pragma once

// Texts written in legacy encodings by glibc's iconv, for tests and benchmarks (no test
// framework needed).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

#include <iconv.h>

namespace tw::test {

/// `text` written in `encoding` (an iconv name), shift sequences closed at its end; none when
/// iconv does not know the encoding or the encoding lacks a character of the text.
inline std::optional<QByteArray> iconvEncoded(const QString& text, const char* encoding) {
    const iconv_t cd = ::iconv_open(encoding, "UTF-8");
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray utf8 = text.toUtf8();
    QByteArray bytes(utf8.size() * 4 + 16, '\0');
    char* in = utf8.data();
    size_t inLeft = size_t(utf8.size());
    char* out = bytes.data();
    size_t outLeft = size_t(bytes.size());
    const bool written = ::iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1) &&
                         ::iconv(cd, nullptr, nullptr, &out, &outLeft) != size_t(-1);
    ::iconv_close(cd);
    if (!written)
        return std::nullopt;
    bytes.truncate(bytes.size() - qsizetype(outLeft));
    return bytes;
}

/// `text` in HZ (RFC 1843), which glibc does not write: its GB 2312 characters as pairs of
/// 7-bit bytes between "~{" and "~}", closed before each line's end; "~" doubled. None when
/// GB 2312 lacks a character of the text.
inline std::optional<QByteArray> hzEncoded(const QString& text) {
    const std::optional<QByteArray> gb = iconvEncoded(text, "GB2312");
    if (!gb)
        return std::nullopt;
    QByteArray bytes;
    bool inGb = false;
    for (qsizetype i = 0; i < gb->size(); ++i) {
        const char c = gb->at(i);
        if (uchar(c) >= 0x80 && i + 1 < gb->size()) {
            if (!inGb)
                bytes += "~{";
            inGb = true;
            bytes += char(c & 0x7f);
            bytes += char(gb->at(++i) & 0x7f);
            continue;
        }
        if (inGb)
            bytes += "~}";
        inGb = false;
        bytes += c == '~' ? QByteArrayView("~~") : QByteArrayView(&c, 1);
    }
    if (inGb)
        bytes += "~}";
    return bytes;
}

/// `text` in `encoding`: an iconv name, or "HZ-GB-2312".
inline std::optional<QByteArray> legacyEncoded(const QString& text, const char* encoding) {
    if (QByteArrayView(encoding) == "HZ-GB-2312")
        return hzEncoded(text);
    return iconvEncoded(text, encoding);
}

} // namespace tw::test
