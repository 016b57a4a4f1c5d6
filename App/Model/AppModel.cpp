/*
 * AppModel holds the window's observed state and wires the storage-core pieces built from the
 * injected Parts: an account manager, an upload manager, an activity log, a smart-upload store and
 * a search, all sharing one provider router and one key-value store. The constructor registers
 * stored accounts with the router, works out onboarding and a startup notice, hooks the
 * save-failure monitor, upload and sign-in callbacks, and funnels every per-property signal into
 * one queued stateChanged. Connecting and reconnecting share connectTask_ and the isConnecting_
 * flag, so only one sign-in runs at a time. Disconnecting cancels a sign-in for that account, then
 * clears its listings, paths, batch targets, preview loaders and cached previews before recording
 * the activity. Startup clean-up jobs go to startupWork_ when one was given, else run detached.
 */
#include "App/Model/AppModel.h"

#include "App/Model/ApplicationLauncher.h"
#include "App/Model/Panels.h"
#include "App/Model/StartupWork.h"
#include "App/Model/TelegramLoginCoordinator.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Activity/ActivityLog.h"
#include "StorageCore/Domain/JsonCoding.h"
#include "StorageCore/Domain/ProviderRouter.h"
#include "StorageCore/Files/FileSearch.h"
#include "StorageCore/Files/FolderListing.h"
#include "StorageCore/Persistence/PartialFile.h"
#include "StorageCore/Persistence/SaveFailureMonitor.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "StorageCore/Preview/PreviewCache.h"
#include "StorageCore/Preview/PreviewLoader.h"
#include "StorageCore/Transfers/SmartUploadStore.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "TelegramProvider/TelegramStorageProvider.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcAppModel, "AppModel")

namespace tw {

namespace {

// Read once in the constructor and written on every setHasCompletedOnboarding call, even when the
// value does not change.
const QString kOnboardingKey = QStringLiteral("hasCompletedOnboarding");

// Default scheduler: each call makes a single-shot QTimer in the calling thread, which deletes
// itself after firing; the returned function cancels it.
AppModel::Scheduler timerScheduler() {
    return [](std::chrono::milliseconds delay, std::function<void()> fn) {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        // The timer is also the connection's context object, so a timer deleted before it fires
        // never runs fn.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
            timer->deleteLater();
            fn();
        });
        timer->start(delay);
        // The guard makes a cancel that comes after the timer has been deleted do nothing, instead
        // of touching a freed object.
        QPointer<QTimer> guard(timer);
        return std::function<void()>([guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        });
    };
}

} // namespace

// Empty when Qt reports no writable generic data location. It is the fallback for dataFolderInUse_
// and the folder the startup notice names as unusable.
QString AppModel::dataFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/Tessarow");
}

