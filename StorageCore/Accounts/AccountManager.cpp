/*
 * Keeps the list of storage accounts. The list is loaded from a key-value store once, at
 * construction, and held in accounts_; after each change the whole list is saved back and a signal
 * is emitted. Provider calls such as connecting, storing or removing a credential and reading
 * quotas run as tasks, and their completion callbacks change the list. The steps of one connect or
 * reconnect share a stop source, so the one TaskHandle returned can stop any of them. Because the
 * list can change between a task's start and its completion, every completion looks the account up
 * again by id before it uses it.
 */
#include "StorageCore/Accounts/AccountManager.h"

#include "StorageCore/Persistence/DocumentLoader.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace tw {

Q_LOGGING_CATEGORY(lcAccounts, "Accounts")

using Code = StorageError::Code;

namespace {

// The store key of the saved list; the names of its set-aside copies are looked up under the same
// key.
const QString kAccountsKey = QStringLiteral("accounts");

// Braceless upper-case form of an id, used only in log lines.
QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

/// Runs one provider call of a multi-step operation as a task: the operation's stop source
/// (shared by all its steps) is the token the call sees.
template <typename Work, typename Done>
void runStep(QObject* receiver, const std::shared_ptr<std::stop_source>& operation, Work work,
             Done done) {
    // The task makes the operation's token the current cancellation scope and checks it once
    // before the work, so a step queued after the operation was stopped does not begin its
    // provider call.
    runTask(
        receiver,
        [operation, work = std::move(work)]() mutable {
            Cancellation::Scope scope(operation->get_token());
            Cancellation::checkpoint();
            return work();
        },
        std::move(done));
}

} // namespace

AccountManager::AccountManager(std::shared_ptr<StorageProvider> provider,
                               std::shared_ptr<KeyValueStore> store, Clock now, QObject* parent)
    : QObject(parent), provider_(std::move(provider)), store_(std::move(store)),
      now_(std::move(now)) {
    auto loaded =
        loadDocument<QList<StorageAccount>>(*store_, kAccountsKey, [](const QJsonValue& v) {
            return decodeObjectArray<StorageAccount>(v, &StorageAccount::fromJson);
        });
    // A list that could not be read is set aside by the loader; the manager keeps the failure and
    // the set-aside name to report them.
    loadFailed_ = loaded.failed;
    setAsideAs_ = loaded.setAsideAs;
    // Records whether any list was decoded at all, which is separate from whether loading failed.
    readFromStore_ = loaded.value.has_value();
    if (loaded.value)
        accounts_ = std::move(*loaded.value);
    try {
        setAsideLists_ = store_->setAsideNames(kAccountsKey);
    } catch (const std::exception& error) {
        // Not knowing is treated as there being one: nothing is removed on the list's word.
        qCWarning(lcAccounts) << "the set-aside account lists cannot be listed:" << error.what();
        // One empty name stands for "unknown", so the set-aside list is never empty when listing
        // fails.
        setAsideLists_ = {QString()};
    }
    qCInfo(lcAccounts) << "loaded" << accounts_.size() << "accounts"
                       << (loadFailed_ ? "(the stored list was unreadable and set aside)" : "");
}

// ---- queries ------------------------------------------------------------------------------

qsizetype AccountManager::indexOf(const QUuid& id) const {
    // Linear scan that returns the first account with a matching id, or -1 when there is none.
    for (qsizetype i = 0; i < accounts_.size(); ++i)
        if (accounts_[i].id == id)
            return i;
    return -1;
}

std::optional<StorageAccount> AccountManager::account(const QUuid& id) const {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    // Returns a copy, so the caller's value does not change with later updates.
    return accounts_[index];
}

// Skips telegram accounts and accounts without a quota, and returns nullopt when none are left.
// For example, with used 2 and limit 15 plus used 1 and no limit, the result is used 3 and no
// limit. Sums saturate instead of overflowing.
std::optional<StorageQuota> AccountManager::totalQuota() const {
    std::optional<StorageQuota> total;
    bool everyLimitKnown = true;
    for (const StorageAccount& account : accounts_) {
        if (account.provider == ProviderKind::telegram || !account.quota)
            continue;
        if (!total) {
            total = StorageQuota{};
            // The limit starts at zero so that the first known limit is added to it.
            total->limitBytes = 0;
        }
        total->usedBytes = saturatingAdd(total->usedBytes, account.quota->usedBytes);
        // Once any limit is unknown, adding stops, and the partial sum is dropped below.
        if (!account.quota->limitBytes)
            everyLimitKnown = false;
        else if (everyLimitKnown)
            total->limitBytes = saturatingAdd(*total->limitBytes, *account.quota->limitBytes);
    }
    if (total && !everyLimitKnown)
        total->limitBytes.reset();
    return total;
}

