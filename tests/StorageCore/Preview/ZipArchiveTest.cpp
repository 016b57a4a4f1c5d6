// The ZIP reader against archives made by real tools (Debian's zip, Python's zipfile) and
// hand-patched hostile ones, always through a ranged read function that logs its ranges.
#include "StorageCore/Preview/ZipArchive.h"

#include "StorageCore/Domain/StorageError.h"
#include "tests/support/Requirement.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipBuilder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>

using namespace tw;
using test::fileBytes;
using test::writeFile;
using ZipCode = ZipError::Code;

namespace {

// Deterministic bytes that vary: i*13 repeats every 256 bytes, but the i/97 term shifts the
// pattern by 2 or 3 between i and i+256, so the content is not a short repeat. For example, i=1
// gives 13 and i=97 gives 1262 & 0xFF = 238.
QByteArray zipPayload(qsizetype n) {
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char((i * 13 + i / 97) & 0xFF);
    return bytes;
}

/// An archive in memory served through a logging ranged read.
struct Served {
    // The whole archive as the reader sees it; tests patch it in place before listing.
    QByteArray bytes;
    // Every range asked for, in call order; tests clear it between steps to count and bound the
    // reads of one operation.
    QList<ByteRange> reads;
    /// When set, every answer is cut to at most this many bytes (a short read).
    std::optional<qint64> cap;

