#include "App/Preview/TextDecoding.h"

#include <QList>
#include <QStringDecoder>
#include <QtEndian>

#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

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
/// How much of the bytes each candidate encoding's reading is judged on: a few hundred lines.
constexpr qsizetype judgedBytes = 16 * 1024;
/// What a byte sequence the encoding does not define weighs against it, beside a character out
/// of place: such bytes never occur in a text written in the encoding.
constexpr qsizetype undefinedWeight = 4;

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

/// Bytes read in one encoding, and how many byte sequences the encoding does not define (each
/// became one U+FFFD).
struct Reading {
    QString text;
    qsizetype undefined = 0;
    /// The bytes end inside a character although the file ends there (one more U+FFFD).
    bool cut = false;
};

/// `giveUpAfter`: the reading stops after that many undefined sequences (it has lost already).
std::optional<Reading> iconvRead(QByteArrayView bytes, const char* encoding, bool complete,
                                 qsizetype giveUpAfter = std::numeric_limits<qsizetype>::max()) {
    const iconv_t cd = ::iconv_open(nativeUtf16, encoding);
    if (cd == iconv_t(-1))
        return std::nullopt;
    // Every encoding iconv reads takes at least one byte per UTF-16 code unit; the buffer
    // grows should one not.
    Reading reading{QString(bytes.size() + 16, Qt::Uninitialized), 0};
    QString& text = reading.text;
    qsizetype written = 0;
    const auto convert = [&](char** in, size_t* inLeft) {
        for (;;) {
            char* out = reinterpret_cast<char*>(text.data() + written);
            size_t outLeft = size_t(text.size() - written) * sizeof(char16_t);
            const size_t done = ::iconv(cd, in, inLeft, &out, &outLeft);
            const int error = errno;
            written = text.size() - qsizetype(outLeft / sizeof(char16_t));
            if (done != size_t(-1))
                return 0;
            if (error != E2BIG)
                return error;
            text.resize(text.size() + qsizetype(inLeft ? *inLeft : 0) + 16);
        }
    };
    // Some converters hold a letter back until they see whether a combining mark follows
    // (Windows-1255 and -1258, Big5-HKSCS, ISO-2022-JP-3): flushing writes it and returns to
    // the initial shift state, at the end and before each replacement.
    const auto flush = [&] { convert(nullptr, nullptr); };
    const auto replace = [&] {
        flush();
        if (written == text.size())
            text.resize(text.size() + 16);
        text[written++] = QChar::ReplacementCharacter;
    };
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    while (inLeft > 0) {
        const int error = convert(&in, &inLeft);
        if (error == 0)
            break;
        if (error == EINVAL) {
            // A character cut at the end: left out where the file goes on, replaced where it
            // ends.
            if (complete) {
                replace();
                reading.cut = true;
            }
            break;
        }
        // A byte the encoding has no character for: one replacement, and on after the byte.
        replace();
        if (++reading.undefined > giveUpAfter)
            break;
        ++in;
        --inLeft;
    }
    flush();
    ::iconv_close(cd);
    text.truncate(written);
    return reading;
}

/// The GB 2312 characters of an HZ text, between its "~{" and "~}".
struct HzSpans {
    qsizetype characters = 0;
    /// Those that Chinese is mostly written with: the first level's 3,755 Han characters (rows
    /// 16 to 55) and the Chinese punctuation and full-width forms (rows 1 and 3).
    qsizetype common = 0;

    /// Text that reads as Chinese: at least three in four of the characters common. ASCII that
    /// holds "~{" and "~}" around a word makes characters of GB 2312's second level (small
    /// letters start its rows 56 to 87), or none at all (a space, an odd letter).
    bool readAsChinese() const { return characters > 0 && common * 4 >= characters * 3; }
};

