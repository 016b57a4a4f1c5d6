/*
 * Tests the store that keeps each key as one JSON file in a folder, and the helpers around it.
 * JSONDirectoryStore writes sorted, indented JSON through a temporary file beside the target. It
 * throws StoreError for anything it cannot read, and it can move a document aside under a new
 * name. loadDocument works on any key-value store: it decodes a document and, when that fails,
 * sets the document aside so the next save cannot overwrite it. StoreFile caps the bytes a load
 * reads, and the folder helpers make private folders or return the reason they cannot.
 */
#include "StorageCore/Persistence/JSONDirectoryStore.h"
#include "StorageCore/Domain/JsonCoding.h"
#include "StorageCore/Persistence/DocumentLoader.h"
#include "StorageCore/Persistence/PrivateTemporaryFolder.h"
#include "StorageCore/Persistence/StoreFile.h"

#include "tests/support/InMemoryKeyValueStore.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tw;
using test::writeFile;

namespace {

// A failed open is recorded as a test failure but still returns empty bytes, so the comparisons
// that follow run and report too.
QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// root is declared before store_, so its path exists when store_ is built. Each test gets a fresh
// temporary folder, removed afterwards. The store's folder sits two levels below it and is not
// made until something is saved.
class JSONDirectoryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString folder() const { return root.path() + QStringLiteral("/nested/Tessarow"); }
    JSONDirectoryStore& store() { return store_; }
    JSONDirectoryStore store_{root.path() + QStringLiteral("/nested/Tessarow")};
};

