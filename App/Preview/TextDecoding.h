#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tw {

/// A text file's bytes as text, read in the encoding they were written in.
struct DecodedText {
    QString text;
    /// The encoding the bytes were read as ("UTF-8", "UTF-16LE", "SHIFT_JIS", ...); empty when
    /// the bytes are no text.
    QByteArray encoding;
    /// NUL bytes in something that is no UTF-16 or UTF-32: a binary file, whatever its name.
    bool binary = false;
};

/// Tells the encoding of a text file's bytes and decodes them:
/// 1. a byte-order mark names UTF-8, UTF-16 or UTF-32 (little or big endian);
/// 2. NUL bytes mean UTF-16 without a mark when they fill every other byte of the first
///    KiBs (mostly Latin text), and otherwise a binary file;
/// 3. bytes that are valid UTF-8 are UTF-8 (ASCII among them);
/// 4. anything else is named by uchardet (the legacy encodings: Windows-125x, ISO-8859-x,
///    Shift_JIS, EUC-JP, EUC-KR, GB18030, Big5, ...) and decoded by glibc's iconv, with
///    Windows-1252 when uchardet names nothing or iconv does not know the name; ISO-8859-1 is
///    read as Windows-1252, its superset in the printable range.
/// Bytes that are invalid in the encoding become U+FFFD. `complete` false says the file goes
/// on past these bytes: a character cut at their end is left out rather than replaced.
/// Pure computation: any thread.
class TextDecoding {
public:
    static DecodedText decode(const QByteArray& bytes, bool complete = true);
    /// uchardet's name for the bytes' encoding; empty when it names none.
    static QByteArray detectedEncoding(const QByteArray& bytes);
    /// The bytes decoded from `encoding` (an iconv name) by iconv; none when iconv does not
    /// know the encoding.
    static std::optional<QString> convert(const QByteArray& bytes, const QByteArray& encoding,
                                          bool complete = true);
};

} // namespace tw
