// The model's accounts: connecting (new, already connected, cancelled, failing, not
// configured), the recovery actions, renaming, disconnecting and what it cleans up, and the
// onboarding flag.
#include "tests/App/Model/AppModelFixture.h"

#include "StorageCore/Activity/ActivityLog.h"
#include "StorageCore/Files/FolderListing.h"
#include "StorageCore/Persistence/BackgroundWriter.h"
#include "StorageCore/Persistence/SaveFailureMonitor.h"
#include "StorageCore/Persistence/WriteBehindStore.h"
#include "StorageCore/Transfers/SmartUploadStore.h"

#include <atomic>
#include <cerrno>
#include <sys/stat.h>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Op = FakeStorageProvider::Op;

namespace {

// Adds nothing to AppModelFixture: each test first sets the fixture's fakes (drive, store,
// defaults, documents) and then calls build(), because build() reads them at the moment it makes
// the model.
class AppModelAccountsTest : public AppModelFixture {};

TEST_F(AppModelAccountsTest, ConnectingAddsTheAccountAndAsksForItsName) {
    AppModel& app = build();
    EXPECT_FALSE(app.hasCompletedOnboarding());
    drive->setConnection(connection(QStringLiteral("alice")));
    // The spy is attached before connecting so it counts both the switch on at the start and the
    // switch off at the end.
    QSignalSpy connecting(&app, &AppModel::isConnectingChanged);
    app.connectAccount(ProviderKind::googleDrive);
    EXPECT_TRUE(app.isConnecting());
    EXPECT_EQ(app.connectingKind(), ProviderKind::googleDrive);
    app.connectAccount(ProviderKind::googleDrive); // ignored while one runs
    waitFor([&] { return !app.isConnecting(); });
    EXPECT_EQ(connecting.count(), 2);
    ASSERT_EQ(app.accounts()->accounts().size(), 1);
    ASSERT_TRUE(app.accountToName());
    EXPECT_EQ(app.accountToName()->email, QStringLiteral("alice@example.com"));
    EXPECT_TRUE(app.hasCompletedOnboarding());
    // The flag is also written to the settings file, so the next run starts past onboarding.
    EXPECT_TRUE(defaults->value(QStringLiteral("hasCompletedOnboarding")).toBool());
    EXPECT_EQ(app.activity()->events().first().kind, ActivityEvent::Kind::connectedAccount);
    EXPECT_EQ(drive->callCount(Op::connect), 1);
}

TEST_F(AppModelAccountsTest, TheSameIdentityAgainSelectsItsAccountWithANotice) {
    AppModel& app = build();
    drive->setConnection(connection(QStringLiteral("alice")));
    app.connectAccount(ProviderKind::googleDrive);
    waitFor([&] { return !app.isConnecting(); });
    const StorageAccount first = app.accounts()->accounts().first();
    // Clears the naming prompt left by the first connection, so the check at the end shows the
    // repeat connection does not raise it again.
    app.setAccountToName(std::nullopt);

    app.connectAccount(ProviderKind::googleDrive);
    waitFor([&] { return !app.isConnecting(); });
    EXPECT_EQ(app.accounts()->accounts().size(), 1);
    EXPECT_EQ(app.selection(), SidebarItem::storage(first.id));
    ASSERT_TRUE(app.notice());
    EXPECT_EQ(app.notice()->title, first.alias + QStringLiteral(" is already connected."));
    EXPECT_FALSE(app.accountToName());
}

TEST_F(AppModelAccountsTest, CancelledAndFailedSignInsAndTheRetryRecovery) {
    AppModel& app = build();
    // Cancelled by the user: nothing shown.
    drive->failNext(Op::connect, StorageError(Code::authorizationCancelled));
    app.connectAccount(ProviderKind::googleDrive);
    waitFor([&] { return !app.isConnecting(); });
    EXPECT_FALSE(app.presentedError());
    EXPECT_FALSE(app.connectingKind());

    // Cancelled through the connecting sheet while the sign-in waits.
    auto gate = drive->gateNext(Op::connect);
    app.connectAccount(ProviderKind::googleDrive);
    // Waiting until the fake is inside connect makes the cancel land mid sign-in rather than
    // before it starts; releasing afterwards lets the provider return a result the model must
    // discard.
    ASSERT_TRUE(gate->waitEntered());
    app.cancelConnection();
    gate->release();
    waitFor([&] { return !app.isConnecting(); });
    EXPECT_FALSE(app.presentedError());
    EXPECT_TRUE(app.accounts()->accounts().isEmpty());

    // A failure shows the alert without account or kind; retry connects the same kind again.
    drive->failNext(Op::connect, StorageError(Code::network));
    app.connectAccount(ProviderKind::googleDrive);
    waitFor([&] { return !app.isConnecting(); });
    ASSERT_TRUE(app.presentedError());
    EXPECT_EQ(app.presentedError()->error.code(), Code::network);
    EXPECT_FALSE(app.presentedError()->accountID);
    drive->setConnection(connection(QStringLiteral("bob")));
    // Retry with no account reconnects the kind carried by the error; the error is cleared and
    // connecting starts at once, before any event is processed.
    app.recover(RecoveryAction::retry, std::nullopt);
    EXPECT_TRUE(app.isConnecting());
    EXPECT_FALSE(app.presentedError());
    waitFor([&] { return !app.isConnecting(); });
    EXPECT_EQ(app.accounts()->accounts().size(), 1);
}

TEST_F(AppModelAccountsTest, AnUnconfiguredServiceSaysSoAndStartsNothing) {
    // Without serviceCredentials the router still has a Google back end, but the model refuses
    // synchronously and never calls its connect.
    AppModel& app = build(/*googleConfigured=*/false);
    app.connectAccount(ProviderKind::googleDrive);
    EXPECT_FALSE(app.isConnecting());
    ASSERT_TRUE(app.presentedError());
    EXPECT_EQ(app.presentedError()->error.code(), Code::notConfigured);
    EXPECT_EQ(app.presentedError()->kind, ProviderKind::googleDrive);
    // No Telegram back end at all: Telegram is not configured either.
    EXPECT_FALSE(app.isConfigured(ProviderKind::telegram));
    EXPECT_EQ(drive->callCount(Op::connect), 0);
}

/// Documents on a disk that can fill up (ENOSPC while full).
class FillingStore : public InMemoryKeyValueStore {
public:
    // Throws a StoreError carrying ENOSPC while full, which is what the model turns into the
    // disk-full notice; otherwise stores as usual.
    void save(const QJsonValue& value, const QString& key) override {
        if (full)
            throw StoreError(QStringLiteral("cannot write: No space left on device"), ENOSPC);
        InMemoryKeyValueStore::save(value, key);
    }
    // Atomic because the write-behind store may save from a writer thread while the test flips it.
    std::atomic<bool> full{false};
};

// A rename on a full disk is not lost without a word: the window tells once that changes
// could not be saved and why, and the newest name reaches the disk when there is space.
TEST_F(AppModelAccountsTest, ARenameOnAFullDiskIsToldOnceAndSavedLater) {
    const StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    auto below = std::make_shared<FillingStore>();
    below->put(QStringLiteral("accounts"), QJsonArray{work.toJson()});
    // Saves pass through the write-behind layer and reach the filling store later; documents
    // replaces the fixture's plain store in build().
    auto writeBehind = std::make_shared<WriteBehindStore>(below);
    documents = writeBehind;
    AppModel& app = build();
    EXPECT_FALSE(app.notice().has_value());

    below->full = true;
    app.rename(work.id, QStringLiteral("Clients"));
    // The notice comes only after the background write fails, so the test has to wait for it.
    waitFor([&] { return app.notice().has_value(); });
    EXPECT_EQ(app.notice()->title, QStringLiteral("Your changes couldn't be saved."));
    EXPECT_TRUE(app.notice()->message.startsWith(QStringLiteral("The disk is full.")));
    app.setNotice(std::nullopt);

    // The same episode: told no more.
    app.rename(work.id, QStringLiteral("Archive"));
    // Flushing to a 20 s deadline makes the second failing write happen before the check;
    // processEvents then delivers any notice it queued, so an absent notice means none was raised.
    ASSERT_TRUE(writeBehind->flush(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(app.notice().has_value());

    below->full = false;
    // With space back, the pending write is retried and the newest alias wins: Clients was
    // overtaken by Archive, so only Archive reaches the store.
    ASSERT_TRUE(
        BackgroundWriter::flushAll(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    const std::optional<QJsonValue> saved = below->peek(QStringLiteral("accounts"));
    ASSERT_TRUE(saved && saved->isArray());
    EXPECT_EQ(saved->toArray().at(0).toObject().value(QStringLiteral("alias")).toString(),
              QStringLiteral("Archive"));
    // A successful save ends the failure episode, so a later failure would be told again.
    EXPECT_FALSE(SaveFailureMonitor::instance().failing());
}

// Settings that could not be read at the start (a FIFO in place of the file) are told, with
// where they are kept; the model still comes up.
TEST_F(AppModelAccountsTest, UnreadableSettingsAreToldWithWhereTheyAreKept) {
    const QString file = settingsDir.filePath(QStringLiteral("odd.conf"));
    // A named pipe in place of the settings file cannot be read as settings; the store sets it
    // aside, and setAsideAs() gives the name the notice must quote.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    defaults = std::make_shared<SettingsStore>(file, QSettings::IniFormat);
    // A stored account shows the model still loads its documents despite the settings failure.
    storeAccounts({storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"))});
    AppModel& app = build();
    ASSERT_TRUE(app.notice().has_value());
    ASSERT_TRUE(defaults->setAsideAs().has_value());
    EXPECT_TRUE(app.notice()->message.contains(*defaults->setAsideAs()))
        << app.notice()->message.toStdString();
    EXPECT_EQ(app.accounts()->accounts().size(), 1);
}

TEST_F(AppModelAccountsTest, RenameRefusesAnEmptyNameWithAnAlert) {
    const StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    EXPECT_TRUE(app.hasCompletedOnboarding()); // an account is stored, no flag yet
    // Surrounding spaces are trimmed before saving, so the alias becomes Clients.
    app.rename(work.id, QStringLiteral("  Clients  "));
    EXPECT_EQ(app.accounts()->account(work.id)->alias, QStringLiteral("Clients"));
    // An all-blank name trims to empty: the model raises invalidName and keeps the previous alias.
    app.rename(work.id, QStringLiteral("   "));
    ASSERT_TRUE(app.presentedError());
    EXPECT_EQ(app.presentedError()->error.code(), Code::invalidName);
    EXPECT_EQ(app.accounts()->account(work.id)->alias, QStringLiteral("Clients"));
}

TEST_F(AppModelAccountsTest, DisconnectCleansUpEverythingOfTheAccount) {
    const StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    const StorageAccount home = storedAccount(ProviderKind::googleDrive, QStringLiteral("Home"), 1);
    storeAccounts({work, home});
    AppModel& app = build();
    app.setSelection(SidebarItem::storage(work.id));
    app.setPath(work.id, {FolderCrumb{QStringLiteral("f1"), QStringLiteral("Reports")}});
    // QPointer turns null once the listing object is deleted, which shows whether disconnect
    // dropped the cached listing.
    QPointer<FolderListing> cached = app.listing(work.id, std::nullopt);
    const UploadTarget onWork{work.id, std::nullopt, {}};
    app.smartUpload()->addRule(UploadRule::Match::fileExtension(QStringLiteral("pdf")), onWork);
    const LocalFile pdf{QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf")), QStringLiteral("a.pdf"), 10,
                        QStringLiteral("application/pdf")};
    const LocalFile txt{QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt")), QStringLiteral("b.txt"), 10,
                        QStringLiteral("text/plain")};
    const SmartUploadItem aimed{QUuid::createUuid(), pdf, onWork, UploadSuggestion::Reason::mostSpace(), false};
    const SmartUploadItem elsewhere{QUuid::createUuid(), txt, UploadTarget{home.id, std::nullopt, {}},
                                    UploadSuggestion::Reason::mostSpace(), true};
    // One batch item targets the account being disconnected and one targets the other account, so
    // the test can tell re-suggested items from untouched ones.
    app.setSmartBatch({aimed, elsewhere});

    bool done = false;
    app.disconnect(work.id, [&] { done = true; });
    waitFor([&] { return done; });
    EXPECT_FALSE(app.accounts()->account(work.id));
    EXPECT_EQ(app.selection(), SidebarItem::home());
    EXPECT_FALSE(app.paths().contains(work.id));
    // The listing is freed with deleteLater, so deferred deletes must be run before checking the
    // pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(cached.isNull()); // dropped: the next visit gets a fresh listing
    EXPECT_TRUE(app.smartUpload()->rules().isEmpty());
    ASSERT_EQ(app.smartBatch().size(), 2);
    // The item aimed at Work gets a new id, and its new target is Home, the only account left.
    EXPECT_NE(app.smartBatch()[0].id, aimed.id); // re-suggested
    ASSERT_TRUE(app.smartBatch()[0].target);
    EXPECT_EQ(app.smartBatch()[0].target->accountID, home.id);
    EXPECT_EQ(app.smartBatch()[1], elsewhere); // untouched
    EXPECT_EQ(app.activity()->events().first().kind, ActivityEvent::Kind::disconnectedAccount);
    // The account's credential is removed through the provider exactly once.
    EXPECT_EQ(drive->callCount(Op::removeCredential), 1);
}

TEST_F(AppModelAccountsTest, DisconnectingDuringItsReconnectLeavesNoCredentialBehind) {
    const StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    drive->setConnection(connection(work.providerAccountID));
    // The gate holds the reconnect inside connect so the disconnect arrives while the sign-in is
    // still pending.
    auto gate = drive->gateNext(Op::connect);
    app.reconnect(work.id);
    ASSERT_TRUE(gate->waitEntered());
    bool done = false;
    app.disconnect(work.id, [&] { done = true; });
    gate->release();
    // Both must finish: the disconnect callback and the late reconnect, whose credential must not
    // be kept for the removed account.
    waitFor([&] { return done && !app.isConnecting(); });
    EXPECT_FALSE(app.accounts()->account(work.id));
    EXPECT_FALSE(drive->storedCredentials().contains(work.id));
    EXPECT_FALSE(app.presentedError());
}

TEST_F(AppModelAccountsTest, AReconnectFailureCarriesTheAccountForItsRecovery) {
    const StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    drive->failNext(Op::connect, StorageError(Code::network));
    app.reconnect(work.id);
    // connectingKind is set synchronously from the stored account's provider.
    EXPECT_EQ(app.connectingKind(), ProviderKind::googleDrive);
    waitFor([&] { return !app.isConnecting(); });
    ASSERT_TRUE(app.presentedError());
    // The error keeps the account so a later recovery can reconnect that same account rather than
    // add a new one.
    EXPECT_EQ(app.presentedError()->accountID, work.id);
    app.reconnect(QUuid::createUuid()); // unknown: nothing
    EXPECT_FALSE(app.isConnecting());
}

TEST_F(AppModelAccountsTest, ObservedPropertiesNotifyOnlyOnRealChanges) {
    AppModel& app = build();
    QSignalSpy selection(&app, &AppModel::selectionChanged);
    QSignalSpy notice(&app, &AppModel::noticeChanged);
    QSignalSpy onboarding(&app, &AppModel::hasCompletedOnboardingChanged);
    QSignalSpy state(&app, &AppModel::stateChanged);
    // Setting the selection it already has emits nothing.
    app.setSelection(SidebarItem::home());
    EXPECT_EQ(selection.count(), 0);
    app.setNotice(Notice::make(QStringLiteral("a"), QStringLiteral("b")));
    // Equal notices are not deduplicated: each set emits, giving two.
    app.setNotice(Notice::make(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_EQ(notice.count(), 2);
    // Removing the key first lets the test see that setting the unchanged value still writes it.
    defaults->remove(QStringLiteral("hasCompletedOnboarding"));
    app.setHasCompletedOnboarding(false);
    EXPECT_EQ(onboarding.count(), 0);
    EXPECT_TRUE(defaults->contains(QStringLiteral("hasCompletedOnboarding"))); // written anyway
    // Several changes in one turn: one coalesced update.
    app.setSelection(SidebarItem::uploads());
    app.setUploadsPopoverShown(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.count(), 1);
}

} // namespace
