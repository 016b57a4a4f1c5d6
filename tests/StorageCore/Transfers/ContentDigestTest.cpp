/*
 * Checks two digest paths. SentContentDigest is fed slices at byte offsets as they are read. It
 * must give the MD5 of the whole file in file order, counting each byte from its first read. It
 * gives no digest while any byte below the given size is unread. ContentDigest::ofDescriptor must
 * hash what an open descriptor reads and give no digest when the file ends before the asked size.
 * When the read itself fails it must throw localFileUnreadable rather than return no digest.
 */
#include "StorageCore/Transfers/ContentDigest.h"

#include "StorageCore/Domain/StorageError.h"

#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

using namespace tw;

namespace {

// Reference digest computed in one call with Qt, so every expectation stands apart from the
// incremental code under test.
QByteArray md5Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

} // namespace

TEST(SentContentDigest, CountsEachByteOnceInTheFilesOrder) {
    const QByteArray file = "0123456789abcdefghij";
    const QByteArray other = "ABCDEFGHIJKLMNOPQRST"; // what a later read of a slice may find
    // One add call: offset and size into the 20-byte file; fromOther takes the bytes at that same
    // offset from the other buffer, modelling a re-read that finds changed content.
    struct Read {
        qint64 offset;
        qint64 size;
        bool fromOther;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::optional<QByteArray> digest;
    };
    // Worked case: after [0,12), a read of [6,16) from other adds only [12,16), since [6,12) was
    // already counted, so the digest is file[0,12) + other[12,16) + file[16,20). In "a gap, filled
    // later" the first [10,20) waits until [5,10) arrives, and its second copy adds nothing.
    const Case cases[] = {
        {"in order", {{0, 8, false}, {8, 8, false}, {16, 4, false}}, md5Of(file)},
        {"a slice read again after a resume counts as first read",
         {{0, 12, false}, {6, 10, true}, {16, 4, false}},
         md5Of(file.left(12) + other.mid(12, 4) + file.mid(16))},
        {"a request rewound to its start",
         {{0, 10, false}, {0, 10, true}, {10, 10, false}},
         md5Of(file)},
        {"a gap, filled later",
         {{0, 5, false}, {10, 10, false}, {5, 5, false}, {10, 10, false}},
         md5Of(file)},
        {"a gap never filled", {{0, 5, false}, {10, 10, false}}, std::nullopt},
        {"short of the end", {{0, 19, false}}, std::nullopt},
        {"nothing read", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SentContentDigest digest;
        for (const Read& read : c.reads)
            digest.add(read.offset, (read.fromOther ? other : file).constData() + read.offset,
                       read.size);
        // The size passed here decides completeness: any unread byte below it gives nullopt, as in
        // the 19-of-20 and empty-read cases.
        EXPECT_EQ(digest.result(file.size()), c.digest);
    }
    // With size 0 nothing can be unread, so no reads still give a digest, the MD5 of empty input,
    // unlike "nothing read" above with size 20.
    EXPECT_EQ(SentContentDigest().result(0), md5Of({})); // an empty file: nothing to read
}

TEST(ContentDigest, ReadsTheOpenFileNotItsPath) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // 3 << 20 is 3,145,728 bytes; with the four-byte tail the file is 3,145,732 bytes, so a digest
    // that stops early differs.
    const QByteArray bytes = QByteArray(3 << 20, 'x') + "tail"; // more than one read
    const QString path = folder.filePath(QStringLiteral("sent.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Opened before the path is replaced, so on POSIX the descriptor keeps reading the first
    // file's data.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // Replaced at its path: the descriptor still reads the opened file.
    ASSERT_TRUE(QFile::remove(path));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("another file");
    }
    EXPECT_EQ(ContentDigest::ofDescriptor(descriptor, bytes.size()), md5Of(bytes));
    // Each call starts from the file's beginning whatever the descriptor's position, so after the
    // full read above, 10 bytes still give the first ten.
    EXPECT_EQ(ContentDigest::ofDescriptor(descriptor, 10), md5Of(bytes.left(10)));
    EXPECT_EQ(ContentDigest::ofDescriptor(descriptor, 0), md5Of({}));
    // The file ends sooner (it was cut): no digest, which is a change.
    EXPECT_EQ(ContentDigest::ofDescriptor(descriptor, bytes.size() + 1), std::nullopt);
    ::close(descriptor);
}

TEST(ContentDigest, AReadThatFailsIsUnreadableNotAChange) {
    // A failed read tells nothing of the bytes: it is never "no digest" (which callers take
    // for a change), but the error of a file that cannot be read.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("file.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(5000, 'x')), 5000);
    }
    const QByteArray native = QFile::encodeName(path);
    struct Case {
        const char* name;
        int descriptor;
    };
    // Opened write-only: the file exists and holds bytes, yet any read on this descriptor fails.
    const int writeOnly = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
    const int folderDescriptor =
        ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    ASSERT_GE(folderDescriptor, 0);
    const Case cases[] = {
        {"a descriptor that does not read (EBADF)", writeOnly},
        {"a folder (EISDIR)", folderDescriptor},
        {"no descriptor", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const std::optional<QByteArray> digest = ContentDigest::ofDescriptor(c.descriptor, 10);
            // Reached only when no StorageError was thrown; the message shows whether a digest or
            // nullopt came back.
            ADD_FAILURE() << "read: " << (digest ? digest->toHex().constData() : "no digest");
        } catch (const StorageError& error) {
            EXPECT_EQ(error.caseName(),
                      StorageError::caseName(StorageError::Code::localFileUnreadable));
        }
    }
    ::close(writeOnly);
    ::close(folderDescriptor);
}