AppModel::AppModel(Parts parts, QObject* parent)
    : QObject(parent), provider_(std::move(parts.provider)),
      telegramProvider_(std::move(parts.telegramProvider)),
      telegramLogin_(parts.telegramLogin ? std::move(parts.telegramLogin)
                                         : std::make_shared<TelegramLoginCoordinator>()),
      serviceCredentials_(std::move(parts.serviceCredentials)),
      previewCache_(std::move(parts.previewCache)),
      dataFolderInUse_(parts.dataFolderInUse.isEmpty() ? dataFolder() : parts.dataFolderInUse),
      defaults_(parts.defaults ? std::move(parts.defaults) : std::make_shared<SettingsStore>()),
      startupWork_(std::move(parts.startupWork)),
      panels_(std::move(parts.panels)), launcher_(std::move(parts.launcher)), now_(parts.now),
      scheduler_(parts.scheduler ? std::move(parts.scheduler) : timerScheduler()) {
    // Each manager is parented to this model and is destroyed with it. The accounts and the
    // activity log both write through parts.store.
    accounts_ = new AccountManager(provider_, parts.store, now_, this);
    uploads_ = new UploadManager(provider_, 2, now_, this);
    activity_ = new ActivityLog(parts.store, 200, now_, this);
    smartUpload_ = new SmartUploadStore(parts.store, this);
    search_ = new FileSearch(provider_, this);

    // The router has to know every stored account before any listing, upload or search asks it
    // about one.
    for (const StorageAccount& account : accounts_->accounts())
        provider_->registerAccount(account.id, account.provider);

    const QVariant stored = defaults_->value(kOnboardingKey);
    // A stored flag wins. With none stored, an install that already has accounts counts as
    // onboarded: two stored accounts give true, a fresh install gives false.
    hasCompletedOnboarding_ = stored.isValid() ? stored.toBool() : !accounts_->accounts().isEmpty();
    // Runs after accounts_ exists, because the notice depends on whether the account list could be
    // read.
    notice_ = startupNotice(*parts.store, parts);
    // Changes the window showed as made that could not be written: told once per episode
    // (the stores keep them and try again with the next change and at quit).
    connect(&SaveFailureMonitor::instance(), &SaveFailureMonitor::episodeStarted, this,
            [this](SaveFailureMonitor::Reason reason) {
                // Replaces whatever notice is showing, including the startup notice.
                setNotice(Notice::make(
                    QStringLiteral("Your changes couldn't be saved."),
                    SaveFailureMonitor::describe(reason) +
                        QStringLiteral(" Kelvanor keeps your changes and tries again with your "
                                       "next change and when you quit.")));
            });

    // Callbacks below may run after the model is gone; the QPointer turns them into no-ops then.
    QPointer<AppModel> self(this);
    uploads_->setOnCompleted([self](const UploadJob& job, const FileItem& item) {
        if (self)
            self->uploadCompleted(job, item);
    });
    // Only reauthRequired failures are handled here; they flag the upload's account so the user is
    // asked to sign in again.
    uploads_->setOnFailed([self](const UploadJob& job, const StorageError& error) {
        if (self && error.code() == StorageError::Code::reauthRequired)
            self->accounts_->markReauthRequired(job.accountID);
    });
    telegramLogin_->setOnCancel([self] {
        if (self)
            self->cancelConnection();
    });
    // Each listed change signal also schedules one coalesced stateChanged through markChanged.
    for (auto signal : {&AppModel::selectionChanged, &AppModel::noticeChanged,
                        &AppModel::presentedErrorChanged, &AppModel::isConnectingChanged,
                        &AppModel::connectingKindChanged, &AppModel::accountToNameChanged,
                        &AppModel::isUploadsPopoverShownChanged, &AppModel::uploadToastChanged,
                        &AppModel::hasCompletedOnboardingChanged, &AppModel::searchTextChanged,
                        &AppModel::searchScopeChanged, &AppModel::pathsChanged,
                        &AppModel::smartBatchChanged})
        connect(this, signal, this, &AppModel::markChanged);
    connect(accounts_, &AccountManager::accountsChanged, this, &AppModel::markChanged);
    // A scope narrowed to a kind of account of which none is left falls back to all accounts:
    // its scope bar is gone then, and the search would otherwise stay empty with no way out.
    connect(accounts_, &AccountManager::accountsChanged, this, [this] {
        // Nullopt for scopes that do not narrow to one kind of account; those never need the
        // fallback.
        const std::optional<ProviderKind> kind = SearchScopes::providerKind(searchScope_);
        if (!kind)
            return;
        const auto& list = accounts_->accounts();
        if (std::none_of(list.begin(), list.end(),
                         [&](const StorageAccount& account) { return account.provider == *kind; }))
            setSearchScope(SearchScope::all);
    });

    // Last step, because the clean-up reads accounts_ and whether its list is authoritative.
    if (parts.runStartupTasks)
        runStartupTasks();
}

// Stops a pending toast dismissal and cancels any connect or reconnect still running.
AppModel::~AppModel() {
    if (cancelToastDismissal_)
        cancelToastDismissal_();
    connectTask_.cancel();
}

