/*
 * Checks LocalFileInspector. inspect turns a file URL into a LocalFile with URL, name, size and
 * MIME type, or throws a StorageError whose code tells why it refused. inspectAll sorts a list of
 * URLs into accepted files and rejected URL–error pairs. A fixture makes files and folders inside
 * a temporary directory. errorOf turns an expected throw into its code for comparison.
 */
#include "StorageCore/Transfers/LocalFileInspector.h"

#include "tests/support/ImageBytes.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tw;
using Code = StorageError::Code;

namespace {

class LocalFileInspectorTest : public ::testing::Test {
protected:
    // Writes the content and returns a file URL; the QFile closes when the function returns, so
    // the bytes are on disk before inspect reads them.
    QUrl makeFile(const QString& name, const QByteArray& content = "content") {
        const QString path = dir.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return QUrl::fromLocalFile(path);
    }
    QUrl makeFolder(const QString& name) {
        QDir(dir.path()).mkpath(name);
        return QUrl::fromLocalFile(dir.path() + QLatin1Char('/') + name);
    }
    // Returns the thrown error's code; if inspect accepts the URL the test is failed and
    // Code::server is returned, a code no caller here expects.
    Code errorOf(const QUrl& url) {
        try {
            LocalFileInspector::inspect(url);
        } catch (const StorageError& error) {
            return error.code();
        }
        ADD_FAILURE() << "accepted " << url.toString().toStdString();
        return Code::server;
    }

    // Removed with its contents when each test's fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(LocalFileInspectorTest, DescribesARegularFile) {
    // The name with a space must come back exactly as written, and the 1234 bytes written as the
    // size.
    const QUrl url = makeFile(QStringLiteral("Report 2026.pdf"), QByteArray(1234, 'x'));
    const LocalFile file = LocalFileInspector::inspect(url);
    EXPECT_EQ(file.url, url);
    EXPECT_EQ(file.name, QStringLiteral("Report 2026.pdf"));
    EXPECT_EQ(file.sizeBytes, 1234);
    EXPECT_EQ(file.mimeType, QStringLiteral("application/pdf"));
}

TEST_F(LocalFileInspectorTest, TypeComesFromTheNameElseFromTheFirstBytes) {
    // A name the registry knows decides, whatever the bytes; a name that tells nothing (no
    // extension, an unknown one, ".bin", which is the default type) leaves it to the bytes.
    const QByteArray jpeg = test::imageBytes("jpeg");
    ASSERT_FALSE(jpeg.isEmpty());
    QByteArray binary;
    // All 256 byte values, so the content is not plain text; with a name that tells nothing it
    // must fall to application/octet-stream.
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    struct Case {
        const char* name;
        QByteArray content;
        const char* mime;
    };
    // Upper-case ".JPG" still names a JPEG; "notes.txt" holding a PDF header stays text because a
    // known name wins; ".bin" and the unknown ".qqqzzz" defer to the bytes; an empty file with an
    // unknown extension has no bytes to go by.
    const Case cases[] = {
        {"photo.JPG", "not really a jpeg", "image/jpeg"},
        {"notes.txt", "%PDF-1.7", "text/plain"},
        {"letter.docx", "PK\x03\x04",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"photo", jpeg, "image/jpeg"},
        {"no-extension", "%PDF-1.7 looks like a pdf", "application/pdf"},
        {"scan.qqqzzz", "%PDF-1.7 looks like a pdf", "application/pdf"},
        {"picture.bin", jpeg, "image/jpeg"},
        {"notes", "Plain words on a line.\n", "text/plain"},
        {"blob", binary, "application/octet-stream"},
        {"data.qqqzzz", "", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        const LocalFile file =
            LocalFileInspector::inspect(makeFile(QString::fromUtf8(c.name), c.content));
        EXPECT_EQ(file.mimeType, QLatin1String(c.mime)) << c.name;
        EXPECT_EQ(file.sizeBytes, c.content.size()) << c.name;
    }
}

TEST_F(LocalFileInspectorTest, RefusesWhatCannotBeUploaded) {
    // A folder gets its own code, while a nonexistent path, a non-file URL, a FIFO, a dangling
    // symlink and the /dev/null device all come back as localFileUnreadable.
    EXPECT_EQ(errorOf(makeFolder(QStringLiteral("Folder"))), Code::folderUploadUnsupported);
    EXPECT_EQ(errorOf(QUrl::fromLocalFile(dir.path() + QStringLiteral("/missing.txt"))),
              Code::localFileUnreadable);
    EXPECT_EQ(errorOf(QUrl(QStringLiteral("https://example.com/a.txt"))),
              Code::localFileUnreadable);
    const QString fifo = dir.path() + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(errorOf(QUrl::fromLocalFile(fifo)), Code::localFileUnreadable);
    const QString dangling = dir.path() + QStringLiteral("/dangling");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/nowhere"), dangling));
    EXPECT_EQ(errorOf(QUrl::fromLocalFile(dangling)), Code::localFileUnreadable);
    EXPECT_EQ(errorOf(QUrl::fromLocalFile(QStringLiteral("/dev/null"))), Code::localFileUnreadable);
}

TEST_F(LocalFileInspectorTest, RefusesAFileWithoutReadPermission) {
    const QUrl url = makeFile(QStringLiteral("secret.txt"));
    // Mode 0 takes every permission from the file, read for its owner included.
    ASSERT_EQ(::chmod(QFile::encodeName(url.toLocalFile()).constData(), 0), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(errorOf(url), Code::localFileUnreadable);
        return;
    }
    // As root every file is readable: check as an unprivileged user in a child process.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Drops to gid and uid 65534, group first, since a process that is no longer root cannot
        // change its group; the exit status tells the parent: 0 refused as unreadable, 1 accepted,
        // 2 another code, 3 privileges not dropped.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        // _exit ends the child without running exit handlers or test teardown inherited from the
        // parent.
        try {
            LocalFileInspector::inspect(url);
            ::_exit(1);
        } catch (const StorageError& error) {
            ::_exit(error.code() == Code::localFileUnreadable ? 0 : 2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LocalFileInspectorTest, InspectAllKeepsTheOrderOfBothLists) {
    const QUrl first = makeFile(QStringLiteral("a.txt"));
    const QUrl folder = makeFolder(QStringLiteral("b"));
    const QUrl third = makeFile(QStringLiteral("c.png"));
    const QUrl missing = QUrl::fromLocalFile(dir.path() + QStringLiteral("/d"));
    // Accepted and rejected URLs each keep the order they had in the input list.
    const auto result = LocalFileInspector::inspectAll({first, folder, third, missing});
    ASSERT_EQ(result.files.size(), 2);
    EXPECT_EQ(result.files[0].url, first);
    EXPECT_EQ(result.files[1].url, third);
    ASSERT_EQ(result.rejected.size(), 2);
    EXPECT_EQ(result.rejected[0].first, folder);
    EXPECT_EQ(result.rejected[0].second.code(), Code::folderUploadUnsupported);
    EXPECT_EQ(result.rejected[1].first, missing);
    EXPECT_EQ(result.rejected[1].second.code(), Code::localFileUnreadable);

    // An empty input gives two empty lists and no error.
    const auto empty = LocalFileInspector::inspectAll({});
    EXPECT_TRUE(empty.files.isEmpty());
    EXPECT_TRUE(empty.rejected.isEmpty());
}

} // namespace
