#include "StorageCore/Persistence/WriteBehindStore.h"

#include "StorageCore/Persistence/BackgroundWriter.h"
#include "StorageCore/Persistence/SaveFailureMonitor.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

namespace tw {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

struct WriteBehindStore::State final : BackgroundWriter {
    /// A queued change of one document: its new content, or nullopt for a removal.
    using Change = std::optional<QJsonValue>;

    explicit State(std::shared_ptr<KeyValueStore> store) : below(std::move(store)) {}
    /// After the store's last attempt (its destructor's), once no write runs.
    ~State() override {
        if (!keepsFailures()) {
            SaveFailureMonitor::instance().reportRecovery(this);
            return;
        }
        qCWarning(lcStore) << "the changes of" << unsavedChanges()
                           << "documents could not be saved and are lost:" << failedOrder;
        SaveFailureMonitor::instance().reportLoss(this);
    }

    const std::shared_ptr<KeyValueStore> below;
    // Behind the writer's lock:
    /// Documents waiting to be written, in the order they were first queued.
    QStringList order;
    QHash<QString, Change> pending;
    /// The write running on the worker, if any.
    std::optional<std::pair<QString, Change>> writing;
    /// Changes whose write failed and that no newer change replaced, in the order they were
    /// first queued: written again before the next change, and at quit.
    QStringList failedOrder;
    QHash<QString, Change> failed;
    /// Documents whose failed write went back to the queue (requeueFailed()) and has not been
    /// written or failed again since: the failure is not over while one remains.
    QSet<QString> retrying;

    bool busyWith(const QString& key) const {
        return pending.contains(key) || (writing && writing->first == key);
    }

    /// Under the lock: the kept changes go back to the head of the queue, unless a newer
    /// change of the same document is queued; either is retrying until its write ends.
    void requeueFailed() {
        for (auto it = failedOrder.crbegin(); it != failedOrder.crend(); ++it) {
            retrying.insert(*it);
            if (pending.contains(*it))
                continue;
            order.prepend(*it);
            pending.insert(*it, failed.value(*it));
        }
        failedOrder.clear();
        failed.clear();
    }

    /// Under the lock: a write that failed is kept, or is being tried again.
    bool keepsFailures() const { return !failed.isEmpty() || !retrying.isEmpty(); }

    qsizetype unsavedChanges() const override { return failed.size() + retrying.size(); }

    void enqueue(const QString& key, Change change) {
        queue([&] {
            requeueFailed();
            if (!pending.contains(key))
                order.append(key);
            pending.insert(key, std::move(change));
        });
    }

    void retryFailed() override {
        bool any = false;
        {
            const auto guard = lock();
            any = !failedOrder.isEmpty();
        }
        if (any)
            queue([&] { requeueFailed(); });
    }

    /// On the worker, under the lock: the write of key failed; it is kept unless a newer change
    /// of the document is queued, which then retries it.
    void keepFailed(const QString& key, const Change& change) {
        if (pending.contains(key)) {
            retrying.insert(key);
            return;
        }
        if (!failed.contains(key))
            failedOrder.append(key);
        failed.insert(key, change);
    }

    Job takeNext() override {
        writing.reset();
        if (order.isEmpty())
            return {};
        const QString key = order.takeFirst();
        writing.emplace(key, pending.take(key));
        // The drain keeps this state alive while the job runs.
        return [this, job = *writing] { write(job.first, job.second); };
    }

    void write(const QString& key, const Change& change) {
        std::optional<std::pair<SaveFailureMonitor::Reason, QString>> failure;
        try {
            if (change)
                below->save(*change, key);
            else
                below->remove(key);
        } catch (const StoreError& error) {
            failure.emplace(SaveFailureMonitor::reasonFor(error.errorNumber()),
                            QString::fromUtf8(error.what()));
        } catch (const std::exception& error) {
            failure.emplace(SaveFailureMonitor::Reason::other, QString::fromUtf8(error.what()));
        } catch (...) {
            failure.emplace(SaveFailureMonitor::Reason::other, QStringLiteral("unknown error"));
        }
        bool recovered = false;
        {
            const auto guard = lock();
            // Retried or not, this document's attempt is over.
            retrying.remove(key);
            if (failure) {
                keepFailed(key, change);
            } else {
                // A failed change of this document that is older is replaced by this one.
                if (failed.remove(key) > 0)
                    failedOrder.removeOne(key);
                recovered = !keepsFailures();
            }
        }
        if (failure) {
            qCWarning(lcStore) << "writing the document" << key << "failed (kept for the next "
                               << "attempt):" << failure->second;
            SaveFailureMonitor::instance().reportFailure(this, failure->first, failure->second);
        } else if (recovered) {
            SaveFailureMonitor::instance().reportRecovery(this);
        }
    }
};

WriteBehindStore::WriteBehindStore(std::shared_ptr<KeyValueStore> below)
    : state_(BackgroundWriter::make<State>(std::move(below))) {}

WriteBehindStore::~WriteBehindStore() {
    state_->retryFailed();
    if (!state_->flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)))
        qCWarning(lcStore) << "documents were still being written when their store went away";
}

const std::shared_ptr<KeyValueStore>& WriteBehindStore::below() const {
    return state_->below;
}

std::optional<QJsonValue> WriteBehindStore::load(const QString& key) {
    {
        const auto lock = state_->lock();
        const auto it = state_->pending.constFind(key);
        if (it != state_->pending.constEnd())
            return *it;
        if (state_->writing && state_->writing->first == key)
            return state_->writing->second;
        const auto kept = state_->failed.constFind(key);
        if (kept != state_->failed.constEnd())
            return *kept;
    }
    return state_->below->load(key);
}

void WriteBehindStore::save(const QJsonValue& value, const QString& key) {
    if (!value.isArray() && !value.isObject())
        throw StoreError(QStringLiteral("%1: only objects and arrays are stored").arg(key));
    state_->enqueue(key, value);
}

void WriteBehindStore::remove(const QString& key) {
    state_->enqueue(key, std::nullopt);
}

std::optional<QString> WriteBehindStore::setAside(const QString& key) {
    state_->waitUntil(Deadline::max(), [&] { return !state_->busyWith(key); });
    return state_->below->setAside(key);
}

QString WriteBehindStore::location(const QString& name) const {
    return state_->below->location(name);
}

QStringList WriteBehindStore::setAsideNames(const QString& key) {
    return state_->below->setAsideNames(key);
}

bool WriteBehindStore::flush(Deadline deadline) {
    return state_->flush(deadline);
}

void WriteBehindStore::retryFailed() {
    state_->retryFailed();
}

bool WriteBehindStore::hasFailedWrites() const {
    const auto lock = state_->lock();
    return state_->keepsFailures();
}

} // namespace tw
