#pragma once

// Texts written in legacy encodings by glibc's iconv, for tests and benchmarks (no test
// framework needed).

#include <QByteArray>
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

} // namespace tw::test
