// Work that others wait for without a deadline runs on threads of its own. With every worker of
// the general pool parked (as Telegram requests wait while the service is offline), a store
// write still reaches the disk, the quit protocol still ends, and the keyring move and the
// start-up work that asks for a thread of its own still run.
#include "App/Model/KeychainMigration.h"
#include "App/Model/StartupWork.h"
#include "App/Shell/QuitController.h"
#include "StorageCore/Concurrency/Completion.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Domain/JsonCoding.h"
#include "StorageCore/Domain/StorageAccount.h"
#include "StorageCore/Persistence/BackgroundWriter.h"
#include "StorageCore/Persistence/JSONDirectoryStore.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "StorageCore/Persistence/WriteBehindStore.h"
#include "StorageCore/Security/KeychainVault.h"
#include "tests/support/InMemoryKeyValueStore.h"
#include "tests/support/InMemorySecretStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using namespace tw;
using namespace std::chrono_literals;

namespace {

// Ceilings for events that come at once when nothing holds them.
constexpr int kEventCeilingMs = 60'000;

class ParkedPool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QThreadPool* pool = threadPool(TaskPool::general);
        // Every worker parked without a deadline, and more calls queued behind them.
        const int workers = pool->maxThreadCount();
        for (int i = 0; i < workers + 8; ++i) {
            runDetached([parked = parked, gate = gate] {
                ++*parked;
                gate.wait();
            });
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return parked->load() == workers; }, kEventCeilingMs));
        ASSERT_EQ(pool->activeThreadCount(), workers);
    }

    void TearDown() override {
        gate.resolve(std::monostate{});
        EXPECT_TRUE(threadPool(TaskPool::general)->waitForDone(kEventCeilingMs));
    }

    QString file(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
    Completion<std::monostate> gate;
    std::shared_ptr<std::atomic<int>> parked = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ParkedPool, AStoreWriteReachesTheDisk) {
    auto below = std::make_shared<JSONDirectoryStore>(file(QStringLiteral("documents")));
    WriteBehindStore documents(below);
    documents.save(QJsonObject{{QStringLiteral("alias"), QStringLiteral("Work")}},
                   QStringLiteral("accounts"));
    ASSERT_TRUE(documents.flush(std::chrono::steady_clock::now() + 60s));
    const std::optional<QJsonValue> stored =
        JSONDirectoryStore(file(QStringLiteral("documents"))).load(QStringLiteral("accounts"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->toObject().value(QStringLiteral("alias")).toString(), QStringLiteral("Work"));

    // The settings are written the same way.
    SettingsStore settings(file(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("sortOrder"), 2);
    ASSERT_TRUE(BackgroundWriter::flushAll(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(QSettings(file(QStringLiteral("settings.ini")), QSettings::IniFormat)
                  .value(QStringLiteral("sortOrder"))
                  .toInt(),
              2);
}

TEST_F(ParkedPool, QuitRunsItsCleanUpAndEndsWithTheLastChangeWritten) {
    auto below = std::make_shared<JSONDirectoryStore>(file(QStringLiteral("documents")));
    auto documents = std::make_shared<WriteBehindStore>(below);
    // Shared with the clean-up, which may outlive a failed test on its worker.
    auto cleanedUp = std::make_shared<std::atomic<bool>>(false);
    bool terminated = false;
    QuitController::Hooks hooks;
    hooks.terminate = [&] { terminated = true; };
    hooks.stopReceiving = [] {};
    // Limits far beyond the wait below: the clean-up must run, not be given up on.
    QuitController quit(std::move(hooks), QuitController::Limits{120s, 120s});
    quit.setPrepareForQuit([cleanedUp, documents] {
        *cleanedUp = true;
        // The clean-up's own last change (a session closed, say) is written before the end.
        documents->save(QJsonArray{QStringLiteral("closed")}, QStringLiteral("sessions"));
    });

    quit.requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated; }, kEventCeilingMs))
        << "quit stayed in state " << int(quit.state());
    EXPECT_TRUE(cleanedUp->load());
    EXPECT_EQ(quit.state(), QuitController::State::terminated);
    EXPECT_EQ(
        JSONDirectoryStore(file(QStringLiteral("documents"))).load(QStringLiteral("sessions")),
        QJsonValue(QJsonArray{QStringLiteral("closed")}));
}

TEST_F(ParkedPool, TheKeyringMoveRunsAndTheCredentialReadsItHoldsGoOn) {
    StorageAccount account;
    account.id = QUuid::createUuid();
    account.provider = ProviderKind::googleDrive;
    account.providerAccountID = QStringLiteral("p");
    account.email = QStringLiteral("a@example.com");
    account.alias = QStringLiteral("A");
    account.createdAt = account.updatedAt = QDateTime::currentDateTimeUtc();
    test::InMemoryKeyValueStore documents;
    documents.put(QStringLiteral("accounts"), QJsonArray{account.toJson()});
    const QString key = json::encodeUuid(account.id);
    auto oauth = std::make_shared<test::InMemorySecretStore>();
    oauth->save("refresh-token", key);
    auto telegram = std::make_shared<test::InMemorySecretStore>();
    auto defaults =
        std::make_shared<SettingsStore>(file(QStringLiteral("settings.ini")), QSettings::IniFormat);
    auto vault = std::make_shared<KeychainVault>(std::make_shared<test::InMemorySecretStore>());

    // The default launch: at once, on a thread of its own.
    const Completion<std::monostate> migration = KeychainMigration::start(
        vault, defaults, documents, QStringLiteral("bundle"),
        [oauth, telegram](const QString& service) -> std::shared_ptr<SecretStore> {
            return service.endsWith(QLatin1String(".oauth")) ? oauth : telegram;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return migration.isDone(); }, kEventCeilingMs));
    EXPECT_TRUE(defaults->value(KeychainMigration::settingsKey).toBool());
    const std::shared_ptr<SecretStore> google =
        KeychainMigration::gated(vault->scoped(QStringLiteral("google")), migration);
    EXPECT_EQ(google->load(key), std::optional<QByteArray>("refresh-token"));
}

TEST_F(ParkedPool, HeldStartupWorkAskingForItsOwnThreadRunsOnRelease) {
    StartupWork work;
    std::atomic<int> ran = 0;
    work.run([&] { ++ran; }, TaskPool::ownThread);
    EXPECT_EQ(ran.load(), 0); // held until released
    work.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load() == 1; }, kEventCeilingMs));
    // Given after the release: at once.
    work.run([&] { ++ran; }, TaskPool::ownThread);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load() == 2; }, kEventCeilingMs));
}

} // namespace