/// HZ (RFC 1843), which glibc's iconv does not read: 7-bit text in which "~{" starts GB 2312
/// characters written as pairs of printable ASCII bytes and "~}" ends them; "~~" is a tilde and
/// "~" at a line's end joins the lines. The pairs become EUC-CN (their high bits set), which
/// GB18030 reads; anything else is undefined. `spans`, when given, counts the pairs.
std::optional<Reading> hzRead(QByteArrayView bytes, bool complete, qsizetype giveUpAfter,
                              HzSpans* spans = nullptr) {
    constexpr char undefinedByte = '\xff'; // no GB18030 sequence starts with it
    constexpr char cutByte = '\x81';       // a GB18030 sequence cut at the end
    const auto printable = [](char c) { return c >= 0x21 && c <= 0x7e; };
    QByteArray gb;
    gb.reserve(bytes.size());
    bool inGb = false;
    qsizetype i = 0;
    const qsizetype size = bytes.size();
    while (i < size) {
        const char c = bytes[i];
        if (c == '~') {
            if (i + 1 == size) {
                if (complete)
                    gb += cutByte; // an escape cut at the end
                break;
            }
            const char next = bytes[i + 1];
            if (next == '{' || next == '}') {
                inGb = next == '{';
            } else if (next == '~' && !inGb) {
                gb += '~';
            } else if (next == '\n') {
                // a line continued
            } else if (next == '\r' && i + 2 < size && bytes[i + 2] == '\n') {
                ++i;
            } else {
                gb += undefinedByte;
                ++i;
                continue;
            }
            i += 2;
        } else if (uchar(c) >= 0x80) {
            gb += undefinedByte;
            ++i;
        } else if (inGb && (c == '\n' || c == '\r')) {
            inGb = false; // a line ends GB mode, as writers that forget "~}" mean it
            gb += c;
            ++i;
        } else if (inGb) {
            if (i + 1 == size) {
                if (complete)
                    gb += cutByte; // a character cut at the end
                break;
            }
            if (printable(c) && printable(bytes[i + 1])) {
                if (spans) {
                    ++spans->characters;
                    if (c == 0x21 || c == 0x23 || (c >= 0x30 && c <= 0x57))
                        ++spans->common;
                }
                gb += char(c | 0x80);
                gb += char(bytes[i + 1] | 0x80);
                i += 2;
            } else {
                gb += undefinedByte;
                ++i;
            }
        } else {
            gb += c;
            ++i;
        }
    }
    return iconvRead(gb, "GB18030", complete, giveUpAfter);
}

std::optional<Reading> readAs(QByteArrayView bytes, const QByteArray& encoding, bool complete,
                              qsizetype giveUpAfter = std::numeric_limits<qsizetype>::max()) {
    if (encoding == "HZ-GB-2312")
        return hzRead(bytes, complete, giveUpAfter);
    return iconvRead(bytes, encoding.constData(), complete, giveUpAfter);
}

/// The part of the bytes every candidate's reading is judged on: the first judgedBytes, up to
/// the end of their last line, so that no reading holds back a character cut at the end.
struct JudgedPart {
    QByteArrayView bytes;
    bool complete;
};

JudgedPart judgedPart(const QByteArray& bytes, bool complete) {
    if (bytes.size() <= judgedBytes)
        return {bytes, complete};
    const QByteArrayView first = QByteArrayView(bytes).first(judgedBytes);
    const qsizetype lineEnd = first.lastIndexOf('\n');
    if (lineEnd < 0)
        return {first, false};
    return {first.first(lineEnd + 1), true};
}

/// The text in `encoding`, the characters it has none for left out.
QByteArray encodedLeavingOut(const QString& text, const char* encoding) {
    const iconv_t cd = ::iconv_open(encoding, nativeUtf16);
    if (cd == iconv_t(-1))
        return {};
    QByteArray bytes(text.size() * 2 + 16, Qt::Uninitialized);
    qsizetype written = 0;
    const auto convert = [&](char** in, size_t* inLeft) {
        for (;;) {
            char* out = bytes.data() + written;
            size_t outLeft = size_t(bytes.size() - written);
            const size_t done = ::iconv(cd, in, inLeft, &out, &outLeft);
            const int error = errno;
            written = bytes.size() - qsizetype(outLeft);
            if (done != size_t(-1))
                return 0;
            if (error != E2BIG)
                return error;
            bytes.resize(bytes.size() * 2);
        }
    };
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.constData()));
    size_t inLeft = size_t(text.size()) * sizeof(char16_t);
    while (inLeft > 0 && convert(&in, &inLeft) != 0) {
        // A character the encoding has none for: left out, both halves of a surrogate pair.
        const auto unit = *reinterpret_cast<const char16_t*>(in);
        const size_t skipped = QChar::isHighSurrogate(unit) && inLeft >= 4 ? 4 : 2;
        in += skipped;
        inLeft -= std::min(inLeft, skipped);
    }
    convert(nullptr, nullptr); // what the converter holds, and the return to the initial state
    ::iconv_close(cd);
    bytes.truncate(written);
    return bytes;
}

/// The name an encoding is read under: its superset where the superset only adds characters
/// in place of bytes the encoding leaves undefined (ISO-8859-1's and -9's C1 controls,
/// TIS-620's holes, EUC-KR's unused pairs), and for Shift_JIS the Windows code page every
/// Japanese Windows writes it in, where 0x5C and 0x7E stay backslash and tilde (glibc's
/// SHIFT_JIS makes them a yen sign and an overline) and NEC's and IBM's characters are defined.
QByteArray readUnder(const QByteArray& name) {
    static const std::pair<QByteArrayView, QByteArrayView> aliases[] = {
        {"ASCII", "WINDOWS-1252"},
        {"ISO-8859-1", "WINDOWS-1252"},
        {"ISO-8859-9", "WINDOWS-1254"},
        {"TIS-620", "WINDOWS-874"},
        {"EUC-KR", "CP949"},
        {"UHC", "CP949"},
        {"SHIFT_JIS", "CP932"},
        {"GB2312", "GB18030"},
    };
    for (const auto& [from, to] : aliases) {
        if (name == from)
            return to.toByteArray();
    }
    return name;
}