    // The returned function captures this, so the Served must stay alive and unmoved while the
    // function is in use; each call to entries() or extract() takes a fresh one.
    ZipReadFunction read() {
        return [this](ByteRange range) {
            reads.append(range);
            // QByteArray::mid clamps at the buffer's end, so a range past the end gets a shorter
            // or empty answer instead of bytes from outside the buffer.
            QByteArray answer = bytes.mid(range.lower, range.length());
            if (cap)
                answer.truncate(*cap);
            return answer;
        };
    }
    // The archive size handed to the reader is the buffer's own size, so the tail search starts at
    // the real end.
    QList<ZipEntry> entries() { return ZipArchiveReader::entries(bytes.size(), read()).toList(); }
    QByteArray extract(const ZipEntry& entry) { return ZipArchiveReader::extract(entry, read()); }
};

// Runs f and returns the ZipError's code, or nullopt when f returns normally; any other exception
// propagates to the test.
template <typename F> std::optional<ZipCode> zipErrorOf(F&& f) {
    try {
        f();
    } catch (const ZipError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Writes v little-endian, as ZIP stores it: 0x1234 becomes the bytes 34 12.
void put16(QByteArray& b, qsizetype at, quint16 v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
// Same as put16 for four bytes, lowest byte first.
void put32(QByteArray& b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}
/// Offset of the index-th central-directory header.
qsizetype centralHeader(const QByteArray& b, int index) {
    // Starts at -1 so the first search begins at offset 0; each later search begins one past the
    // previous hit.
    qsizetype at = -1;
    for (int i = 0; i <= index; ++i)
        at = b.indexOf(QByteArray("PK\x01\x02", 4), at + 1);
    return at;
}
qsizetype endRecord(const QByteArray& b) {
    // The last end-of-central-directory signature; the field offsets used in the patches below
    // count from here.
    return b.lastIndexOf(QByteArray("PK\x05\x06", 4));
}
QByteArray emptyEndRecord() {
    // 22 bytes is the fixed size of an end record; every count, size, offset and the comment
    // length stay zero, which makes an archive with no members.
    QByteArray b(22, '\0');
    put32(b, 0, 0x06054B50);
    return b;
}

// Each archive and the JSON oracle are built once for the whole suite, in a temporary directory
// shared by every test of the fixture.
class ZipArchiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Allocated here and freed in TearDownTestSuite so the directory outlives each test and is
        // removed once at the end.
        dir = new QTemporaryDir;
        const QString root = dir->path();
        // The tree zip packs.
        writeFile(root + "/tree/docs/readme.txt", QByteArray("Read me first.\n").repeated(500));
        writeFile(root + "/tree/docs/data.bin", zipPayload(300000));
        // An empty member; in deflated.zip its method is expected to be 0 (stored).
        writeFile(root + "/tree/empty.txt", QByteArray());
        // Runs the zip tool in the tree directory with -q (quiet) and -X (no extra file
        // attributes). A tool that is missing, runs over 30 seconds or exits nonzero counts as a
        // failure.
        auto zip = [&](const QStringList& args) {
            QProcess p;
            p.setWorkingDirectory(root + "/tree");
            p.start(QStringLiteral("zip"), QStringList{"-q", "-X"} + args);
            return p.waitForFinished(30000) && p.exitCode() == 0;
        };
        // The && chain stops at the first failing zip call, and toolsOk then stays false. The four
        // calls give a deflated archive, a stored one (-0), one encrypted with a password (-e -P),
        // and one compressed with bzip2 (-Z).
        toolsOk = zip({"-r", "../deflated.zip", "docs", "empty.txt"}) &&
                  zip({"-0", "-r", "../stored.zip", "docs"}) &&
                  zip({"-e", "-P", "secret", "../encrypted.zip", "docs/readme.txt"}) &&
                  zip({"-Z", "bzip2", "../bzip2.zip", "docs/readme.txt"});
        // The script takes the temporary root as its argument and its path from TW_SOURCE_DIR. It
        // writes further archives there and prints a JSON object on stdout, keyed by archive name,
        // which becomes the oracle.
        QProcess python;
        python.start(
            QStringLiteral("python3"),
            {"-W", "ignore",
             qEnvironmentVariable("TW_SOURCE_DIR") + "/tests/fixtures/preview/make_zips.py", root});
        toolsOk = toolsOk && python.waitForFinished(30000) && python.exitCode() == 0;
        // Output that is not a JSON object parses to an empty object, which the oracle test's size
        // check then catches.
        oracle = new QJsonObject(QJsonDocument::fromJson(python.readAllStandardOutput()).object());
    }
    static void TearDownTestSuite() {
        delete dir;
        delete oracle;
    }
    // Every fixture test first requires that both tools ran; TW_REQUIRE gets the message for when
    // they did not.
    void SetUp() override { TW_REQUIRE(toolsOk, "zip or python3 is missing"); }
    // Reads the archive from disk again each time, so patches made by one test never reach
    // another.
    Served archive(const QString& name) { return Served{fileBytes(dir->filePath(name)), {}, {}}; }
    QByteArray original(const QString& path) { return fileBytes(dir->path() + "/tree/" + path); }

    static inline QTemporaryDir* dir = nullptr;
    static inline QJsonObject* oracle = nullptr;
    static inline bool toolsOk = false;
};

} // namespace

TEST_F(ZipArchiveTest, ZipToolArchivesListAndExtract) {
    for (const QString name : {"deflated.zip", "stored.zip"}) {
        SCOPED_TRACE(name.toStdString());
        Served zip = archive(name);
        const QList<ZipEntry> entries = zip.entries();
        // Listing an archive with a short comment takes exactly two ranged reads.
        EXPECT_EQ(zip.reads.size(), 2); // the tail, then the directory
        QStringList paths;
        for (const ZipEntry& e : entries)
            paths.append(e.path);
        EXPECT_TRUE(paths.contains("docs/"));
        EXPECT_TRUE(paths.contains("docs/readme.txt"));
        EXPECT_TRUE(paths.contains("docs/data.bin"));
        for (const ZipEntry& e : entries) {
            SCOPED_TRACE(e.path.toStdString());
            EXPECT_TRUE(e.modifiedAt.has_value());
            EXPECT_FALSE(e.isEncrypted);
            // zip -r records the folder as its own member, with a path ending in a slash.
            if (e.isDirectory()) {
                EXPECT_EQ(e.name(), "docs");
                EXPECT_FALSE(e.canExtract());
                EXPECT_EQ(zipErrorOf([&] { zip.extract(e); }), ZipCode::unsupportedEntry);
                continue;
            }
            // stored.zip holds only method 0. In deflated.zip only members with data are deflated
            // (8); a zero-length member such as empty.txt is stored (0).
            EXPECT_EQ(e.method, name == "stored.zip" ? 0 : (e.uncompressedSize ? 8 : 0));
            // Cleared so the bound below counts only the reads of this one extraction.
            zip.reads.clear();
            EXPECT_EQ(zip.extract(e), original(e.path));
            EXPECT_LE(zip.reads.size(), 2);
        }
    }
}

TEST_F(ZipArchiveTest, EncryptedAndBzip2MembersAreListedButNotExtracted) {
    Served encrypted = archive("encrypted.zip");
    const auto enc = encrypted.entries();
    ASSERT_EQ(enc.size(), 1);
    EXPECT_TRUE(enc[0].isEncrypted);
    EXPECT_EQ(enc[0].method, 8); // zip's traditional encryption keeps the method
    EXPECT_FALSE(enc[0].canExtract());
    // The encryption flag wins even though method 8 on its own would be extractable.
    EXPECT_EQ(enc[0].extractionObstacle(), ZipEntry::Obstacle::encrypted);
    EXPECT_EQ(zipErrorOf([&] { encrypted.extract(enc[0]); }), ZipCode::unsupportedEntry);

    Served bzip2 = archive("bzip2.zip");
    const auto bz = bzip2.entries();
    ASSERT_EQ(bz.size(), 1);
    EXPECT_EQ(bz[0].method, 12);
    EXPECT_FALSE(bz[0].canExtract());
    EXPECT_EQ(bz[0].extractionObstacle(), ZipEntry::Obstacle::unsupportedMethod);
    bzip2.reads.clear();
    // The refusal comes from the listed entry alone: no byte of the archive is read, as the next
    // check confirms.
    EXPECT_EQ(zipErrorOf([&] { bzip2.extract(bz[0]); }), ZipCode::unsupportedEntry);
    EXPECT_TRUE(bzip2.reads.isEmpty());
}

// Why a member cannot be extracted: the first reason that holds, so that an AES-encrypted
// member (method 99) is told as encrypted rather than as an unknown method.
TEST(ZipEntryTest, TheObstacleToExtractionIsTheFirstThatHolds) {
    using Obstacle = ZipEntry::Obstacle;
    // One member's path, method and encryption flag, with the obstacle it must report.
    struct Case {
        const char* path;
        quint16 method;
        bool encrypted;
        Obstacle obstacle;
    };
    const Case cases[] = {
        {"a.txt", 0, false, Obstacle::none},
        {"a.txt", 8, false, Obstacle::none},
        {"a.txt", 8, true, Obstacle::encrypted},
        {"a.txt", 99, true, Obstacle::encrypted},
        {"a.txt", 12, false, Obstacle::unsupportedMethod},
        {"a.txt", 14, false, Obstacle::unsupportedMethod},
        {"docs/", 0, false, Obstacle::folder},
        {"docs/", 8, true, Obstacle::folder},
    };
    // Only the fields the obstacle depends on are set. A path ending in '/' is reported as a
    // folder before encryption or method is looked at, and only methods 0 and 8 without encryption
    // have no obstacle.
    for (const Case& c : cases) {
        ZipEntry entry;
        entry.path = QString::fromLatin1(c.path);
        entry.method = c.method;
        entry.isEncrypted = c.encrypted;
        SCOPED_TRACE(std::string(c.path) + " method " + std::to_string(c.method) +
                     (c.encrypted ? " encrypted" : ""));
        EXPECT_EQ(entry.extractionObstacle(), c.obstacle);
        EXPECT_EQ(entry.canExtract(), c.obstacle == Obstacle::none);
    }
}

TEST_F(ZipArchiveTest, PythonArchivesMatchZipfilesOwnListing) {
    // The script is expected to describe exactly three archives; each key is a file name in the
    // temporary root.
    ASSERT_EQ(oracle->size(), 3);
    for (auto it = oracle->begin(); it != oracle->end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        Served zip = archive(it.key());
        const QList<ZipEntry> entries = zip.entries();
        // The expected members, in the order the archive's directory lists them, so the indexes of
        // the two lists must pair up.
        const QJsonArray expected = it.value().toArray();
        ASSERT_EQ(entries.size(), expected.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const ZipEntry& e = entries[i];
            const QJsonObject x = expected[i].toObject();
            SCOPED_TRACE(x["path"].toString().toStdString());
            if (x["path"].toString().startsWith(QLatin1String("Gr")))
                // cp437 bytes are not UTF-8: listed with replacement characters.
                EXPECT_EQ(e.path, QString::fromUtf8("Gr\uFFFD\uFFFDe.txt"));
            else
                EXPECT_EQ(e.path, x["path"].toString());
            EXPECT_EQ(e.compressedSize, x["compressedSize"].toInteger());
            EXPECT_EQ(e.uncompressedSize, x["uncompressedSize"].toInteger());
            EXPECT_EQ(e.method, x["method"].toInt());
            EXPECT_EQ(e.crc32, quint32(x["crc32"].toInteger()));
            EXPECT_EQ(e.localHeaderOffset, x["localHeaderOffset"].toInteger());
            // Bit 0 of the general-purpose flags is the ZIP encryption bit.
            EXPECT_EQ(e.isEncrypted, (x["flags"].toInt() & 1) != 0);
            if (e.canExtract()) { // the size and CRC zipfile recorded are checked on the way
                EXPECT_EQ(zip.extract(e).size(), e.uncompressedSize);
            }
        }
    }
}

TEST_F(ZipArchiveTest, NamesDuplicatesEmptiesAndLongComment) {
    // Seven members in a fixed order; each index below names one case that the script built.
    Served zip = archive("names.zip"); // ends in a 65535-byte comment
    const QList<ZipEntry> entries = zip.entries();
    ASSERT_EQ(entries.size(), 7);
    // DOS time zero on 1980-01-01, the earliest DOS date. It is read as wall-clock time in the
    // system zone and given back in UTC.
    EXPECT_EQ(entries[0].modifiedAt,
              QDateTime(QDate(1980, 1, 1), QTime(0, 0), QTimeZone::systemTimeZone()).toUTC());
    // Same path, different ids, each with its own bytes.
    EXPECT_EQ(entries[1].path, entries[2].path);
    // id() is "offset:path" (see EntryNamesAndIds), so two members with one path still differ by
    // where their local headers sit.
    EXPECT_NE(entries[1].id(), entries[2].id());
    EXPECT_EQ(zip.extract(entries[1]), "first");
    EXPECT_EQ(zip.extract(entries[2]), "second");
    // Empty members, stored and deflated (the latter is not decoded at all).
    EXPECT_EQ(entries[3].method, 0);
    EXPECT_EQ(entries[4].method, 8);
    EXPECT_TRUE(zip.extract(entries[3]).isEmpty());
    EXPECT_TRUE(zip.extract(entries[4]).isEmpty());
    // A hostile name is listed as stored, and only its sanitised forms reach the disk.
    EXPECT_EQ(entries[5].path, "../../evil.txt");
    // The bare file name keeps only the last component; the relative path drops the ".."
    // components, so both reduce to the same name here.
    EXPECT_EQ(ZipArchiveReader::safeFileName(entries[5].path), "evil.txt");
    EXPECT_EQ(ZipArchiveReader::safeRelativePath(entries[5].path), "evil.txt");
    EXPECT_TRUE(entries[6].isDirectory());
    EXPECT_EQ(entries[6].name(), "sub");
}

TEST_F(ZipArchiveTest, ExtractToStreamsIntoAnAtomicFile) {
    Served zip = archive("descriptors.zip");
    const auto entries = zip.entries();
    const QString target = dir->filePath("out/payload.bin");
    QDir().mkpath(dir->filePath("out"));
    QSaveFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The member data goes straight into the open QSaveFile; nothing reaches the target path until
    // commit() replaces it.
    ZipArchiveReader::extractTo(entries[1], zip.read(), file);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(QFileInfo(target).size(), 200000);
    // The CRC of what landed on disk must match the CRC recorded in the directory.
    EXPECT_EQ(CRC32::checksum(fileBytes(target)), entries[1].crc32);
}

// ---- hostile and broken archives ------------------------------------------------------------

TEST_F(ZipArchiveTest, TinyAndEmptyArchives) {
    // 21 bytes cannot hold a 22-byte end record, so the reader refuses before any read.
    Served tiny{QByteArray(21, 'x'), {}, {}};
    EXPECT_EQ(zipErrorOf([&] { tiny.entries(); }), ZipCode::notAZip);
    EXPECT_TRUE(tiny.reads.isEmpty());

    Served empty{emptyEndRecord(), {}, {}};
    EXPECT_TRUE(empty.entries().isEmpty());
    // One read finds the end record; a directory of size zero needs no second read.
    EXPECT_EQ(empty.reads.size(), 1);

    // 5000 bytes with no end-record signature in the searched tail.
    Served noRecord{QByteArray(5000, 'x'), {}, {}};
    EXPECT_EQ(zipErrorOf([&] { noRecord.entries(); }), ZipCode::notAZip);
}

TEST_F(ZipArchiveTest, BrokenEndRecordsAndDirectories) {
    // stored.zip holds three members (docs/, docs/readme.txt, docs/data.bin); each case breaks one
    // field of it.
    const QByteArray good = archive("stored.zip").bytes;
    // End record fields used by the cases: +8 members on this disk, +10 total members, +12
    // directory size, +16 directory offset.
    const qsizetype end = endRecord(good);
    struct Case {
        const char* what;
        // Patches the fresh copy of the archive that each case gets.
        std::function<void(QByteArray&)> patch;
        // nullopt would mean the patched archive still lists its three members.
        std::optional<ZipCode> expected;
    };
    const Case cases[] = {
        {"ZIP64 record count", [&](QByteArray& b) { put16(b, end + 10, 0xFFFF); },
         ZipCode::unsupportedZip64},
        {"ZIP64 directory offset", [&](QByteArray& b) { put32(b, end + 16, 0xFFFFFFFF); },
         ZipCode::unsupportedZip64},
        {"directory over 16 MiB", [&](QByteArray& b) { put32(b, end + 12, 0x1000001); },
         ZipCode::directoryTooLarge},
        {"directory past the end",
         [&](QByteArray& b) { put32(b, end + 16, quint32(b.size() - 10)); }, ZipCode::corrupt},
        {"name runs past the directory",
         [&](QByteArray& b) { put16(b, centralHeader(b, 0) + 28, 0xFFFF); }, ZipCode::corrupt},
        {"truncated before the end record", [&](QByteArray& b) { b.truncate(b.size() / 2); },
         ZipCode::notAZip},
        {"directory cut short by garbage",
         [&](QByteArray& b) { put32(b, centralHeader(b, 2), 0x12345678); }, ZipCode::corrupt},
        {"more members announced than the directory holds",
         [&](QByteArray& b) {
             // Both counts are set to 4 while the directory holds 3 records, so the fourth record
             // is missing.
             put16(b, end + 8, 4);
             put16(b, end + 10, 4);
         },
         ZipCode::corrupt},
        {"members announced in an empty directory",
         [&](QByteArray& b) {
             // Keeps only the end record, then zeroes the directory size and offset. The counts
             // still claim three members in a directory that is empty.
             b = b.mid(end);
             put32(b, 12, 0);
             put32(b, 16, 0);
         },
         ZipCode::corrupt},
    };
    // Each case patches its own copy of good, so one case's damage never leaks into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Served zip{good, {}, {}};
        c.patch(zip.bytes);
        EXPECT_EQ(zipErrorOf([&] { zip.entries(); }), c.expected);
        // A case that expects no error must list all three members.
        if (!c.expected) {
            EXPECT_EQ(zip.entries().size(), 3);
        }
    }
}

