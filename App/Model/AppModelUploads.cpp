// Uploads, the saved-files toast and the smart-upload batch.
#include "App/Model/AppModel.h"

#include "App/Model/Panels.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Activity/ActivityLog.h"
#include "StorageCore/Files/FolderListing.h"
#include "StorageCore/Transfers/LocalFileInspector.h"
#include "StorageCore/Transfers/LocalPath.h"
#include "StorageCore/Transfers/SmartUploadStore.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "StorageCore/Transfers/UploadRule.h"

#include <QSet>

#include <algorithm>
#include <iterator>
#include <limits>

namespace tw {

namespace {

/// The name a refused item is shown by: its file name, also for a folder URL ending in "/"
/// (whose file name is empty), else its whole path.
QString refusedName(const QUrl& url) {
    // Local files take their name from LocalPath::displayName, and other URLs from QUrl::fileName.
    // For example, a folder URL ending in "/Photos/" has an empty file name, so the next step
    // strips the slash and gets "Photos".
    QString name = url.isLocalFile() ? LocalPath::displayName(url) : url.fileName();
    if (name.isEmpty())
        name = url.adjusted(QUrl::StripTrailingSlash).fileName();
    // Reached only when even the stripped URL has no file name, such as a root folder. The whole
    // path is shown instead.
    if (name.isEmpty())
        name = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
    return name;
}

// Wraps the name in curly double quotes. It is used both for the single-item title and for each
// name in the per-reason lines.
QString quoted(const QString& name) {
    return QStringLiteral("\u201c") + name + QStringLiteral("\u201d");
}

} // namespace

// Posts one notice for every item a call refused. An empty list posts nothing, so callers pass
// their rejections without checking first.
void AppModel::refuse(const QList<std::pair<QUrl, StorageError>>& refused) {
    if (refused.isEmpty())
        return;
    const QString title =
        refused.size() == 1
            ? quoted(refusedName(refused.first().first)) + QStringLiteral(" can't be uploaded.")
            : QString::number(refused.size()) + QStringLiteral(" items can't be uploaded.");
    // Refused items grouped by reason, in the order the reasons first appear. One reason: its
    // explanation. Several: one line per reason naming its items, so no item's reason is lost.
    QList<ErrorPresentation> reasons;
    QList<QStringList> names;
    for (const auto& [url, error] : refused) {
        const ErrorPresentation reason = error.presentation();
        // Reasons are matched by ErrorPresentation equality, so errors that present the same way
        // share one entry. `names` stays parallel to `reasons`: index `at` is the same reason in
        // both lists.
        qsizetype at = reasons.indexOf(reason);
        if (at < 0) {
            reasons.append(reason);
            names.append(QStringList());
            at = reasons.size() - 1;
        }
        names[at].append(quoted(refusedName(url)));
    }
    QString message;
    if (reasons.size() == 1) {
        // With one reason, the title already names the item or the count, so the message is that
        // reason's full explanation. With several reasons, each line gives the item names and then
        // only the reason's title. For example, "a" and "b" too large and "c" unreadable give two
        // lines: "“a”, “b”: <too-large title>" and "“c”: <unreadable title>".
        message = reasons.first().message;
    } else {
        QStringList lines;
        for (qsizetype i = 0; i < reasons.size(); ++i)
            lines.append(names.at(i).join(QStringLiteral(", ")) + QStringLiteral(": ") +
                         reasons.at(i).title);
        message = lines.join(QLatin1Char('\n'));
    }
    setNotice(Notice::make(title, message));
}

void AppModel::upload(const QList<QUrl>& urls, const UploadDestination& destination) {
    // The inspection splits the URLs into readable files and rejected pairs. The size check below
    // appends to the same rejected list, so every refusal shows in one notice.
    LocalFileInspector::Inspection inspection = LocalFileInspector::inspectAll(urls);
    QList<LocalFile> files;
    const std::optional<StorageAccount> target = account(destination.accountID);
    // The largest file the destination's service takes (none: any size).
    qint64 limit = std::numeric_limits<qint64>::max();
    if (target)
        limit = ProviderKinds::capabilities(target->provider).maxFileSize.value_or(limit);
    for (const LocalFile& file : inspection.files) {
        // The comparison is strictly greater, so a file exactly at the limit is accepted.
        if (file.sizeBytes > limit)
            inspection.rejected.append({file.url, StorageError::fileTooLarge(limit)});
        else
            files.append(file);
    }
    if (!files.isEmpty()) {
        // The folder names below the root, as data, for the upload history: the crumbs down
        // to the destination folder when it lies on the shown path.
        QStringList folderPath;
        // With no folderID the destination is the root, and folderPath stays empty.
        if (destination.folderID) {
            const QList<FolderCrumb> path = paths_.value(destination.accountID);
            const auto onPath =
                std::find_if(path.begin(), path.end(), [&](const FolderCrumb& crumb) {
                    return crumb.id == *destination.folderID;
                });
            if (onPath != path.end()) {
                // Takes the crumbs from the root up to and including the matching one. For path
                // [A, B, C] with destination B, folderPath is [A, B].
                for (auto crumb = path.begin(); crumb != std::next(onPath); ++crumb)
                    folderPath.append(crumb->name);
            } else if (const FolderListing* shown =
                           cachedListing(destination.accountID,
                                         path.isEmpty() ? std::nullopt
                                                        : std::optional<QString>(path.last().id))) {
                // A folder row of the shown folder (a drop onto it): the shown path as the
                // listing knows it, then the folder itself.
                for (const FileItem& item : shown->items()) {
                    // Looks at the folder rows of the listing for the last crumb, or of the root
                    // listing when the path is empty. Only the first matching row is used. If no
                    // row matches, folderPath stays empty.
                    if (item.isFolder() && item.ref.providerID == *destination.folderID) {
                        for (const FolderCrumb& crumb : path)
                            folderPath.append(crumb.name);
                        folderPath.append(item.name);
                        break;
                    }
                }
            }
        }
        // Nothing is enqueued when every file was refused. The refusals are still reported below.
        uploads_->enqueue(files, UploadTarget{destination.accountID, destination.folderID, folderPath},
                          destination.displayName);
    }
    // Covers both the inspection failures and the size rejections added above.
    refuse(inspection.rejected);
}

void AppModel::chooseFilesToUpload(const UploadDestination& destination) {
    if (!panels_)
        return;
    // The picker answers later. The QPointer lets the callback do nothing if the model is gone by
    // then, and a cancelled or empty choice also does nothing.
    QPointer<AppModel> self(this);
    panels_->chooseFiles(QStringLiteral("Upload"), QStringLiteral("Upload to ") + destination.displayName,
                         [self, destination](const QList<QUrl>& urls) {
                             if (self && !urls.isEmpty())
                                 self->upload(urls, destination);
                         });
}

void AppModel::uploadCompleted(const UploadJob& job, const FileItem& item) {
    // The uploaded item is inserted into its parent folder's listing only if that listing is
    // cached, so it appears without a reload.
    if (FolderListing* cached = cachedListing(job.accountID, job.parentID))
        cached->insert(item);
    // The destination is recorded as data: the job keeps its folder path.
    smartUpload_->recordUpload(job.file, job.target());
    activity_->record(ActivityEvent::Kind::uploaded, account(job.accountID), item.name);
    accounts_->refreshQuota(job.accountID);
    showSavedToast(job);
}

// Consecutive uploads to the same destination name add up in one toast: the count grows while the
// toast is shown, and otherwise starts at 1. For example, three completions into "Work › Photos"
// before dismissal show 3, and a following upload elsewhere shows 1.
void AppModel::showSavedToast(const UploadJob& job) {
    UploadToast toast{1, job.destinationName};
    if (uploadToast_ && uploadToast_->destination == job.destinationName)
        toast.count = uploadToast_->count + 1;
    uploadToast_ = toast;
    Q_EMIT uploadToastChanged();
    // The toast view announces its new text to assistive technologies when it shows it.
    if (cancelToastDismissal_)
        cancelToastDismissal_();
    QPointer<AppModel> self(this);
    cancelToastDismissal_ = scheduler_(toastDuration, [self] {
        if (!self)
            return;
        // Drops the handle of a timer that has already fired, so the next toast does not cancel
        // it. The change is emitted only if a toast was still shown.
        self->cancelToastDismissal_ = {};
        if (self->uploadToast_) {
            self->uploadToast_.reset();
            Q_EMIT self->uploadToastChanged();
        }
    });
}

QList<UploadCandidate> AppModel::uploadCandidates() const {
    QList<UploadCandidate> candidates;
    for (const StorageAccount& account : accounts_->accounts())
        candidates.append(UploadCandidate::fromAccount(account));
    return candidates;
}

QString AppModel::displayName(const UploadTarget& target) const {
    const std::optional<StorageAccount> known = account(target.accountID);
    // An unknown account shows as "Storage". For example, alias "Work" with folderPath ["Reports",
    // "Q1"] gives "Work › Reports › Q1".
    QStringList parts{known ? known->alias : QStringLiteral("Storage")};
    parts.append(target.folderPath);
    return parts.join(QStringLiteral(" \u203a "));
}

SmartUploadItem AppModel::suggested(const LocalFile& file) const {
    const UploadSuggestion suggestion = smartUpload_->suggest(file, uploadCandidates());
    // Each suggestion gets a fresh id and isManual false, so makeRule may replace it later.
    return SmartUploadItem{QUuid::createUuid(), file, suggestion.target, suggestion.reason, false};
}

void AppModel::addToSmartUpload(const QList<QUrl>& urls) {
    const LocalFileInspector::Inspection inspection = LocalFileInspector::inspectAll(urls);
    // Files already in the batch are skipped by URL, and so are repeats within the same choice.
    // The batch is replaced only when something was added.
    QSet<QUrl> present;
    for (const SmartUploadItem& item : smartBatch_)
        present.insert(item.file.url);
    QList<SmartUploadItem> batch = smartBatch_;
    bool added = false;
    for (const LocalFile& file : inspection.files) {
        if (present.contains(file.url))
            continue;
        present.insert(file.url);
        batch.append(suggested(file));
        added = true;
    }
    if (added)
        setSmartBatch(batch);
    refuse(inspection.rejected);
}

void AppModel::chooseFilesForSmartUpload() {
    if (!panels_)
        return;
    QPointer<AppModel> self(this);
    panels_->chooseFiles(QStringLiteral("Add"),
                         QStringLiteral("Choose files. Kelvanor will suggest where each one goes."),
                         [self](const QList<QUrl>& urls) {
                             if (self && !urls.isEmpty())
                                 self->addToSmartUpload(urls);
                         });
}

// Only the item with this id changes. Marking it manual keeps makeRule from overriding the choice.
// An unknown id leaves the batch untouched.
void AppModel::setTarget(const UploadTarget& target, const QUuid& itemID) {
    QList<SmartUploadItem> batch = smartBatch_;
    for (SmartUploadItem& item : batch) {
        if (item.id == itemID) {
            item.target = target;
            item.isManual = true;
            setSmartBatch(batch);
            return;
        }
    }
}

// The target's account must be among the current candidates. Items that candidate does not fit
// keep their current target.
void AppModel::setTargetForAll(const UploadTarget& target) {
    const QList<UploadCandidate> candidates = uploadCandidates();
    const auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const UploadCandidate& c) { return c.accountID == target.accountID; });
    if (candidate == candidates.end())
        return;
    QList<SmartUploadItem> batch = smartBatch_;
    for (SmartUploadItem& item : batch) {
        if (candidate->fits(item.file)) {
            item.target = target;
            item.isManual = true;
        }
    }
    setSmartBatch(batch);
}