// ---- choices for a new account ------------------------------------------------------------

QString AccountManager::suggestedAlias(const QList<StorageAccount>& accounts) {
    // Taken names are lowered so that "work" and "Work" count as the same name.
    QSet<QString> taken;
    for (const StorageAccount& account : accounts)
        taken.insert(account.alias.toLower());
    static const char* const names[] = {"Personal", "Work",     "Freelance", "Archive",
                                        "Clients",  "Projects", "Media",     "Backup"};
    for (const char* name : names) {
        const QString candidate = QString::fromLatin1(name);
        if (!taken.contains(candidate.toLower()))
            return candidate;
    }
    // Used once all eight names are taken; for example, eight accounts give "Storage 9".
    return QStringLiteral("Storage %1").arg(accounts.size() + 1);
}

// Picks the lowest palette colour no account uses. With every colour in use, the index wraps by
// account count, so 10 accounts give 10 % paletteSize.
int AccountManager::nextColorIndex(const QList<StorageAccount>& accounts) {
    // Relies on paletteIndex() lying in [0, paletteSize).
    bool used[paletteSize] = {};
    for (const StorageAccount& account : accounts)
        used[account.paletteIndex()] = true;
    for (int colour = 0; colour < paletteSize; ++colour)
        if (!used[colour])
            return colour;
    return int(accounts.size() % paletteSize);
}

// Trims the alias and cuts it to maxAliasLength grapheme clusters rather than code units, so a
// multi-code-point emoji or accented letter is never split.
QString AccountManager::normalizedAlias(const QString& alias) {
    const QString trimmed = alias.trimmed();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    qsizetype position = 0;
    while (count < maxAliasLength) {
        const qsizetype next = graphemes.toNextBoundary();
        // Fewer graphemes than the limit: the whole trimmed text is kept.
        if (next < 0)
            return trimmed;
        position = next;
        ++count;
    }
    // position is the end of the last grapheme that was counted.
    return trimmed.left(position);
}

// ---- state changes ------------------------------------------------------------------------

void AccountManager::update(const QUuid& id, const std::function<void(StorageAccount&)>& change) {
    // An unknown id is ignored without an error.
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    // The change is made to a copy and written back, and updatedAt is stamped on every update.
    // Each update saves the whole list and signals, even when the change altered nothing.
    StorageAccount changed = accounts_[index];
    change(changed);
    changed.updatedAt = now_();
    accounts_[index] = changed;
    persist();
    Q_EMIT accountsChanged();
}

void AccountManager::applyConnection(const QUuid& id, const ProviderConnection& connection) {
    // quotaUpdatedAt takes this time; update() reads the clock again for updatedAt.
    const QDateTime now = now_();
    update(id, [&](StorageAccount& account) {
        account.status = StorageAccount::Status::connected;
        account.email = connection.email;
        account.displayName = connection.displayName;
        // A connection without a quota keeps the quota already stored.
        if (connection.quota) {
            account.quota = connection.quota;
            account.quotaUpdatedAt = now;
        }
    });
}

// A failed save does not throw. The list in memory stays changed, and only the persistence-error
// flag records that the store lags behind.
void AccountManager::persist() {
    QJsonArray array;
    for (const StorageAccount& account : std::as_const(accounts_))
        array.append(account.toJson());
    try {
        store_->save(array, kAccountsKey);
        setPersistenceError(false);
    } catch (const std::exception& error) {
        qCWarning(lcAccounts) << "saving the account list failed:" << error.what();
        setPersistenceError(true);
    }
}

void AccountManager::setPersistenceError(bool failed) {
    // The signal fires only on a transition between ok and failed.
    if (persistenceError_ == failed)
        return;
    persistenceError_ = failed;
    Q_EMIT persistenceErrorChanged(failed);
}

// Signals only when the recorded error actually changes: a repeat of the same error, or clearing
// an error that is absent, is silent.
void AccountManager::setQuotaError(const QUuid& id, const std::optional<StorageError>& error) {
    if (error) {
        const auto it = quotaErrors_.constFind(id);
        if (it != quotaErrors_.constEnd() && *it == *error)
            return;
        quotaErrors_.insert(id, *error);
    } else if (!quotaErrors_.remove(id)) {
        return;
    }
    Q_EMIT quotaErrorsChanged();
}