// Loading, removing and setting aside a missing key must neither fail nor create the nested
// folder.
TEST_F(JSONDirectoryStoreTest, LoadOfAMissingKeyCreatesNothing) {
    JSONDirectoryStore store(folder());
    EXPECT_EQ(store.load(QStringLiteral("accounts")), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/nested")));
    store.remove(QStringLiteral("accounts")); // nothing to remove is no error
    EXPECT_EQ(store.setAside(QStringLiteral("accounts")), std::nullopt);
}

TEST_F(JSONDirectoryStoreTest, SaveCreatesTheFolderAndWritesSortedIndentedJson) {
    JSONDirectoryStore store(folder());
    // The half second checks that fractions of a second survive encoding and decoding.
    const QDateTime date(QDate(2026, 1, 1), QTime(0, 0, 0, 500), QTimeZone::utc());
    // Keys are inserted out of order and one value is null, so the expected text shows the sorting
    // and that null is written. The big number is one more than 2^53, which a double cannot hold
    // exactly.
    const QJsonArray value{
        QJsonObject{{QStringLiteral("zeta"), 1},
                    {QStringLiteral("alpha"),
                     QJsonObject{{QStringLiteral("b"), true}, {QStringLiteral("a"), QJsonValue()}}},
                    {QStringLiteral("date"), json::encodeDate(date)},
                    {QStringLiteral("big"), qint64(9'007'199'254'740'993)}}};
    store.save(value, QStringLiteral("upload-rules"));
    const QString path = folder() + QStringLiteral("/upload-rules.json");
    ASSERT_EQ(store.filePath(QStringLiteral("upload-rules")), path);
    const QByteArray text = readFile(path);
    // Keys are sorted at every depth, indented by four spaces, and the file ends with a newline.
    // The big number keeps its last digit, so it is written as an integer, not as a double.
    EXPECT_EQ(text, QByteArray("[\n"
                               "    {\n"
                               "        \"alpha\": {\n"
                               "            \"a\": null,\n"
                               "            \"b\": true\n"
                               "        },\n"
                               "        \"big\": 9007199254740993,\n"
                               "        \"date\": 788918400.5,\n"
                               "        \"zeta\": 1\n"
                               "    }\n"
                               "]\n"));
    const auto loaded = store.load(QStringLiteral("upload-rules"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, QJsonValue(value));
    EXPECT_EQ(
        json::decodeDate(loaded->toArray().at(0).toObject().value(QLatin1String("date")), "date"),
        date);
    // toInt64 must read the big number back without rounding.
    EXPECT_EQ(json::toInt64(loaded->toArray().at(0).toObject().value(QLatin1String("big"))),
              qint64(9'007'199'254'740'993));

    // Saving the same value again gives the same bytes; objects work at the top too.
    store.save(value, QStringLiteral("upload-rules"));
    EXPECT_EQ(readFile(path), text);
    store.save(QJsonObject{{QStringLiteral("byKey"), QJsonObject()}},
               QStringLiteral("upload-history"));
    EXPECT_EQ(store.load(QStringLiteral("upload-history")),
              QJsonValue(QJsonObject{{QStringLiteral("byKey"), QJsonObject()}}));
    // Only an array or an object may be a document; a bare number is refused with StoreError.
    EXPECT_THROW(store.save(QJsonValue(3), QStringLiteral("scalar")), StoreError);

    store.remove(QStringLiteral("upload-rules"));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(store.load(QStringLiteral("upload-rules")), std::nullopt);
}

TEST_F(JSONDirectoryStoreTest, UnreadableFilesThrowInsteadOfLookingEmpty) {
    JSONDirectoryStore store(folder());
    QDir().mkpath(folder());
    // An empty file, cut-off JSON, a trailing comma, plain text, and a top-level string or number
    // must all throw. None of them may load as a missing document, which an owner would replace
    // with an empty one.
    const QByteArray bad[] = {"", "{", "[1,]", "not json", "\"text\"", "42"};
    for (const QByteArray& bytes : bad) {
        writeFile(folder() + QStringLiteral("/activity.json"), bytes);
        EXPECT_THROW(store.load(QStringLiteral("activity")), StoreError) << bytes.constData();
    }
    // A folder where the file should be cannot be read either.
    QDir().mkpath(folder() + QStringLiteral("/dir.json"));
    EXPECT_THROW(store.load(QStringLiteral("dir")), StoreError);
}

TEST_F(JSONDirectoryStoreTest, AFailedWriteLeavesTheOldFile) {
    JSONDirectoryStore store(folder());
    store.save(QJsonArray{1}, QStringLiteral("accounts"));
    const QByteArray before = readFile(store.filePath(QStringLiteral("accounts")));
    // The atomic write needs a temporary file beside the target: a folder that cannot take
    // one (it is a file now) makes the save fail.
    JSONDirectoryStore broken(store.filePath(QStringLiteral("accounts")));
    EXPECT_THROW(broken.save(QJsonArray{2}, QStringLiteral("x")), StoreError);
    EXPECT_EQ(readFile(store.filePath(QStringLiteral("accounts"))), before);
    // The folder must still hold only the old document, with no temporary file left behind.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("accounts.json")});
}

TEST_F(JSONDirectoryStoreTest, SetAsideKeepsTheDocumentUnderADatedName) {
    JSONDirectoryStore store(folder());
    QDir().mkpath(folder());
    writeFile(store.filePath(QStringLiteral("accounts")), "{broken");
    // setAside returns the new name relative to the folder, and the key's own file is gone
    // afterwards.
    const auto first = store.setAside(QStringLiteral("accounts"));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->startsWith(QStringLiteral("accounts.json.unreadable-")));
    EXPECT_EQ(readFile(folder() + QLatin1Char('/') + *first), QByteArray("{broken"));
    EXPECT_FALSE(QFileInfo::exists(store.filePath(QStringLiteral("accounts"))));

    // A second one in the same second gets its own name.
    writeFile(store.filePath(QStringLiteral("accounts")), "[oops");
    const auto second = store.setAside(QStringLiteral("accounts"));
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    EXPECT_EQ(readFile(folder() + QLatin1Char('/') + *second), QByteArray("[oops"));
}

struct NamedRecord {
    QString name;
    bool operator==(const NamedRecord&) const = default;
    // A record must be an object with a string name, so the bad documents below fail to decode,
    // not just to parse.
    static NamedRecord fromJson(const QJsonObject& o) {
        return NamedRecord{json::requireString(o, "name")};
    }
};

QList<NamedRecord> decodeRecords(const QJsonValue& value) {
    return decodeObjectArray<NamedRecord>(value, &NamedRecord::fromJson);
}

TEST_F(JSONDirectoryStoreTest, LoadDocumentSetsUnreadableDocumentsAsideSoASaveCannotOverwriteThem) {
    JSONDirectoryStore store(folder());
    QDir().mkpath(folder());

    // Missing: empty, not failed.
    auto missing =
        loadDocument<QList<NamedRecord>>(store, QStringLiteral("upload-history"), decodeRecords);
    EXPECT_FALSE(missing.failed);
    EXPECT_EQ(missing.value, std::nullopt);

    // Good.
    store.save(QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("a")}}},
               QStringLiteral("upload-history"));
    auto good =
        loadDocument<QList<NamedRecord>>(store, QStringLiteral("upload-history"), decodeRecords);
    EXPECT_FALSE(good.failed);
    EXPECT_EQ(good.value, (QList<NamedRecord>{NamedRecord{QStringLiteral("a")}}));

    // Not JSON, and JSON of another shape: both set aside; the next save starts a new file.
    const QByteArray bad[] = {"[{\"name\": ", "[{\"name\": 5}]", "{\"name\": \"a\"}", "[1]"};
    for (const QByteArray& bytes : bad) {
        writeFile(store.filePath(QStringLiteral("upload-rules")), bytes);
        auto result =
            loadDocument<QList<NamedRecord>>(store, QStringLiteral("upload-rules"), decodeRecords);
        EXPECT_TRUE(result.failed) << bytes.constData();
        EXPECT_EQ(result.value, std::nullopt);
        ASSERT_TRUE(result.setAsideAs.has_value());
        // A save after the set-aside writes a new file, and the set-aside copy keeps the original
        // bytes.
        store.save(QJsonArray(), QStringLiteral("upload-rules"));
        EXPECT_EQ(readFile(folder() + QLatin1Char('/') + *result.setAsideAs), bytes);
    }
}

// What stands where a document belongs but is no regular file (a FIFO without a writer, a
// folder, a socket, an endless device) neither blocks nor floods the load: it is unreadable,
// set aside, and the next save writes a new document.
TEST_F(JSONDirectoryStoreTest, ANonRegularFileIsSetAsideWithoutBlocking) {
    QDir().mkpath(folder());
    const QString path = store().filePath(QStringLiteral("accounts"));
    const QByteArray native = QFile::encodeName(path);
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"fifo", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkdir(path); }},
        {"socket",
         [&] {
             // Binding a Unix socket to the path leaves a socket file there even after the
             // descriptor is closed.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path needs room for the terminating zero that the zeroed address supplies, so a
             // path that long or longer is refused.
             if (fd < 0 || size_t(native.size()) >= sizeof(address.sun_path))
                 return false;
             std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
             const bool bound =
                 ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
             ::close(fd);
             return bound;
         }},
        {"device", [&] { return QFile::link(QStringLiteral("/dev/zero"), path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        const auto result =
            loadDocument<QList<NamedRecord>>(store(), QStringLiteral("accounts"), decodeRecords);
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.value, std::nullopt);
        ASSERT_TRUE(result.setAsideAs.has_value());
        // exists follows links, so isSymLink is checked too: nothing, not even a dangling link,
        // may remain at the name.
        EXPECT_FALSE(QFileInfo(path).exists() || QFileInfo(path).isSymLink());
        store().save(QJsonArray(), QStringLiteral("accounts"));
        EXPECT_EQ(store().load(QStringLiteral("accounts")), QJsonValue(QJsonArray()));
        // This clears the name before the next case; the set-aside entries are left as they are.
        QFile::remove(path);
    }
}

// A save never waits on what is at the document's name, and something that is no file there
// (which would refuse the save's rename for ever, or hide the document) is set aside first.
TEST_F(JSONDirectoryStoreTest, ASaveSetsAsideWhatIsNoFileAtTheDocumentsName) {
    QDir().mkpath(folder());
    const QString path = store().filePath(QStringLiteral("accounts"));
    const QByteArray native = QFile::encodeName(path);
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    // The folder is given a child, so what the save moves aside is a folder that is not empty.
    const Case cases[] = {
        {"fifo", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkdir(path) && QDir().mkdir(path + QStringLiteral("/x")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        // The save must succeed on its own, with no load before it to set anything aside.
        store().save(QJsonArray{1}, QStringLiteral("accounts"));
        EXPECT_EQ(store().load(QStringLiteral("accounts")), QJsonValue(QJsonArray{1}));
        const QStringList setAside = store().setAsideNames(QStringLiteral("accounts"));
        ASSERT_EQ(setAside.size(), 1);
        EXPECT_TRUE(setAside.first().startsWith(QStringLiteral("accounts.json.unreadable-")));
        QFileInfo kept(folder() + QLatin1Char('/') + setAside.first());
        // What was kept is the old FIFO or folder, not a regular file.
        EXPECT_TRUE(kept.exists() && !kept.isFile());
        QFile::remove(path);
        // Each of these two removals does nothing for the other kind of entry, so the same cleanup
        // serves both cases.
        QDir(kept.filePath()).removeRecursively();
        QFile::remove(kept.filePath());
    }
}

// A document above the size limit is unreadable without being read (a sparse file of that
// size costs nothing): set aside, and the owner starts without it.
TEST_F(JSONDirectoryStoreTest, ADocumentAboveTheSizeLimitIsSetAsideUnread) {
    QDir().mkpath(folder());
    const QString path = store().filePath(QStringLiteral("activity"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[]");
        // Resizing past the limit leaves a hole, so the file costs almost no disk space.
        ASSERT_TRUE(file.resize(StoreFile::maxSize + 1)); // sparse
    }
    const auto result =
        loadDocument<QList<NamedRecord>>(store(), QStringLiteral("activity"), decodeRecords);
    EXPECT_TRUE(result.failed);
    ASSERT_TRUE(result.setAsideAs.has_value());
    EXPECT_EQ(QFileInfo(folder() + QLatin1Char('/') + *result.setAsideAs).size(),
              StoreFile::maxSize + 1);
    EXPECT_FALSE(QFileInfo::exists(path));
    // setAsideNames lists only the copies of the key asked for.
    EXPECT_EQ(store().setAsideNames(QStringLiteral("activity")), QStringList{*result.setAsideAs});
    EXPECT_TRUE(store().setAsideNames(QStringLiteral("accounts")).isEmpty());
}

// The limit holds to the byte, at the opening and while reading.
TEST_F(JSONDirectoryStoreTest, StoreFileReadsUpToItsLimitAndNoFurther) {
    QDir().mkpath(folder());
    const QString path = folder() + QStringLiteral("/f");
    writeFile(path, QByteArray(10, 'x'));
    {
        // The second argument is the byte limit: a file of exactly the limit is readable, and one
        // byte over (limit 9) is unreadable without any read.
        StoreFile file = StoreFile::open(path, 10);
        ASSERT_EQ(file.state(), StoreFile::State::readable);
        EXPECT_EQ(file.readAll(), QByteArray(10, 'x'));
    }
    {
        StoreFile file = StoreFile::open(path, 9);
        EXPECT_EQ(file.state(), StoreFile::State::unreadable);
        EXPECT_EQ(file.readAll(), std::nullopt);
    }
    {
        // Grown past the limit after the opening: the read stops and says so.
        StoreFile file = StoreFile::open(path, 12);
        ASSERT_EQ(file.state(), StoreFile::State::readable);
        // The file now holds 13 bytes against a limit of 12, and readAll must notice this while
        // reading.
        writeFile(path, QByteArray(13, 'y'));
        EXPECT_EQ(file.readAll(), std::nullopt);
        EXPECT_EQ(file.state(), StoreFile::State::unreadable);
    }
    // A missing path is reported as missing, not as unreadable, as loadDocument needs to tell the
    // two apart.
    EXPECT_EQ(StoreFile::open(folder() + QStringLiteral("/none")).state(),
              StoreFile::State::missing);
}

// The in-memory store is made to fail its set-aside. The array of a number does not decode, so
// loadDocument must report the failure with no set-aside name instead of throwing, and leave the
// document untouched.
TEST(DocumentLoader, ADocumentThatCannotBeSetAsideIsReportedNotThrown) {
    test::InMemoryKeyValueStore store;
    store.put(QStringLiteral("upload-rules"), QJsonArray{7});
    store.setFailSetAside(true);
    const auto result =
        loadDocument<QList<NamedRecord>>(store, QStringLiteral("upload-rules"), decodeRecords);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.value, std::nullopt);
    EXPECT_EQ(result.setAsideAs, std::nullopt);
    EXPECT_EQ(store.peek(QStringLiteral("upload-rules")), QJsonValue(QJsonArray{7}));
}

// lstat does not follow a link, so the mode and owner checked here are those of the folder itself.
TEST(PrivateTemporaryFolder, IsPrivateAndUnique) {
    const QString a = makePrivateTemporaryFolder(QStringLiteral("Tessarow"));
    const QString b = makePrivateTemporaryFolder(QStringLiteral("Tessarow"));
    EXPECT_NE(a, b);
    for (const QString& path : {a, b}) {
        EXPECT_TRUE(path.startsWith(QDir::tempPath() + QStringLiteral("/Tessarow-")));
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    // The fallback store must save and load like any other.
    JSONDirectoryStore fallback = JSONDirectoryStore::temporaryFallback();
    fallback.save(QJsonArray{1}, QStringLiteral("accounts"));
    EXPECT_EQ(fallback.load(QStringLiteral("accounts")), QJsonValue(QJsonArray{1}));
}

/// XDG_DATA_HOME set for one test, and put back after it.
class DataHomeForTest {
public:
    // Whether the variable was set is recorded apart from its value, so an unset variable is unset
    // again, not left set to an empty value.
    explicit DataHomeForTest(const QString& path)
        : wasSet_(qEnvironmentVariableIsSet("XDG_DATA_HOME")), saved_(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(path));
    }
    ~DataHomeForTest() {
        if (wasSet_)
            qputenv("XDG_DATA_HOME", saved_);
        else
            qunsetenv("XDG_DATA_HOME");
    }

private:
    bool wasSet_;
    QByteArray saved_;
};

// applicationSupport must make the folder at construction, so its path and mode can be checked
// before any save.
TEST(JSONDirectoryStoreLocation, ApplicationSupportIsTessarowInTheDataFolder) {
    QTemporaryDir home;
    const DataHomeForTest dataHome(home.path() + QStringLiteral("/data"));
    const JSONDirectoryStore store = JSONDirectoryStore::applicationSupport();
    EXPECT_EQ(store.directory(), home.path() + QStringLiteral("/data/Tessarow"));
    // Made at once, the owner's only: a folder that cannot be made is known before any save.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store.directory()).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A data folder that cannot be made is refused at once, naming what is in the way; the
// caller then keeps the run's documents elsewhere.
TEST(JSONDirectoryStoreLocation, ADataFolderThatCannotBeMadeIsRefusedWithItsReason) {
    QTemporaryDir home;
    test::writeFile(home.filePath(QStringLiteral("plain")), "a file");
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("data"))));
    test::writeFile(home.filePath(QStringLiteral("data/Tessarow")), "a file");
    struct Case {
        QString dataHome;
        QString named; // the path the reason names
    };
    // The data home is a file, lies below a file, or holds a file named Tessarow. In each case the
    // reason names the first path that is a file.
    const Case cases[] = {
        {home.filePath(QStringLiteral("plain")), home.filePath(QStringLiteral("plain"))},
        {home.filePath(QStringLiteral("plain/deeper")), home.filePath(QStringLiteral("plain"))},
        {home.filePath(QStringLiteral("data")), home.filePath(QStringLiteral("data/Tessarow"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome.toStdString());
        const DataHomeForTest dataHome(c.dataHome);
        try {
            (void)JSONDirectoryStore::applicationSupport();
            ADD_FAILURE() << "no error";
        } catch (const StoreError& error) {
            EXPECT_EQ(QString::fromStdString(error.what()),
                      QStringLiteral("\u201c%1\u201d is not a folder").arg(c.named));
        }
    }
}

// prepareWritableFolder returns an empty string when the folder is made or already exists, and
// otherwise returns a readable reason; an empty path gets a reason too.
TEST(PrivateTemporaryFolder, AWritableFolderIsMadeOrItsProblemNamed) {
    QTemporaryDir root;
    test::writeFile(root.filePath(QStringLiteral("file")), "x");
    EXPECT_EQ(prepareWritableFolder(root.filePath(QStringLiteral("a/b/c"))), QString());
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("a/b/c"))).isDir());
    EXPECT_EQ(prepareWritableFolder(root.filePath(QStringLiteral("a/b/c"))), QString());
    EXPECT_EQ(prepareWritableFolder(root.filePath(QStringLiteral("file/b"))),
              QStringLiteral("\u201c%1\u201d is not a folder").arg(root.filePath(QStringLiteral("file"))));
    EXPECT_FALSE(prepareWritableFolder(QString()).isEmpty());
    // The effective user id of root bypasses file modes, so the read-only case runs only for other
    // users.
    if (::geteuid() != 0) {
        // A read-only home (root writes anywhere).
        const QString locked = root.filePath(QStringLiteral("locked"));
        ASSERT_TRUE(QDir().mkpath(locked));
        // Mode 0500 lets the owner list and enter the folder but not create anything in it. That
        // tests both failing to make a child and an existing folder that cannot be written.
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
        EXPECT_EQ(prepareWritableFolder(locked + QStringLiteral("/inner")),
                  QStringLiteral("\u201c%1/inner\u201d cannot be created (Permission denied)")
                      .arg(locked));
        EXPECT_EQ(prepareWritableFolder(locked),
                  QStringLiteral("\u201c%1\u201d cannot be written").arg(locked));
        ::chmod(QFile::encodeName(locked).constData(), 0700);
    }
}

} // namespace

// The folder must be 0700 and the document 0600, since documents such as accounts hold personal
// data.
TEST_F(JSONDirectoryStoreTest, DocumentsAreTheOwnersOnly) {
    store().save(QJsonObject{{QStringLiteral("email"), QStringLiteral("a@example.com")}},
                 QStringLiteral("accounts"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folder() + QStringLiteral("/accounts.json")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A second process saves new versions in a loop while this one loads: every load sees a whole
// document, never "none stored" (which would let its owner start empty and overwrite it).
TEST_F(JSONDirectoryStoreTest, ALoadDuringAnotherProcesssSaveAlwaysFindsTheDocument) {
    store().save(QJsonObject{{QStringLiteral("n"), 0}}, QStringLiteral("accounts"));
    // The child saves through its own store object, so the two processes share nothing but the
    // files.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        JSONDirectoryStore writer(folder());
        for (int i = 1; i < 3000; ++i)
            writer.save(QJsonObject{{QStringLiteral("n"), i}}, QStringLiteral("accounts"));
        ::_exit(0);
    }
    int missing = 0;
    int loads = 0;
    // The loop stops once the child has exited, so the loads counted overlap the saves; at most
    // 20000 loads are made if the child runs longer.
    for (; loads < 20000; ++loads) {
        if (!store().load(QStringLiteral("accounts")))
            ++missing;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            break;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(missing, 0) << "of " << loads << " loads";
}
