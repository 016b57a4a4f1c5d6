// The preview cache on a real temporary folder with a fake clock: names, freshness and
// expiry, trimming, one fetch per file however many callers ask, cancellation, and the
// clean-up operations that must leave running downloads alone.
#include "StorageCore/Preview/PreviewCache.h"

#include "StorageCore/Concurrency/Cancellation.h"
#include "StorageCore/Concurrency/Completion.h"
#include "StorageCore/Domain/StorageError.h"
#include "StorageCore/Persistence/PartialFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeStorageProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace tw;
using test::FakeStorageProvider;
using Op = FakeStorageProvider::Op;
using Code = StorageError::Code;

namespace {

// Two accounts, so that removing one account's files can be shown to leave the other's alone; each
// cache file name starts with the account's UUID in upper case and without braces.
const QUuid kAccount = QUuid::fromString(QStringLiteral("{0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b}"));
const QUuid kOther = QUuid::fromString(QStringLiteral("{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}"));

// Items are undated unless `modified` is given, and belong to kAccount unless told otherwise; the
// name matters only for the extension of the cache file.
FileItem fileItem(const QString& id, const QString& name, std::optional<QDateTime> modified = {},
                  const QUuid& account = kAccount) {
    FileItem item;
    item.ref = {account, id};
    item.name = name;
    item.mimeType = QStringLiteral("application/octet-stream");
    item.modifiedAt = modified;
    return item;
}

// A file that cannot be opened reads as an empty array rather than throwing, so a missing copy
// fails the comparison instead of the test.
QByteArray contentOf(const QUrl& url) {
    QFile file(url.toLocalFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Throws localWriteFailed on an open failure or a short write, so a fetch built on it fails the
// way a back end's local write would.
void writeTo(const QUrl& url, const QByteArray& bytes) {
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw StorageError(Code::localWriteFailed);
}

/// Waits (briefly, polling) until the condition holds.
bool eventually(const std::function<bool()>& condition) {
    // Polls every millisecond for up to five seconds; on timeout it returns false so an
    // ASSERT_TRUE fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Only StorageError is caught and turned into its code; any other exception propagates, and
// success gives nullopt.
std::optional<Code> errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const StorageError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Each test gets its own temporary root, fake clock, fake back end and fetch counter, so nothing
// carries over between tests.
class PreviewCacheTest : public ::testing::Test {
protected:
    // The clock comes from the fake, so file ages move only through clock.advance and the expiry
    // tests are exact to the second.
    PreviewCache makeCache(qint64 maxBytes = PreviewCache::standardMaxBytes) {
        return PreviewCache(folder(), maxBytes, PreviewCache::standardMaxAge, clock.clock());
    }
    // The folder is not made here; the cache makes it on first use, which is why totalBytes is 0
    // before any copy.
    QString folder() const { return root.filePath(QStringLiteral("Previews")); }
    // Hidden files are listed so that dot-prefixed partial files show up; the negative lookahead
    // keeps every name except exactly CACHEDIR.TAG.
    QStringList files() const {
        return QDir(folder())
            .entryList(QDir::Files | QDir::Hidden, QDir::Name)
            .filter(QRegularExpression(QStringLiteral("^(?!CACHEDIR\\.TAG$)")));
    }
    /// A fetch that downloads through the fake back end.
    PreviewCache::Fetch download(const FileItem& item) {
        // Captures the item by value; gates and failures set on the fake apply to this call, which
        // is how the concurrency tests hold or fail a download.
        return [this, item](const QUrl& to) { fake->download(item.ref, to, {}); };
    }
    /// A fetch that writes `bytes` and counts its calls.
    PreviewCache::Fetch writing(const QByteArray& bytes) {
        // The counter is atomic because fetches may run on std::async threads; a fetch the cache
        // does not call leaves it unchanged.
        return [this, bytes](const QUrl& to) {
            fetches += 1;
            writeTo(to, bytes);
        };
    }

    QTemporaryDir root;
    test::FakeClock clock;
    std::shared_ptr<FakeStorageProvider> fake = std::make_shared<FakeStorageProvider>();
    std::atomic<int> fetches{0};
};

} // namespace

TEST_F(PreviewCacheTest, FileNamesFollowItemVariantAndDate) {
    PreviewCache cache = makeCache();
    // A whole second, so the key's date part ends in ".0"; the half-second item below differs only
    // in that part.
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QString account = QStringLiteral("0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    // Only the file name is compared; the folder part is checked once at the end of the test.
    auto nameOf = [&](const FileItem& item, const QString& variant,
                      std::optional<QString> extension = {}) {
        return QFileInfo(cache.location(item, variant, extension).toLocalFile()).fileName();
    };
    EXPECT_EQ(PreviewCache::keyText(fileItem("file-1", "a.txt", whole), "original"),
              "file-1|original|1700000000.0");
    // The upper-case extension of "Report.PDF" becomes ".pdf"; the prefix is kAccount in upper
    // case without braces.
    EXPECT_EQ(nameOf(fileItem("file-1", "Report.PDF", whole), "original"),
              account + "-4b96c0716e8f89b1898737a6.pdf");
    // The name "x" has no extension, so the file name has none either.
    EXPECT_EQ(nameOf(fileItem("file-1", "x", whole.addMSecs(500)), "original"),
              account + "-17d4b0f04d38d03b9b2c2ed7");
    // An explicit extension applies even though "Doc" has none and the item has no date.
    EXPECT_EQ(nameOf(fileItem("file-1", "Doc", std::nullopt), "pdf", "pdf"),
              account + "-a79525b4c860274fc36dc9a6.pdf");
    // Two undated items with the same id and variant share one file; variants do not.
    EXPECT_EQ(nameOf(fileItem("file-1", "a.bin"), "original"),
              nameOf(fileItem("file-1", "a.bin"), "original"));
    EXPECT_NE(nameOf(fileItem("file-1", "a.bin"), "original"),
              nameOf(fileItem("file-1", "a.bin"), "pdf"));
    // The location is the cache folder joined with the name, with nothing in between.
    EXPECT_EQ(cache.location(fileItem("f", "a.txt"), "original", {}).toLocalFile(),
              folder() + "/" + nameOf(fileItem("f", "a.txt"), "original"));
}

TEST_F(PreviewCacheTest, ExtensionsFromRemoteNamesAreBoundedAndPlain) {
    struct Case {
        QString name, extension;
    };
    // Each case pairs a remote name with the suffix expected on the cache file; an empty suffix
    // means none is added.
    const Case cases[] = {
        {"photo.JPEG", ".jpeg"},
        {"archive.tar.gz", ".gz"},
        {"noextension", ""},
        {"trailing.", ""},
        {"x.a/../../b", ""},               // "/" never reaches a local name
        {"a.b/c.d", ".d"},                 // the last component's extension only
        {"movie.verylongextension17", ""}, // 17 characters
        {"movie.seventeen17charsx", ""},   // 17
        {"movie.sixteen16chars", ".sixteen16chars"},
        {"weird.ex t", ""},
        {QString::fromUtf8("fancy.\u00fcml"), ""},
        {"dots..", ""},
        {QStringLiteral("nul.a") + QChar(0), ""},
    };
    PreviewCache cache = makeCache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString name =
            QFileInfo(cache.location(fileItem("id", c.name), "original", {}).toLocalFile())
                .fileName();
        // Every name is the 36-character account, one separator, a 24-character part and the
        // extension; for "photo.JPEG" that is 36 + 1 + 24 + 5 = 66.
        EXPECT_EQ(name.size(), 36 + 1 + 24 + c.extension.size());
        EXPECT_TRUE(name.endsWith(c.extension));
        // Every name lands directly in the cache folder, whatever slashes or dots the remote name
        // holds.
        EXPECT_EQ(QFileInfo(cache.location(fileItem("id", c.name), "original", {}).toLocalFile())
                      .absolutePath(),
                  folder());
    }
}

TEST_F(PreviewCacheTest, FreshCopiesAreServedAndExpireAfterADayOfDisuse) {
    PreviewCache cache = makeCache();
    const FileItem item = fileItem("f", "a.txt");
    const QUrl url = cache.localCopy(item, "original", {}, writing("one"));
    EXPECT_EQ(contentOf(url), "one");
    EXPECT_EQ(fetches, 1);
    // The cache marks its folder with CACHEDIR.TAG on the first copy.
    EXPECT_TRUE(QFileInfo::exists(folder() + "/CACHEDIR.TAG"));

    // One second short of the standard day, so the copy is served and the "two" fetch is never
    // called.
    clock.advance(86399);
    EXPECT_EQ(cache.localCopy(item, "original", {}, writing("two")), url);
    // Since the first fetch, 172798 seconds have passed, but only 86399 since the last use, which
    // is what counts.
    clock.advance(86399); // the hit restarted its age
    EXPECT_EQ(cache.localCopy(item, "original", {}, writing("two")), url);
    EXPECT_EQ(fetches, 1);

    // 86400 seconds since the last use reaches the age limit; the new copy replaces the old file
    // under the same name, so one file remains.
    clock.advance(86400); // unused for a whole day: fetched again
    EXPECT_EQ(contentOf(cache.localCopy(item, "original", {}, writing("three"))), "three");
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(files().size(), 1);
}

TEST_F(PreviewCacheTest, PurgeRemovesStaleFilesAndLeftOverParts) {
    PreviewCache cache = makeCache();
    cache.localCopy(fileItem("old", "old.txt"), "original", {}, writing("old"));
    // "old" is written at time 0 and "new" at 50000; after 36400 more, they are 86400 and 36400
    // seconds old.
    clock.advance(50000);
    const QUrl recent = cache.localCopy(fileItem("new", "new.txt"), "original", {}, writing("new"));
    // The left-over ".part" file is fresh, but purgeExpired removes it anyway because no running
    // fetch owns it.
    writeTo(QUrl::fromLocalFile(folder() + "/left-over.txt.part"), "partial");
    clock.advance(36400); // "old" is now exactly a day old, "new" not
    cache.purgeExpired();
    EXPECT_EQ(files(), QStringList{QFileInfo(recent.toLocalFile()).fileName()});
}

TEST_F(PreviewCacheTest, TrimKeepsTheNewestWithinTheLimit) {
    // With a 1000-byte limit, three 400-byte copies make 1200 bytes once the third is added.
    PreviewCache cache = makeCache(1000);
    QList<QUrl> urls;
    for (int i = 0; i < 3; ++i) {
        urls.append(cache.localCopy(fileItem(QString::number(i), "f.bin"), "original", {},
                                    writing(QByteArray(400, 'x'))));
        // The copies are spaced ten seconds apart so their ages differ and "oldest" is well
        // defined.
        clock.advance(10);
    }
    // 1200 bytes > 1000: the oldest goes.
    EXPECT_FALSE(QFileInfo::exists(urls[0].toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(urls[1].toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(urls[2].toLocalFile()));
    // Using a file makes it the newest: now urls[2] is the oldest.
    cache.localCopy(fileItem("1", "f.bin"), "original", {}, writing("unused"));
    clock.advance(10);
    // A file larger than the limit survives alone.
    const QUrl big =
        cache.localCopy(fileItem("big", "f.bin"), "original", {}, writing(QByteArray(1500, 'y')));
    EXPECT_EQ(files(), QStringList{QFileInfo(big.toLocalFile()).fileName()});
    EXPECT_EQ(cache.totalBytes(), 1500);
}

TEST_F(PreviewCacheTest, RemoveClearAndTotalBytes) {
    PreviewCache cache = makeCache();
    EXPECT_EQ(cache.totalBytes(), 0); // no folder yet
    cache.localCopy(fileItem("a", "a.txt"), "original", {}, writing("aaaa"));
    cache.localCopy(fileItem("b", "b.txt", {}, kOther), "original", {}, writing("bb"));
    // Bytes are counted across accounts: 4 + 2 = 6.
    EXPECT_EQ(cache.totalBytes(), 6);
    // Only files whose names start with kAccount's prefix go.
    cache.remove(kAccount);
    ASSERT_EQ(files().size(), 1);
    EXPECT_TRUE(files()[0].startsWith(kOther.toString(QUuid::WithoutBraces).toUpper()));
    cache.clear();
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(cache.totalBytes(), 0);
}

TEST_F(PreviewCacheTest, ConcurrentCallersShareOneDownload) {
    PreviewCache cache = makeCache();
    const FileItem item = fileItem("shared", "movie.bin");
    FileItem stored = item;
    // The fake holds 100000 bytes, so a short or repeated write would show in the final size
    // check.
    fake->addItem(stored, QByteArray(100000, 'm'));
    // The next download blocks inside the fake until release(), keeping the first caller's fetch
    // open.
    auto gate = fake->gateNext(Op::download);
    auto first = std::async(std::launch::async,
                            [&] { return cache.localCopy(item, "original", {}, download(item)); });
    // The others start only once the first caller is inside the fetch, so they must join it rather
    // than start their own.
    ASSERT_TRUE(gate->waitEntered());
    std::vector<std::future<QUrl>> more;
    for (int i = 0; i < 3; ++i)
        more.push_back(std::async(std::launch::async, [&] {
            return cache.localCopy(item, "original", {}, download(item));
        }));
    // The first caller plus three joiners make four.
    ASSERT_TRUE(eventually([&] { return cache.waitingCallers() == 4; }));
    // While the download is held, other operations of the cache still run.
    EXPECT_EQ(cache.totalBytes(), 0);
    gate->release();
    // Every joiner gets the same URL, and the fake saw a single download.
    const QUrl url = first.get();
    for (auto& f : more)
        EXPECT_EQ(f.get(), url);
    EXPECT_EQ(fake->callCount(Op::download), 1);
    EXPECT_EQ(contentOf(url).size(), 100000);
}

TEST_F(PreviewCacheTest, AFailedDownloadFailsEveryWaiterAndLeavesNothing) {
    PreviewCache cache = makeCache();
    const FileItem item = fileItem("broken", "a.txt");
    fake->addItem(item, "content");
    // The gate holds the download and, once it is released, that same download fails with
    // rateLimited.
    auto gate = fake->gateNext(Op::download);
    fake->failNext(Op::download, StorageError(Code::rateLimited));
    auto a = std::async(std::launch::async, [&] {
        return errorOf([&] { cache.localCopy(item, "original", {}, download(item)); });
    });
    ASSERT_TRUE(gate->waitEntered());
    auto b = std::async(std::launch::async, [&] {
        return errorOf([&] { cache.localCopy(item, "original", {}, download(item)); });
    });
    // Both callers wait on the one failing download.
    ASSERT_TRUE(eventually([&] { return cache.waitingCallers() == 2; }));
    gate->release();
    EXPECT_EQ(a.get(), Code::rateLimited);
    EXPECT_EQ(b.get(), Code::rateLimited);
    // The failure leaves neither a copy nor a partial file behind.
    EXPECT_TRUE(files().isEmpty());
    // The next request starts a new download.
    EXPECT_EQ(contentOf(cache.localCopy(item, "original", {}, download(item))), "content");
    // The failure is not remembered: the next request downloads again, which is the second call.
    EXPECT_EQ(fake->callCount(Op::download), 2);
}

TEST_F(PreviewCacheTest, CleanUpNeverDeletesARunningDownload) {
    PreviewCache cache = makeCache();
    Completion<std::monostate> written, go;
    // Writes half the content, signals, waits for the test, then appends the rest to the same
    // path.
    const auto held = [&](const QUrl& to) {
        writeTo(to, "half");
        written.resolve({});
        go.wait();
        QFile file(to.toLocalFile());
        file.open(QIODevice::Append);
        file.write(" and the rest");
    };
    const FileItem item = fileItem("running", "a.txt");
    auto copy =
        std::async(std::launch::async, [&] { return cache.localCopy(item, "original", {}, held); });
    ASSERT_TRUE(written.waitFor(std::chrono::seconds(5)));
    // Ten days forward would make every finished file stale, so only protection of the running
    // download keeps it.
    clock.advance(10 * 86400);
    cache.purgeExpired();
    cache.remove(kAccount);
    cache.clear();
    // The partial file is the only file, and all three clean-ups left it alone.
    EXPECT_EQ(files().size(), 1); // the ".part" file is still there
    go.resolve({});
    // The returned copy holds both writes, so the partial file was neither deleted nor replaced
    // during the clean-ups.
    EXPECT_EQ(contentOf(copy.get()), "half and the rest");
}

TEST_F(PreviewCacheTest, CleanUpNeverDeletesTheFileABackEndIsWriting) {
    // Back ends write a download into a partial file of their own beside the destination and
    // rename it over the ".part" file when complete (as Drive and Telegram do).
    QTemporaryDir journal;
    // PartialFile records its partial folders in this journal; the path is reset to empty at the
    // end so other tests are unaffected.
    PartialFile::setJournalPath(journal.filePath(QStringLiteral("partial-folders")));
    PreviewCache cache = makeCache();
    Completion<std::monostate> written, go;
    const auto backEnd = [&](const QUrl& to) {
        // The bytes go to the back end's own partial file, and commit() makes them final at the
        // destination.
        PartialFile out(to.toLocalFile());
        out.write("complete", 8);
        written.resolve({});
        go.wait();
        if (!out.commit())
            throw StorageError(Code::localWriteFailed); // "The file couldn't be saved."
    };
    const FileItem item = fileItem("busy", "a.txt");
    auto copy = std::async(std::launch::async,
                           [&] { return cache.localCopy(item, "original", {}, backEnd); });
    ASSERT_TRUE(written.waitFor(std::chrono::seconds(5)));
    // A partial file nobody writes any more is a left-over and goes.
    const QString leftOver = folder() + QStringLiteral("/.kelvanor-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                             QStringLiteral(".part");
    writeTo(QUrl::fromLocalFile(leftOver), "stale");
    clock.advance(10 * 86400);
    cache.purgeExpired();
    // The stale partial file is gone, while the one being written survives the same purge.
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    cache.remove(kAccount);
    cache.clear();
    go.resolve({});
    // The commit still succeeds after purge, remove and clear, and the copy holds the committed
    // bytes.
    EXPECT_EQ(contentOf(copy.get()), "complete");
    PartialFile::setJournalPath(QString());
}

TEST_F(PreviewCacheTest, AHeldFileOutlivesEveryCleanUpUntilItIsLetGo) {
    // The held copy is 600 bytes and the other is 300, so 900 bytes fit the 1000-byte limit.
    PreviewCache cache = makeCache(1000);
    const FileItem shown = fileItem("shown", "shown.bin");
    PreviewCache::HeldCopy held =
        cache.heldCopy(shown, "original", {}, writing(QByteArray(600, 's')));
    // A non-null hold is what keeps the file alive; resetting it lets the file go.
    ASSERT_NE(held.hold, nullptr);
    const QString path = held.url.toLocalFile();
    const QUrl other = cache.localCopy(fileItem("other", "other.bin"), "original", {},
                                       writing(QByteArray(300, 'o')));
    clock.advance(10);

    // A trim over the limit takes unheld files only, oldest first, and counts the held one.
    cache.localCopy(fileItem("newer", "newer.bin"), "original", {}, writing(QByteArray(300, 'n')));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(other.toLocalFile()));
    // clear removes "newer" but not the held file, and remove by account also spares it.
    cache.clear();
    EXPECT_EQ(files(), QStringList{QFileInfo(path).fileName()});
    cache.remove(kAccount);

    // A second hold of the fresh file; the file stays until both are let go.
    const int fetched = fetches;
    // The copy is still fresh, so the second hold gets the same file and the fetch counter does
    // not move.
    PreviewCache::HeldCopy again = cache.heldCopy(shown, "original", {}, writing("unused"));
    EXPECT_EQ(again.url, held.url);
    EXPECT_EQ(fetches, fetched);
    // One hold remains, so clear and a ten-day purge still leave the 600 bytes.
    held.hold.reset();
    cache.clear();
    clock.advance(10 * 86400);
    cache.purgeExpired();
    EXPECT_EQ(contentOf(again.url), QByteArray(600, 's'));
    // With the last hold released, clear removes the file.
    again.hold.reset();
    cache.clear();
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(PreviewCacheTest, CancelledCallersStopWaitingAndTheLastCancelsTheFetch) {
    PreviewCache cache = makeCache();
    std::atomic<bool> fetchCancelled{false};
    Completion<std::monostate> entered;
    // Signals that the fetch has started, then waits on a completion that is never resolved; the
    // wait ends only by throwing a StorageError, which is recorded and rethrown.
    const auto slow = [&](const QUrl&) {
        entered.resolve({});
        try {
            Completion<std::monostate>().wait(); // until cancelled
        } catch (const StorageError&) {
            fetchCancelled = true;
            throw;
        }
    };
    const FileItem item = fileItem("slow", "a.txt");
    // Each caller installs a Cancellation::Scope on its own stop token, so stopping one caller
    // does not touch the other.
    auto caller = [&](std::stop_source& stop) {
        return std::async(std::launch::async, [&] {
            Cancellation::Scope scope(stop.get_token());
            return errorOf([&] { cache.localCopy(item, "original", {}, slow); });
        });
    };
    std::stop_source one, two;
    auto a = caller(one);
    ASSERT_TRUE(entered.waitFor(std::chrono::seconds(5)));
    auto b = caller(two);
    ASSERT_TRUE(eventually([&] { return cache.waitingCallers() == 2; }));
    // The first caller fails with cancelled, but the shared fetch continues because a second
    // caller still waits.
    one.request_stop();
    EXPECT_EQ(a.get(), Code::cancelled);
    EXPECT_FALSE(fetchCancelled); // the second caller still waits for it
    // Cancelling the last waiter cancels the fetch itself, which the slow fetch sees as the thrown
    // StorageError.
    two.request_stop();
    EXPECT_EQ(b.get(), Code::cancelled);
    EXPECT_TRUE(eventually([&] { return fetchCancelled.load(); }));
    // A new request after that starts afresh.
    EXPECT_EQ(contentOf(cache.localCopy(item, "original", {}, writing("fresh"))), "fresh");
}

TEST_F(PreviewCacheTest, FolderCannotBeMade) {
    // A plain file stands where the cache folder's parent should be, so "blocker/Previews" cannot
    // be made.
    writeTo(QUrl::fromLocalFile(root.filePath("blocker")), "a file where a folder should be");
    PreviewCache cache(root.filePath("blocker/Previews"), 1000, 10, clock.clock());
    // Making the folder fails before any fetch is called, so the counter stays at zero.
    EXPECT_EQ(errorOf([&] { cache.localCopy(fileItem("x", "x"), "original", {}, writing("x")); }),
              Code::localWriteFailed);
    EXPECT_EQ(fetches, 0);
}

/// XDG_CACHE_HOME set for one test, and put back after it.
class CacheHomeForTest {
public:
    // Records whether the variable was set, and its value, before overriding it.
    explicit CacheHomeForTest(const QString& path)
        : wasSet_(qEnvironmentVariableIsSet("XDG_CACHE_HOME")),
          saved_(qgetenv("XDG_CACHE_HOME")) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path));
    }
    // Restores the saved value, or unsets the variable if it was not set before, so later tests
    // see the environment unchanged.
    ~CacheHomeForTest() {
        if (wasSet_)
            qputenv("XDG_CACHE_HOME", saved_);
        else
            qunsetenv("XDG_CACHE_HOME");
    }

private:
    // Tells apart "unset" from "set to an empty value", which saved_ alone cannot.
    bool wasSet_;
    QByteArray saved_;
};

TEST(PreviewCacheLocationTest, StandardAndPrivateFallbackFolders) {
    QTemporaryDir home;
    {
        const CacheHomeForTest cacheHome(home.filePath("cache"));
        // standard() follows XDG_CACHE_HOME, so the folder lands under the temporary home.
        const auto standard = PreviewCache::standard();
        EXPECT_EQ(standard->directory(), home.filePath("cache/org.tessarow.Kelvanor/Previews"));
        // Made at once: a folder that cannot be made is known before the first preview.
        EXPECT_TRUE(QFileInfo(standard->directory()).isDir());
        // 1073741824 is 1024³ bytes; the maximum age is 86400 seconds, one day.
        EXPECT_EQ(standard->maxBytes(), 1073741824);
        EXPECT_EQ(standard->maxAge(), 86400);
    }
    {
        // A cache folder that cannot be made is refused, naming what is in the way.
        QFile plain(home.filePath("plain"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        // The cache home now points at a plain file, so standard() must throw and quote that path
        // in its message.
        const CacheHomeForTest cacheHome(plain.fileName());
        try {
            (void)PreviewCache::standard();
            // Reached only if standard() did not throw.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_EQ(QString::fromStdString(error.what()),
                      QStringLiteral("\u201c%1\u201d is not a folder").arg(plain.fileName()));
        }
    }

    QString firstRoot;
    {
        // Two fallbacks made one after the other get different folders.
        const auto a = PreviewCache::temporaryFallback();
        const auto b = PreviewCache::temporaryFallback();
        EXPECT_NE(a->directory(), b->directory()); // never one fixed shared name
        EXPECT_TRUE(a->directory().endsWith("/Previews"));
        // The root is the parent of "Previews" and lies under the system temporary folder.
        firstRoot = QFileInfo(a->directory()).absolutePath();
        EXPECT_TRUE(firstRoot.startsWith(QDir::tempPath()));
        // No group or other permission bit may be set on the root, so only the owner can reach it.
        EXPECT_EQ(QFileInfo(firstRoot).permissions() &
                      (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                       QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions());
        EXPECT_EQ(a->maxBytes(), 1073741824);
    }
    // The root is gone once both caches are destroyed at the end of the block.
    EXPECT_FALSE(QFileInfo::exists(firstRoot)); // removed with the cache
}
