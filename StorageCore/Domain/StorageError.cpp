/*
 * Turns a StorageError into what the user and the logs see: a title, a message and an optional
 * recovery action for each code, whether the code is worth retrying, its case name and its
 * exception text. It also formats byte counts for those messages. Exceptions caught anywhere
 * become a StorageError through current() and from(): a StorageError is kept, a SecretStoreError
 * is mapped through its own storageError(), and anything else becomes network. caseName() and
 * what() both index tables by the code's integer value, so those tables follow the enum's
 * declaration order and have caseCount entries.
 */
#include "StorageCore/Domain/StorageError.h"

#include "StorageCore/Security/SecretStore.h"

#include <QLocale>

#include <array>
#include <cmath>
#include <string>

namespace tw {

using Code = StorageError::Code;

// A missing recovery gives nullopt. The reconnect action is titled "Reconnect", and any other
// action "Try Again".
std::optional<QString> ErrorPresentation::recoveryTitle() const {
    if (!recovery)
        return std::nullopt;
    return *recovery == RecoveryAction::reconnect ? QStringLiteral("Reconnect")
                                                  : QStringLiteral("Try Again");
}

// Keeps the e-mail of the account that was expected, so that presentation() can name it in the
// message.
StorageError StorageError::accountMismatch(const QString& expectedEmail) {
    StorageError error(Code::accountMismatch);
    error.expectedEmail_ = expectedEmail;
    return error;
}

// Keeps the service's limit in bytes, which presentation() shows with decimal units through
// formatFileByteCount().
StorageError StorageError::fileTooLarge(qint64 limit) {
    StorageError error(Code::fileTooLarge);
    error.limit_ = limit;
    return error;
}

namespace {

/// Bytes below one unit as "n bytes", else the value in the largest unit that keeps it under
/// one step of base (up to units[lastUnit]), with 0, 1 or 2 decimals and no trailing zeros.
QString byteCountText(qint64 bytes, double base, int lastUnit) {
    // Zero is special-cased and gives "Zero KB" rather than "0 bytes".
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const double magnitude = std::fabs(double(bytes));
    // A count below one unit is shown in bytes, and the sign is kept. For example, 1 and -1 both
    // have magnitude 1 and give "1 byte" and "-1 byte", and 999 with base 1000 gives "999 bytes".
    if (magnitude < base)
        return QStringLiteral("%1 %2").arg(bytes).arg(magnitude == 1.0 ? QStringLiteral("byte")
                                                                       : QStringLiteral("bytes"));
    // The decimals are chosen by unit: none for KB, one for MB, and two for GB and larger.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    // The value starts out in KB, because anything smaller has already returned.
    double value = double(bytes) / base;
    int unit = 0;
    // Steps up a unit while the value is at least base - 0.5, so it never reads as a full base of
    // the current unit. For example, with base 1000, 999 500 bytes gives 999.5 KB, which is
    // divided to 0.9995 MB; that prints as "1.0" and ends as "1 MB" instead of "1000 KB". lastUnit
    // caps the climb, so larger values stay in that unit.
    while (std::fabs(value) >= base - 0.5 && unit < lastUnit) {
        value /= base;
        ++unit;
    }
    // The C locale always writes '.' as the decimal point whatever the user's locale, which the
    // trimming below relies on.
    QString text = QLocale::c().toString(value, 'f', decimals[unit]);
    // Zeros are only stripped after a decimal point, so "100 KB" keeps its zeros. "1.50" becomes
    // "1.5", and "2.00" loses both zeros and then the point, becoming "2".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace

// File sizes use decimal units up to EB. For example, 1 500 000 bytes gives 1500 KB, which steps
// up to "1.5 MB".
QString formatFileByteCount(qint64 bytes) { return byteCountText(bytes, 1000.0, 5); }

// Memory sizes use binary steps of 1024, up to TB. For example, 1 048 576 bytes gives 1024 KB,
// which is at least 1023.5 and so becomes 1.0 MB, shown as "1 MB".
QString formatMemoryByteCount(qint64 bytes) { return byteCountText(bytes, 1024.0, 3); }

// Each code maps to a title, a message and a recovery action; a recovery of none means the user is
// offered no action.
ErrorPresentation StorageError::presentation() const {
    const auto reconnect = RecoveryAction::reconnect;
    const auto retry = RecoveryAction::retry;
    const std::optional<RecoveryAction> none;
    switch (code_) {
    // The message names the e-mail kept by accountMismatch().
    case Code::accountMismatch:
        return {QStringLiteral("That's a different account."),
                QStringLiteral("This storage belongs to ") + expectedEmail_ +
                    QStringLiteral(". Sign in with that account to reconnect it."),
                reconnect};
    case Code::fileTooLarge:
        // The limit is written with formatFileByteCount(), for example "Files here can be up to 5
        // GB".
        return {QStringLiteral("This file is too large for this storage."),
                QStringLiteral("Files here can be up to ") + formatFileByteCount(limit_) +
                    QStringLiteral(". Choose a smaller file or another storage."),
                none};
    case Code::notConfigured:
        return {QStringLiteral("Sign-in isn't available in this build."),
                QStringLiteral("This copy of Kelvanor wasn't built with sign-in support for this "
                               "service. Download the latest version and try again."),
                none};
    case Code::authorizationCancelled:
        return {
            QStringLiteral("Sign-in was cancelled."),
            QStringLiteral("No account was connected. You can try again whenever you're ready."),
            retry};
    case Code::authorizationFailed:
        return {QStringLiteral("Sign-in didn't complete."),
                QStringLiteral("The service didn't grant the access Kelvanor needs. Try connecting "
                               "again and allow access to your files."),
                retry};
    case Code::reauthRequired:
        return {QStringLiteral("Kelvanor couldn't access this account."),
                QStringLiteral("The service needs you to sign in again. Reconnect this account to "
                               "continue."),
                reconnect};
    case Code::offline:
        return {QStringLiteral("You're offline."),
                QStringLiteral("Kelvanor can't reach the storage service. Check your internet "
                               "connection and try again."),
                retry};
    case Code::network:
        return {QStringLiteral("The connection was interrupted."),
                QStringLiteral("This is usually temporary. Try again in a moment."), retry};
    case Code::notFound:
        return {QStringLiteral("This item is no longer available."),
                QStringLiteral("It may have been moved or deleted."), retry};
    case Code::permissionDenied:
        return {QStringLiteral("You don't have permission to do that."),
                QStringLiteral("This account doesn't have access to it."), none};
    case Code::storageFull:
        return {QStringLiteral("This storage is full."),
                QStringLiteral("Free up space in this account or choose a different storage."),
                none};
    case Code::rateLimited:
        return {QStringLiteral("The service asked us to slow down."),
                QStringLiteral("Too many requests were sent in a short time. Wait a moment, then "
                               "try again."),
                retry};
    // These two codes share the same wording and the same retry offer.
    case Code::server:
    case Code::invalidResponse:
        return {QStringLiteral("The storage service is having trouble."),
                QStringLiteral("It returned an unexpected response. Try again in a moment."),
                retry};
    case Code::invalidName:
        return {QStringLiteral("That name can't be used."),
                QStringLiteral("Enter a name that isn't empty."), none};
    case Code::localFileUnreadable:
        return {QStringLiteral("This file couldn't be read."),
                QStringLiteral("It may have been moved, deleted, or Kelvanor may not have "
                               "permission to open it."),
                none};
    case Code::localWriteFailed:
        return {QStringLiteral("The file couldn't be saved."),
                QStringLiteral("Check that the destination has enough free space and that you can "
                               "write to it."),
                retry};
    case Code::folderUploadUnsupported:
        return {QStringLiteral("Folders can't be uploaded yet."),
                QStringLiteral("Select the files inside the folder instead. Folder upload is "
                               "coming soon."),
                none};
    case Code::unsupportedDownload:
        return {QStringLiteral("Google Docs can't be downloaded directly."),
                QStringLiteral("Open it in your browser to export a copy."), none};
    case Code::exportTooLarge:
        return {QStringLiteral("This document is too large to preview."),
                QStringLiteral("Google can only convert documents up to 10 MB for previewing. Open "
                               "it in your browser instead."),
                none};
    case Code::notSupported:
        return {QStringLiteral("This storage can't do that."),
                QStringLiteral("The service behind this storage doesn't support this action."),
                none};
    case Code::sessionInUse:
        return {QStringLiteral("This account is open in another copy of Kelvanor."),
                QStringLiteral("Quit the other copy, then try again."), retry};
    case Code::previewUnavailable:
        return {QStringLiteral("This file couldn't be displayed."),
                QStringLiteral("It may be damaged or in a format this computer can't read. You can "
                               "still download it."),
                none};
    // A cancelled operation is offered a retry, like the transient failures.
    case Code::cancelled:
        return {QStringLiteral("Cancelled."), QStringLiteral("The operation was stopped."), retry};
    case Code::keyringLocked:
        return {QStringLiteral("The keyring is locked."),
                QStringLiteral("Kelvanor keeps sign-ins in your keyring. Unlock it, then try "
                               "again. Nothing was removed."),
                retry};
    case Code::keyringUnavailable:
        return {QStringLiteral("The keyring isn't available."),
                QStringLiteral("Kelvanor keeps sign-ins in your keyring and couldn't use it. "
                               "Check that a keyring service is running, then try again. Nothing "
                               "was removed."),
                retry};
    case Code::localFileChanged:
        return {QStringLiteral("This file changed while it was being uploaded."),
                QStringLiteral("No copy was kept. Try again once the file has finished changing."),
                retry};
    }
    // Reached only for a code value that matches no case, which gives an empty presentation.
    return {};
}

// This set is narrower than the codes whose presentation offers "Try Again". For example,
// invalidResponse and localWriteFailed show a retry action but answer false here.
bool StorageError::isRetryable() const {
    switch (code_) {
    case Code::offline:
    case Code::network:
    case Code::rateLimited:
    case Code::server:
    case Code::cancelled:
        return true;
    default:
        return false;
    }
}

// The table is indexed by int(code), so entry i must be the name of the enum's i-th code;
// caseCount fixes the number of entries.
QString StorageError::caseName(Code code) {
    static const char* const names[caseCount] = {"accountMismatch",
                                                 "fileTooLarge",
                                                 "notConfigured",
                                                 "authorizationCancelled",
                                                 "authorizationFailed",
                                                 "reauthRequired",
                                                 "offline",
                                                 "network",
                                                 "notFound",
                                                 "permissionDenied",
                                                 "storageFull",
                                                 "rateLimited",
                                                 "server",
                                                 "invalidResponse",
                                                 "invalidName",
                                                 "localFileUnreadable",
                                                 "localWriteFailed",
                                                 "folderUploadUnsupported",
                                                 "unsupportedDownload",
                                                 "exportTooLarge",
                                                 "notSupported",
                                                 "sessionInUse",
                                                 "previewUnavailable",
                                                 "cancelled",
                                                 "keyringLocked",
                                                 "keyringUnavailable",
                                                 "localFileChanged"};
    return QString::fromLatin1(names[int(code)]);
}

QString StorageError::caseName() const {
    return caseName(code_);
}

// The texts are built once, on the first call, as "StorageError." followed by the case name. The
// function-local static outlives every caller, so the returned pointer stays valid until the
// process ends.
const char* StorageError::what() const noexcept {
    static const auto texts = [] {
        std::array<std::string, caseCount> list;
        for (int i = 0; i < caseCount; ++i)
            list[i] = "StorageError." + caseName(Code(i)).toStdString();
        return list;
    }();
    return texts[int(code_)].c_str();
}

// A null exception pointer also gives network. The catch order puts StorageError first so that it
// is returned unchanged, while a keyring error takes the code that its own storageError() chooses.
StorageError StorageError::from(std::exception_ptr error) {
    if (!error)
        return StorageError(Code::network);
    try {
        std::rethrow_exception(error);
    } catch (const StorageError& storageError) {
        return storageError;
    } catch (const SecretStoreError& keyringError) {
        return keyringError.storageError();
    } catch (...) {
        return StorageError(Code::network);
    }
}

// Meant to be called inside a catch handler; outside one, std::current_exception() is null and the
// result is network.
StorageError StorageError::current() {
    return from(std::current_exception());
}

} // namespace tw
