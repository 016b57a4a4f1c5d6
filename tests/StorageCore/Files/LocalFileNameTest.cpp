// Names from elsewhere turned into local file names, and the check of a save panel's answer.
#include "StorageCore/Files/LocalFileName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tw;

namespace {

TEST(LocalFileNameTest, HostileRemoteNamesBecomeOneSafeLastComponent) {
    struct Case {
        QString name, proposed;
    };
    // The two escaped byte pairs are a single character outside the Basic Multilingual Plane, so a
    // case can check that a whole pair is kept while a lone half is dropped.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair
    // Only the last non-empty component is kept, with surrounding spaces trimmed. A name left with
    // nothing but dots, or with nothing at all, becomes Untitled. A leading tilde becomes an
    // underscore, while one inside a name stays. Control characters, the line and paragraph
    // separators, the right-to-left override and a lone surrogate are dropped.
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"~/.config/autostart/x.desktop", "x.desktop"},
        {"/etc/x", "x"},
        {"../../x", "x"},
        {"a/b", "b"},
        {"a\\b\\c.txt", "c.txt"},
        {"dir/", "dir"},
        {"a/..", "Untitled"},
        {".", "Untitled"},
        {"..", "Untitled"},
        {"...", "Untitled"},
        {"", "Untitled"},
        {"///", "Untitled"},
        {"~", "_"},
        {"~root", "_root"},
        {"~$budget.xlsx", "_$budget.xlsx"},
        {"not~home.txt", "not~home.txt"},
        {"  spaced.txt ", "spaced.txt"},
        {".hidden", ".hidden"},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("byte"), "nulbyte"},
        {"tab\tnew\nline\r.txt", "tabnewline.txt"},
        {QStringLiteral("del\u007f c1\u0085.txt"), "del c1.txt"},
        // A right-to-left override would show "evil\u202etxt.exe" as "evilexe.txt".
        {QStringLiteral("evil\u202etxt.exe"), "eviltxt.exe"},
        {QStringLiteral("line\u2028para\u2029.txt"), "linepara.txt"},
        {QStringLiteral("lone") + QChar(0xD800) + QStringLiteral(".txt"), "lone.txt"},
        {emoji + QStringLiteral(".png"), emoji + QStringLiteral(".png")},
    };
    // Whatever the input, the result must also pass isPlainName, so safe and the plain-name check
    // agree on what a single component is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString proposed = LocalFileName::safe(c.name);
        EXPECT_EQ(proposed, c.proposed);
        EXPECT_TRUE(LocalFileName::isPlainName(proposed));
    }
}

// Bytes are counted in UTF-8, and a cut never splits a character. One ASCII byte plus 84
// three-byte characters makes 253, because an 85th character would reach 256. 63 four-byte pairs
// make 252. With .pdf the stem gets 251 bytes: 83 CJK characters take 249, plus 4 for the suffix
// gives 253.
TEST(LocalFileNameTest, LongNamesAreCutAt255BytesBetweenCharactersAndKeepASuffixWhole) {
    const QString cjk = QStringLiteral("\u6587"); // 3 bytes of UTF-8
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        const char* what;
        QString name;
        QString suffix;
        qsizetype bytes;
    };
    const Case cases[] = {
        {"ASCII", QString(300, QLatin1Char('a')), {}, 255},
        {"CJK after one ASCII byte", QStringLiteral("a") + cjk.repeated(200), {}, 253},
        {"emoji", emoji.repeated(100), {}, 252},
        {"ASCII with .pdf", QString(300, QLatin1Char('a')), QStringLiteral(".pdf"), 255},
        {"CJK with .pdf", cjk.repeated(100), QStringLiteral(".pdf"), 3 * 83 + 4},
        {"short with .pdf", QStringLiteral("Notes"), QStringLiteral(".pdf"), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder/ prefix shows that the cut and the suffix apply to the last component only.
        const QString proposed = LocalFileName::safe(QStringLiteral("folder/") + c.name, c.suffix);
        const QByteArray utf8 = proposed.toUtf8();
        EXPECT_EQ(utf8.size(), c.bytes);
        EXPECT_EQ(QString::fromUtf8(utf8), proposed); // no half character
        EXPECT_TRUE(proposed.endsWith(c.suffix));
        // The part before the suffix must be a prefix of the original name: the cut only drops
        // characters from the end.
        EXPECT_TRUE(c.name.startsWith(proposed.chopped(c.suffix.size())));
        EXPECT_TRUE(LocalFileName::isPlainName(proposed));
    }
    // A name with no usable component still takes the suffix.
    EXPECT_EQ(LocalFileName::safe(QStringLiteral("../.."), QStringLiteral(".pdf")),
              QStringLiteral("Untitled.pdf"));
    EXPECT_FALSE(LocalFileName::isPlainName(QString(256, QLatin1Char('a'))));
}