// Gathers every problem found at startup into one notice, or nullopt when there is none.
std::optional<Notice> AppModel::startupNotice(const KeyValueStore& store,
                                              const Parts& parts) const {
    QStringList messages;
    // The folders this run could not use, and where what it keeps goes instead.
    const auto quoted = [](const QString& path) {
        // Wraps a path in typographic quotes, using the platform's separators.
        return QStringLiteral("\u201c%1\u201d").arg(QDir::toNativeSeparators(path));
    };
    if (!parts.dataFolderProblem.isEmpty())
        messages.append(
            QStringLiteral("Kelvanor couldn't use its data folder %1: %2. For this run, the "
                           "storages you connect, their names, rules and recent activity are "
                           "kept in the temporary folder %3; the next start won't find them.")
                .arg(quoted(dataFolder()), parts.dataFolderProblem, quoted(dataFolderInUse_)));
    // Needs previewCache_ because the message names the fallback folder. With no cache at all
    // there is no folder to tell of.
    if (!parts.cacheFolderProblem.isEmpty() && previewCache_)
        messages.append(QStringLiteral("Kelvanor couldn't use its cache folder %1: %2. "
                                       "Previews are kept in the temporary folder %3 until "
                                       "you quit.")
                            .arg(quoted(PreviewCache::standardDirectory()),
                                 parts.cacheFolderProblem, quoted(previewCache_->directory())));
    // Counts the folder messages. Any message added later is about the account list or the
    // settings, and the title below relies on that.
    const qsizetype fallbacks = messages.size();
    // This start set the list aside, or an earlier one did and no list has been saved since
    // (the window shows no storage either way).
    const QStringList& setAside = accounts_->setAsideLists();
    // The list is missing when this run failed to read it, or when an earlier run set a list aside
    // and none was read since.
    const bool listMissing =
        accounts_->loadFailed() || (!setAside.isEmpty() && !accounts_->listWasRead());
    if (listMissing) {
        // Prefers the name this start set the list aside as, then the most recent earlier one.
        // With neither, the message points at accounts.json itself.
        const std::optional<QString> kept =
            accounts_->setAsideAs()
                ? accounts_->setAsideAs()
                : (setAside.isEmpty() ? std::nullopt : std::optional(setAside.last()));
        messages.append(
            (kept ? QStringLiteral("The list of your storages couldn't be read. It is kept "
                                   "unchanged as “%1”.")
                        .arg(store.location(*kept))
                  : QStringLiteral("The list of your storages couldn't be read. It was left "
                                   "unchanged as “%1”.")
                        .arg(store.location(QStringLiteral("accounts.json")))) +
            QStringLiteral(" Your sign-ins were kept: put the list back in place and open "
                           "Kelvanor again to see your storages, or connect them again."));
    }
    if (const std::optional<QString> settings = defaults_->setAsideAs())
        messages.append(QStringLiteral("Your settings couldn't be read. They are kept unchanged "
                                       "as “%1”, and Kelvanor starts with its usual settings.")
                            .arg(*settings));
    if (messages.isEmpty())
        return std::nullopt;
    QString title;
    // Title priority is account list, then settings, then temporary folder. Example: a data-folder
    // problem plus settings set aside gives two messages against one fallback, so the title is
    // "Your settings couldn't be loaded."
    if (listMissing)
        title = QStringLiteral("Your storages couldn't be loaded.");
    else if (messages.size() > fallbacks)
        title = QStringLiteral("Your settings couldn't be loaded.");
    else
        title = QStringLiteral("Kelvanor is using a temporary folder.");
    // The messages are separated by blank lines in one body.
    return Notice::make(title, messages.join(QStringLiteral("\n\n")));
}