TEST_F(ZipArchiveTest, ArchivesWithBytesInFrontListAndExtract) {
    // A self-extractor or script stub in front of the archive: the records' offsets count
    // from the start of the archive, not of the file.
    const Served plain = archive("deflated.zip");
    // plain is const and entries() is not, so the listing is taken from a copy; the copy also
    // keeps plain's reads log empty.
    const QList<ZipEntry> expected = Served(plain).entries();
    ASSERT_FALSE(expected.isEmpty());
    // 1 byte, one page, and more than 64 KiB in front, so the archive's tail sits at three
    // different distances from the file's start.
    for (const qsizetype prefixLength : {1, 4096, 70000}) {
        SCOPED_TRACE(prefixLength);
        // leftJustified with truncate set pads the stub with 'x' up to prefixLength and cuts it
        // when it is longer; at length 1 only "#" is left.
        Served prefixed{QByteArray("#!/bin/sh\nexit 0\n").leftJustified(prefixLength, 'x', true) +
                            plain.bytes,
                        {},
                        {}};
        const QList<ZipEntry> listed = prefixed.entries();
        ASSERT_EQ(listed.size(), expected.size());
        for (qsizetype i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].path, expected[i].path);
            // Listed offsets are positions in the whole file: each equals the offset in the plain
            // archive plus the prefix length.
            EXPECT_EQ(listed[i].localHeaderOffset, expected[i].localHeaderOffset + prefixLength);
            if (listed[i].canExtract()) {
                EXPECT_TRUE(prefixed.extract(listed[i]) == original(listed[i].path))
                    << listed[i].path.toStdString();
            }
        }
    }
}