void AccountManager::setRefreshing(const QUuid& id, bool refreshing) {
    // Same pattern as above: a call that matches the current state changes and signals nothing.
    if (refreshing == refreshingQuota_.contains(id))
        return;
    if (refreshing)
        refreshingQuota_.insert(id);
    else
        refreshingQuota_.remove(id);
    Q_EMIT refreshingQuotaChanged();
}

void AccountManager::dropOrphanedCredential(const QUuid& id) {
    // The account left the list while its credential was being stored: forget the credential
    // again, without revoking (the service grant may be shared with another sign-in).
    qCInfo(lcAccounts) << "dropping the credential stored for the removed account" << idText(id);
    // The removal runs detached; nothing waits for it or looks at its result.
    runDetached([provider = provider_, id] { provider->removeCredential(id, false); });
}

// Queued delivery means onDone never runs inside the caller's own call; reconnect, for example,
// returns its handle before onDone fires.
template <typename T> void AccountManager::deliverLater(Callback<T> onDone, TaskResult<T> result) {
    if (!onDone)
        return;
    QMetaObject::invokeMethod(
        this,
        [onDone = std::move(onDone), result = std::move(result)]() mutable {
            onDone(std::move(result));
        },
        Qt::QueuedConnection);
}

// ---- connecting ---------------------------------------------------------------------------

TaskHandle AccountManager::connectNewAccount(ProviderKind kind, Callback<ConnectOutcome> onDone) {
    // One stop source for every step of this connect; the returned TaskHandle wraps it.
    auto operation = std::make_shared<std::stop_source>();
    runStep(
        this, operation,
        [provider = provider_, kind] { return provider->connect(kind, std::nullopt); },
        [this, operation,
         onDone = std::move(onDone)](TaskResult<ProviderConnection> result) mutable {
            if (!result.ok()) {
                if (onDone)
                    onDone(TaskResult<ConnectOutcome>::failure(result.error()));
                return;
            }
            const ProviderConnection connection = result.value();
            // An identity matches on provider kind and provider account id. A known identity gets
            // its credential stored and its fields refreshed instead of a new entry.
            const auto existing =
                std::find_if(accounts_.cbegin(), accounts_.cend(), [&](const StorageAccount& a) {
                    return a.provider == connection.kind() &&
                           a.providerAccountID == connection.providerAccountID;
                });
            if (existing == accounts_.cend()) {
                finishNewAccount(operation, connection, std::move(onDone));
                return;
            }
            const QUuid id = existing->id;
            storeForKnownAccount<ConnectOutcome>(
                operation, id, connection, std::move(onDone), [this, id] {
                    qCInfo(lcAccounts) << "refreshed the already connected account" << idText(id);
                    // Safe to dereference, because storeForKnownAccount checks that the id is
                    // present before calling applied.
                    return ConnectOutcome::alreadyConnected(*account(id));
                });
        });
    return TaskHandle(operation);
}

// Stores the credential on a worker, then, on completion, checks that the account still exists. If
// it was removed meanwhile, the new credential is dropped and notFound is returned.
template <typename T>
void AccountManager::storeForKnownAccount(const std::shared_ptr<std::stop_source>& operation,
                                          const QUuid& id, const ProviderConnection& connection,
                                          Callback<T> onDone, std::function<T()> applied) {
    runStep(
        this, operation,
        [provider = provider_, credential = connection.credential, id] {
            provider->storeCredential(credential, id);
        },
        [this, id, connection, onDone = std::move(onDone),
         applied = std::move(applied)](TaskResult<std::monostate> stored) mutable {
            if (!stored.ok()) {
                if (onDone)
                    onDone(TaskResult<T>::failure(stored.error()));
                return;
            }
            if (indexOf(id) < 0) {
                dropOrphanedCredential(id);
                if (onDone)
                    onDone(TaskResult<T>::failure(StorageError(Code::notFound)));
                return;
            }
            // Applied first, so that applied() reads the refreshed account.
            applyConnection(id, connection);
            T answer = applied();
            if (onDone)
                onDone(TaskResult<T>::success(std::move(answer)));
        });
}

