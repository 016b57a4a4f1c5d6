// How many real texts TextDecoding misreads: the translated messages of the Debian packages on
// this machine (their .mo catalogues, read through msgunfmt), written by glibc's iconv in the
// legacy encodings their languages were written in before UTF-8, then told and decoded as Quick
// Look does. Beside them, texts that must stay as they are: UTF-8 with a byte broken, and the
// English messages as a terminal's log holds them (colour escapes, ESC ( B). Samples of one, 5
// and 40 messages, picked the same way on every run.
//
//   tw-text-corpus [--locales DIR] [--cache DIR] [--misreads FILE] [--before FILE] [--show N]
//
// Prints the misreads per encoding; --cache keeps the messages read for the next run (msgunfmt
// takes minutes), --misreads writes the names of the misread samples,
// --before compares with such a list written earlier (texts that went wrong, texts that went
// right), --show prints that many misreads with their reading.
#include "App/Preview/TextDecoding.h"
#include "tests/support/IconvText.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QTextStream>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace tw;

namespace {

/// A language's messages and the encodings its texts were written in.
struct Language {
    const char* locale;
    QList<const char*> encodings;
};

const QList<Language> languages{
    {"fr", {"WINDOWS-1252", "ISO-8859-15"}},
    {"de", {"WINDOWS-1252", "ISO-8859-1"}},
    {"es", {"WINDOWS-1252"}},
    {"it", {"WINDOWS-1252"}},
    {"pt_BR", {"WINDOWS-1252"}},
    {"nl", {"WINDOWS-1252"}},
    {"da", {"WINDOWS-1252"}},
    {"sv", {"WINDOWS-1252"}},
    {"fi", {"ISO-8859-15"}},
    {"ca", {"WINDOWS-1252"}},
    {"is", {"WINDOWS-1252"}},
    {"cs", {"WINDOWS-1250", "ISO-8859-2"}},
    {"pl", {"WINDOWS-1250", "ISO-8859-2"}},
    {"sk", {"WINDOWS-1250"}},
    {"hu", {"ISO-8859-2"}},
    {"hr", {"WINDOWS-1250"}},
    {"sl", {"ISO-8859-2"}},
    {"ro", {"ISO-8859-16"}},
    {"ru", {"WINDOWS-1251", "KOI8-R"}},
    {"uk", {"WINDOWS-1251", "KOI8-U"}},
    {"bg", {"WINDOWS-1251"}},
    {"sr", {"WINDOWS-1251"}},
    {"el", {"ISO-8859-7", "WINDOWS-1253"}},
    {"tr", {"WINDOWS-1254", "ISO-8859-9"}},
    {"he", {"WINDOWS-1255", "ISO-8859-8"}},
    {"ar", {"WINDOWS-1256"}},
    {"fa", {"WINDOWS-1256"}},
    {"lt", {"WINDOWS-1257"}},
    {"lv", {"ISO-8859-13"}},
    {"et", {"WINDOWS-1257"}},
    {"vi", {"WINDOWS-1258"}},
    {"th", {"TIS-620"}},
    {"ja", {"CP932", "EUC-JP", "ISO-2022-JP", "ISO-2022-JP-3"}},
    {"ko", {"CP949", "EUC-KR", "JOHAB", "ISO-2022-KR"}},
    {"zh_CN", {"GB18030", "HZ-GB-2312", "ISO-2022-CN"}},
    {"zh_TW", {"BIG5"}},
    {"zh_HK", {"BIG5-HKSCS"}},
};

/// Sizes of the samples (in messages) and how many of each per language and encoding.
constexpr std::pair<int, int> sampleShapes[] = {{1, 60}, {5, 20}, {40, 5}};

/// The strings of a PO file's `keyword` entries ("msgid", "msgstr" and "msgstr[n]").
QStringList poStrings(const QString& po, const QString& keyword) {
    QStringList strings;
    QString current;
    bool inEntry = false;
    const auto unquoted = [](QStringView quoted) {
        QString s;
        for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
            QChar c = quoted[i];
            if (c == u'\\' && i + 2 < quoted.size()) {
                const QChar e = quoted[++i];
                c = e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e;
            }
            s += c;
        }
        return s;
    };
    const auto finish = [&] {
        if (inEntry && !current.isEmpty())
            strings.append(current);
        current.clear();
        inEntry = false;
    };
    for (const QString& line : po.split(u'\n')) {
        const QStringView l = QStringView(line).trimmed();
        if (l.startsWith(u'"')) {
            if (inEntry)
                current += unquoted(l);
            continue;
        }
        finish();
        const qsizetype space = l.indexOf(u' ');
        if (space < 0)
            continue;
        const QStringView word = l.first(space);
        if (word == keyword || (keyword == u"msgstr" && word.startsWith(u"msgstr["))) {
            inEntry = true;
            current = unquoted(l.mid(space + 1).trimmed());
        }
    }
    finish();
    return strings;
}