/// Encodings a text that the detector names one of may be written in instead: close
/// relatives, tried before the common encodings when the detector's answer reads badly.
QList<QByteArray> relativesOf(const QByteArray& encoding) {
    static const std::pair<QByteArrayView, std::array<const char*, 2>> families[] = {
        {"ISO-8859-2", {"WINDOWS-1250", nullptr}},
        {"WINDOWS-1250", {"ISO-8859-2", nullptr}},
        {"ISO-8859-16", {"WINDOWS-1250", "ISO-8859-2"}},
        {"ISO-8859-7", {"WINDOWS-1253", nullptr}},
        {"WINDOWS-1253", {"ISO-8859-7", nullptr}},
        {"ISO-8859-8", {"WINDOWS-1255", nullptr}},
        {"ISO-8859-13", {"WINDOWS-1257", nullptr}},
        {"WINDOWS-1257", {"ISO-8859-13", nullptr}},
        {"KOI8-R", {"KOI8-U", nullptr}},
        {"BIG5", {"BIG5-HKSCS", "CP950"}},
        {"EUC-JP", {"EUC-JP-MS", nullptr}},
        {"ISO-2022-JP", {"ISO-2022-JP-2", "ISO-2022-JP-3"}},
        {"ISO-2022-CN", {"ISO-2022-CN-EXT", nullptr}},
    };
    QList<QByteArray> relatives;
    for (const auto& [name, members] : families) {
        if (encoding == name) {
            for (const char* member : members) {
                if (member)
                    relatives.append(QByteArray(member));
            }
        }
    }
    return relatives;
}

/// Extensions the detector does not know, and the encoding each extends: a text that uses
/// the extension's own characters is named by no prober. The extension is taken when its
/// reading, written back in the base encoding without the characters the base lacks, is
/// named as the base: the detector's language model still judges the text.
struct Extension {
    const char* name;
    const char* base;
};
constexpr Extension extensions[] = {
    {"CP949", "EUC-KR"},     // Windows Korean: all 11,172 syllables
    {"BIG5-HKSCS", "BIG5"},  // Hong Kong's characters
    {"JOHAB", "EUC-KR"},     // the same syllables in another byte layout
    {"CP932", "SHIFT_JIS"},  // NEC's and IBM's characters
    {"EUC-JP-MS", "EUC-JP"}, // the same in EUC-JP
};

/// The encodings in the order of how common they are in files met today: UTF-8 (with a
/// broken byte or two), then the legacy ones, Western European first, then Cyrillic,
/// Japanese, Chinese, Korean, Central European, ... Among readings judged equal, the earlier
/// wins.
constexpr const char* commonEncodings[] = {
    "UTF-8",        "WINDOWS-1252", "WINDOWS-1251", "CP932",        "EUC-JP",       "GB18030",
    "CP949",        "WINDOWS-1250", "BIG5",         "WINDOWS-1256", "WINDOWS-1254", "WINDOWS-1253",
    "WINDOWS-1255", "WINDOWS-874",  "ISO-8859-2",   "ISO-8859-15",  "ISO-8859-7",   "KOI8-R",
    "KOI8-U",       "WINDOWS-1257", "BIG5-HKSCS",   "JOHAB",        "WINDOWS-1258",
};

/// The accented letters (lower case) of the languages written in Latin letters whose texts the
/// legacy code pages hold. A text's letters that no single one of these alphabets holds are a
/// sign that its bytes are read in the wrong code page ("naďve": a Czech letter among German
/// and French ones).
constexpr std::u16string_view alphabets[] = {
    u"àâæçéèêëîïôœùûüÿ",            // French
    u"äöüß",                        // German
    u"áéíñóúü",                     // Spanish, Galician
    u"áâãàçéêíóôõú",                // Portuguese
    u"àèéìíîòóùú",                  // Italian
    u"àçèéíïòóúü",                  // Catalan
    u"áéíóúàèëïöüêĳ",               // Dutch, Afrikaans
    u"æøåéèêóòô",                   // Danish, Norwegian
    u"åäöé",                        // Swedish
    u"äöåšž",                       // Finnish
    u"áðéíóúýþæö",                  // Icelandic
    u"áðíóúýæø",                    // Faroese
    u"äöõüšž",                      // Estonian
    u"áčďéěíňóřšťúůýž",             // Czech
    u"áäčďéíĺľňóôŕšťúýž",           // Slovak
    u"ąćęłńóśźż",                   // Polish
    u"áéíóöőúüű",                   // Hungarian
    u"čćđšž",                       // Croatian, Bosnian, Serbian, Slovene
    u"ăâîșțşţ",                     // Romanian
    u"çë",                          // Albanian
    u"çğıİöşüâîû",                  // Turkish (Qt keeps "İ" as it is in lower case)
    u"çəğıİöşü",                    // Azerbaijani
    u"ąčęėįšųūž",                   // Lithuanian
    u"āčēģīķļņšūž",                 // Latvian
    u"ċġħżàèìòù",                   // Maltese
    u"âêîôûŵŷäëïöüáéíóúàèìòùẁẃẅỳý", // Welsh
    u"ĉĝĥĵŝŭ",                      // Esperanto
    u"àáâãèéêìíòóôõùúýăđĩũơư",      // Vietnamese (with the letters U+1EA0 to U+1EF9)
};
constexpr qsizetype vietnamese = std::size(alphabets) - 1;

