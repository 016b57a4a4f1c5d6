/*
 * Turns byte counts, quotas, file items and dates into the strings the screens show, and for table
 * cells also into the strings read to assistive technology. usage() and sizeCell() build on
 * byteCount(), which hands the work to formatMemoryByteCount; modifiedCell() defers to modified()
 * except for a spoken missing date. Nothing is kept between calls, but modified() reads the
 * current date and the default QLocale each time, so the same value can read differently on
 * another day or in another locale.
 */
#include "App/DesignSystem/Format.h"

#include "StorageCore/Domain/StorageError.h"
#include "StorageCore/Preview/PreviewKind.h"

#include <QLocale>
#include <QMimeDatabase>

namespace tw {

QString Format::byteCount(qint64 bytes) { return formatMemoryByteCount(bytes); }

QString Format::usage(const std::optional<StorageQuota>& quota) {
    if (!quota)
        return QStringLiteral("Usage unavailable");
    // A quota without limitBytes can only say what is used, e.g. "3 GB used".
    if (!quota->limitBytes)
        return byteCount(quota->usedBytes) + QStringLiteral(" used");
    return byteCount(quota->usedBytes) + QStringLiteral(" of ") + byteCount(*quota->limitBytes);
}

QString Format::kind(const FileItem& item) {
    if (item.isFolder())
        return QStringLiteral("Folder");
    // Classified once up front because both the "Google" name and the last fallback need the kind.
    const FileKind fileKind = FileKinds::classify(item.mimeType, item.name);
    // Checked before the MIME database, so a provider-native document never gets the database's
    // description of its MIME type.
    if (item.isProviderNativeDocument())
        return QStringLiteral("Google ") + FileKinds::displayName(fileKind);
    // The MIME type's comment, a human-readable description such as "PDF document", wins when it
    // has one; an empty comment falls through to the FileKinds name.
    if (const std::optional<QMimeType> type = PreviewKinds::contentType(item.name, item.mimeType);
        type && !type->comment().isEmpty())
        return type->comment();
    return FileKinds::displayName(fileKind);
}

QString Format::relative(const QDateTime& date, const QDateTime& now) {
    // secsTo is negative when date lies after now, which the first test below catches.
    const qint64 seconds = date.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("Just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min. ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1 hr. ago").arg(hours);
    // Each unit is whole divisions of the one before, truncated: 90000 seconds is 1500 minutes, 25
    // hours, 1 day, so "1 day ago".
    const qint64 days = hours / 24;
    if (days < 7)
        return days == 1 ? QStringLiteral("1 day ago") : QStringLiteral("%1 days ago").arg(days);
    // From 7 to 29 days the weeks run 1 to 4; 20 days gives "2 wk. ago".
    const qint64 weeks = days / 7;
    if (days < 30)
        return weeks == 1 ? QStringLiteral("1 wk. ago") : QStringLiteral("%1 wk. ago").arg(weeks);
    // Months are 30-day blocks, so days 30 to 364 give 1 to 12; 364 days reads "12 mo. ago".
    const qint64 months = days / 30;
    if (days < 365)
        return months == 1 ? QStringLiteral("1 mo. ago") : QStringLiteral("%1 mo. ago").arg(months);
    // Years are 365-day blocks: 800 days gives "2 yr. ago".
    const qint64 years = days / 365;
    return years == 1 ? QStringLiteral("1 yr. ago") : QStringLiteral("%1 yr. ago").arg(years);
}

Format::Reading Format::reading(int itemDataRole) {
    // Every role other than Qt::AccessibleTextRole, display included, reads as shown.
    return itemDataRole == Qt::AccessibleTextRole ? Reading::spoken : Reading::shown;
}

QString Format::sizeCell(std::optional<qint64> bytes, Reading reading) {
    if (bytes)
        return byteCount(*bytes);
    return reading == Reading::spoken ? QStringLiteral("No size") : QStringLiteral("--");
}

QString Format::modifiedCell(const std::optional<QDateTime>& date, Reading reading) {
    // Only the spoken reading replaces a missing or invalid date; the shown one keeps modified()'s
    // "--".
    if (reading == Reading::spoken && (!date || !date->isValid()))
        return QStringLiteral("No date");
    return modified(date);
}

QString Format::modified(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid())
        return QStringLiteral("--");
    // Converted to local time before the comparison with today, so a UTC timestamp near midnight
    // lands on the user's own calendar day.
    const QDateTime local = date->toLocalTime();
    const QLocale locale;
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    const QDate today = QDate::currentDate();
    if (local.date() == today)
        return QStringLiteral("Today at ") + time;
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday at ") + time;
    // The fixed pattern sets the order, while QLocale supplies the month's abbreviation and the
    // short time format.
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") + time;
}

} // namespace tw