/// The distinct messages of a locale's catalogues, in the order of their files; with
/// `original` the English ones. A few msgunfmt run at once.
QStringList unpackedMessagesOf(const QString& localeDir, bool original) {
    QDir dir(localeDir + QStringLiteral("/LC_MESSAGES"));
    const QStringList files = dir.entryList({QStringLiteral("*.mo")}, QDir::Files, QDir::Name);
    constexpr qsizetype running = 4;
    std::vector<std::unique_ptr<QProcess>> runs(size_t(files.size()));
    const auto start = [&](qsizetype i) {
        runs[size_t(i)] = std::make_unique<QProcess>();
        runs[size_t(i)]->setStandardErrorFile(QProcess::nullDevice());
        runs[size_t(i)]->start(QStringLiteral("msgunfmt"), {dir.filePath(files[i])});
    };
    for (qsizetype i = 0; i < std::min(running, files.size()); ++i)
        start(i);
    QStringList messages;
    QSet<QString> seen;
    for (qsizetype i = 0; i < files.size(); ++i) {
        QProcess& run = *runs[size_t(i)];
        const bool finished = run.waitForFinished(60000);
        const QString po = QString::fromUtf8(run.readAllStandardOutput());
        runs[size_t(i)].reset();
        if (i + running < files.size())
            start(i + running);
        if (!finished)
            continue;
        for (const QString& message :
             poStrings(po, original ? QStringLiteral("msgid") : QStringLiteral("msgstr"))) {
            if (message.contains(QStringLiteral("Content-Type:")) || seen.contains(message))
                continue;
            seen.insert(message);
            messages.append(message);
        }
    }
    return messages;
}

/// The same, kept in `cacheDir` (when given) for the next run.
QStringList messagesOf(const QString& localeDir, bool original, const QString& cacheDir) {
    if (cacheDir.isEmpty())
        return unpackedMessagesOf(localeDir, original);
    QFile cache(QStringLiteral("%1/%2%3").arg(cacheDir, QFileInfo(localeDir).fileName(),
                                              original ? QStringLiteral(".en") : QString()));
    QStringList messages;
    if (cache.open(QIODevice::ReadOnly)) {
        QDataStream in(&cache);
        in >> messages;
        return messages;
    }
    messages = unpackedMessagesOf(localeDir, original);
    QDir().mkpath(cacheDir);
    if (cache.open(QIODevice::WriteOnly)) {
        QDataStream out(&cache);
        out << messages;
    }
    return messages;
}

bool isAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

struct Sample {
    QString name;
    QByteArray bytes;
    QString text;
};

/// Samples of `messages` in each shape: consecutive messages (as one file holds them) from
/// places spread evenly over the list.
template <typename Encode>
QList<Sample> samplesOf(const QStringList& messages, const QString& name, Encode encode,
                        int smallest = 1) {
    QList<Sample> samples;
    for (const auto& [size, count] : sampleShapes) {
        if (messages.size() < size || size < smallest)
            continue;
        const qsizetype stride = std::max<qsizetype>(1, (messages.size() - size) / count);
        for (int i = 0; i < count && i * stride + size <= messages.size(); ++i) {
            const QString text = messages.mid(i * stride, size).join(u'\n');
            if (std::optional<QByteArray> bytes = encode(text))
                samples.append({QStringLiteral("%1/%2/%3").arg(name).arg(size).arg(i),
                                *std::move(bytes), text});
        }
    }
    return samples;
}