enum class Script : uchar {
    Neutral,
    Latin,
    Greek,
    Cyrillic,
    Hebrew,
    Arabic,
    Thai,
    Hangul,
    Cjk,
    HalfwidthKana,
    Other
};

Script scriptOf(char32_t c) {
    if (c >= 0xff61 && c <= 0xff9f)
        return Script::HalfwidthKana; // an old terminal's katakana, never inside kanji
    // Marks Unicode shares among scripts, by the block they are in.
    if (c >= 0x0591 && c <= 0x05c7)
        return Script::Hebrew;
    if (c >= 0x0610 && c <= 0x06ed)
        return Script::Arabic;
    switch (QChar::script(c)) {
    case QChar::Script_Latin:
        return Script::Latin;
    case QChar::Script_Greek:
        return Script::Greek;
    case QChar::Script_Cyrillic:
        return Script::Cyrillic;
    case QChar::Script_Hebrew:
        return Script::Hebrew;
    case QChar::Script_Arabic:
        return Script::Arabic;
    case QChar::Script_Thai:
        return Script::Thai;
    case QChar::Script_Hangul:
        return Script::Hangul;
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
        return Script::Cjk; // Japanese mixes these within a word
    case QChar::Script_Common:
    case QChar::Script_Inherited:
    case QChar::Script_Unknown:
        return Script::Neutral;
    default:
        return Script::Other;
    }
}

bool isWordLetter(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Other:
        return true;
    case QChar::Letter_Modifier:
        return c >= 0x300; // the spacing accents (ˆ ˇ ˘) are symbols here
    default:
        return false;
    }
}

/// A symbol that has no place touching a letter: the code pages' signs, box drawing and
/// accents standing alone ("Dzi¶", "Ã©", "╗ň"). Punctuation that does touch words (quotes,
/// dashes, "…", "¿", a script's own commas) and the East Asian signs are not among them.
bool isSymbolBesideLetters(char32_t c) {
    if (c < 0xa0 || c >= 0x3000 || c == 0xa1 || c == 0xb7 || c == 0xbf) // ¡ · ¿
        return false;
    switch (QChar::category(c)) {
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
    case QChar::Number_Other:
        return true;
    case QChar::Punctuation_Other:
        // ¶ §, † ‡ • ‰
        return c < 0xc0 || (c >= 0x2020 && c <= 0x2022) || c == 0x2030;
    case QChar::Letter_Modifier:
        return c < 0x300;
    default:
        return false;
    }
}

