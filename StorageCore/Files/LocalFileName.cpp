/*
 * Turns names from elsewhere into local file names and checks paths a save panel returns.
 * cutToLimit counts UTF-8 bytes over UTF-16 units, decoding surrogate pairs; extension and
 * cutKeepingExtension build on it to shorten a name while keeping its ending. cleanComponent drops
 * unwanted characters, trims, rewrites a leading "~" and cuts. safe applies it to the last path
 * component and fits a suffix within maxBytes. isPlainName and saveTarget only check and never
 * change a name.
 */
#include "StorageCore/Files/LocalFileName.h"

#include <QDir>
#include <QFileInfo>

namespace tw::LocalFileName {

namespace {

qsizetype utf8Length(char32_t c) {
    // UTF-8 byte count of one code point: U+00E9 takes 2, U+20AC takes 3, and a decoded pair such
    // as U+1F600 takes 4.
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

/// Characters never kept in a name: they are invisible, reorder what is shown (a right-to-left
/// override makes "txt.exe" read as "exe.txt") or break lines.
bool isDropped(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool onlyDots(const QString& name) {
    for (QChar c : name) {
        if (c != QLatin1Char('.'))
            return false;
    }
    return true;
}

} // namespace

QString cutToLimit(const QString& name, qsizetype limit) {
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < name.size()) {
        const char16_t unit = name.at(i).unicode();
        // A high surrogate with no low one after it is counted alone, as 3 bytes, since it is
        // below 0x10000.
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < name.size() &&
                          QChar::isLowSurrogate(name.at(i + 1).unicode());
        const char32_t c =
            pair ? QChar::surrogateToUcs4(unit, name.at(i + 1).unicode()) : char32_t(unit);
        const qsizetype length = utf8Length(c);
        // Stops before the first character that would pass the limit: with limit 4, "aé€" counts
        // 1, then 3, then 6, so "aé" is kept.
        if (bytes + length > limit)
            break;
        bytes += length;
        i += pair ? 2 : 1;
    }
    return name.left(i);
}

QString extension(const QString& name) {
    constexpr qsizetype maxExtensionBytes = 32;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Rejects no dot (-1), a leading dot (0) and a trailing dot; "a." has no extension.
    if (dot <= 0 || dot + 1 >= name.size())
        return {};
    const QString candidate = name.mid(dot);
    // Index 0 is the dot itself; lastIndexOf already leaves no dot after it.
    for (qsizetype i = 1; i < candidate.size(); ++i) {
        if (candidate.at(i).isSpace())
            return {};
    }
    if (candidate.toUtf8().size() > maxExtensionBytes)
        return {};
    return candidate;
}

QString cutKeepingExtension(const QString& name, qsizetype limit) {
    if (name.toUtf8().size() <= limit)
        return name;
    const QString suffix = extension(name);
    if (!suffix.isEmpty()) {
        // With limit 10 and "abcdefghij.txt" (14 bytes), room is 6 and the result is "abcdef.txt";
        // a suffix longer than the limit gives room 0, an empty stem and the plain cut below.
        const qsizetype room = limit - suffix.toUtf8().size();
        const QString stem =
            cutToLimit(name.chopped(suffix.size()), std::max<qsizetype>(room, 0)).trimmed();
        if (!stem.isEmpty() && !onlyDots(stem))
            return stem + suffix;
    }
    // This cut may lose part or all of the extension.
    return cutToLimit(name, limit);
}

QString cleanComponent(const QString& component) {
    QString out;
    out.reserve(component.size());
    for (qsizetype i = 0; i < component.size(); ++i) {
        const QChar unit = component.at(i);
        if (unit.isHighSurrogate() && i + 1 < component.size() &&
            component.at(i + 1).isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(unit, component.at(i + 1));
            if (!isDropped(c))
                out.append(unit).append(component.at(i + 1));
            // Skips the low half, already handled with its high one.
            ++i;
            continue;
        }
        // A lone surrogate has no UTF-8 form: it is dropped with the rest.
        if (isSeparator(unit) || isDropped(unit.unicode()))
            continue;
        out.append(unit);
    }
    out = out.trimmed();
    // Checked after trimming, so "  ~x" becomes "_x".
    if (out.startsWith(QLatin1Char('~')))
        out[0] = QLatin1Char('_');
    // Cut first, then trim: a cut can end the name on a space.
    out = cutKeepingExtension(out).trimmed();
    // onlyDots holds for an empty string too, so both cases give an empty result.
    return onlyDots(out) ? QString() : out;
}

QString safe(const QString& name, const QString& suffix) {
    QString last = name;
    qsizetype end = last.size();
    // Trailing separators are skipped first, so "a/b/" yields "b".
    while (end > 0 && isSeparator(last.at(end - 1)))
        --end;
    qsizetype start = end;
    while (start > 0 && !isSeparator(last.at(start - 1)))
        --start;
    last = last.mid(start, end - start);
    QString clean = cleanComponent(last);
    if (clean.isEmpty())
        clean = QStringLiteral("Untitled");
    if (suffix.isEmpty())
        return clean;
    const qsizetype room = maxBytes - suffix.toUtf8().size();
    QString stem = cutKeepingExtension(clean, std::max<qsizetype>(room, 0)).trimmed();
    if (stem.isEmpty() || onlyDots(stem))
        stem = QStringLiteral("Untitled");
    return stem + suffix;
}

bool isPlainName(const QString& name) {
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
    }
    // A name over maxBytes comes back shorter from cutToLimit, so the comparison fails.
    return cutToLimit(name) == name;
}

std::optional<QString> saveTarget(const QUrl& answer) {
    if (!answer.isValid() || !answer.isLocalFile())
        return std::nullopt;
    const QString path = answer.toLocalFile();
    // The comparison with cleanPath rejects "." or ".." components and doubled or trailing
    // slashes.
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return std::nullopt;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (!isPlainName(name))
        return std::nullopt;
    // A slash at 0 means the file sits directly in the root folder.
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    const QFileInfo target(path);
    // isSymLink comes first because exists() and isFile() follow a link to its target.
    if (target.isSymLink() || (target.exists() && !target.isFile()))
        return std::nullopt;
    return path;
}

} // namespace tw::LocalFileName