QSet<QString> readList(const QString& path) {
    QFile file(path);
    QSet<QString> names;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                names.insert(QString::fromUtf8(line));
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString locales = QStringLiteral("/usr/share/locale");
    QString misreadsPath, beforePath, cacheDir;
    int show = 0;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--locales")
            locales = args[i + 1];
        else if (args[i] == u"--misreads")
            misreadsPath = args[i + 1];
        else if (args[i] == u"--before")
            beforePath = args[i + 1];
        else if (args[i] == u"--cache")
            cacheDir = args[i + 1];
        else if (args[i] == u"--show")
            show = args[i + 1].toInt();
    }

    QList<Sample> samples;
    for (const Language& language : languages) {
        QStringList messages =
            messagesOf(locales + u'/' + QLatin1String(language.locale), false, cacheDir);
        messages.removeIf(isAscii);
        for (const char* encoding : language.encodings) {
            const QString name = QLatin1String(language.locale) + u'/' + QLatin1String(encoding);
            // Only messages the encoding holds whole, as a file written in it would.
            QStringList held = messages;
            held.removeIf([&](const QString& m) { return !test::legacyEncoded(m, encoding); });
            samples += samplesOf(
                held, name, [&](const QString& t) { return test::legacyEncoded(t, encoding); });
            // The extensions' own characters: texts that the base encoding lacks.
            if (QByteArrayView(encoding) == "CP949" || QByteArrayView(encoding) == "BIG5-HKSCS") {
                const char* base = QByteArrayView(encoding) == "CP949" ? "EUC-KR" : "BIG5";
                QStringList own = held;
                own.removeIf([&](const QString& m) { return test::legacyEncoded(m, base); });
                samples += samplesOf(own, name + QStringLiteral("-own"), [&](const QString& t) {
                    return test::legacyEncoded(t, encoding);
                });
            }
        }
        // UTF-8 with one byte broken in the middle of the sample, which stays UTF-8 where the
        // sample is long enough to tell (one message with a broken letter is as likely a legacy
        // encoding).
        const auto broken = [](const QString& t) -> std::optional<QByteArray> {
            QByteArray bytes = t.toUtf8();
            qsizetype i = bytes.size() / 2;
            while (i < bytes.size() && (uchar(bytes[i]) & 0xc0) != 0x80)
                ++i;
            if (i == bytes.size())
                return std::nullopt;
            bytes[i] = '\xff';
            return bytes;
        };
        samples += samplesOf(
            messages, QLatin1String(language.locale) + QStringLiteral("/UTF-8-broken"), broken, 5);
    }
    // English messages as a terminal's log holds them: coloured, and reset the way "tput
    // sgr0" resets (ESC ( B ESC [ m).
    QStringList english = messagesOf(locales + QStringLiteral("/de"), true, cacheDir);
    english.removeIf([](const QString& m) { return !isAscii(m) || m.contains(u'\x1b'); });
    for (const bool coloured : {true, false}) {
        samples += samplesOf(english,
                             coloured ? QStringLiteral("en/terminal-colours")
                                      : QStringLiteral("en/terminal-resets"),
                             [&](const QString& t) -> std::optional<QByteArray> {
                                 QByteArray bytes;
                                 for (const QString& line : t.split(u'\n'))
                                     bytes += (coloured ? "\x1b[1m\x1b[32m" : "") +
                                              line.toLatin1() + "\x1b(B\x1b[m\n";
                                 return bytes;
                             });
    }

    // Decode every sample; for 7-bit samples and UTF-8 ones the expected text is the bytes as
    // they are.
    std::map<QString, std::pair<int, int>> tally; // per encoding: samples, misreads
    QStringList misreads;
    int shown = 0;
    for (const Sample& sample : samples) {
        const QString encodingName = sample.name.section(u'/', 1, 1);
        QString expected = sample.text;
        if (encodingName.startsWith(u"terminal") || encodingName == u"UTF-8-broken")
            expected = QString::fromUtf8(sample.bytes);
        const DecodedText decoded = TextDecoding::decode(sample.bytes);
        auto& [count, wrong] = tally[encodingName];
        ++count;
        if (decoded.text.normalized(QString::NormalizationForm_C) !=
            expected.normalized(QString::NormalizationForm_C)) {
            ++wrong;
            misreads.append(sample.name);
            if (shown++ < show)
                std::printf("%s read as %s:\n  %s\n  %s\n", qPrintable(sample.name),
                            decoded.encoding.constData(), qPrintable(decoded.text.left(200)),
                            qPrintable(expected.left(200)));
        }
    }
    int total = 0, totalWrong = 0;
    for (const auto& [encoding, counts] : tally) {
        std::printf("%-16s %5d samples %4d misread\n", qPrintable(encoding), counts.first,
                    counts.second);
        total += counts.first;
        totalWrong += counts.second;
    }
    std::printf("%-16s %5d samples %4d misread\n", "all", total, totalWrong);

    if (!misreadsPath.isEmpty()) {
        QFile out(misreadsPath);
        if (out.open(QIODevice::WriteOnly))
            out.write((misreads.join(u'\n') + u'\n').toUtf8());
    }
    if (!beforePath.isEmpty()) {
        const QSet<QString> before = readList(beforePath);
        const QSet<QString> now(misreads.begin(), misreads.end());
        QStringList wentWrong;
        for (const QString& name : now)
            if (!before.contains(name))
                wentWrong.append(name);
        qsizetype wentRight = 0;
        for (const QString& name : before)
            wentRight += now.contains(name) ? 0 : 1;
        wentWrong.sort();
        std::printf("went right: %lld, went wrong: %lld\n", qlonglong(wentRight),
                    qlonglong(wentWrong.size()));
        for (const QString& name : wentWrong)
            std::printf("  wrong now: %s\n", qPrintable(name));
    }
    return 0;
}