void AccountManager::finishNewAccount(const std::shared_ptr<std::stop_source>& operation,
                                      const ProviderConnection& connection,
                                      Callback<ConnectOutcome> onDone) {
    // The account is built now but added to the list only after its credential is stored, so no
    // account is listed before its credential exists.
    StorageAccount account;
    account.id = QUuid::createUuid();
    account.provider = connection.kind();
    account.providerAccountID = connection.providerAccountID;
    account.email = connection.email;
    account.displayName = connection.displayName;
    account.alias = suggestedAlias(accounts_);
    account.colorIndex = nextColorIndex(accounts_);
    account.status = StorageAccount::Status::connected;
    account.quota = connection.quota;
    if (connection.quota)
        account.quotaUpdatedAt = now_();
    // The clock is read separately for each field, so the timestamps may differ slightly.
    account.createdAt = now_();
    account.updatedAt = now_();
    runStep(
        this, operation,
        [provider = provider_, credential = connection.credential, id = account.id] {
            provider->storeCredential(credential, id);
        },
        [this, account, onDone = std::move(onDone)](TaskResult<std::monostate> stored) mutable {
            if (!stored.ok()) {
                if (onDone)
                    onDone(TaskResult<ConnectOutcome>::failure(stored.error()));
                return;
            }
            // A second sign-in of the same identity may have added it meanwhile: keep that one
            // and forget the credential just stored for the duplicate.
            const auto twin =
                std::find_if(accounts_.cbegin(), accounts_.cend(), [&](const StorageAccount& a) {
                    return a.provider == account.provider &&
                           a.providerAccountID == account.providerAccountID;
                });
            if (twin != accounts_.cend()) {
                const StorageAccount existing = *twin;
                dropOrphanedCredential(account.id);
                if (onDone)
                    onDone(TaskResult<ConnectOutcome>::success(
                        ConnectOutcome::alreadyConnected(existing)));
                return;
            }
            // Appends the account, saves the list, then signals; onDone sees the account already
            // in the list.
            accounts_.append(account);
            persist();
            Q_EMIT accountsChanged();
            qCInfo(lcAccounts) << "added account" << idText(account.id) << "of kind"
                               << ProviderKinds::rawValue(account.provider);
            if (onDone)
                onDone(TaskResult<ConnectOutcome>::success(ConnectOutcome::added(account)));
        });
}

TaskHandle AccountManager::reconnect(const QUuid& id, Callback<StorageAccount> onDone) {
    auto operation = std::make_shared<std::stop_source>();
    // The kind, email hint and expected provider id are read now, before the sign-in begins.
    const std::optional<StorageAccount> known = account(id);
    if (!known) {
        // An unknown id still fails through a queued callback, never synchronously.
        deliverLater(std::move(onDone), TaskResult<StorageAccount>::failure(Code::notFound));
        return TaskHandle(operation);
    }
    const ProviderKind kind = known->provider;
    const QString hint = known->email;
    const QString expectedID = known->providerAccountID;
    runStep(
        this, operation,
        [provider = provider_, kind, hint] { return provider->connect(kind, hint); },
        [this, operation, id, hint, expectedID,
         onDone = std::move(onDone)](TaskResult<ProviderConnection> result) mutable {
            auto fail = [&](const StorageError& error) {
                if (onDone)
                    onDone(TaskResult<StorageAccount>::failure(error));
            };
            if (!result.ok())
                return fail(result.error());
            const ProviderConnection connection = result.value();
            // A different identity is rejected before anything is stored, so the account's current
            // credential stays untouched.
            if (connection.providerAccountID != expectedID) {
                qCInfo(lcAccounts) << "reconnect of" << idText(id) << "signed in another identity";
                return fail(StorageError::accountMismatch(hint));
            }
            // Checked again here because the sign-in took time; storeForKnownAccount checks once
            // more after storing.
            if (indexOf(id) < 0)
                return fail(StorageError(Code::notFound));
            storeForKnownAccount<StorageAccount>(
                operation, id, connection, std::move(onDone), [this, id] {
                    // A successful reconnect clears any recorded quota error of the account.
                    setQuotaError(id, std::nullopt);
                    qCInfo(lcAccounts) << "reconnected account" << idText(id);
                    return *account(id);
                });
        });
    return TaskHandle(operation);
}

