/*
 * Keeps the list of upload jobs, starts queued ones on the transfers pool up to a concurrency
 * limit, and turns their progress, size changes and outcomes into state changes on the manager's
 * thread. Every change to a job goes through edit(), which takes the job out of the running
 * tallies (active count, per-folder totals, the queue by serial, overall progress), changes it and
 * counts it in again, so the tallies always match jobs_. Each start gets a fresh attempt id, and
 * reports and outcomes that carry an older attempt are dropped. Most changes emit jobsChanged and
 * then pump() to fill free slots.
 */
#include "StorageCore/Transfers/UploadManager.h"

#include "StorageCore/Transfers/LocalFileInspector.h"

#include <QPointer>

#include <algorithm>
#include <atomic>

namespace tw {

namespace {

/// Progress of one attempt as reported from worker threads: the largest count so far and
/// whether a hand-over to the main thread is already pending, so that a burst of reports
/// costs one main-thread step.
struct ProgressMailbox {
    // Starts below any count, so the first report, even of 0 bytes, is stored.
    std::atomic<qint64> latest{-1};
    std::atomic<bool> pending{false};
};

} // namespace

// A limit below 1 becomes 1, so a queued job can always start.
UploadManager::UploadManager(std::shared_ptr<StorageProvider> provider, qint64 maxConcurrentUploads,
                             Clock now, QObject* parent)
    : QObject(parent), provider_(std::move(provider)), now_(std::move(now)),
      maxConcurrentUploads_(std::max<qint64>(maxConcurrentUploads, 1)) {}

qsizetype UploadManager::indexOf(const QUuid& id) const {
    const auto place = places_.constFind(id);
    return place == places_.cend() ? -1 : place->index;
}

// Adds (sign +1) or removes (sign -1) one job's share of every tally; edit() calls it with -1
// before a change and +1 after, so it must read only the job's current fields.
void UploadManager::tally(const UploadJob& job, int sign) {
    using Kind = UploadJob::State::Kind;
    const Kind kind = job.state.kind;
    // A zero-byte file counts as 1 byte, so it still weighs in progress and folder totals.
    const qint64 size = std::max<qint64>(job.file.sizeBytes, 1);
    if (job.isActive()) {
        activeCount_ += sign;
        const Folder folder{job.accountID, job.parentID};
        FolderTally& counted = folders_[folder];
        if (sign > 0)
            counted.active.insert(job.id);
        else
            counted.active.remove(job.id);
        counted.bytesSent += sign * job.bytesSent;
        counted.bytesTotal += sign * size;
        if (counted.active.isEmpty())
            folders_.remove(folder);
    }
    // The queue is keyed by the serial given at enqueue, so its first entry is the earliest
    // enqueued job still queued.
    if (kind == Kind::queued) {
        const quint64 serial = places_.value(job.id).serial;
        if (sign > 0)
            queued_.emplace(serial, job.id);
        else
            queued_.erase(serial);
    }
    // Failed and cancelled jobs drop out of overall progress; a completed job counts whole. For
    // example, a completed 100-byte job plus an uploading 300-byte one with 150 sent give 250 of
    // 400.
    if (kind != Kind::failed && kind != Kind::cancelled) {
        progressTotal_ += sign * size;
        progressDone_ += sign * (kind == Kind::completed ? size : job.bytesSent);
    }
}

template <typename Edit> void UploadManager::edit(qsizetype index, Edit&& change) {
    UploadJob& job = jobs_[index];
    tally(job, -1);
    change(job);
    tally(job, +1);
}

// Only finished jobs are removed, whatever picked() says; each is taken out of the tallies and of
// places_.
template <typename Drop> qsizetype UploadManager::removeJobs(Drop&& picked) {
    const qsizetype removed = jobs_.removeIf([&](const UploadJob& job) {
        if (!job.isFinished() || !picked(job))
            return false;
        tally(job, -1);
        places_.remove(job.id);
        return true;
    });
    // Removal shifts later jobs down, so every remaining job's index in places_ is written again.
    if (removed > 0)
        for (qsizetype i = 0; i < jobs_.size(); ++i)
            places_[jobs_[i].id].index = i;
    return removed;
}

void UploadManager::setMaxConcurrentUploads(qint64 limit) {
    if (maxConcurrentUploads_ != limit) {
        maxConcurrentUploads_ = limit;
        Q_EMIT maxConcurrentUploadsChanged();
    }
    pump();
}

QList<QUuid> UploadManager::enqueue(const QList<LocalFile>& files, const QUuid& accountID,
                                    const std::optional<QString>& parentID,
                                    const QString& destinationName) {
    return enqueue(files, UploadTarget{accountID, parentID, {}}, destinationName);
}

QList<QUuid> UploadManager::enqueue(const QList<LocalFile>& files, const UploadTarget& target,
                                    const QString& destinationName) {
    QList<QUuid> ids;
    for (const LocalFile& file : files) {
        UploadJob job;
        job.id = QUuid::createUuid();
        job.file = file;
        job.accountID = target.accountID;
        job.parentID = target.folderID;
        job.destinationName = destinationName;
        job.folderPath = target.folderPath;
        job.createdAt = now_();
        ids.append(job.id);
        // The serial is fixed here and kept through retries, so a retried job goes back into the
        // queue ahead of jobs enqueued after it.
        places_.insert(job.id, Place{jobs_.size(), nextSerial_++});
        tally(job, +1);
        jobs_.append(std::move(job));
    }
    if (!ids.isEmpty())
        Q_EMIT jobsChanged();
    pump();
    return ids;
}

void UploadManager::pump() {
    // The first queued job in list order, looked at afresh for every start: a slot of
    // jobsChanged, run by an earlier start, may have started, cancelled or enqueued jobs
    // meanwhile.
    while (runningTransfers() < maxConcurrentUploads_ && !queued_.empty()) {
        // Taken from the queue's first entry, which holds the lowest serial.
        const QUuid next = queued_.begin()->second; // a copy: the start takes it off the queue
        start(next);
    }
}

void UploadManager::start(const QUuid& id) {
    const qsizetype index = indexOf(id);
    // Going from queued to uploading through edit() takes the job off queued_, so pump's loop
    // moves on to the next one.
    edit(index, [](UploadJob& entry) {
        entry.state = UploadJob::State::uploading();
        entry.bytesSent = 0;
    });
    // A copy for the worker: jobs_ may change or shrink while the upload runs.
    const UploadJob job = jobs_[index];

    // Tags every report and the outcome of this attempt so that those of a cancelled or retried
    // attempt can be told apart.
    const QUuid attempt = QUuid::createUuid();
    auto mailbox = std::make_shared<ProgressMailbox>();
    QPointer<UploadManager> self(this);
    ProgressCallback progress = [mailbox, self, id, attempt](qint64 bytes) {
        qint64 seen = mailbox->latest.load();
        // Raises latest to the largest count seen; a smaller, late report leaves it as it is.
        while (bytes > seen && !mailbox->latest.compare_exchange_weak(seen, bytes)) {
        }
        if (mailbox->pending.exchange(true))
            return; // a hand-over is on its way and will carry the newest count
        detail::postToMainThread([mailbox, self, id, attempt] {
            // Cleared before latest is read, so a report that comes after the read posts a new
            // hand-over.
            mailbox->pending.store(false);
            const qint64 latest = mailbox->latest.load();
            if (self)
                self->reportProgress(id, attempt, latest);
        });
    };

    // Each attempt looks at the file again: one that grew or shrank while it waited (a log,
    // a recording, a save) is sent as it is now, and the job shows its new size. The back end
    // sends exactly that size and fails if the file changes from there on.
    auto resized = [self, id, attempt](qint64 size) {
        detail::postToMainThread([self, id, attempt, size] {
            if (self)
                self->adoptSize(id, attempt, size);
        });
    };
    // The task holds its own copy of the provider pointer and the job, nothing of jobs_.
    TaskHandle task = runTask(
        this,
        [provider = provider_, job, progress = std::move(progress), resized = std::move(resized)] {
            LocalFile file = job.file;
            try {
                file.sizeBytes = LocalFileInspector::inspect(file.url).sizeBytes;
            } catch (const StorageError&) {
                // Unreadable now: the back end, which opens the file, says why.
            }
            // Only a change of size is reported, and it goes to the manager's thread like
            // progress.
            if (file.sizeBytes != job.file.sizeBytes)
                resized(file.sizeBytes);
            return provider->upload(job.accountID, file, job.parentID, progress);
        },
        [this, id, attempt](TaskResult<FileItem> outcome) {
            finish(id, attempt, std::move(outcome));
        },
        TaskPool::transfers);
    // The run is recorded before jobsChanged, so that a slot that cancels at once finds the task.
    runs_.insert(id, Run{attempt, task});
    // Observers hear of the start only once the transfer holds its slot, so that one that
    // pumps or cancels at once counts it and can stop it.
    Q_EMIT jobsChanged();
}

void UploadManager::adoptSize(const QUuid& id, const QUuid& attempt, qint64 size) {
    const auto run = runs_.constFind(id);
    // A size change from an attempt that is no longer the current run is dropped.
    if (run == runs_.cend() || run->attempt != attempt)
        return;
    const qsizetype index = indexOf(id);
    if (index < 0 || !jobs_[index].isUploading() || jobs_[index].file.sizeBytes == size)
        return;
    edit(index, [size](UploadJob& job) {
        job.file.sizeBytes = size;
        // The sent count never exceeds the new size, e.g. 500 sent of a file that shrank to 400
        // shows 400.
        job.bytesSent = std::min(job.bytesSent, size);
    });
    Q_EMIT jobsChanged();
}

void UploadManager::reportProgress(const QUuid& id, const QUuid& attempt, qint64 bytes) {
    const auto run = runs_.constFind(id);
    if (run == runs_.cend() || run->attempt != attempt)
        return; // a report of an attempt that was cancelled or retried since
    const qsizetype index = indexOf(id);
    if (index < 0 || !jobs_[index].isUploading())
        return;
    const UploadJob& job = jobs_[index];
    // Progress only grows; an equal or smaller count is ignored.
    if (job.bytesSent >= bytes)
        return;
    // Capped at the job's size: a backend count above it shows the file as fully sent, no more.
    const qint64 clamped = std::min(bytes, job.file.sizeBytes);
    if (clamped == job.bytesSent)
        return;
    edit(index, [clamped](UploadJob& changed) { changed.bytesSent = clamped; });
    Q_EMIT jobsChanged();
}

void UploadManager::finish(const QUuid& id, const QUuid& attempt, TaskResult<FileItem> outcome) {
    if (stopping_.remove(attempt)) {
        pump(); // a cancelled transfer has really stopped: its slot is free now
        return;
    }
    const auto run = runs_.constFind(id);
    // An outcome of an attempt that is no longer the current run changes nothing, and no pump
    // follows.
    if (run == runs_.cend() || run->attempt != attempt)
        return;
    runs_.erase(run);

    const qsizetype index = indexOf(id);
    // The job is gone or no longer uploading: the slot is still freed.
    if (index < 0 || !jobs_[index].isUploading()) {
        pump();
        return;
    }
    if (outcome.ok()) {
        edit(index, [&outcome](UploadJob& job) {
            job.state = UploadJob::State::completed();
            job.bytesSent = job.file.sizeBytes;
            job.result = outcome.value();
        });
        // Copied before the signal, since a slot may dismiss or clear the job and change jobs_.
        const UploadJob done = jobs_[index];
        Q_EMIT jobsChanged();
        if (onCompleted_)
            onCompleted_(done, outcome.value());
    } else if (outcome.error().isCancelled()) {
        edit(index, [](UploadJob& job) { job.state = UploadJob::State::cancelled(); });
        Q_EMIT jobsChanged();
    } else {
        edit(index,
             [&outcome](UploadJob& job) { job.state = UploadJob::State::failed(outcome.error()); });
        const UploadJob failed = jobs_[index];
        Q_EMIT jobsChanged();
        if (onFailed_)
            onFailed_(failed, outcome.error());
    }
    pump();
}

// Marks the job cancelled at once, even while its task still runs; a queued job only leaves the
// queue.
void UploadManager::cancel(const QUuid& id) {
    const qsizetype index = indexOf(id);
    if (index < 0 || !jobs_[index].isActive())
        return;
    edit(index, [](UploadJob& job) { job.state = UploadJob::State::cancelled(); });
    Q_EMIT jobsChanged();
    const auto run = runs_.constFind(id);
    if (run != runs_.cend()) {
        run->task.cancel();
        // The attempt is remembered so that its later outcome only frees the slot instead of being
        // recorded.
        stopping_.insert(run->attempt);
        runs_.erase(run);
    }
    pump();
}

void UploadManager::cancelAll() {
    // A copy, since each cancel() emits and pumps, which may start, enqueue or cancel jobs in
    // jobs_.
    const QList<UploadJob> snapshot = jobs_;
    for (const UploadJob& job : snapshot)
        if (job.isActive())
            cancel(job.id);
}

void UploadManager::cancelAll(const QUuid& accountID) {
    const QList<UploadJob> snapshot = jobs_;
    for (const UploadJob& job : snapshot)
        if (job.isActive() && job.accountID == accountID)
            cancel(job.id);
}

void UploadManager::retry(const QUuid& id) {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    const UploadJob& job = jobs_[index];
    // Only failed or cancelled jobs go back to the queue; a completed one is left alone.
    if (job.state.kind != UploadJob::State::Kind::failed &&
        job.state.kind != UploadJob::State::Kind::cancelled)
        return;
    edit(index, [](UploadJob& again) {
        again.state = UploadJob::State::queued();
        again.bytesSent = 0;
        again.retryCount += 1;
    });
    Q_EMIT jobsChanged();
    pump();
}

void UploadManager::dismiss(const QUuid& id) {
    const qsizetype index = indexOf(id);
    if (index < 0 || !jobs_[index].isFinished())
        return;
    // The check above has already proved the job finished, so removeJobs takes exactly this one.
    removeJobs([&](const UploadJob& job) { return job.id == id; });
    Q_EMIT jobsChanged();
}

void UploadManager::clearFinished() {
    if (removeJobs([](const UploadJob&) { return true; }) > 0)
        Q_EMIT jobsChanged();
}

std::optional<UploadJob> UploadManager::job(const QUuid& id) const {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return jobs_[index];
}

QList<UploadJob> UploadManager::activeJobs() const {
    QList<UploadJob> active;
    for (const UploadJob& job : jobs_)
        if (job.isActive())
            active.append(job);
    return active;
}

UploadManager::FolderUploads
UploadManager::folderUploads(const QUuid& accountID, const std::optional<QString>& folderID) const {
    const auto found = folders_.constFind(Folder{accountID, folderID});
    if (found == folders_.cend())
        return {};
    FolderUploads uploads{found->active.size(), found->bytesSent, found->bytesTotal, {}};
    // The name is given only when the folder has exactly one active upload.
    if (uploads.count == 1)
        uploads.onlyFileName = jobs_[indexOf(*found->active.cbegin())].file.name;
    return uploads;
}

double UploadManager::overallProgress() const {
    // Nothing counted yet gives 0 rather than a division by zero.
    if (progressTotal_ < 1)
        return 0.0;
    return double(progressDone_) / double(progressTotal_);
}

} // namespace tw
