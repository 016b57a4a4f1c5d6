#include "App/Preview/TextDecoding.h"

#include <QStringDecoder>
#include <QtEndian>

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <iconv.h>

namespace tw {

namespace {

/// The UTF-16 iconv writes into a QString's buffer as it is.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr const char* nativeUtf16 = "UTF-16LE";
#else
constexpr const char* nativeUtf16 = "UTF-16BE";
#endif

/// How much uchardet and the NUL pattern look at: plenty to tell, little to scan.
constexpr qsizetype sampleBytes = 64 * 1024;

struct ByteOrderMark {
    QByteArrayView mark;
    QStringConverter::Encoding encoding;
    const char* name;
};

DecodedText decodedWith(const QByteArray& bytes, QStringConverter::Encoding encoding,
                        const char* name, bool complete) {
    // Stateful, a sequence cut at the end waits for bytes that never come: left out. A
    // mark at the start is dropped either way.
    QStringDecoder decoder(encoding, complete ? QStringConverter::Flag::Stateless
                                              : QStringConverter::Flag::Default);
    return {decoder.decode(bytes), QByteArray(name), false};
}

/// NUL bytes at (nearly) every odd or every even offset: the high or low halves of UTF-16
/// code units of Latin text. Anything else with NULs is binary.
std::optional<QStringConverter::Encoding> utf16ByNuls(QByteArrayView sample) {
    qsizetype even = 0, odd = 0;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        if (sample[i] == '\0')
            ++(i % 2 == 0 ? even : odd);
    }
    const qsizetype half = sample.size() / 2;
    if (half == 0)
        return std::nullopt;
    if (odd * 10 >= half * 7 && even * 50 <= half)
        return QStringConverter::Utf16LE;
    if (even * 10 >= half * 7 && odd * 50 <= half)
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

} // namespace

QByteArray TextDecoding::detectedEncoding(const QByteArray& bytes) {
    const std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(),
                                                                         &uchardet_delete);
    if (!detector)
        return {};
    if (uchardet_handle_data(detector.get(), bytes.constData(),
                             size_t(std::min(bytes.size(), sampleBytes))) != 0)
        return {};
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name ? QByteArray(name) : QByteArray();
}

std::optional<QString> TextDecoding::convert(const QByteArray& bytes, const QByteArray& encoding,
                                             bool complete) {
    const iconv_t cd = ::iconv_open(nativeUtf16, encoding.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    // Every encoding iconv reads takes at least one byte per UTF-16 code unit; the buffer
    // grows should one not.
    QString text(bytes.size() + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    qsizetype written = 0;
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(text.data() + written);
        size_t outLeft = size_t(text.size() - written) * sizeof(char16_t);
        const size_t done = ::iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        written = text.size() - qsizetype(outLeft / sizeof(char16_t));
        if (done != size_t(-1))
            break;
        if (error == E2BIG) {
            text.resize(text.size() + qsizetype(inLeft) + 16);
            continue;
        }
        if (error == EINVAL && !complete)
            break; // a character cut at the end
        // A byte the encoding has no character for (EILSEQ), or a cut character at the very
        // end of the file (EINVAL): one replacement, and on after the byte.
        if (written == text.size())
            text.resize(text.size() + 16);
        text[written++] = QChar::ReplacementCharacter;
        ++in;
        --inLeft;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr); // the shift state starts afresh
    }
    ::iconv_close(cd);
    text.truncate(written);
    return text;
}

DecodedText TextDecoding::decode(const QByteArray& bytes, bool complete) {
    // UTF-32 LE before UTF-16 LE: its mark starts with UTF-16 LE's.
    static const ByteOrderMark marks[] = {
        {QByteArrayView("\xFF\xFE\0\0", 4), QStringConverter::Utf32LE, "UTF-32LE"},
        {QByteArrayView("\0\0\xFE\xFF", 4), QStringConverter::Utf32BE, "UTF-32BE"},
        {QByteArrayView("\xEF\xBB\xBF", 3), QStringConverter::Utf8, "UTF-8"},
        {QByteArrayView("\xFF\xFE", 2), QStringConverter::Utf16LE, "UTF-16LE"},
        {QByteArrayView("\xFE\xFF", 2), QStringConverter::Utf16BE, "UTF-16BE"},
    };
    for (const ByteOrderMark& bom : marks) {
        if (bytes.startsWith(bom.mark))
            return decodedWith(bytes, bom.encoding, bom.name, complete);
    }

    if (std::memchr(bytes.constData(), '\0', size_t(bytes.size())) != nullptr) {
        if (const auto utf16 =
                utf16ByNuls(QByteArrayView(bytes).first(std::min(bytes.size(), sampleBytes))))
            return decodedWith(bytes, *utf16,
                               *utf16 == QStringConverter::Utf16LE ? "UTF-16LE" : "UTF-16BE",
                               complete);
        return {QString(), QByteArray(), true};
    }

    {
        QStringDecoder utf8(QStringConverter::Utf8, complete ? QStringConverter::Flag::Stateless
                                                             : QStringConverter::Flag::Default);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError())
            return {std::move(text), QByteArrayLiteral("UTF-8"), false};
    }

    QByteArray encoding = detectedEncoding(bytes).toUpper();
    if (encoding == "UTF-8") // mostly UTF-8, with a few broken bytes
        return decodedWith(bytes, QStringConverter::Utf8, "UTF-8", complete);
    if (encoding.isEmpty() || encoding == "ASCII" || encoding == "ISO-8859-1")
        encoding = QByteArrayLiteral("WINDOWS-1252");
    if (std::optional<QString> text = convert(bytes, encoding, complete))
        return {std::move(*text), encoding, false};
    if (std::optional<QString> text = convert(bytes, "WINDOWS-1252", complete))
        return {std::move(*text), QByteArrayLiteral("WINDOWS-1252"), false};
    return {QString::fromLatin1(bytes), QByteArrayLiteral("ISO-8859-1"), false};
}

} // namespace tw