// The extension after the last dot is kept whole, and only the stem is cut. 255 minus the 4 bytes
// of .txt leaves 251 a's. The 5 bytes of .jpeg leave 250, which holds 62 four-byte pairs. The
// extension .été takes 6 bytes and leaves 249. Of .tar.gz only .gz is kept, leaving 252. A cut
// that ends on a space is trimmed, giving 250 a's plus .pdf, 254 bytes. With an added .pdf suffix
// both extensions stay, leaving a 247-byte stem.
TEST(LocalFileNameTest, ALongNameCutTo255BytesKeepsItsExtension) {
    const QString cjk = QStringLiteral("\u6587"); // 3 bytes of UTF-8
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString a = QStringLiteral("a");
    struct Case {
        const char* what;
        QString name;
        QString proposed; // empty: the whole name's first 255 bytes (no extension kept)
    };
    const Case cases[] = {
        {"320 bytes of .txt", a.repeated(316) + ".txt", a.repeated(251) + ".txt"},
        {"1,000 bytes of .txt", a.repeated(996) + ".txt", a.repeated(251) + ".txt"},
        {"exactly 255 bytes", a.repeated(251) + ".txt", a.repeated(251) + ".txt"},
        {"CJK stem: cut between characters", cjk.repeated(120) + ".txt", cjk.repeated(83) + ".txt"},
        {"emoji stem: never half a pair", emoji.repeated(80) + ".jpeg",
         emoji.repeated(62) + ".jpeg"},
        {"non-ASCII extension", a.repeated(300) + QStringLiteral(".\u00e9t\u00e9"),
         a.repeated(249) + QStringLiteral(".\u00e9t\u00e9")},
        {"only the last extension", a.repeated(300) + ".tar.gz", a.repeated(252) + ".gz"},
        {"a space left at the cut is trimmed", a.repeated(250) + " bbbbbbbb.pdf",
         a.repeated(250) + ".pdf"},
        {"a dot file has no extension", "." + a.repeated(300), {}},
        {"a sentence after the last dot", a.repeated(200) + ". and then" + a.repeated(100), {}},
        {"an extension of more than 32 bytes", a.repeated(200) + "." + a.repeated(100), {}},
        {"nothing but dots before the extension", QString(300, QLatin1Char('.')) + "txt",
         "Untitled"},
    };
    // The cases with no expected name (a leading dot, a sentence after the last dot, an extension
    // over 32 bytes) must equal cutToLimit of the bare name, which cuts at the first 255 bytes
    // with no extension kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString proposed = LocalFileName::safe(QStringLiteral("folder/") + c.name);
        const QByteArray utf8 = proposed.toUtf8();
        EXPECT_LE(utf8.size(), 255);
        EXPECT_EQ(QString::fromUtf8(utf8), proposed); // no half character
        EXPECT_EQ(proposed, c.proposed.isEmpty() ? LocalFileName::cutToLimit(c.name) : c.proposed);
        EXPECT_TRUE(LocalFileName::isPlainName(proposed));
    }
    // A suffix the copy gets comes after the name's own extension; both are kept.
    EXPECT_EQ(LocalFileName::safe(a.repeated(300) + ".txt", QStringLiteral(".pdf")),
              a.repeated(247) + ".txt.pdf");
}

// An answer is accepted only as an absolute local path whose last component is a plain name inside
// a folder that exists. A regular file already there may be replaced. A folder, a symbolic link or
// a FIFO at that name is refused, and so are . or .. components, empty components, a trailing
// slash, a tab and a 256-byte name.
TEST(LocalFileNameTest, OnlyAFileNameInsideAnExistingFolderIsASaveTarget) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QDir::cleanPath(dir.path());
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("sub")));
    {
        QFile existing(root + QStringLiteral("/existing.txt"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(
        QFile::link(root + QStringLiteral("/existing.txt"), root + QStringLiteral("/link")));
    // A named pipe at the target name checks that something which is no regular file is refused,
    // not opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0600), 0);

    struct Case {
        QString path;
        bool accepted;
    };
    const Case cases[] = {
        {root + QStringLiteral("/new.txt"), true},
        {root + QStringLiteral("/existing.txt"), true}, // replaced by a complete copy
        {root + QStringLiteral("/sub/new.txt"), true},
        {root + QStringLiteral("/~root"), true}, // a name the user typed, taken as it is
        {root + QStringLiteral("/sub"), false},  // a folder
        {root + QStringLiteral("/link"), false},
        {root + QStringLiteral("/fifo"), false},
        {root + QStringLiteral("/missing/new.txt"), false},
        {root + QStringLiteral("/sub/../new.txt"), false},
        {root + QStringLiteral("/./new.txt"), false},
        {root + QStringLiteral("/new.txt/"), false},
        {root + QStringLiteral("//new.txt"), false},
        {root + QStringLiteral("/.."), false},
        {root + QStringLiteral("/tab\there.txt"), false},
        {root + QLatin1Char('/') + QString(256, QLatin1Char('a')), false},
        {QStringLiteral("relative.txt"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const std::optional<QString> target =
            LocalFileName::saveTarget(QUrl::fromLocalFile(c.path));
        EXPECT_EQ(target.has_value(), c.accepted);
        if (target) {
            // An accepted answer comes back exactly as given, neither cleaned nor resolved.
            EXPECT_EQ(*target, c.path);
        }
    }
    // A URL that is not a local file, and an empty URL, are refused as well.
    EXPECT_FALSE(LocalFileName::saveTarget(QUrl(QStringLiteral("https://example.com/x"))));
    EXPECT_FALSE(LocalFileName::saveTarget(QUrl()));
}

} // namespace