void AppModel::makeRule(const SmartUploadItem& item) {
    if (!item.target)
        return;
    // A file with an extension gets an extension rule. A file without one gets a category rule,
    // with documents as the category when none is known.
    const QString extension = UploadRule::Match::normalized(FileKinds::pathExtension(item.file.name));
    const UploadRule::Match match =
        !extension.isEmpty()
            ? UploadRule::Match::fileExtension(extension)
            : UploadRule::Match::category(LocalFiles::category(item.file).value_or(FileCategory::documents));
    smartUpload_->addRule(match, *item.target);
    QList<SmartUploadItem> batch = smartBatch_;
    // After the rule is added, every item not set by hand is suggested again, so the new rule
    // reaches the whole batch. These items also get new ids.
    for (SmartUploadItem& entry : batch) {
        if (!entry.isManual)
            entry = suggested(entry.file);
    }
    setSmartBatch(batch);
}

void AppModel::removeFromSmartUpload(const QUuid& itemID) {
    QList<SmartUploadItem> batch = smartBatch_;
    // removeIf returns the number of items removed. Zero means the id was unknown, and the batch
    // is left as it was.
    if (batch.removeIf([&](const SmartUploadItem& item) { return item.id == itemID; }) > 0)
        setSmartBatch(batch);
}

void AppModel::startSmartUpload() {
    QList<UploadTarget> order;
    // QHash keeps no insertion order, so `order` records each target as it first appears. Each
    // destination then gets one enqueue, in batch order.
    QHash<UploadTarget, QList<LocalFile>> groups;
    QList<SmartUploadItem> remaining;
    for (const SmartUploadItem& item : smartBatch_) {
        if (!item.target) {
            // Items without a target stay in the batch after the others are handed to the uploads.
            remaining.append(item);
            continue;
        }
        if (!groups.contains(*item.target))
            order.append(*item.target);
        groups[*item.target].append(item.file);
    }
    // With no targeted item, nothing is enqueued and the batch is left as it is.
    if (order.isEmpty())
        return;
    for (const UploadTarget& target : order)
        uploads_->enqueue(groups.value(target), target, displayName(target));
    setSmartBatch(remaining);
}

} // namespace tw
