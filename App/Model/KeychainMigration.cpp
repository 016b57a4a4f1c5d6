/*
 * Moves sign-ins kept as separate keyring items into the vault once, on a worker, and makes secret
 * stores wait for that move. start reads the stored account list on the calling thread to get the
 * item keys, hands the move to `launch`, and returns a Completion that is resolved when the move
 * ends, whether it succeeded or not. gated wraps a SecretStore so that each of its calls first
 * waits on that Completion. The settings flag is written only when both services were settled, and
 * once set, later starts skip the work entirely.
 */
#include "App/Model/KeychainMigration.h"

#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Domain/JsonCoding.h"
#include "StorageCore/Domain/StorageAccount.h"
#include "StorageCore/Persistence/DocumentLoader.h"
#include "StorageCore/Persistence/KeyValueStore.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "StorageCore/Security/KeychainSecretStore.h"
#include "StorageCore/Security/KeychainVault.h"

#include <QLoggingCategory>

namespace tw {

namespace {

Q_LOGGING_CATEGORY(lcMigration, "Keyring")

class GatedSecretStore final : public SecretStore {
public:
    GatedSecretStore(std::shared_ptr<SecretStore> inner, Completion<std::monostate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}

    void save(const QByteArray& secret, const QString& key) override {
        // Every call blocks until the migration completion resolves. Reads, writes and removals
        // therefore only reach the inner store after the move has ended.
        gate_.wait();
        inner_->save(secret, key);
    }
    std::optional<QByteArray> load(const QString& key) override {
        gate_.wait();
        return inner_->load(key);
    }
    void remove(const QString& key) override {
        gate_.wait();
        inner_->remove(key);
    }

private:
    std::shared_ptr<SecretStore> inner_;
    Completion<std::monostate> gate_;
};

} // namespace

Completion<std::monostate> KeychainMigration::start(std::shared_ptr<KeychainVault> vault,
                                                    std::shared_ptr<SettingsStore> defaults,
                                                    KeyValueStore& documents, const QString& bundle,
                                                    LegacyItems legacy, Launch launch) {
    Completion<std::monostate> done;
    // The flag is already set, so the result resolves at once and neither the account list nor the
    // keyring is touched.
    if (defaults->value(settingsKey).toBool()) {
        done.resolve(std::monostate{});
        return done;
    }
    // The account ids name the legacy items. A list that exists but cannot be read names
    // none: nothing is moved and the flag stays unset, so the items wait for a readable list.
    QStringList googleKeys;
    QStringList telegramKeys;
    bool listRead = true;
    try {
        // When no stored list exists, both key lists stay empty and listRead stays true, so the
        // move still runs, with no keys.
        if (const std::optional<QJsonValue> document = documents.load(QStringLiteral("accounts"))) {
            const QList<StorageAccount> accounts =
                decodeObjectArray<StorageAccount>(*document, &StorageAccount::fromJson);
            // Any account whose provider is not telegram has its key filed under the google
            // service.
            for (const StorageAccount& account : accounts)
                (account.provider == ProviderKind::telegram ? telegramKeys : googleKeys)
                    .append(json::encodeUuid(account.id));
        }
    } catch (...) {
        // Any exception from loading or decoding the list lands here. The worker then skips both
        // services and leaves the flag unset.
        listRead = false;
    }
    if (!legacy)
        legacy = [](const QString& service) {
            return std::make_shared<KeychainSecretStore>(service);
        };

    if (!launch)
        launch = [](std::function<void()> job) {
            // Credential reads wait for the move without a deadline, parked on the pools'
            // workers: the move itself must never wait for one.
            runDetached(std::move(job), TaskPool::ownThread);
        };
    launch(
        [vault, defaults, bundle, legacy, googleKeys, telegramKeys, listRead, done]() mutable {
            // Starts false when the list could not be read, so the flag is never set in that case.
            bool settled = listRead;
            try {
                if (listRead) {
                    const std::shared_ptr<SecretStore> google =
                        legacy(bundle + QStringLiteral(".oauth"));
                    const std::shared_ptr<SecretStore> telegram =
                        legacy(bundle + QStringLiteral(".telegram"));
                    // Both are tried: one locked service does not hold back the other.
                    const bool googleDone =
                        vault->migrate(*google, googleKeys, QStringLiteral("google"));
                    const bool telegramDone =
                        vault->migrate(*telegram, telegramKeys, QStringLiteral("telegram"));
                    // Only both services reporting done counts as settled. A failed one keeps the
                    // flag unset for a retry on the next start.
                    settled = googleDone && telegramDone;
                }
            } catch (...) {
                settled = false;
            }
            if (settled) {
                defaults->setValue(settingsKey, true);
            } else {
                qCWarning(lcMigration)
                    << "some older sign-ins stay in their keyring items until next start";
            }
            // Resolved on every path, failures included, so gated stores are released even when
            // the move did not finish.
            done.resolve(std::monostate{});
        });
    return done;
}

std::shared_ptr<SecretStore> KeychainMigration::gated(std::shared_ptr<SecretStore> inner,
                                                      Completion<std::monostate> migration) {
    return std::make_shared<GatedSecretStore>(std::move(inner), std::move(migration));
}

} // namespace tw