TEST_F(ZipArchiveTest, ShortReadsAreCorruptNeverReadPastTheBuffer) {
    const QByteArray good = archive("deflated.zip").bytes;
    // The listed size is larger than the file: the tail comes back short.
    Served stale{good, {}, {}};
    // The reader is told the file is 1000 bytes longer than the buffer, so the tail read comes
    // back short and must be reported as corrupt.
    EXPECT_EQ(zipErrorOf([&] { ZipArchiveReader::entries(good.size() + 1000, stale.read()); }),
              ZipCode::corrupt);
    // The back end cuts every answer.
    Served cut{good, {}, 100};
    EXPECT_EQ(zipErrorOf([&] { cut.entries(); }), ZipCode::corrupt);
    // Listing works, but the member data comes back short.
    Served member{good, {}, {}};
    const auto entries = member.entries();
    // The cap is set after listing, so only reads made during extraction come back short.
    member.cap = 50;
    for (const ZipEntry& e : entries) {
        // Only members whose data is larger than the 50-byte cap are certain to be cut.
        if (e.canExtract() && e.compressedSize > 50) {
            EXPECT_EQ(zipErrorOf([&] { member.extract(e); }), ZipCode::corrupt)
                << e.path.toStdString();
        }
    }
}

TEST_F(ZipArchiveTest, HostileMemberRecords) {
    Served zip = archive("deflated.zip");
    const QList<ZipEntry> entries = zip.entries();
    // The deflated docs/data.bin, found by path because the order of the listing is not fixed
    // here.
    ZipEntry data;
    for (const ZipEntry& e : entries)
        if (e.path == "docs/data.bin")
            data = e;
    ASSERT_EQ(data.method, 8);
    // The third member of stored.zip; the assert below makes sure it is a stored one.
    ZipEntry stored = archive("stored.zip").entries().value(2);
    Served storedZip = archive("stored.zip");
    ASSERT_EQ(stored.method, 0);

    struct Case {
        const char* what;
        Served* source;
        ZipEntry entry;
        ZipCode expected;
    };
    // Copies the entry, applies one change to the copy and returns it, so every case starts from
    // an unchanged record.
    auto with = [](ZipEntry e, auto change) {
        change(e);
        return e;
    };
    const Case cases[] = {
        {"bad CRC (stored)", &storedZip, with(stored, [](ZipEntry& e) { e.crc32 ^= 1; }),
         ZipCode::corrupt},
        {"bad CRC (deflated)", &zip, with(data, [](ZipEntry& e) { e.crc32 ^= 1; }),
         ZipCode::corrupt},
        {"inflates to more than recorded", &zip,
         with(data, [](ZipEntry& e) { e.uncompressedSize -= 1; }), ZipCode::corrupt},
        {"inflates to less than recorded", &zip,
         with(data, [](ZipEntry& e) { e.uncompressedSize += 1; }), ZipCode::corrupt},
        {"stored sizes disagree", &storedZip,
         with(stored, [](ZipEntry& e) { e.compressedSize += 1; }), ZipCode::corrupt},
        {"uncompressed size over 2 GiB", &zip,
         with(data, [](ZipEntry& e) { e.uncompressedSize = 0x80000001LL; }),
         ZipCode::directoryTooLarge},
        {"compressed size over 2 GiB", &zip,
         with(data, [](ZipEntry& e) { e.compressedSize = 0xFFFFFFFFLL; }),
         ZipCode::directoryTooLarge},
        {"compressed size past the end of the archive", &zip,
         with(data, [](ZipEntry& e) { e.compressedSize = 0x7FFFFFF0LL; }), ZipCode::corrupt},
        {"local header past the end", &zip,
         with(data, [](ZipEntry& e) { e.localHeaderOffset = 1 << 30; }), ZipCode::corrupt},
        {"no local header signature", &zip,
         with(data, [](ZipEntry& e) { e.localHeaderOffset += 1; }), ZipCode::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so the bound below checks only that case's extraction reads.
        c.source->reads.clear();
        EXPECT_EQ(zipErrorOf([&] { c.source->extract(c.entry); }), c.expected);
        // Nothing asks for more than one extraction chunk at once, whatever the record says.
        for (const ByteRange& r : c.source->reads)
            EXPECT_LE(r.length(), ZipArchiveReader::extractChunkSize);
    }
}

TEST(ZipMemberBoundsTest, AMemberReachingPastTheEndIsCorruptBeforeAnyReadBeyondIt) {
    // Two members; the second is stored, so its data length is its compressed size.
    const QByteArray first = zipPayload(5000);
    const QByteArray second = zipPayload(3000);
    const QByteArray good = test::ZipBuilder()
                                .addFile(QStringLiteral("first.bin"), first)
                                .addFile(QStringLiteral("second.bin"), second,
                                         test::ZipBuilder::Method::stored)
                                .bytes();
    // The first central header marks where the central directory starts.
    const qsizetype directory = centralHeader(good, 0);
    // The search starts at 1 to skip the first local header at offset 0 and find the second one.
    const quint32 secondOffset = quint32(good.indexOf(QByteArray("PK\x03\x04", 4), 1));
    // The archive's size; every patch keeps the buffer this size.
    const quint32 size = quint32(good.size());

    struct Case {
        const char* what;
        std::function<void(QByteArray&)> patch; // applied to the archive
        std::optional<ZipCode> expected;        // of the second member; nullopt: extracts
    };
    // Central header fields: 20 compressed size, 24 uncompressed size, 42 local offset.
    // Local header fields: 26 name length, 28 extra length.
    auto central = [](QByteArray& b, qsizetype field, quint32 value) {
        // Always patches the second central header, the one that describes second.bin.
        put32(b, centralHeader(b, 1) + field, value);
    };
    const Case cases[] = {
        {"untouched", [](QByteArray&) {}, std::nullopt},
        {"local header at the end", [&](QByteArray& b) { central(b, 42, size); }, ZipCode::corrupt},
        {"local header far past the end", [&](QByteArray& b) { central(b, 42, 0xFFFFFFF0u); },
         ZipCode::corrupt},
        {"local header cut by the end", [&](QByteArray& b) { central(b, 42, size - 10); },
         ZipCode::corrupt},
        {"data past the end",
         [&](QByteArray& b) {
             // Sizes equal to the whole archive cannot fit after a local header that starts inside
             // it.
             central(b, 20, size);
             central(b, 24, size);
         },
         ZipCode::corrupt},
        {"extra field past the end",
         [&](QByteArray& b) { put16(b, qsizetype(secondOffset) + 28, 0xFFFF); }, ZipCode::corrupt},
        // Inside the archive but not the member: found out by its contents, not its bounds.
        {"local header in the directory",
         [&](QByteArray& b) { central(b, 42, quint32(directory)); }, ZipCode::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Served zip{good, {}, {}};
        c.patch(zip.bytes);
        // Every patch leaves the listing intact: the patched fields are only checked when the
        // member is extracted.
        const QList<ZipEntry> entries = zip.entries();
        ASSERT_EQ(entries.size(), 2);
        // Each listed entry keeps the size of the archive it came from, and extraction checks its
        // bounds against that size.
        EXPECT_EQ(entries[1].archiveSize, zip.bytes.size());
        zip.reads.clear();
        std::optional<ZipCode> outcome;
        QByteArray extracted;
        try {
            extracted = zip.extract(entries[1]);
        } catch (const ZipError& error) {
            outcome = error.code();
        }
        EXPECT_EQ(outcome, c.expected);
        if (!outcome) {
            EXPECT_EQ(extracted, second);
        }
        // A failed case may still read, but never below 0 or past the end of the buffer.
        for (const ByteRange& r : zip.reads) {
            EXPECT_GE(r.lower, 0);
            EXPECT_LE(r.upper, zip.bytes.size()) << "read past the end: " << r.lower;
        }
        // The first member is untouched by every patch.
        EXPECT_EQ(zip.extract(entries[0]), first);
    }

    // An entry not listed from an archive (no size known) is never read.
    ZipEntry loose = Served{good, {}, {}}.entries().value(1);
    loose.archiveSize = 0;
    Served zip{good, {}, {}};
    // With no known archive size the reader rejects the entry before its first read.
    EXPECT_EQ(zipErrorOf([&] { zip.extract(loose); }), ZipCode::corrupt);
    EXPECT_TRUE(zip.reads.isEmpty());
}

TEST_F(ZipArchiveTest, MutatedArchivesFailCleanly) {
    // Deterministic byte mutations of real archives: every outcome is a listing, a member or
    // a ZipError, never a crash or a read out of bounds (run it under ASan).
    std::mt19937 random(20260101);
    for (const QString name : {"deflated.zip", "descriptors.zip", "names.zip"}) {
        const QByteArray original = archive(name).bytes;
        for (int round = 0; round < 400; ++round) {
            Served zip{original, {}, {}};
            // 1 to 8 random bytes are overwritten per round.
            const int flips = 1 + int(random() % 8);
            for (int i = 0; i < flips; ++i) {
                // Bias the damage towards the tail, where the directory lives.
                const qsizetype span = std::min<qsizetype>(zip.bytes.size(), 4096);
                // at runs from size - 1 down to size - span, so every overwritten byte is within
                // the last 4096 bytes.
                const qsizetype at = zip.bytes.size() - 1 - qsizetype(random() % span);
                zip.bytes[at] = char(random() & 0xFF);
            }
            // One round in ten also truncates the archive to a random length below its size.
            if (random() % 10 == 0)
                zip.bytes.truncate(qsizetype(random() % zip.bytes.size()));
            // A ZipError from listing or from one member is an accepted outcome; any other
            // exception, or a crash, fails the test.
            try {
                for (const ZipEntry& e : zip.entries())
                    if (e.canExtract())
                        try {
                            // A member that does extract must come out at exactly the size its
                            // record states.
                            EXPECT_EQ(zip.extract(e).size(), e.uncompressedSize);
                        } catch (const ZipError&) {
                        }
            } catch (const ZipError&) {
            }
        }
    }
}

TEST(ZipDirectoryBlocksTest, ALargeDirectoryIsReadInBoundedBlocksAndListedWhole) {
    // Over a block of directory, with names of every length up to 200 bytes, so that a
    // record straddles the block's end.
    constexpr int kMembers = 9000;
    test::ZipBuilder builder;
    // Name length cycles through 0 to 199 'n's, and the index suffix keeps each path unique.
    const auto pathOf = [](int i) {
        return QStringLiteral("d/") + QString(i % 200, QLatin1Char('n')) +
               QStringLiteral("-%1.txt").arg(i);
    };
    for (int i = 0; i < kMembers; ++i)
        builder.addFile(pathOf(i), QByteArray(i % 3, 'x'), test::ZipBuilder::Method::stored);
    Served zip{builder.bytes(), {}, {}};
    const QByteArray& bytes = zip.bytes;
    // The directory size sits at offset 12 of the 22-byte end record. With no comment, the record
    // is the last 22 bytes, so its field starts 10 bytes before the end.
    const qint64 directorySize =
        qint64(uchar(bytes[bytes.size() - 10])) | qint64(uchar(bytes[bytes.size() - 9])) << 8 |
        qint64(uchar(bytes[bytes.size() - 8])) << 16 | qint64(uchar(bytes[bytes.size() - 7])) << 24;
    // Between one and two blocks of directory, which makes exactly two directory reads.
    ASSERT_GT(directorySize, ZipArchiveReader::directoryBlockSize);
    ASSERT_LT(directorySize, 2 * ZipArchiveReader::directoryBlockSize);

    const QList<ZipEntry> entries = zip.entries();
    // The tail, then the directory a block at a time: no read holds much more than a block.
    ASSERT_EQ(zip.reads.size(), 3);
    for (const ByteRange& read : zip.reads.mid(1))
        EXPECT_LE(read.length(), ZipArchiveReader::directoryBlockSize + 46 + 0xFFFF);
    // The two blocks neither overlap nor leave a gap: together they are the directory exactly.
    EXPECT_EQ(zip.reads[1].length() + zip.reads[2].length(), directorySize);

    ASSERT_EQ(entries.size(), kMembers);
    for (int i = 0; i < kMembers; ++i) {
        ASSERT_EQ(entries[i].path, pathOf(i));
        ASSERT_EQ(entries[i].uncompressedSize, i % 3);
    }
    // Samples from the first, the last and two middle members, each holding i % 3 'x' bytes.
    for (int i : {0, 199, 6001, kMembers - 1})
        EXPECT_EQ(zip.extract(entries[i]), QByteArray(i % 3, 'x')) << i;
}

TEST(ZipDirectoryBlocksTest, AMemberOfSeveralChunksIsReadIntoOneBuffer) {
    // A member over two chunks, read through a read that fills the buffer it is handed:
    // after the first chunk, the next read finds the room it needs.
    const QByteArray content = zipPayload(ZipArchiveReader::extractChunkSize + 100);
    const QByteArray bytes =
        test::ZipBuilder().addFile("big.bin", content, test::ZipBuilder::Method::stored).bytes();
    QList<qsizetype> roomOnEntry;
    // This read fills the buffer it is given and records the buffer's capacity on entry.
    const ZipReadFunction filling = [&](ByteRange range, QByteArray& into) {
        roomOnEntry.append(into.capacity());
        into.resize(range.length());
        std::memcpy(into.data(), bytes.constData() + range.lower, size_t(range.length()));
    };
    const ZipEntries entries = ZipArchiveReader::entries(bytes.size(), filling);
    ASSERT_EQ(entries.size(), 1);
    // Listing reads are dropped, so only the three extraction reads are counted.
    roomOnEntry.clear();
    EXPECT_EQ(ZipArchiveReader::extract(entries[0], filling), content);
    // The local header, then two chunks of data.
    ASSERT_EQ(roomOnEntry.size(), 3);
    // The third call receives a buffer that already has room for a full chunk, so it can fill it
    // without growing it first.
    EXPECT_GE(roomOnEntry[2], ZipArchiveReader::extractChunkSize);
}

TEST(ZipDirectoryBlocksTest, MemberDataIsReadInTheSizeTheSourceAsksFor) {
    // A local source asks for small reads, a remote one (the default) for large ones; what
    // they give is the same member, stored or deflated.
    const QByteArray content = zipPayload(1'000'000);
    for (const auto method :
         {test::ZipBuilder::Method::stored, test::ZipBuilder::Method::deflated}) {
        const QByteArray bytes = test::ZipBuilder().addFile("data.bin", content, method).bytes();
        struct Case {
            qint64 asked;    // the read size the source states
            qint64 expected; // the largest read of member data
        };
        // A stated size of 0 is raised to 1, and a size above the remote one is lowered to it;
        // sizes in between are kept.
        for (const Case c :
             {Case{ZipReadFunction::localReadSize, ZipReadFunction::localReadSize},
              Case{4096, 4096}, Case{0, 1},
              Case{ZipReadFunction::remoteReadSize * 2, ZipReadFunction::remoteReadSize}}) {
            SCOPED_TRACE(c.asked);
            QList<ByteRange> reads;
            const ZipReadFunction read(
                [&](ByteRange range, QByteArray& into) {
                    reads.append(range);
                    into = bytes.mid(range.lower, range.length());
                },
                c.asked);
            EXPECT_EQ(read.readSize(), c.expected);
            // Only the case whose stated size is 0 (read size 1) is skipped.
            if (c.expected < 4096)
                continue; // a byte at a time is allowed, but not worth extracting here
            const ZipEntries entries = ZipArchiveReader::entries(bytes.size(), read);
            ASSERT_EQ(entries.size(), 1);
            reads.clear();
            EXPECT_EQ(ZipArchiveReader::extract(entries[0], read), content);
            // The first read is the local header; every later read is member data.
            ASSERT_GE(reads.size(), 2); // the local header, then the data
            qint64 largest = 0;
            for (qsizetype i = 1; i < reads.size(); ++i)
                largest = std::max(largest, reads[i].length());
            // A member smaller than one read is read whole; here a 1,000,000-byte stored member
            // read in 4096-byte pieces gives a largest read of 4096.
            EXPECT_EQ(largest, std::min(c.expected, entries[0].compressedSize));
        }
    }
    // Made from a lambda alone, a read is a remote one.
    const ZipReadFunction plain = [](ByteRange) { return QByteArray(); };
    EXPECT_EQ(plain.readSize(), ZipReadFunction::remoteReadSize);
}

TEST(ZipEntriesTest, HoldsEveryFieldOfTheEntriesItIsGiven) {
    ZipEntry plain;
    // A non-ASCII path, including a character outside the Basic Multilingual Plane, that must
    // survive storage unchanged.
    plain.path = QStringLiteral("folder/Grüße \U0001F600.txt");
    plain.compressedSize = 10;
    // A size, offset and archive size above 32 bits, to show every field is kept at full width.
    plain.uncompressedSize = 3'000'000'000LL;
    plain.method = 8;
    plain.crc32 = 0xDEADBEEF;
    plain.modifiedAt = QDateTime(QDate(2020, 2, 29), QTime(13, 14, 16), QTimeZone::utc());
    plain.localHeaderOffset = 5'000'000'000LL;
    plain.isEncrypted = true;
    plain.archiveSize = 6'000'000'000LL;
    ZipEntry folder;
    folder.path = QStringLiteral("folder/");
    // Built from a list of two entries: one full, one that is only a folder path.
    const ZipEntries entries{plain, folder};
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], plain);
    EXPECT_EQ(entries[1], folder);
    EXPECT_FALSE(entries[1].modifiedAt.has_value());
    EXPECT_EQ(entries.toList(), (QList<ZipEntry>{plain, folder}));
    EXPECT_FALSE(entries.isDirectory(0));
    EXPECT_TRUE(entries.isDirectory(1));
    // pathBytes gives the path as UTF-8.
    EXPECT_EQ(entries.pathBytes(0), plain.path.toUtf8());
    EXPECT_EQ(entries, (ZipEntries{plain, folder}));
    EXPECT_NE(entries, (ZipEntries{plain}));
    // The same members in another order make a different list.
    EXPECT_NE(entries, (ZipEntries{folder, plain}));
    // An index past the end gives a default ZipEntry.
    EXPECT_EQ(entries.value(2), ZipEntry());
}