void AppModel::runStartupTasks() {
    // A: expired previews. B: session folders no stored account owns (a sign-in that starts
    // meanwhile keeps its folder: the back end spares sign-ins in progress). C: partial files
    // of downloads that a killed run left beside their destinations (only ours, by name, and
    // only those no live process holds).
    if (const QString& data = dataFolderInUse_; !data.isEmpty()) {
        // The journal path is set before the leftovers job is queued, so that pass works from this
        // data folder's journal.
        PartialFile::setJournalPath(data + QStringLiteral("/partial-folders"));
        runStartupJob([] { PartialFile::removeLeftovers(); });
    }
    if (previewCache_) {
        // Jobs capture shared_ptr copies rather than this, so they stay valid if the model is
        // destroyed first.
        std::shared_ptr<PreviewCache> cache = previewCache_;
        runStartupJob([cache] { cache->purgeExpired(); });
    }
    if (telegramProvider_ && !accounts_->listIsAuthoritative()) {
        // No list read in this run, or one was set aside (now or at an earlier start): which
        // session folders the user's accounts own is unknown, and putting the set-aside list
        // back must find them still there.
        qCWarning(lcAppModel) << "session clean-up skipped: no complete stored account list";
    } else if (telegramProvider_) {
        // Only stored Telegram account IDs are passed on; every other session folder is treated as
        // orphaned.
        QList<QUuid> ids;
        for (const StorageAccount& account : accounts_->accounts()) {
            if (account.provider == ProviderKind::telegram)
                ids.append(account.id);
        }
        std::shared_ptr<TelegramStorageProvider> telegram = telegramProvider_;
        runStartupJob([telegram, ids] {
            const int removed = telegram->removeOrphanedSessions(ids);
            qCInfo(lcAppModel) << "removed" << removed << "unused session folders";
        });
    }
}

// startupWork_ exists only when composition asked for work that runs when released; otherwise each
// job starts at once, detached.
void AppModel::runStartupJob(std::function<void()> job) {
    if (startupWork_)
        startupWork_->run(std::move(job));
    else
        runDetached(std::move(job));
}

// Does nothing when there is no StartupWork.
void AppModel::releaseStartupWork() {
    if (startupWork_)
        startupWork_->release();
}

// Coalesces changes: any number of change signals before the queued call runs yield a single
// stateChanged. For example, setSelection followed by setNotice in one handler gives one emission.
void AppModel::markChanged() {
    if (stateChangePending_)
        return;
    stateChangePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            stateChangePending_ = false;
            Q_EMIT stateChanged();
        },
        Qt::QueuedConnection);
}

// ---- observed state ------------------------------------------------------------------------

void AppModel::setSelection(const std::optional<SidebarItem>& selection) {
    // Emits only on a real change; setNotice, setPresentedError and setSmartBatch always emit.
    if (selection == selection_)
        return;
    selection_ = selection;
    Q_EMIT selectionChanged();
}

void AppModel::setNotice(const std::optional<Notice>& notice) {
    notice_ = notice;
    Q_EMIT noticeChanged();
}

void AppModel::setPresentedError(const std::optional<PresentedError>& error) {
    presentedError_ = error;
    Q_EMIT presentedErrorChanged();
}

void AppModel::setAccountToName(const std::optional<StorageAccount>& account) {
    if (account == accountToName_)
        return;
    accountToName_ = account;
    Q_EMIT accountToNameChanged();
}

void AppModel::setUploadsPopoverShown(bool shown) {
    if (shown == isUploadsPopoverShown_)
        return;
    isUploadsPopoverShown_ = shown;
    Q_EMIT isUploadsPopoverShownChanged();
}

// The setting is written even when the value is unchanged; the signal is sent only on a change.
void AppModel::setHasCompletedOnboarding(bool done) {
    defaults_->setValue(kOnboardingKey, done);
    if (done == hasCompletedOnboarding_)
        return;
    hasCompletedOnboarding_ = done;
    Q_EMIT hasCompletedOnboardingChanged();
}

void AppModel::setSearchText(const QString& text) {
    if (text == searchText_)
        return;
    searchText_ = text;
    Q_EMIT searchTextChanged();
}

void AppModel::setSearchScope(SearchScope scope) {
    if (scope == searchScope_)
        return;
    searchScope_ = scope;
    Q_EMIT searchScopeChanged();
}

void AppModel::setPath(const QUuid& accountID, const QList<FolderCrumb>& path) {
    // A path is stored and announced when the account had none yet or a different one.
    const auto it = paths_.constFind(accountID);
    if (it != paths_.constEnd() && *it == path)
        return;
    paths_.insert(accountID, path);
    Q_EMIT pathsChanged();
}