// The task's result is not inspected: the account leaves the list whether or not removing (and
// revoking) the credential succeeded.
void AccountManager::disconnect(const QUuid& id, std::function<void()> onDone) {
    if (indexOf(id) < 0) {
        // Unknown id: onDone still runs, queued.
        if (onDone)
            QMetaObject::invokeMethod(this, std::move(onDone), Qt::QueuedConnection);
        return;
    }
    runTask(
        this, [provider = provider_, id] { provider->removeCredential(id, true); },
        [this, id, onDone = std::move(onDone)](TaskResult<std::monostate>) {
            // Can be zero if the account is already gone; the list is saved regardless, but the
            // signal fires only when something was removed.
            const qsizetype removed =
                accounts_.removeIf([&](const StorageAccount& account) { return account.id == id; });
            setQuotaError(id, std::nullopt);
            setRefreshing(id, false);
            persist();
            if (removed > 0)
                Q_EMIT accountsChanged();
            qCInfo(lcAccounts) << "disconnected account" << idText(id);
            if (onDone)
                onDone();
        });
}

// ---- local changes ------------------------------------------------------------------------

void AccountManager::rename(const QUuid& id, const QString& alias) {
    // Throws invalidName for an alias that is empty after trimming; an unknown id is ignored
    // silently by update().
    const QString normalized = normalizedAlias(alias);
    if (normalized.isEmpty())
        throw StorageError(Code::invalidName);
    update(id, [&](StorageAccount& account) { account.alias = normalized; });
}

void AccountManager::markReauthRequired(const QUuid& id) {
    const qsizetype index = indexOf(id);
    // No-op when the account is already marked, so the list is not rewritten and no signal fires.
    if (index < 0 || accounts_[index].status == StorageAccount::Status::reauthRequired)
        return;
    qCInfo(lcAccounts) << "account" << idText(id) << "needs a new sign-in";
    update(id, [](StorageAccount& account) {
        account.status = StorageAccount::Status::reauthRequired;
    });
}

// Only reauthRequired changes the account; every other error is ignored here.
void AccountManager::handle(const StorageError& error, const QUuid& id) {
    if (error.code() == Code::reauthRequired)
        markReauthRequired(id);
}

// ---- quotas -------------------------------------------------------------------------------

void AccountManager::refreshQuota(const QUuid& id, std::function<void()> onDone) {
    // Unknown or already refreshing: onDone runs synchronously, unlike disconnect.
    // refreshAllQuotas counts on this callback either way.
    if (indexOf(id) < 0 || refreshingQuota_.contains(id)) {
        if (onDone)
            onDone();
        return;
    }
    // Set before the task starts, so a second call while one is running returns at once.
    setRefreshing(id, true);
    runTask(
        this, [provider = provider_, id] { return provider->quota(id); },
        [this, id, onDone = std::move(onDone)](TaskResult<StorageQuota> result) {
            setRefreshing(id, false);
            // An account disconnected meanwhile keeps nothing of this answer.
            if (indexOf(id) >= 0) {
                // A successful answer also sets the status back to connected, clearing
                // reauthRequired.
                if (result.ok()) {
                    setQuotaError(id, std::nullopt);
                    const QDateTime now = now_();
                    update(id, [&](StorageAccount& account) {
                        account.quota = result.value();
                        account.quotaUpdatedAt = now;
                        account.status = StorageAccount::Status::connected;
                    });
                } else if (!result.isCancelled()) {
                    qCInfo(lcAccounts) << "quota refresh of" << idText(id)
                                       << "failed:" << result.error().caseName();
                    setQuotaError(id, result.error());
                    handle(result.error(), id);
                }
            }
            if (onDone)
                onDone();
        });
}

// Refreshes every account in a snapshot and calls onDone once, after the last refresh completes.
// For example, with three accounts the counter starts at 3 and the third completion calls onDone.
// Skipped accounts count down immediately.
void AccountManager::refreshAllQuotas(std::function<void()> onDone) {
    const QList<StorageAccount> snapshot = accounts_;
    // An empty list still calls onDone, queued.
    if (snapshot.isEmpty()) {
        if (onDone)
            QMetaObject::invokeMethod(this, std::move(onDone), Qt::QueuedConnection);
        return;
    }
    auto remaining = std::make_shared<qsizetype>(snapshot.size());
    // Shared so that every per-account callback reaches the same single onDone.
    auto finished = std::make_shared<std::function<void()>>(std::move(onDone));
    for (const StorageAccount& account : snapshot) {
        refreshQuota(account.id, [remaining, finished] {
            if (--*remaining == 0 && *finished)
                (*finished)();
        });
    }
}

} // namespace tw
