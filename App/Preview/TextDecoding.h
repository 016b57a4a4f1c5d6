#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tw {

/// A text file's bytes as text, read in the encoding they were written in.
struct DecodedText {
    QString text;
    /// The encoding the bytes were read as ("UTF-8", "UTF-16LE", "CP932", ...); empty when
    /// the bytes are no text.
    QByteArray encoding;
    /// NUL bytes in something that is no UTF-16 or UTF-32: a binary file, whatever its name.
    bool binary = false;
};

/// Tells the encoding of a text file's bytes and decodes them:
/// 1. a byte-order mark names UTF-8, UTF-16 or UTF-32 (little or big endian);
/// 2. NUL bytes mean UTF-16 without a mark when they fill every other byte of the first
///    KiBs (mostly Latin text), and otherwise a binary file;
/// 3. 7-bit bytes with an escape or HZ's "~{" are given to uchardet first: ISO-2022-JP, -KR
///    and HZ as it names them, else ISO-2022 by the designations of its double-byte sets, each
///    taken only when it reads the bytes without an undefined sequence, ISO-2022 only when the
///    bytes shift into a double-byte set ("ESC $ ...") and the reading holds its characters,
///    HZ only when the characters between its "~{" and "~}" read as Chinese (three in four of
///    them GB 2312's first-level Han characters or its punctuation): a terminal log's colour
///    escapes and "ESC ( B", and "~{ab~}" among English words, stay ASCII;
/// 4. bytes that are valid UTF-8 are UTF-8 (ASCII among them);
/// 5. anything else is a legacy encoding, read by glibc's iconv (HZ by a reader of ours):
///    - UTF-8 all the same when at least two valid multi-byte characters stand for each broken
///      sequence and they are no jumble;
///    - else uchardet's answer (or an extension it names by its base, below), read under its
///      superset where the superset only fills holes (ISO-8859-1 and ASCII as Windows-1252,
///      ISO-8859-9 as Windows-1254, TIS-620 as Windows-874, EUC-KR as CP949), Shift_JIS as
///      CP932 (Windows' Shift_JIS: backslash and tilde stay ASCII), when its reading is
///      trusted: no undefined bytes or controls, and at most one character in a hundred out of
///      place or outside one language's alphabet;
///    - else (no answer, or a doubtful one, which short texts often get) the candidates are
///      read in turn and the reading with the lightest weight wins, the earlier on a tie: the
///      detector's answer and its relatives (ISO-8859-2 and Windows-1250, Big5 and
///      Big5-HKSCS, ...); without an answer the extensions uchardet does not know (CP949's
///      extended syllables, Big5-HKSCS, Johab, ...) whose reading, written back in their base
///      encoding, uchardet names as that base; then the encodings in the order of how common
///      they are, UTF-8 first (with no more broken sequences than valid multi-byte
///      characters), then Windows-1252. A reading weighs four for each undefined sequence (one
///      for a broken UTF-8 sequence: a damaged byte), and one for each control, each character
///      out of place (a symbol touching a letter, a letter of another script inside a word, a
///      capital after a small letter, a mark on no letter, a lone East Asian character before
///      an ASCII letter, a space between two Han or kana letters, which Chinese and Japanese do
///      not write and Korean does) and each accented letter outside the one alphabet that holds
///      most of the text's, and one for every two East Asian characters outside the first level
///      of the encoding's national set (with Hong Kong's own in Big5-HKSCS);
///    - Windows-1252 when nothing else reads the bytes.
/// Bytes that are invalid in the encoding become U+FFFD; a letter that glibc's converter holds
/// back for a combining mark (Windows-1255's, -1258's) is written at the end and before a U+FFFD.
/// `complete` false says the file goes on past these bytes: a character cut at their end is left
/// out rather than replaced. The detector sees the first 64 KiB, the readings are judged on the
/// first 16 KiB. Pure computation: any thread.
class TextDecoding {
public:
    static DecodedText decode(const QByteArray& bytes, bool complete = true);
    /// uchardet's name for the bytes' encoding; empty when it names none.
    static QByteArray detectedEncoding(const QByteArray& bytes);
    /// The bytes decoded from `encoding` (an iconv name, or "HZ-GB-2312") by iconv; none when
    /// iconv does not know the encoding.
    static std::optional<QString> convert(const QByteArray& bytes, const QByteArray& encoding,
                                          bool complete = true);
};

} // namespace tw