TEST(ZipEntriesTest, MembersOnBothSidesOfTheCompactLimitsKeepEveryField) {
    // Members whose sizes, offsets, path lengths and archive sizes sit on either side of what a
    // compact record holds, mixed in one list, with dates that come back after another date
    // and members without one.
    const auto at = [](int day) {
        return QDateTime(QDate(2021, 3, day), QTime(10, 0), QTimeZone::utc());
    };
    const auto member = [](QString path, qint64 compressed, qint64 uncompressed, qint64 offset,
                           qint64 archiveSize, std::optional<QDateTime> date) {
        ZipEntry e;
        e.path = std::move(path);
        e.compressedSize = compressed;
        e.uncompressedSize = uncompressed;
        e.localHeaderOffset = offset;
        e.archiveSize = archiveSize;
        e.modifiedAt = date;
        e.method = 8;
        // A per-member CRC derived from size and offset, so the members differ in that field too.
        e.crc32 = quint32(compressed * 7 + offset);
        return e;
    };
    // 4 GiB; the members below sit at k4G - 1 or at k4G, on either side of a 32-bit value.
    constexpr qint64 k4G = 0x100000000LL;
    constexpr qint64 archive = 9 * k4G;
    // 65535 characters, the largest 16-bit length; adding "é" below makes the path 65537 UTF-8
    // bytes.
    const QString longest(0xFFFF, QLatin1Char('p'));
    const QList<ZipEntry> members{
        member("a.txt", 1, 2, 0, archive, at(1)),
        member("largest 32-bit values", k4G - 1, k4G - 1, k4G - 1, archive, at(2)),
        member("compressed size past 32 bits", k4G, 5, 10, archive, at(1)),
        member("uncompressed size past 32 bits", 5, k4G, 10, archive, at(2)),
        member("offset past 32 bits", 5, 5, 8 * k4G, archive, std::nullopt),
        member("negative size", -1, 5, 10, archive, at(2)),
        member("another archive's size", 5, 5, 10, 77, at(3)),
        member(longest, 5, 5, 10, archive, at(3)),
        member(longest + QStringLiteral("é"), 5, 5, 10, archive, at(1)),
        member(QStringLiteral("folder/"), 0, 0, 20, archive, std::nullopt),
        member("b.txt", 3, 4, 30, archive, at(1)),
    };
    // Built by append, one member at a time, with large and small members mixed in one list.
    ZipEntries list;
    for (const ZipEntry& e : members)
        list.append(e);
    ASSERT_EQ(list.size(), members.size());
    for (qsizetype i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i].path.left(40).toStdString());
        EXPECT_EQ(list[i], members[i]);
        EXPECT_EQ(list.pathBytes(i), members[i].path.toUtf8());
        EXPECT_EQ(list.uncompressedSize(i), members[i].uncompressedSize);
        EXPECT_EQ(list.isDirectory(i), members[i].isDirectory());
    }
    EXPECT_EQ(list.toList(), members);

    // Equal lists hold equal members, whichever way each is kept.
    ZipEntries same;
    for (const ZipEntry& e : members)
        same.append(e);
    EXPECT_EQ(list, same);
    // The CRC of the first member, of one with a size past 32 bits, and of the longest path is
    // changed in turn; each change must break equality.
    for (qsizetype changed : {0, 2, 7}) {
        ZipEntries other;
        for (qsizetype i = 0; i < members.size(); ++i) {
            ZipEntry e = members[i];
            if (i == changed)
                e.crc32 ^= 1;
            other.append(e);
        }
        EXPECT_NE(list, other) << changed;
    }
}

