// Telling a text file's encoding and decoding it: byte-order marks, UTF-16 by its NULs, UTF-8,
// the 7-bit escape encodings (ISO-2022, HZ), the legacy code pages uchardet names, those it
// does not name (CP949's extended syllables, Johab, Big5-HKSCS), short texts whose answer is
// doubtful, and characters cut at the end.
#include "App/Preview/TextDecoding.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/IconvText.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;

namespace {

/// `text` written in `encoding` by glibc's iconv; an encoding iconv does not write, or one
/// that lacks a character of the text, fails the test.
QByteArray writtenIn(const QString& text, const char* encoding) {
    std::optional<QByteArray> bytes = iconvEncoded(text, encoding);
    EXPECT_TRUE(bytes) << "iconv does not write " << encoding
                       << ", or it lacks a character of: " << text.toStdString();
    return bytes.value_or(QByteArray());
}

/// The bytes of `text` in a Unicode encoding, with its byte-order mark or without.
QByteArray writtenInUnicode(const QString& text, QStringConverter::Encoding encoding, bool mark) {
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom
                                          : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

struct TextCase {
    const char* name;
    QByteArray bytes;
    QString text;
};

void expectReadAsWritten(const QList<TextCase>& cases) {
    for (const TextCase& c : cases) {
        const DecodedText decoded = TextDecoding::decode(c.bytes);
        EXPECT_FALSE(decoded.binary) << c.name;
        EXPECT_EQ(decoded.text, c.text) << c.name << " read as " << decoded.encoding.toStdString();
    }
}

// A few sentences in each language, as written in UTF-8.
const QString japanese = QString::fromUtf8("日本語のテキストです。今日はいい天気ですね。\n"
                                           "東京都に住んでいます。明日は雨が降るでしょう。\n");
const QString japaneseMail =
    QString::fromUtf8("お世話になっております。明日の会議は午後三時から始まります。\n"
                      "資料は添付ファイルをご覧ください。よろしくお願いいたします。\n");
const QString simplifiedChinese =
    QString::fromUtf8("这是一个中文文本文件。今天天气很好，我们去公园散步吧。\n"
                      "明天可能会下雨，请记得带伞。\n");
const QString korean = QString::fromUtf8("이것은 한국어 텍스트 파일입니다. 오늘 날씨가 좋습니다.\n"
                                         "공원에 산책하러 갑시다. 내일은 비가 올 것 같습니다.\n");
// "똠", "뷁" and others are among the syllables EUC-KR lacks and Windows' CP949 adds.
const QString koreanExtended =
    QString::fromUtf8("오늘 점심은 똠양꿍과 쌀국수를 먹었습니다. 국물이 정말 맛있었어요.\n"
                      "똠방각하께서 뷁 소리를 내며 웃으셨다는 이야기를 들었습니다.\n");
// "佢哋", "喺", "咗", "嘢", "嘅": Cantonese characters that only Hong Kong's Big5 has.
const QString cantonese = QString::fromUtf8("佢哋喺度食緊飯，我哋今日去咗街市買嘢。\n"
                                            "你講嘅嘢我唔明，可唔可以再講一次？\n");
const QString russian = QString::fromUtf8("Это обычный русский текст. Сегодня хорошая погода.\n"
                                          "Завтра, возможно, пойдёт дождь.\n");
const QString greek =
    QString::fromUtf8("Αυτό είναι ένα ελληνικό κείμενο. Σήμερα ο καιρός είναι καλός.\n"
                      "Αύριο ίσως βρέξει, πάρε μαζί σου ομπρέλα.\n");
const QString hebrew = QString::fromUtf8("זהו טקסט בעברית. היום מזג האוויר נעים מאוד.\n"
                                         "מחר אולי ירד גשם, כדאי לקחת מטריה.\n");
const QString arabic = QString::fromUtf8("هذا نص باللغة العربية. الطقس جميل اليوم.\n"
                                         "ربما تمطر غدا، لا تنس المظلة.\n");
const QString thai = QString::fromUtf8("นี่คือข้อความภาษาไทย วันนี้อากาศดีมาก\n"
                                       "พรุ่งนี้ฝนอาจจะตก อย่าลืมพกร่มไปด้วย\n");
const QString turkish =
    QString::fromUtf8("Bu bir Türkçe metindir. Bugün hava çok güzel, dışarı çıkalım.\n"
                      "Yarın yağmur yağabilir, şemsiyeni unutma. İyi günler!\n");
const QString czech =
    QString::fromUtf8("Toto je český text. Dnes je krásné počasí, půjdeme na procházku.\n"
                      "Zítra možná bude pršet, vezměte si deštník.\n");
const QString polish = QString::fromUtf8(
    "To jest polski tekst. Dziś pogoda jest piękna, więc idziemy na spacer.\n"
    "Jutro może padać deszcz, weź parasol. Źródło: prognoza z łódzkiej stacji.\n");
const QString french = QString::fromUtf8("Le café est ouvert. Un déjà-vu « naïf » pour l’équipe.\n"
                                         "À demain, à l’hôtel près de la gare.\n");
const QString german = QString::fromUtf8("Die Größe der Fläche für Straße und Übersicht.\n"
                                         "Schöne Grüße aus München, bis übermorgen.\n");

TEST(TextDecoding, TextsThatReadRightStayRight) {
    const QString mixed =
        QStringLiteral("Gr\u00fc\u00dfe \u2013 \u65e5\u672c\u8a9e \U0001F4C4 done\n");
    const QString english = QStringLiteral("Plain notes saved as Unicode by a Windows editor.\n");
    const QList<TextCase> cases{
        {"UTF-8", mixed.toUtf8(), mixed},
        {"UTF-8 with its mark", writtenInUnicode(mixed, QStringConverter::Utf8, true), mixed},
        {"UTF-16LE with its mark", writtenInUnicode(mixed, QStringConverter::Utf16LE, true), mixed},
        {"UTF-16BE with its mark", writtenInUnicode(mixed, QStringConverter::Utf16BE, true), mixed},
        {"UTF-32LE with its mark", writtenInUnicode(mixed, QStringConverter::Utf32LE, true), mixed},
        {"UTF-32BE with its mark", writtenInUnicode(mixed, QStringConverter::Utf32BE, true), mixed},
        {"UTF-16LE without a mark", writtenInUnicode(english, QStringConverter::Utf16LE, false),
         english},
        {"UTF-16BE without a mark", writtenInUnicode(english, QStringConverter::Utf16BE, false),
         english},
        // Bytes as an editor wrote them (split where an escape ends).
        // clang-format off
        {"Windows-1252",
         "Our caf\xe9 serves cr\xe8me br\xfbl\xe9""e \x96 and a na\xefve \x93house\x94 wine.\n"
         "The fa\xe7""ade was restored in 1998; d\xe9j\xe0 vu for the locals.\n",
         QStringLiteral("Our caf\u00e9 serves cr\u00e8me br\u00fbl\u00e9e \u2013 and a "
                        "na\u00efve \u201chouse\u201d wine.\nThe fa\u00e7ade was restored in "
                        "1998; d\u00e9j\u00e0 vu for the locals.\n")},
        {"Latin-1 source",
         "/* Gr\xf6\xdf""e der Fl\xe4""che f\xfcr Stra\xdf""e und \xdc""bersicht; \xa9 2001 "
         "J\xfcrgen M\xfcller */\nint gr\xf6\xdf""e = 0; // Ma\xdf in \xb5m\n",
         QStringLiteral("/* Gr\u00f6\u00dfe der Fl\u00e4che f\u00fcr Stra\u00dfe und "
                        "\u00dcbersicht; \u00a9 2001 J\u00fcrgen M\u00fcller */\nint "
                        "gr\u00f6\u00dfe = 0; // Ma\u00df in \u00b5m\n")},
        {"Shift_JIS",
         "\x93\xfa\x96{\x8c\xea\x82\xcc\x83""e\x83L\x83X\x83g\x82\xc5\x82\xb7\x81""B\x8d\xa1\x93"
         "\xfa\x82\xcd\x82\xa2\x82\xa2\x93V\x8b""C\x82\xc5\x82\xb7\x82\xcb\x81""B\n\x93\x8c\x8b"
         "\x9e\x93s\x82\xc9\x8fZ\x82\xf1\x82\xc5\x82\xa2\x82\xdc\x82\xb7\x81""B\x96\xbe\x93\xfa"
         "\x82\xcd\x89J\x82\xaa\x8d~\x82\xe9\x82\xc5\x82\xb5\x82\xe5\x82\xa4\x81""B\n",
         japanese},
        {"EUC-JP",
         "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8\xa4\xc7\xa4\xb9\xa1"
         "\xa3\xba\xa3\xc6\xfc\xa4\xcf\xa4\xa4\xa4\xa4\xc5\xb7\xb5\xa4\xa4\xc7\xa4\xb9\xa4\xcd"
         "\xa1\xa3\n\xc5\xec\xb5\xfe\xc5\xd4\xa4\xcb\xbd\xbb\xa4\xf3\xa4\xc7\xa4\xa4\xa4\xde\xa4"
         "\xb9\xa1\xa3\xcc\xc0\xc6\xfc\xa4\xcf\xb1\xab\xa4\xac\xb9\xdf\xa4\xeb\xa4\xc7\xa4\xb7"
         "\xa4\xe7\xa4\xa6\xa1\xa3\n",
         japanese},
        {"GB18030",
         "\xd5\xe2\xca\xc7\xd2\xbb\xb8\xf6\xd6\xd0\xce\xc4\xce\xc4\xb1\xbe\xce\xc4\xbc\xfe\xa1"
         "\xa3\xbd\xf1\xcc\xec\xcc\xec\xc6\xf8\xba\xdc\xba\xc3\xa3\xac\xce\xd2\xc3\xc7\xc8\xa5"
         "\xb9\xab\xd4\xb0\xc9\xa2\xb2\xbd\xb0\xc9\xa1\xa3\n\xc3\xf7\xcc\xec\xbf\xc9\xc4\xdc\xbb"
         "\xe1\xcf\xc2\xd3\xea\xa3\xac\xc7\xeb\xbc\xc7\xb5\xc3\xb4\xf8\xc9\xa1\xa1\xa3\n",
         simplifiedChinese},
        {"Big5",
         "\xb3o\xacO\xa4@\xad\xd3\xa4\xa4\xa4\xe5\xa4\xe5\xa6r\xc0\xc9\xae\xd7\xa1""C\xa4\xb5"
         "\xa4\xd1\xa4\xd1\xae\xf0\xab\xdc\xa6n\xa1""A\xa7\xda\xad\xcc\xa5h\xa4\xbd\xb6\xe9\xb4"
         "\xb2\xa8""B\xa7""a\xa1""C\n\xa9\xfa\xa4\xd1\xa5i\xaf\xe0\xb7|\xa4U\xab""B\xa1""A\xbd"
         "\xd0\xb0O\xb1o\xb1""a\xb3\xca\xa1""C\n",
         QString::fromUtf8("這是一個中文文字檔案。今天天氣很好，我們去公園散步吧。\n"
                           "明天可能會下雨，請記得帶傘。\n")},
        {"EUC-KR",
         "\xc0\xcc\xb0\xcd\xc0\xba \xc7\xd1\xb1\xb9\xbe\xee \xc5\xd8\xbd\xba\xc6\xae \xc6\xc4"
         "\xc0\xcf\xc0\xd4\xb4\xcf\xb4\xd9. \xbf\xc0\xb4\xc3 \xb3\xaf\xbe\xbe\xb0\xa1 \xc1\xc1"
         "\xbd\xc0\xb4\xcf\xb4\xd9.\n\xb0\xf8\xbf\xf8\xbf\xa1 \xbb\xea\xc3\xa5\xc7\xcf\xb7\xaf "
         "\xb0\xa9\xbd\xc3\xb4\xd9. \xb3\xbb\xc0\xcf\xc0\xba \xba\xf1\xb0\xa1 \xbf\xc3 \xb0\xcd "
         "\xb0\xb0\xbd\xc0\xb4\xcf\xb4\xd9.\n",
         korean},
        // clang-format on
        // Written by iconv.
        {"Windows-1251 Russian", writtenIn(russian, "WINDOWS-1251"), russian},
        {"KOI8-R Russian", writtenIn(russian, "KOI8-R"), russian},
        {"ISO-8859-7 Greek", writtenIn(greek, "ISO-8859-7"), greek},
        {"Windows-1255 Hebrew", writtenIn(hebrew, "WINDOWS-1255"), hebrew},
        {"Windows-1256 Arabic", writtenIn(arabic, "WINDOWS-1256"), arabic},
        {"TIS-620 Thai", writtenIn(thai, "TIS-620"), thai},
        {"Windows-1254 Turkish", writtenIn(turkish, "WINDOWS-1254"), turkish},
        {"ISO-8859-9 Turkish", writtenIn(turkish, "ISO-8859-9"), turkish},
        {"Windows-1250 Czech", writtenIn(czech, "WINDOWS-1250"), czech},
        {"ISO-8859-2 Czech", writtenIn(czech, "ISO-8859-2"), czech},
        {"Windows-1252 French", writtenIn(french, "WINDOWS-1252"), french},
        {"ISO-8859-1 German", writtenIn(german, "ISO-8859-1"), german},
    };
    expectReadAsWritten(cases);
}

TEST(TextDecoding, TextsInEncodingsTheDetectorMissesOrDoubtsReadRight) {
    const QString latin1 = QString::fromUtf8("Grüße, naïve café, résumé\n");
    const QString quoted =
        QString::fromUtf8("“Yarın görüşürüz” dedi, ‘İstanbul’da’ buluşacağız.\n");
    const QString japaneseWindows = QString::fromUtf8("C:\\Users\\山田\\書類 ～ 2024年 ①②③\n");
    const QString japanesePath = QString::fromUtf8("設定は ~/.config/kelvanor にあります。\n");
    // "頰", "﨑" and "鷗" are JIS X 0213's, not JIS X 0208's.
    const QString jisX0213 = QString::fromUtf8("頰が赤くなった。\n"
                                               "川﨑さんは森鷗外の小説を読んでいます。\n");
    const QString shortChinese = QString::fromUtf8("你好，世界。");
    const QList<TextCase> cases{
        // 7-bit encodings that shift by escapes, all of whose bytes are valid UTF-8.
        {"ISO-2022-JP", writtenIn(japaneseMail, "ISO-2022-JP"), japaneseMail},
        {"ISO-2022-KR", writtenIn(korean, "ISO-2022-KR"), korean},
        {"ISO-2022-CN", writtenIn(simplifiedChinese, "ISO-2022-CN"), simplifiedChinese},
        // HZ as Python's "hz" codec writes it (glibc has no HZ).
        {"HZ",
         "~{UbJGR;8vVPNDND1>ND<~!#=qLlLlFx:\\:C#,NRCGH%9+T0I\"2=0I!#~}\n"
         "~{CwLl?ID\\;aOBSj#,Gk<G5C4xI!!#~}\n",
         simplifiedChinese},
        // ISO-2022-JP-3 that designates JIS X 0213 first, which uchardet takes for ASCII.
        {"ISO-2022-JP-3", writtenIn(jisX0213, "ISO-2022-JP-3"), jisX0213},
        // HZ of a few characters.
        {"short HZ", test::hzEncoded(shortChinese).value(), shortChinese},
        {"HZ of one character", "%<PRIuMAX> ~{Dj~}", QString::fromUtf8("%<PRIuMAX> 年")},
        // Encodings uchardet names none of.
        {"CP949 with extended syllables", writtenIn(koreanExtended, "CP949"), koreanExtended},
        {"Johab", writtenIn(korean, "JOHAB"), korean},
        {"Big5-HKSCS", writtenIn(cantonese, "BIG5-HKSCS"), cantonese},
        // Short, or in a code page next to the one the detector names.
        {"a short Latin-1 text", writtenIn(latin1, "ISO-8859-1"), latin1},
        {"Windows-1250 Polish", writtenIn(polish, "WINDOWS-1250"), polish},
        {"ISO-8859-2 Polish", writtenIn(polish, "ISO-8859-2"), polish},
        {"Windows-1254 Turkish with curly quotes", writtenIn(turkish + quoted, "WINDOWS-1254"),
         turkish + quoted},
        // Windows' Shift_JIS: a backslash is a backslash, and NEC's circled digits are there.
        {"CP932", writtenIn(japaneseWindows + japanese, "CP932"), japaneseWindows + japanese},
        {"Shift_JIS with a tilde", writtenIn(japanese + japanesePath, "CP932"),
         japanese + japanesePath},
    };
    expectReadAsWritten(cases);
}

TEST(TextDecoding, ShortKoreanAndHongKongTextsInTheirExtensionsReadAsWritten) {
    // Korean as Windows writes it, with syllables EUC-KR lacks ("똠", "샾", "됬", "뷁"): GBK
    // reads the same bytes as Chinese.
    const QStringList korean{
        QString::fromUtf8("그 친구는 똠방각하라는 별명으로 불렸다.\n"),
        QString::fromUtf8("C샾과 F샾 음을 연습했다.\n"),
        QString::fromUtf8("숙제 다 됬어요?\n"),
        QString::fromUtf8("오늘 똠얌꿍 먹었음. 뷁!\n"),
    };
    // Labels of Hong Kong's translations, two with its own "羣" and "廻": GBK reads them as
    // Chinese of other characters, CP949 as Korean.
    const QStringList hongKong{
        QString::fromUtf8("清單"),       QString::fromUtf8("編輯設定"),
        QString::fromUtf8("捷徑鍵羣組"), QString::fromUtf8("循環廻圈"),
        QString::fromUtf8("羣組名稱"),   QString::fromUtf8("列印預覽"),
    };
    QList<TextCase> cases;
    for (const QString& text : korean)
        cases.append({"CP949", writtenIn(text, "CP949"), text});
    cases.append(
        {"CP949, all lines", writtenIn(korean.join(QString()), "CP949"), korean.join(QString())});
    for (const QString& text : hongKong)
        cases.append({"Big5-HKSCS", writtenIn(text, "BIG5-HKSCS"), text});
    expectReadAsWritten(cases);
}

TEST(TextDecoding, TheLastLetterIsReadWhereTheConverterHoldsItBack) {
    // glibc's Windows-1255 and -1258 readers hold a letter back until they see whether a
    // combining mark follows: texts that end in a letter, without a line end.
    const QString hebrew = QString::fromUtf8("היום מזג האוויר נעים מאוד.\n"
                                             "מחר אולי ירד גשם, כדאי לקחת מטריה");
    const QString shortHebrew = QString::fromUtf8("שלום עולם");
    const QString vietnamese =
        QString::fromUtf8("Hôm nay trời đẹp, chúng ta đi dạo công viên nhé.\n"
                          "Ngày mai có thể mưa, nhớ mang theo ô");
    const QString cantonese = QString::fromUtf8("你講嘅嘢我唔明");
    const QString japanese = QString::fromUtf8("川﨑さんは森鷗外の小説を読んでいます");
    expectReadAsWritten({
        {"Windows-1255 Hebrew", writtenIn(hebrew, "WINDOWS-1255"), hebrew},
        {"short Windows-1255 Hebrew", writtenIn(shortHebrew, "WINDOWS-1255"), shortHebrew},
        {"ISO-8859-8 Hebrew, read as Windows-1255", writtenIn(hebrew, "ISO-8859-8"), hebrew},
        {"Windows-1258 Vietnamese", writtenIn(vietnamese, "WINDOWS-1258"), vietnamese},
        {"Big5-HKSCS Cantonese", writtenIn(cantonese, "BIG5-HKSCS"), cantonese},
        {"ISO-2022-JP-3 Japanese", writtenIn(japanese, "ISO-2022-JP-3"), japanese},
    });
    // A byte the encoding leaves undefined comes after the letter held back.
    const QByteArray damaged = writtenIn(QString::fromUtf8("שלום"), "WINDOWS-1255") + '\xff' +
                               writtenIn(QString::fromUtf8("עולם"), "WINDOWS-1255");
    EXPECT_EQ(TextDecoding::convert(damaged, "WINDOWS-1255"), QString::fromUtf8("שלום\uFFFDעולם"));
}

TEST(TextDecoding, AsciiWithEscapesOrTildeBracesStaysAscii) {
    const QList<QByteArray> texts{
        // A terminal log with colour escapes.
        "\x1b[1;32mPASS\x1b[0m  tests/unit (0.42 s)\n"
        "\x1b[31mFAIL\x1b[0m  tests/net: connection refused\n\x1b[2K\r\x1b[1A done\n",
        // TeX's tilde accent, and "~{" ... "~}" with spaces, which HZ's pairs never hold.
        "Espa\\~{n}a y ma\\~{n}ana; \\~{} prints a tilde.\n",
        "Press ~{ to fold and ~} to unfold the block.\n",
        // "~{" and "~}" around letters: HZ would read them as a rare Han character.
        "Sets are written ~{ab~} in this note.",
        // Logs of programs that reset the terminal as "tput sgr0" does, with "ESC ( B" (back to
        // ASCII), which ISO-2022-JP would take as its own escape.
        "Build finished \x1b(B\x1b[m\nAll 16 tests passed \x1b(B\x1b[m\n",
        "\x1b(B\x1b[mready\n",
    };
    for (const QByteArray& text : texts) {
        const DecodedText decoded = TextDecoding::decode(text);
        EXPECT_EQ(decoded.text, QString::fromLatin1(text)) << text.toStdString();
        EXPECT_EQ(decoded.encoding, "UTF-8") << text.toStdString();
    }
}

TEST(TextDecoding, AUtf8TextWithAFewBrokenBytesStaysUtf8) {
    const QString danish = QString::fromUtf8("RSA-primtal mangler eller har ikke størrelsen 2048 "
                                             "bit.\nEn anden handling foregår allerede.\n"
                                             "Metoden er eksplicit deaktiveret via konfiguration."
                                             "\nFejl ved læsning af nonce.\n");
    struct Broken {
        const char* name;
        QString text;
        QList<QByteArrayView> words; // each broken at `offset` from its start
        int offset;
        char byte;
    };
    const QList<Broken> texts{
        {"many valid sequences",
         czech + german + russian + japanese,
         {"krásné", "Zítra"},
         -1,
         '\xe9'},
        // Hardly more valid sequences than broken ones: uchardet names DOS Central European.
        {"Danish", danish, {"ling foreg", "once"}, -1, '\xe9'},
        // A letter's second byte broken: GB18030 reads the two-byte sequences as Chinese.
        {"Arabic", arabic + arabic, {"نص", "تمطر"}, 1, '\xc1'},
    };
    for (const Broken& t : texts) {
        QByteArray bytes = t.text.toUtf8();
        for (const QByteArrayView word : t.words)
            bytes[bytes.indexOf(word) + t.offset] = t.byte;
        const DecodedText decoded = TextDecoding::decode(bytes);
        EXPECT_EQ(decoded.encoding, "UTF-8") << t.name;
        EXPECT_EQ(decoded.text, QString::fromUtf8(bytes)) << t.name;
    }
}

TEST(TextDecoding, ACharacterCutAtTheEndIsLeftOutWhereTheFileGoesOn) {
    // Cut where the file goes on: the character cut in two is left out; where the file ends,
    // it is replaced.
    const QByteArray jis = writtenIn(QString::fromUtf8("明日の会議"), "ISO-2022-JP");
    const QList<TextCase> cuts{
        {"UTF-8", QString::fromUtf8("日本語のテキストです。").toUtf8() + "\xe6\x97",
         QString::fromUtf8("日本語のテキストです。")},
        // clang-format off
        {"UTF-16LE", QByteArray("\xff\xfe" "a\0b", 5), QStringLiteral("a")},
        {"Shift_JIS", QByteArray("\x93\xfa\x96{\x8c\xea\x82\xcc\x83""e\x83L\x83X\x83g\x82\xc5"
                                 "\x82\xb7\x81""B\x93"),
         QString::fromUtf8("日本語のテキストです。")},
        // clang-format on
        // ISO-2022-JP cut inside a character, its escape back to ASCII never reached.
        {"ISO-2022-JP", jis.left(jis.indexOf("\x1b(B") - 1), QString::fromUtf8("明日の会")},
        {"HZ", "~{UbJGR;8vVPNDND1>ND<~!#~}\n~{CwL",
         QString::fromUtf8("这是一个中文文本文件。\n明")},
    };
    for (const TextCase& c : cuts) {
        EXPECT_EQ(TextDecoding::decode(c.bytes, false).text, c.text) << c.name;
        const QString ended = TextDecoding::decode(c.bytes, true).text;
        EXPECT_TRUE(ended.startsWith(c.text) && ended.size() > c.text.size() &&
                    ended.mid(c.text.size()).count(QChar::ReplacementCharacter) ==
                        ended.size() - c.text.size())
            << c.name << ": " << ended.toStdString();
    }
}

TEST(TextDecoding, NulBytesOutsideUtf16MeanABinaryFile) {
    const QList<QByteArray> binaries{makeImage(QSize(16, 16)),
                                     QByteArray("\x7f\x45LF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16),
                                     QByteArray("text, then a NUL\0 and more", 27)};
    for (const QByteArray& binary : binaries)
        EXPECT_TRUE(TextDecoding::decode(binary).binary) << binary.left(8).toHex().toStdString();
}

} // namespace