bool isMark(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

/// Scripts whose words run straight into ASCII words, without a space between them
/// ("WAL位置RECPTR", "Linuxเป็น", "Linux에서").
bool runsIntoAsciiWords(Script script) {
    return script == Script::Cjk || script == Script::Hangul || script == Script::Thai;
}

/// A combining mark on a letter of its own script (or on another mark); Thai's vowel marks
/// only on a consonant, and its tone marks on a consonant or a vowel mark.
bool isMarkInPlace(char32_t mark, char32_t previous) {
    const Script script = scriptOf(mark);
    if (script == Script::Thai) {
        const auto consonant = [](char32_t c) { return c >= 0x0e01 && c <= 0x0e2e; };
        const auto vowelMark = [](char32_t c) {
            return c == 0x0e31 || (c >= 0x0e34 && c <= 0x0e3a);
        };
        if (mark >= 0x0e48)
            return consonant(previous) || vowelMark(previous);
        return consonant(previous);
    }
    if (isMark(previous))
        return true;
    if (!isWordLetter(previous))
        return false;
    return script == Script::Neutral || script == scriptOf(previous);
}

/// The East Asian characters that texts in an East Asian encoding are mostly written with: the
/// first level of its national character set, which its makers filled with the characters in
/// common use (GB 2312's 3,755 Han characters, Big5's 5,401, JIS X 0208's 2,965 kanji, KS X
/// 1001's 2,350 Hangul syllables), with its kana and signs, and in Big5-HKSCS Hong Kong's own
/// characters, which Cantonese is written with. The rest (a national set's second level, GBK's
/// and GB18030's further Han characters, CP949's further syllables, Korean's Hanja, NEC's and
/// IBM's kanji) is used seldom, and a reading in the wrong East Asian encoding lands among it
/// often: Big5's pairs with a second byte below 0xA1 read as GBK's further characters and as
/// CP949's further syllables, GB 2312's later rows as Big5's and JIS X 0208's second level.
enum class CommonSet : uchar { None, Chinese, Taiwanese, HongKong, Korean, Japanese };

CommonSet commonSetOf(const QByteArray& encoding) {
    static const std::pair<QByteArrayView, CommonSet> sets[] = {
        {"GB18030", CommonSet::Chinese},    {"BIG5", CommonSet::Taiwanese},
        {"CP950", CommonSet::Taiwanese},    {"BIG5-HKSCS", CommonSet::HongKong},
        {"CP949", CommonSet::Korean},       {"JOHAB", CommonSet::Korean},
        {"CP932", CommonSet::Japanese},     {"EUC-JP", CommonSet::Japanese},
        {"EUC-JP-MS", CommonSet::Japanese},
    };
    for (const auto& [name, set] : sets) {
        if (encoding == name)
            return set;
    }
    return CommonSet::None;
}

/// The characters (of the Basic Multilingual Plane) that glibc's converter reads from the
/// pairs of these first bytes and any second byte; each pair on a line of its own, so that an
/// undefined pair costs no other.
std::vector<bool> charactersOf(const char* encoding,
                               std::initializer_list<std::pair<int, int>> leads, bool lowTrails) {
    QByteArray pairs;
    for (const auto& [first, last] : leads) {
        for (int lead = first; lead <= last; ++lead) {
            for (int trail = lowTrails ? 0x40 : 0xa1; trail <= 0xfe; ++trail) {
                if (trail > 0x7e && trail < 0xa1)
                    continue;
                pairs += char(lead);
                pairs += char(trail);
                pairs += '\n';
            }
        }
    }
    std::vector<bool> characters(0x10000);
    if (const std::optional<Reading> reading = iconvRead(pairs, encoding, true)) {
        for (const QChar c : reading->text) {
            if (c.unicode() >= 0x80 && !c.isSurrogate() && c != QChar::ReplacementCharacter)
                characters[c.unicode()] = true;
        }
    }
    return characters;
}

/// A common set's characters, each made on first use.
const std::vector<bool>& membersOf(CommonSet set) {
    switch (set) {
    case CommonSet::Chinese: {
        static const std::vector<bool> members =
            charactersOf("GB2312", {{0xa1, 0xa9}, {0xb0, 0xd7}}, false);
        return members;
    }
    case CommonSet::Taiwanese: {
        static const std::vector<bool> members = charactersOf("BIG5", {{0xa1, 0xc6}}, true);
        return members;
    }
    case CommonSet::HongKong: {
        // Big5's first level, and Big5-HKSCS's characters that Big5 has not.
        static const std::vector<bool> members = [] {
            std::vector<bool> hongKong = charactersOf("BIG5-HKSCS", {{0x87, 0xfe}}, true);
            const std::vector<bool> big5 = charactersOf("BIG5", {{0xa1, 0xf9}}, true);
            const std::vector<bool>& firstLevel = membersOf(CommonSet::Taiwanese);
            for (size_t c = 0; c < hongKong.size(); ++c)
                hongKong[c] = (hongKong[c] && !big5[c]) || firstLevel[c];
            return hongKong;
        }();
        return members;
    }
    case CommonSet::Korean: {
        static const std::vector<bool> members =
            charactersOf("EUC-KR", {{0xa1, 0xac}, {0xb0, 0xc8}}, false);
        return members;
    }
    case CommonSet::Japanese: {
        static const std::vector<bool> members =
            charactersOf("EUC-JP", {{0xa1, 0xa8}, {0xb0, 0xcf}}, false);
        return members;
    }
    case CommonSet::None:
        break;
    }
    static const std::vector<bool> none;
    return none;
}

/// How a reading looks as text.
struct Judgement {
    /// Byte sequences the encoding does not define.
    qsizetype undefined = 0;
    /// Broken UTF-8 sequences: a damaged byte rather than a sign of another encoding, when at
    /// least as many valid multi-byte characters (which other encodings seldom make by chance)
    /// stand beside them.
    qsizetype damaged = 0;
    /// Characters no text holds: controls, unassigned and private code points.
    qsizetype strays = 0;
    /// Characters out of place: a symbol touching a letter, a letter of another script inside
    /// an ASCII word or beside a letter of another script, a capital after a small letter in a
    /// word (one of them not ASCII), a mark on no letter or on one of another script, a
    /// direction mark inside a word, a space between two Han or kana letters.
    qsizetype misplaced = 0;
    /// Accented Latin letters outside the one alphabet that holds the most of them.
    qsizetype foreign = 0;
    /// Han characters, kana and Hangul syllables outside the common set of the East Asian
    /// encoding read: two weigh as one character out of place, as real texts hold a few.
    qsizetype rare = 0;
    /// Characters read that are not ASCII.
    qsizetype characters = 0;

    /// The lighter reading is the better one.
    qsizetype weight() const {
        return undefined * undefinedWeight + damaged + strays + misplaced + foreign +
               (rare + 1) / 2;
    }
    /// Good enough to take the detector's word for it: nothing that never occurs in text, and
    /// at most one character in a hundred damaged, out of place or foreign.
    bool trusted() const {
        return undefined == 0 && strays == 0 && (damaged + misplaced + foreign) * 100 <= characters;
    }
    /// A UTF-8 text with a few broken bytes: at least two valid multi-byte characters for each
    /// broken sequence, and no jumble of characters (Thai's TIS-620 makes valid ones often, of
    /// all scripts).
    bool mostlyUtf8() const {
        return undefined * 2 <= characters && strays == 0 && misplaced * 100 <= characters;
    }
};

/// `set`: the common characters of the encoding the reading is in, if it is an East Asian one.
Judgement judge(const Reading& reading, CommonSet set = CommonSet::None) {
    Judgement judgement;
    const std::vector<bool>& members = membersOf(set);
    judgement.undefined = reading.undefined + (reading.cut ? 1 : 0);
    std::vector<std::pair<char32_t, qsizetype>> accented; // lower case, and how often
    char32_t previous = ' ';
    bool previousIsLetter = false;
    bool runAfterAscii = false; // the current run of East Asian or Thai letters
    const QString& text = reading.text;
    const qsizetype size = text.size();
    const auto codePointAt = [&](qsizetype i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size && text[i + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(unit, text[i + 1].unicode());
        return char32_t(unit);
    };
    for (qsizetype i = 0; i < size;) {
        const char32_t c = codePointAt(i);
        i += QChar::requiresSurrogates(c) ? 2 : 1;
        const char32_t next = i < size ? codePointAt(i) : U' ';
        const bool letter = isWordLetter(c);

        if (c < 0x80) {
            // ASCII reads the same in every candidate, but for the controls no text holds.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' &&
                c != 0x1b)
                ++judgement.strays;
            // Chinese and Japanese put no space between words, Korean does: a space between
            // two Han or kana letters is a sign of Korean read as Chinese or Japanese.
            if (c == ' ' && previousIsLetter && scriptOf(previous) == Script::Cjk &&
                isWordLetter(next) && scriptOf(next) == Script::Cjk)
                ++judgement.misplaced;
        } else if (c != QChar::ReplacementCharacter) { // counted as undefined
            ++judgement.characters;
            switch (QChar::category(c)) {
            case QChar::Other_Control: // DEL and the C1 controls
            case QChar::Other_NotAssigned:
            case QChar::Other_PrivateUse:
            case QChar::Other_Surrogate:
                ++judgement.strays;
                break;
            case QChar::Other_Format:
                // A direction mark or joiner inside a word; Persian's non-joiner among
                // Arabic letters is in place.
                if (previousIsLetter && isWordLetter(next) &&
                    !((c == 0x200c || c == 0x200d) && scriptOf(previous) == Script::Arabic &&
                      scriptOf(next) == Script::Arabic))
                    ++judgement.misplaced;
                break;
            default:
                if (isSymbolBesideLetters(c) && (previousIsLetter || isWordLetter(next)))
                    ++judgement.misplaced;
                else if (isMark(c) && !isMarkInPlace(c, previous))
                    ++judgement.misplaced;
                break;
            }
        }

        if (letter && c >= 0x80) {
            const Script script = scriptOf(c);
            if (!members.empty() && (script == Script::Cjk || (c >= 0xac00 && c <= 0xd7a3)) &&
                (c > 0xffff || !members[c]))
                ++judgement.rare;
            const Script before = previousIsLetter ? scriptOf(previous) : Script::Neutral;
            const bool asciiBefore = previousIsLetter && previous < 0x80;
            const bool asciiAfter = next < 0x80 && isWordLetter(next);
            if (script == Script::Neutral || script == Script::Latin) {
                // Latin letters sit anywhere in Latin words
            } else if (runsIntoAsciiWords(script)) {
                // An East Asian or Thai word runs into ASCII words ("WAL位置RECPTR",
                // "Linuxの"); a single character before an ASCII letter ("na颴e", "heeft 鳬n")
                // is a misreading, and so is a Thai or Korean word inside an ASCII one
                // ("stรธrrelsen").
                if (before != script)
                    runAfterAscii = asciiBefore;
                if (asciiAfter && (before != script || (script != Script::Cjk && runAfterAscii)))
                    ++judgement.misplaced;
            } else {
                judgement.misplaced += (asciiBefore ? 1 : 0) + (asciiAfter ? 1 : 0);
            }
            if (previousIsLetter && previous >= 0x80 && before != script &&
                before != Script::Neutral && script != Script::Neutral)
                ++judgement.misplaced; // letters of two scripts in one word
            else if (previousIsLetter && QChar::isLower(previous) && QChar::isUpper(c))
                ++judgement.misplaced;

            if (script == Script::Latin && QChar::category(c) != QChar::Letter_Other) {
                const char32_t lower = QChar::toLower(c);
                const auto seen = std::find_if(accented.begin(), accented.end(),
                                               [&](const auto& a) { return a.first == lower; });
                if (seen == accented.end())
                    accented.emplace_back(lower, 1);
                else
                    ++seen->second;
            }
        } else if (letter && previousIsLetter && previous >= 0x80 && QChar::isLower(previous) &&
                   QChar::isUpper(c)) {
            ++judgement.misplaced;
        }
        previous = c;
        previousIsLetter = letter;
    }

    if (!accented.empty()) {
        qsizetype fewest = std::numeric_limits<qsizetype>::max();
        for (qsizetype a = 0; a < qsizetype(std::size(alphabets)); ++a) {
            qsizetype outside = 0;
            for (const auto& [letter, count] : accented) {
                const bool inside = (letter <= 0xffff && alphabets[a].find(char16_t(letter)) !=
                                                             std::u16string_view::npos) ||
                                    (a == vietnamese && letter >= 0x1ea0 && letter <= 0x1ef9);
                outside += inside ? 0 : count;
            }
            fewest = std::min(fewest, outside);
        }
        judgement.foreign = fewest;
    }
    return judgement;
}

/// The 7-bit encodings that shift into other character sets by escapes, the detector's names
/// for them, and the one uchardet does not name (ISO-2022-CN), told by its designation.
bool isEscapeEncoding(const QByteArray& name) {
    return name == "ISO-2022-JP" || name == "ISO-2022-KR" || name == "ISO-2022-CN" ||
           name == "HZ-GB-2312";
}

/// The reading of 7-bit bytes in an escape encoding, when they are written in it: ISO-2022
/// when they shift into one of its double-byte sets (every designation of one starts "ESC $")
/// and the reading holds characters of it; HZ when its spans read as Chinese. Either without an
/// undefined sequence. A terminal's "ESC ( B" (back to ASCII) and colour escapes, TeX's "\~{n}"
/// and "~{" "~}" around a word or two of ASCII are none of these.
std::optional<Reading> escapeEncodingRead(QByteArrayView bytes, const QByteArray& encoding,
                                          bool complete) {
    std::optional<Reading> reading;
    if (encoding == "HZ-GB-2312") {
        HzSpans spans;
        reading = hzRead(bytes, complete, 0, &spans);
        if (!spans.readAsChinese())
            return std::nullopt;
    } else {
        if (!bytes.contains("\x1b$"))
            return std::nullopt;
        reading = iconvRead(bytes, encoding.constData(), complete, 0);
        if (reading && std::none_of(reading->text.cbegin(), reading->text.cend(),
                                    [](QChar c) { return c.unicode() >= 0x100; }))
            return std::nullopt;
    }
    if (!reading || reading->undefined > 0)
        return std::nullopt;
    return reading;
}

/// The ISO-2022 encodings whose double-byte sets the bytes designate, for when the detector
/// names none: it knows no ISO-2022-CN, and a JIS X 0213 designation ("ESC $ ( O/P/Q") before
/// any other leaves it at ASCII.
QList<QByteArray> escapeEncodingsDesignated(QByteArrayView sample) {
    const auto designates = [&](std::initializer_list<QByteArrayView> escapes) {
        return std::any_of(escapes.begin(), escapes.end(),
                           [&](QByteArrayView escape) { return sample.contains(escape); });
    };
    if (designates({"\x1b$)A", "\x1b$)G", "\x1b$)E", "\x1b$*H", "\x1b$+"}))
        return {"ISO-2022-CN", "ISO-2022-CN-EXT"};
    if (designates({"\x1b$)C"}))
        return {"ISO-2022-KR"};
    if (designates({"\x1b$@", "\x1b$A", "\x1b$B", "\x1b$("}))
        return {"ISO-2022-JP", "ISO-2022-JP-2", "ISO-2022-JP-3"};
    return {};
}

/// Bytes that are all ASCII and hold an escape or HZ's "~{": perhaps ISO-2022 or HZ.
bool mayShiftByEscapes(QByteArrayView sample) {
    bool escape = false;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        const char c = sample[i];
        if (uchar(c) >= 0x80)
            return false;
        if (c == '\x1b' || (c == '~' && i + 1 < sample.size() && sample[i + 1] == '{'))
            escape = true;
    }
    return escape;
}