TEST_F(ZipArchiveTest, AnArchiveBehindGigabytesOfOtherBytesKeepsItsFullOffsets) {
    // Bytes in front that push every member's offset past 4 GiB: the archive is served as if
    // it ended a file of over 5 GiB of zeros, of which only what the tail search reads is
    // ever asked for.
    const Served plain = archive("deflated.zip");
    const QList<ZipEntry> expected = Served(plain).entries();
    ASSERT_FALSE(expected.isEmpty());
    // 5,000,000,000 bytes in front push every offset past 4 GiB; none of them is ever served.
    constexpr qint64 front = 5'000'000'000LL;
    const qint64 size = front + plain.bytes.size();
    const ZipReadFunction read = [&](ByteRange range) {
        // Every read, for listing and for extraction alike, must lie in the last 0x10000 + 22 =
        // 65558 bytes and end at or before the size.
        EXPECT_GE(range.lower, size - 0x10000 - 22);
        EXPECT_LE(range.upper, size);
        // The part of the range that falls before the archive. For example, [front - 10, front +
        // 10) gives 10 zero bytes and then the first 10 bytes of the archive.
        const qint64 zeros = std::max<qint64>(0, std::min(range.upper, front) - range.lower);
        return QByteArray(zeros, '\0') +
               plain.bytes.mid(std::max(range.lower, front) - front, range.length() - zeros);
    };
    const ZipEntries listed = ZipArchiveReader::entries(size, read);
    ASSERT_EQ(listed.size(), expected.size());
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const ZipEntry e = listed[i];
        EXPECT_EQ(e.path, expected[i].path);
        // Offsets come back at full 64-bit width, each shifted by exactly the 5,000,000,000 bytes
        // in front.
        EXPECT_EQ(e.localHeaderOffset, expected[i].localHeaderOffset + front);
        EXPECT_EQ(e.archiveSize, size);
        EXPECT_EQ(e.modifiedAt, expected[i].modifiedAt);
        if (e.canExtract()) {
            EXPECT_TRUE(ZipArchiveReader::extract(e, read) == original(e.path))
                << e.path.toStdString();
        }
    }
}