void AppModel::setSmartBatch(const QList<SmartUploadItem>& batch) {
    smartBatch_ = batch;
    Q_EMIT smartBatchChanged();
}

void AppModel::setConnecting(bool connecting, std::optional<ProviderKind> kind) {
    // Both fields are always assigned, and each signal fires only for its own field. Going from
    // (false, nullopt) to (true, telegram) emits both.
    const bool connectingChanged = connecting != isConnecting_;
    const bool kindChanged = kind != connectingKind_;
    isConnecting_ = connecting;
    connectingKind_ = kind;
    if (connectingChanged)
        Q_EMIT isConnectingChanged();
    if (kindChanged)
        Q_EMIT connectingKindChanged();
}

std::optional<StorageAccount> AppModel::account(const QUuid& id) const { return accounts_->account(id); }

// ---- accounts ------------------------------------------------------------------------------

bool AppModel::isConfigured(ProviderKind kind) const {
    // Telegram needs a provider that reports itself available. Every other kind is judged by
    // whether bundled Google credentials exist.
    if (kind == ProviderKind::telegram)
        return telegramProvider_ && telegramProvider_->isAvailable();
    return serviceCredentials_.bundledGoogle().has_value();
}

void AppModel::connectAccount(ProviderKind kind) {
    // Only one sign-in runs at a time: further requests are ignored while one is in progress.
    if (isConnecting_)
        return;
    if (!isConfigured(kind)) {
        setPresentedError(PresentedError::make(StorageError(StorageError::Code::notConfigured),
                                               std::nullopt, kind));
        return;
    }
    // Remembered so that a retry recovery repeats the same kind.
    lastConnectKind_ = kind;
    if (presentedError_)
        setPresentedError(std::nullopt);
    setConnecting(true, kind);
    QPointer<AppModel> self(this);
    // Kept so that cancelConnection, disconnect and the destructor can cancel it.
    connectTask_ = accounts_->connectNewAccount(
        kind, [self, kind](TaskResult<AccountManager::ConnectOutcome> result) {
            if (!self)
                return;
            if (result.ok()) {
                const StorageAccount& account = result.value().account();
                // A new account is recorded and then offered for naming. Otherwise the account was
                // already known: it is selected and the user is told its sign-in was refreshed.
                if (result.value().kind() == AccountManager::ConnectOutcome::Kind::added) {
                    self->activity_->record(ActivityEvent::Kind::connectedAccount, account, std::nullopt);
                    self->setHasCompletedOnboarding(true);
                    self->setAccountToName(account);
                } else {
                    self->setHasCompletedOnboarding(true);
                    self->setSelection(SidebarItem::storage(account.id));
                    self->setNotice(Notice::make(
                        account.alias + QStringLiteral(" is already connected."),
                        account.email + QStringLiteral(" is already in Kelvanor. Its sign-in was refreshed.")));
                }
            } else {
                const StorageError& error = result.error();
                // Not configured is only learnt here when the back end's library turned out to
                // be missing on this first use: told as the check above tells it.
                if (error.code() == StorageError::Code::notConfigured)
                    self->setPresentedError(PresentedError::make(error, std::nullopt, kind));
                else if (!error.isCancelled() &&
                         error.code() != StorageError::Code::authorizationCancelled)
                    self->setPresentedError(PresentedError::make(error));
            }
            // Cleared on every outcome, including cancellation.
            self->setConnecting(false, std::nullopt);
        });
}

void AppModel::reconnect(const QUuid& accountID) {
    if (isConnecting_)
        return;
    const std::optional<StorageAccount> known = account(accountID);
    if (!known)
        return;
    setConnecting(true, known->provider);
    // Remembered so that disconnecting this account can cancel the sign-in.
    reconnectingAccount_ = accountID;
    QPointer<AppModel> self(this);
    connectTask_ = accounts_->reconnect(accountID, [self, accountID](TaskResult<StorageAccount> result) {
        if (!self)
            return;
        self->reconnectingAccount_.reset();
        if (result.ok()) {
            self->activity_->record(ActivityEvent::Kind::reconnectedAccount, result.value(), std::nullopt);
            // Drops this account's listings so they load again with the new sign-in.
            self->invalidateListings(accountID);
        } else {
            const StorageError& error = result.error();
            if (!error.isCancelled() && error.code() != StorageError::Code::authorizationCancelled)
                self->setPresentedError(PresentedError::make(error, accountID));
        }
        self->setConnecting(false, std::nullopt);
    });
}