/// The encoding a legacy text reads best in: see TextDecoding.h.
QByteArray bestLegacyEncoding(const QByteArray& bytes, bool complete) {
    const auto [judged, judgedComplete] = judgedPart(bytes, complete);
    if (const std::optional<Reading> utf8 = iconvRead(judged, "UTF-8", judgedComplete);
        utf8 && judge(*utf8).mostlyUtf8())
        return QByteArrayLiteral("UTF-8");
    const QByteArray detected = readUnder(TextDecoding::detectedEncoding(bytes).toUpper());

    QList<QByteArray> candidates;
    // The detector's answer, or the extensions it named by their base: its word, taken when it
    // reads well.
    QList<QByteArray> named;
    if (!detected.isEmpty()) {
        named.append(detected);
        candidates.append(detected);
        candidates.append(relativesOf(detected));
    } else {
        for (const Extension& extension : extensions) {
            const std::optional<Reading> reading =
                iconvRead(judged, extension.name, judgedComplete);
            if (!reading || reading->undefined > 0)
                continue;
            const QByteArray inBase = encodedLeavingOut(reading->text, extension.base);
            if (readUnder(TextDecoding::detectedEncoding(inBase).toUpper()) ==
                readUnder(QByteArray(extension.base)))
                named.append(QByteArray(extension.name));
        }
        candidates = named;
    }
    for (const char* common : commonEncodings) {
        if (!candidates.contains(common))
            candidates.append(QByteArray(common));
    }

    // The detector's word stands when its reading is trusted; otherwise every candidate is read
    // and the lightest reading wins, ties going to the earlier candidate.
    QByteArray best;
    std::optional<Judgement> bestJudgement;
    for (const QByteArray& candidate : candidates) {
        const bool utf8 = candidate == "UTF-8";
        const qsizetype lost = !bestJudgement
                                   ? std::numeric_limits<qsizetype>::max()
                                   : bestJudgement->weight() / (utf8 ? 1 : undefinedWeight);
        const std::optional<Reading> reading = readAs(judged, candidate, judgedComplete, lost);
        if (!reading || reading->undefined > lost)
            continue;
        Judgement judgement = judge(*reading, commonSetOf(candidate));
        if (utf8) {
            if (judgement.characters < judgement.undefined)
                continue; // no sign of UTF-8
            std::swap(judgement.damaged, judgement.undefined);
        }
        if (named.contains(candidate) && judgement.trusted())
            return candidate;
        if (!bestJudgement || judgement.weight() < bestJudgement->weight()) {
            best = candidate;
            bestJudgement = judgement;
            if (judgement.weight() == 0)
                break; // nothing reads better, and ties go to the earlier
        }
    }
    return best;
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
    std::optional<Reading> reading = readAs(bytes, encoding, complete);
    if (!reading)
        return std::nullopt;
    return std::move(reading->text);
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

    const QByteArrayView sample = QByteArrayView(bytes).first(std::min(bytes.size(), sampleBytes));
    if (std::memchr(bytes.constData(), '\0', size_t(bytes.size())) != nullptr) {
        if (const auto utf16 = utf16ByNuls(sample))
            return decodedWith(bytes, *utf16,
                               *utf16 == QStringConverter::Utf16LE ? "UTF-16LE" : "UTF-16BE",
                               complete);
        return {QString(), QByteArray(), true};
    }

    if (mayShiftByEscapes(sample)) {
        const QByteArray detected = detectedEncoding(bytes).toUpper();
        QList<QByteArray> candidates;
        if (isEscapeEncoding(detected))
            candidates = QList<QByteArray>{detected} + relativesOf(detected);
        else
            candidates = escapeEncodingsDesignated(sample);
        const auto [judged, judgedComplete] = judgedPart(bytes, complete);
        for (const QByteArray& candidate : candidates) {
            if (escapeEncodingRead(judged, candidate, judgedComplete)) {
                if (std::optional<Reading> whole = readAs(bytes, candidate, complete))
                    return {std::move(whole->text), candidate, false};
            }
        }
    }

    {
        QStringDecoder utf8(QStringConverter::Utf8, complete ? QStringConverter::Flag::Stateless
                                                             : QStringConverter::Flag::Default);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError())
            return {std::move(text), QByteArrayLiteral("UTF-8"), false};
    }

    const QByteArray encoding = bestLegacyEncoding(bytes, complete);
    if (encoding == "UTF-8") // mostly UTF-8, with a few broken bytes
        return decodedWith(bytes, QStringConverter::Utf8, "UTF-8", complete);
    if (!encoding.isEmpty()) {
        if (std::optional<Reading> reading = readAs(bytes, encoding, complete))
            return {std::move(reading->text), encoding, false};
    }
    if (std::optional<Reading> reading = iconvRead(bytes, "WINDOWS-1252", complete))
        return {std::move(reading->text), QByteArrayLiteral("WINDOWS-1252"), false};
    return {QString::fromLatin1(bytes), QByteArrayLiteral("ISO-8859-1"), false};
}

} // namespace tw