TEST_F(ZipArchiveTest, ReadFailuresPassThrough) {
    // The read throws a StorageError, not a ZipError.
    const ZipReadFunction failing = [](ByteRange) -> QByteArray {
        throw StorageError(StorageError::Code::rateLimited);
    };
    try {
        // The storage error must reach the caller unchanged, not converted into a ZipError.
        ZipArchiveReader::entries(1000, failing);
        FAIL() << "no error";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), StorageError::Code::rateLimited);
    }
}

// ---- helpers --------------------------------------------------------------------------------

TEST(ZipHelpersTest, DosDates) {
    auto local = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        // The DOS fields are wall-clock time, read in the system zone and compared in UTC.
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::systemTimeZone()).toUTC();
    };
    struct Case {
        quint16 time, date;
        std::optional<QDateTime> expected;
    };
    // Date bits are (year - 1980) << 9 | month << 5 | day; time bits are hour << 11 | minute << 5
    // | seconds / 2.
    const Case cases[] = {
        {0, 0x21, local(1980, 1, 1)},
        {(13 << 11) | (45 << 5) | 15, ((2024 - 1980) << 9) | (6 << 5) | 30,
         local(2024, 6, 30, 13, 45, 30)},
        {0, (0 << 5) | 1, std::nullopt},                              // month 0
        {0, (1 << 5) | 0, std::nullopt},                              // day 0
        {0, (13 << 5) | 1, std::nullopt},                             // month 13
        {0, ((2023 - 1980) << 9) | (2 << 5) | 31, local(2023, 3, 3)}, // 31 February rolls over
        {(24 << 11), ((2023 - 1980) << 9) | (1 << 5) | 1, local(2023, 1, 2)}, // hour 24
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << "/" << c.date);
        EXPECT_EQ(ZipArchiveReader::dosDate(c.time, c.date), c.expected);
    }
}