void AppModel::cancelConnection() { connectTask_.cancel(); }

void AppModel::rename(const QUuid& accountID, const QString& alias) {
    try {
        accounts_->rename(accountID, alias);
    } catch (...) {
        // Reports the exception caught here as a presented error.
        setPresentedError(PresentedError::make(StorageError::current()));
    }
}

// onDone runs on every path: unknown account, model destroyed, and normal completion.
void AppModel::disconnect(const QUuid& accountID, std::function<void()> onDone) {
    const std::optional<StorageAccount> record = account(accountID);
    if (!record) {
        if (onDone)
            onDone();
        return;
    }
    // A sign-in running for this account must not store a credential for it afterwards.
    if (reconnectingAccount_ == accountID)
        connectTask_.cancel();
    // The account's uploads are cancelled before the account is removed.
    uploads_->cancelAll(accountID);
    QPointer<AppModel> self(this);
    accounts_->disconnect(accountID, [self, accountID, record, onDone] {
        if (!self) {
            if (onDone)
                onDone();
            return;
        }
        self->invalidateListings(accountID);
        if (self->paths_.remove(accountID) > 0)
            Q_EMIT self->pathsChanged();
        self->smartUpload_->forget(accountID);
        QList<SmartUploadItem> batch = self->smartBatch_;
        bool changed = false;
        for (SmartUploadItem& item : batch) {
            if (item.target && item.target->accountID == accountID) {
                // Batch items aimed at the removed account get a fresh suggestion instead.
                item = self->suggested(item.file);
                changed = true;
            }
        }
        if (changed)
            self->setSmartBatch(batch);
        // Open previews keep their loaders; the model only stops handing them out.
        for (auto it = self->previewLoaders_.begin(); it != self->previewLoaders_.end();)
            it = it.key().accountID == accountID ? self->previewLoaders_.erase(it) : std::next(it);
        // The order list is pruned the same way, so it matches previewLoaders_.
        self->previewLoaderOrder_.removeIf(
            [accountID](const FileRef& ref) { return ref.accountID == accountID; });
        // Runs after the cached previews are removed. It records the activity and moves the
        // selection home if it showed this account.
        auto finish = [self, accountID, record, onDone] {
            if (self) {
                self->activity_->record(ActivityEvent::Kind::disconnectedAccount, *record, std::nullopt);
                if (self->selection_ == SidebarItem::storage(accountID))
                    self->setSelection(SidebarItem::home());
            }
            if (onDone)
                onDone();
        };
        if (!self->previewCache_) {
            finish();
            return;
        }
        std::shared_ptr<PreviewCache> cache = self->previewCache_;
        // Removes the cache off the calling thread; finish runs whatever the task's result.
        runTask(
            self, [cache, accountID] { cache->remove(accountID); },
            [finish](TaskResult<std::monostate>) { finish(); });
    });
}

// Reconnect needs an account; retry applies only without one and repeats the last connectAccount
// kind. Any other combination is ignored.
void AppModel::recover(RecoveryAction action, const std::optional<QUuid>& accountID) {
    if (action == RecoveryAction::reconnect && accountID)
        reconnect(*accountID);
    else if (action == RecoveryAction::retry && !accountID)
        connectAccount(lastConnectKind_);
}

void AppModel::report(const StorageError& error, const std::optional<QUuid>& accountID) {
    if (error.isCancelled())
        return;
    // The account is flagged for a new sign-in before the error is shown; cancelled errors are not
    // reported at all.
    if (error.code() == StorageError::Code::reauthRequired && accountID)
        accounts_->markReauthRequired(*accountID);
    setPresentedError(PresentedError::make(error, accountID));
}

} // namespace tw