TEST(ZipHelpersTest, Crc32) {
    EXPECT_EQ(CRC32::checksum(QByteArray()), 0u);
    // The standard CRC-32 check value for "123456789".
    EXPECT_EQ(CRC32::checksum("123456789"), 0xCBF43926u);
    EXPECT_EQ(CRC32::checksum("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(ZipHelpersTest, EntryNamesAndIds) {
    struct Case {
        const char* path;
        const char* name;
        bool directory;
    };
    // The name is the last non-empty component, and a path ending in '/' is a folder.
    const Case cases[] = {
        {"a/b/c.pdf", "c.pdf", false}, {"a/b/", "b", true},
        {"top.txt", "top.txt", false}, {"/", "", true},
        {"a/..", "..", false},  {"/////", "", true}, // no component: no name, never slashes
    };
    for (const Case& c : cases) {
        ZipEntry e;
        e.path = QString::fromUtf8(c.path);
        // id() puts the local-header offset in front of the path: "42:" followed by the path.
        e.localHeaderOffset = 42;
        EXPECT_EQ(e.name(), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(e.isDirectory(), c.directory) << c.path;
        EXPECT_EQ(e.id(), QStringLiteral("42:") + e.path);
    }
}

TEST(ZipHelpersTest, MemberNamesNeverBecomeUnsafeLocalPaths) {
    struct Case {
        QString path, fileName, relative;
    };
    // Backslashes count as separators; ".", ".." and drive prefixes such as "C:" are dropped; NUL
    // and tab characters are removed. A file name with nothing left becomes "Untitled", while the
    // relative path may come out empty.
    const Case cases[] = {
        {"docs/report.pdf", "report.pdf", "docs/report.pdf"},
        {"../../etc/passwd", "passwd", "etc/passwd"},
        {"/absolute/file.txt", "file.txt", "absolute/file.txt"},
        {"a/..", "Untitled", "a"},
        {".", "Untitled", ""},
        {"..", "Untitled", ""},
        {"dir\\..\\..\\win.ini", "win.ini", "dir/win.ini"},
        {"C:\\Windows\\system.ini", "system.ini", "Windows/system.ini"},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("byte.txt"), "nulbyte.txt",
         "nulbyte.txt"},
        {"tab\tname.txt", "tabname.txt", "tabname.txt"},
        {"", "Untitled", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ZipArchiveReader::safeFileName(c.path), c.fileName);
        EXPECT_EQ(ZipArchiveReader::safeRelativePath(c.path), c.relative);
    }
}

TEST(ZipHelpersTest, LastIndexSearchesBackwardsWithinTheBuffer) {
    const QByteArray hay = "abcXYabcXY";
    // A start past the end is clamped to the buffer, so the last hit, at 8, is found.
    EXPECT_EQ(ZipArchiveReader::lastIndex("XY", hay, 100), 8);
    // Searching back from 7 skips the hit at 8 and finds the one at 3.
    EXPECT_EQ(ZipArchiveReader::lastIndex("XY", hay, 7), 3);
    // No hit starts at or before index 2.
    EXPECT_EQ(ZipArchiveReader::lastIndex("XY", hay, 2), -1);
    // A needle longer than the buffer is never found.
    EXPECT_EQ(ZipArchiveReader::lastIndex("XY", "X", 0), -1);
}

namespace {

/// Sets the process's time zone for the lifetime of the object.
class LocalZone {
public:
    // had_ is kept apart from saved_ because qgetenv returns an empty value both when TZ is unset
    // and when it is set to an empty string.
    explicit LocalZone(const char* zone)
        : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        // tzset makes the C library reread TZ, so local-time conversions in this process use the
        // new zone.
        qputenv("TZ", zone);
        ::tzset();
    }
    // Puts back the earlier TZ, or removes it if there was none, and has the library reread it.
    ~LocalZone() {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray saved_;
    bool had_;
};

} // namespace

TEST(ZipHelpersTest, DosDatesOnDaysTheClocksChange) {
    // The fields are the wall-clock time the tool recorded; a day on which the clocks go
    // forward or back (or on which midnight never happens) keeps them as they are.
    struct Case {
        const char* zone;
        int year, month, day, hour, minute;
        const char* utc;
    };
    // Each expected UTC time shows the offset used. For example, Berlin 12:00 on 28 March 2021
    // becomes 10:00Z, which is +2, while 01:58 that same night becomes 00:58Z, which is +1.
    const Case cases[] = {
        {"Europe/Berlin", 2021, 3, 28, 12, 0, "2021-03-28T10:00:00Z"},     // forward at 02:00
        {"Europe/Berlin", 2021, 10, 31, 23, 30, "2021-10-31T22:30:00Z"},   // back at 03:00
        {"Europe/Berlin", 2021, 3, 28, 1, 58, "2021-03-28T00:58:00Z"},     // before the change
        {"America/Sao_Paulo", 2018, 11, 4, 12, 0, "2018-11-04T14:00:00Z"}, // no midnight
        {"America/Sao_Paulo", 2018, 11, 4, 0, 30, "2018-11-04T03:30:00Z"}, // inside the gap
        {"America/Havana", 2022, 3, 13, 8, 0, "2022-03-13T12:00:00Z"},     // no midnight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.year << "-" << c.month << "-" << c.day
                                        << " " << c.hour << ":" << c.minute);
        LocalZone zone(c.zone);
        // Makes sure Qt sees the new zone; otherwise the comparison would test a different zone.
        ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray(c.zone));
        // Seconds are left at zero, so each expected time ends in ":00".
        const auto date = quint16(((c.year - 1980) << 9) | (c.month << 5) | c.day);
        const auto time = quint16((c.hour << 11) | (c.minute << 5));
        const auto converted = ZipArchiveReader::dosDate(time, date);
        ASSERT_TRUE(converted.has_value());
        EXPECT_EQ(converted->toString(Qt::ISODate), QString::fromLatin1(c.utc));
    }
}

TEST(ZipHelpersTest, LongNamesAreCutAtTwoHundredFiftyFiveBytesBetweenCharacters) {
    struct Case {
        const char* what;
        QString name;
        qsizetype bytes;
    };
    const QString cjk = QStringLiteral("\u6587");                // 3 bytes in UTF-8
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, a surrogate pair
    // Cuts at a character boundary: 85 CJK characters are 255 bytes, "a" plus 84 CJK characters
    // are 253, 63 emoji are 252, and 127 two-byte letters are 254.
    const Case cases[] = {
        {"ASCII", QString(300, QLatin1Char('a')), 255},
        {"CJK", cjk.repeated(200), 255},
        {"CJK after one ASCII byte", QStringLiteral("a") + cjk.repeated(200), 253},
        {"emoji", emoji.repeated(100), 252},
        {"two-byte letters", QStringLiteral("\u00e9").repeated(200), 254},
        {"short CJK stays whole", cjk.repeated(85), 255},
        // The cut falls just after a space: the name never ends on one.
        {"space at the cut", QString(254, QLatin1Char('a')) + QStringLiteral(" bcd"), 254},
        {"dots and a space at the cut",
         QString(253, QLatin1Char('.')) + QStringLiteral("  x"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory is put in front, so the cut applies to the last component only.
        const QString cut = ZipArchiveReader::safeFileName(QStringLiteral("dir/") + c.name);
        if (c.bytes == 0) { // nothing but dots is left
            EXPECT_EQ(cut, QStringLiteral("Untitled"));
            EXPECT_EQ(ZipArchiveReader::safeRelativePath(QStringLiteral("dir/") + c.name),
                      QStringLiteral("dir"));
            continue;
        }
        const QByteArray utf8 = cut.toUtf8();
        EXPECT_EQ(utf8.size(), c.bytes);
        // The cut is a prefix of the name: characters are only removed from its end.
        EXPECT_TRUE(c.name.startsWith(cut));
        EXPECT_EQ(QString::fromUtf8(utf8), cut); // no half character, no lone surrogate
        EXPECT_FALSE(cut.back().isHighSurrogate());
        EXPECT_EQ(ZipArchiveReader::safeRelativePath(QStringLiteral("dir/") + c.name),
                  QStringLiteral("dir/") + cut);
    }
}

TEST(ZipHelpersTest, ZipErrorsCompareByCase) {
    // Equality compares the error code only.
    EXPECT_TRUE(ZipError(ZipCode::corrupt) == ZipError(ZipCode::corrupt));
    EXPECT_FALSE(ZipError(ZipCode::corrupt) == ZipError(ZipCode::notAZip));
    EXPECT_TRUE(ZipError(ZipCode::notAZip) != ZipError(ZipCode::unsupportedEntry));
}
