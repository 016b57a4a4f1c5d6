// The preview loader on the main thread, with the fake back end, a real cache in a temporary
// folder and a deflated ZIP archive built in memory.
#include "StorageCore/Preview/PreviewLoader.h"

#include "tests/support/FakeClock.h"
#include "tests/support/FakeStorageProvider.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/LongDownloads.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipBuilder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace tw;
using test::FakeStorageProvider;
using test::fileBytes;
using test::LongDownloads;
using Op = FakeStorageProvider::Op;
using Code = StorageError::Code;
using PhaseKind = PreviewLoader::Phase::Kind;

namespace {

class PreviewLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache =
            std::make_shared<PreviewCache>(dir.filePath("cache"), PreviewCache::standardMaxBytes,
                                           PreviewCache::standardMaxAge, clock.clock());
    }

    FileItem add(const QString& name, const QString& mime, const QByteArray& content,
                 bool withSize = true) {
        return addSized(name, mime, content,
                        withSize ? std::optional<qint64>(content.size()) : std::nullopt);
    }
    /// A file whose listed size is `size` (none, or 0 as Telegram lists a file it has not
    /// measured), whatever its content.
    FileItem addSized(const QString& name, const QString& mime, const QByteArray& content,
                      std::optional<qint64> size) {
        FileItem item;
        item.ref = {account, QStringLiteral("id-") + QString::number(++counter)};
        item.name = name;
        item.mimeType = mime;
        item.sizeBytes = size;
        fake->addItem(item, content);
        return item;
    }

    std::unique_ptr<PreviewLoader> loader(const FileItem& item) {
        return std::make_unique<PreviewLoader>(item, fake, cache,
                                               [this](const StorageError& e) { errors.append(e); });
    }

    static bool settle(PreviewLoader& l) {
        return QTest::qWaitFor([&] { return l.phase().kind() != PhaseKind::loading; }, 10000);
    }

    /// A small archive, laid out as Info-ZIP's zip writes it: one folder, two files, built in
    /// this process (a child process would blind ThreadSanitizer to the rest of the suite).
    static QByteArray makeZip() {
        return test::ZipBuilder()
            .addFolder("folder")
            .addFile("folder/a.txt", QByteArray("alpha ").repeated(1000))
            .addFile("b.bin", QByteArray(777, 'b'))
            .bytes();
    }

    QTemporaryDir dir;
    test::FakeClock clock;
    std::shared_ptr<FakeStorageProvider> fake = std::make_shared<FakeStorageProvider>();
    std::shared_ptr<PreviewCache> cache;
    QUuid account = QUuid::createUuid();
    QList<StorageError> errors;
    int counter = 0;
};

} // namespace

TEST_F(PreviewLoaderTest, FolderIsUnsupportedWithoutAnyCall) {
    auto l = loader(add("Folder", FileItem::folderMimeType, {}));
    EXPECT_EQ(l->kind(), PreviewKind::unsupported);
    EXPECT_EQ(l->phase().kind(), PhaseKind::idle);
    fake->clearCalls();
    l->load();
    ASSERT_TRUE(settle(*l));
    EXPECT_EQ(l->phase().kind(), PhaseKind::unsupported);
    EXPECT_TRUE(fake->calls().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

TEST(PreviewLoaderMediaTest, HowEachMediaFileIsHadForPlaying) {
    // GStreamer's Ogg reader knows a streamed file's length only roughly: Ogg files in any of
    // their types and names are downloaded first, up to the limit; other media stream. A
    // file whose size is unknown has no length to stream by, whatever its format: it is
    // downloaded, but never past the limit.
    using Access = PreviewLoader::MediaAccess;
    struct Case {
        const char* name;
        const char* mime;
        std::optional<qint64> size;
        Access access;
    };
    const qint64 limit = PreviewLoader::mediaLocalCopyLimit;
    const Case cases[] = {
        {"Voice message.ogg", "audio/ogg", 7000, Access::localCopy},
        {"voice.opus", "application/octet-stream", 7000, Access::localCopy},
        {"song.oga", "", 5000000, Access::localCopy},
        {"clip.ogv", "video/ogg", limit, Access::localCopy},
        {"tone", "audio/x-vorbis+ogg", 1000, Access::localCopy},
        {"stream", "application/ogg", 1000, Access::localCopy},
        {"film.ogv", "video/ogg", limit + 1, Access::stream},
        {"film.ogv", "video/ogg", std::nullopt, Access::boundedLocalCopy},
        {"voice.opus", "audio/ogg", 0, Access::boundedLocalCopy}, // Telegram: not measured
        {"song.mp3", "audio/mpeg", 7000, Access::stream},
        {"clip.webm", "video/webm", 7000, Access::stream},
        {"clip.webm", "video/webm", std::nullopt, Access::boundedLocalCopy},
        {"track.flac", "audio/flac", 7000, Access::stream},
        {"track.flac", "audio/flac", 0, Access::boundedLocalCopy},
    };
    const auto name = [](Access access) {
        switch (access) {
        case Access::stream:
            return "stream";
        case Access::localCopy:
            return "local copy";
        case Access::boundedLocalCopy:
            return "bounded local copy";
        }
        return "?";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.size ? std::to_string(*c.size) : std::string("size unknown"));
        FileItem item;
        item.name = QString::fromUtf8(c.name);
        item.mimeType = QString::fromUtf8(c.mime);
        item.sizeBytes = c.size;
        EXPECT_STREQ(name(PreviewLoader::mediaAccess(item)), name(c.access));
    }
}

TEST_F(PreviewLoaderTest, MediaOfUnknownSizeIsNeverDownloadedPastTheLimit) {
    // A media file whose size the service does not give cannot be streamed; its download
    // stops once it passes the limit, and the preview says it is too long to play without a
    // size instead of filling the cache with a file of any length. Ogg (played from a copy
    // when small) and WebM (streamed when its size is known) alike. Opened again, by the same
    // loader or a new one, it is not downloaded again; a new version of the file is.
    const auto provider = std::make_shared<LongDownloads>();
    const qint64 limit = PreviewLoader::mediaLocalCopyLimit;
    for (const char* name : {"long.ogg", "long.webm"}) {
        SCOPED_TRACE(name);
        FileItem item;
        item.ref = {account, QStringLiteral("long-") + QString::fromUtf8(name)};
        item.name = QString::fromUtf8(name);
        item.mimeType = QLatin1String(name).endsWith(QLatin1String("ogg"))
                            ? QStringLiteral("audio/ogg")
                            : QStringLiteral("video/webm");
        item.modifiedAt = QDateTime(QDate(2025, 3, 4), QTime(9, 41), Qt::UTC);
        provider->addItem(item);
        provider->furthest = 0;
        provider->downloads = 0;
        errors.clear();
        const auto tooLong = [&](PreviewLoader& l) {
            l.load();
            EXPECT_TRUE(settle(l));
            EXPECT_EQ(l.phase().kind(), PhaseKind::unsupported);
            EXPECT_EQ(l.phase().reason(), PreviewLoader::Unsupported::unknownLength);
        };
        PreviewLoader l(item, provider, cache, [this](const StorageError& e) { errors.append(e); });
        tooLong(l);
        EXPECT_EQ(provider->downloads, 1);
        EXPECT_GT(provider->furthest, limit);
        EXPECT_LE(provider->furthest, limit + LongDownloads::step) << "downloaded past the limit";
        EXPECT_EQ(cache->totalBytes(), 0) << "the partial copy was kept";

        tooLong(l);
        PreviewLoader again(item, provider, cache, {});
        tooLong(again);
        EXPECT_EQ(provider->downloads, 1) << "downloaded again to learn the same";
        EXPECT_TRUE(errors.isEmpty());

        FileItem changed = item;
        changed.modifiedAt = item.modifiedAt->addSecs(60);
        PreviewLoader newer(changed, provider, cache, {});
        tooLong(newer);
        EXPECT_EQ(provider->downloads, 2) << "a new version is a new file";
    }
}

TEST_F(PreviewLoaderTest, ACancelledLoadStopsTheBoundedDownload) {
    // The bound is a stop of the download's own: the load's cancellation still reaches it.
    const auto provider = std::make_shared<LongDownloads>();
    provider->holdAfter = 4 * LongDownloads::step;
    FileItem item;
    item.ref = {account, QStringLiteral("held")};
    item.name = QStringLiteral("held.ogg");
    item.mimeType = QStringLiteral("audio/ogg");
    provider->addItem(item);
    PreviewLoader l(item, provider, cache, [this](const StorageError& e) { errors.append(e); });
    TaskHandle handle = l.load();
    ASSERT_TRUE(provider->holding.waitFor(std::chrono::seconds(10)).has_value());
    handle.cancel();
    ASSERT_TRUE(settle(l));
    EXPECT_EQ(l.phase().kind(), PhaseKind::idle);
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_TRUE(provider->ended.waitFor(std::chrono::seconds(10)).has_value())
        << "the download went on after the load was cancelled";
    EXPECT_EQ(provider->furthest, 4 * LongDownloads::step);
}

TEST_F(PreviewLoaderTest, ContentByKind) {
    struct Case {
        QString name, mime;
        bool withSize;
        PreviewKind kind;
        const char* how; // "download", "export", "stream"
    };
    const Case cases[] = {
        {"Notes", "application/vnd.google-apps.document", true, PreviewKind::pdf, "export"},
        {"paper.pdf", "application/pdf", true, PreviewKind::pdf, "download"},
        {"photo.png", "image/png", true, PreviewKind::image, "download"},
        {"readme.txt", "text/plain", true, PreviewKind::document, "download"},
        {"clip.webm", "video/webm", true, PreviewKind::video, "stream"},
        {"song.mp3", "audio/mpeg", true, PreviewKind::audio, "stream"},
        {"song.ogg", "audio/ogg", true, PreviewKind::audio, "download"}, // Ogg: played locally
        // Size unknown: downloaded, as it ends before the limit.
        {"clip.webm", "video/webm", false, PreviewKind::video, "download"},
        {"song.ogg", "audio/ogg", false, PreviewKind::audio, "download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " " + c.how);
        const QByteArray content = "content of " + c.name.toUtf8();
        auto l = loader(add(c.name, c.mime, content, c.withSize));
        EXPECT_EQ(l->kind(), c.kind);
        QSignalSpy spy(l.get(), &PreviewLoader::phaseChanged);
        fake->clearCalls();
        l->load();
        ASSERT_TRUE(settle(*l));
        ASSERT_EQ(l->phase().kind(), PhaseKind::ready);
        EXPECT_EQ(spy.count(), 2); // loading, ready
        const PreviewContent& got = *l->phase().content();
        if (QLatin1String(c.how) == QLatin1String("stream")) {
            ASSERT_TRUE(got.isStream());
            EXPECT_EQ(got.mediaSource()->size(), content.size());
            EXPECT_TRUE(fake->calls().isEmpty()); // nothing is read until the player asks
        } else {
            ASSERT_TRUE(got.isLocalFile());
            EXPECT_EQ(fileBytes(got.localFileURL().toLocalFile()), content);
            EXPECT_EQ(fake->callCount(Op::exportFile),
                      QLatin1String(c.how) == QLatin1String("export"));
            EXPECT_EQ(fake->callCount(Op::download),
                      QLatin1String(c.how) == QLatin1String("download"));
            if (QLatin1String(c.how) == QLatin1String("export")) {
                EXPECT_TRUE(fake->calls()[0].endsWith(",application/pdf)"));
                EXPECT_TRUE(got.localFileURL().toLocalFile().endsWith(".pdf"));
            }
        }
        // A ready loader makes no call when loaded again.
        fake->clearCalls();
        EXPECT_FALSE(l->load().isValid());
        EXPECT_EQ(l->phase().kind(), PhaseKind::ready);
        EXPECT_TRUE(fake->calls().isEmpty());
    }
    EXPECT_TRUE(errors.isEmpty());
}

namespace {

/// The start of an MP4 file: the "ftyp" box the shared MIME database knows it by.
QByteArray mp4Head() {
    return QByteArray("\0\0\0\x18"
                      "ftypmp42\0\0\0\0mp42isom",
                      24) +
           QByteArray(1000, '\0');
}

/// The head of a Matroska file: its EBML header naming the document type "matroska" (which
/// the shared MIME database types as the container alone, "application/x-matroska").
QByteArray matroskaHead() {
    return QByteArray("\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x14"
                      "\x42\x82\x89matroska\0\x42\x87\x81\x02\x42\x85\x81\x02",
                      32) +
           QByteArray(1000, '\0');
}

/// A ZIP of these (path, content) members, in this order.
QByteArray zipOf(const QList<std::pair<QString, QByteArray>>& members) {
    test::ZipBuilder zip;
    for (const auto& [path, content] : members)
        zip.addFile(path, content);
    return zip.bytes();
}

} // namespace

TEST_F(PreviewLoaderTest, AFileOfNoKnownTypeIsPreviewedAsWhatItsBytesAre) {
    // Names without an extension and a type that says nothing: the first bytes, read by
    // range (or, without a size to read by, the bounded copy), tell the kind. A ZIP is an
    // archive only when its members make no office document: shared-mime-info has no marker
    // for Office Open XML in the first bytes, so those sniff as plain ZIPs.
    const QByteArray text = "A README says what a folder holds.\nRead it first.\n";
    const QByteArray jpeg = test::imageBytes("jpeg");
    ASSERT_FALSE(jpeg.isEmpty());
    QByteArray binary;
    for (int i = 0; i < 2048; ++i)
        binary.append(char(i % 256));
    const QByteArray word = zipOf({{"[Content_Types].xml", "<Types/>"},
                                   {"_rels/.rels", "<Relationships/>"},
                                   {"word/document.xml", "<w:document/>"}});
    const QByteArray sheet = zipOf({{"docProps/app.xml", "<Properties/>"},
                                    {"xl/workbook.xml", "<workbook/>"},
                                    {"[Content_Types].xml", "<Types/>"}});
    const QByteArray slides =
        zipOf({{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "<p:presentation/>"}});
    const QByteArray openDocument = zipOf({{"content.xml", "<office:document-content/>"},
                                           {"META-INF/manifest.xml", "<manifest:manifest/>"}});
    const QByteArray plain = zipOf({{"notes/a.txt", "alpha"}, {"b.txt", "beta"}});
    const QByteArray jar = zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                  {"org/example/Main.class", "\xca\xfe\xba\xbe"}});
    const auto unknown = std::optional<qint64>();
    struct Case {
        QString name, mime;
        QByteArray content;
        std::optional<qint64> size; // as listed; -1: the content's
        PreviewKind kind;
        const char* how;   // "download", "stream", "archive", "none"
        const char* typed; // the type it was found to be; null: none (the listed one stays)
    };
    const char* docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    const char* xlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    const Case cases[] = {
        {"README", "application/octet-stream", text, -1, PreviewKind::document, "download",
         "text/x-readme"},
        {"notes", "binary/octet-stream", text, -1, PreviewKind::document, "download", "text/plain"},
        {"photo", "application/octet-stream", jpeg, -1, PreviewKind::image, "download",
         "image/jpeg"},
        {"photo.dat", "", jpeg, -1, PreviewKind::image, "download", "image/jpeg"},
        {"scan", "application/octet-stream; charset=binary", "%PDF-1.4\n%\xe2\xe3\n", -1,
         PreviewKind::pdf, "download", "application/pdf"},
        {"clip", "application/octet-stream", mp4Head(), -1, PreviewKind::video, "stream",
         "video/mp4"},
        {"episode", "application/octet-stream", matroskaHead(), -1, PreviewKind::video, "stream",
         "video/x-matroska"},
        // Office Open XML is named by its members; OpenDocument's members name no type.
        {"letter", "application/octet-stream", word, -1, PreviewKind::document, "download", docx},
        {"sheet", "application/octet-stream", sheet, -1, PreviewKind::document, "download", xlsx},
        {"talk", "application/octet-stream", slides, -1, PreviewKind::document, "download",
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"essay", "application/octet-stream", openDocument, -1, PreviewKind::document, "download",
         nullptr},
        {"bundle", "application/octet-stream", plain, -1, PreviewKind::archive, "archive",
         "application/zip"},
        {"tool", "application/octet-stream", jar, -1, PreviewKind::archive, "archive",
         "application/zip"},
        {"blob", "application/octet-stream", binary, -1, PreviewKind::unsupported, "none", nullptr},
        // No size to read by: the copy, bounded, says what the file is.
        {"photo", "application/octet-stream", jpeg, unknown, PreviewKind::image, "download",
         "image/jpeg"},
        {"photo", "application/octet-stream", jpeg, 0, PreviewKind::image, "download",
         "image/jpeg"},
        {"bundle", "", plain, 0, PreviewKind::archive, "archive", "application/zip"},
        {"sheet", "", sheet, unknown, PreviewKind::document, "download", xlsx},
    };
    for (const Case& c : cases) {
        const QString how = QString::fromUtf8(c.how);
        SCOPED_TRACE(c.name.toStdString() + " " + c.mime.toStdString() + " " +
                     (c.size ? std::to_string(*c.size) : std::string("size unknown")));
        const std::optional<qint64> size = c.size == -1 ? c.content.size() : c.size;
        const FileItem item = addSized(c.name, c.mime, c.content, size);
        auto l = loader(item);
        EXPECT_EQ(l->kind(), PreviewKind::unsupported) << "told before anything is read";
        EXPECT_EQ(l->typedItem(), item);
        fake->clearCalls();
        l->load();
        ASSERT_TRUE(settle(*l));
        EXPECT_EQ(l->kind(), c.kind);
        EXPECT_EQ(l->typedItem().mimeType, c.typed ? QString::fromLatin1(c.typed) : item.mimeType);
        FileItem rest = l->typedItem();
        rest.mimeType = item.mimeType;
        EXPECT_EQ(rest, item) << "only the type is the content's";
        EXPECT_EQ(fake->callCount(Op::read) > 0, size > 0) << "read by range only with a size";
        if (how == QLatin1String("none")) {
            ASSERT_EQ(l->phase().kind(), PhaseKind::unsupported);
            EXPECT_EQ(l->phase().reason(), PreviewLoader::Unsupported::kind);
            continue;
        }
        ASSERT_EQ(l->phase().kind(), PhaseKind::ready);
        const PreviewContent& got = *l->phase().content();
        if (how == QLatin1String("stream")) {
            ASSERT_TRUE(got.isStream());
            EXPECT_EQ(got.mediaSource()->contentType(), QString::fromLatin1(c.typed));
            EXPECT_EQ(fake->callCount(Op::download), 0);
        } else if (how == QLatin1String("archive")) {
            ASSERT_TRUE(got.isArchive());
            EXPECT_EQ(got.archiveListing()->entries.size(), 2);
            EXPECT_EQ(got.archiveListing()->archiveSize, c.content.size());
        } else {
            ASSERT_TRUE(got.isLocalFile());
            EXPECT_FALSE(got.isEmptyFile());
            EXPECT_EQ(fileBytes(got.localFileURL().toLocalFile()), c.content);
            EXPECT_EQ(fake->callCount(Op::download), 1);
        }
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PreviewLoaderTest, AnEmptyFileIsReadyAsEmptyWhateverItsKind) {
    // What arrives decides, not the listed size: 0 may be a back end's "not measured" (a file
    // listed at 0 that has bytes previews as usual), and none is no size at all.
    const auto unknown = std::optional<qint64>();
    struct Case {
        QString name, mime;
        QByteArray content;
        std::optional<qint64> size;
        PreviewKind kind;
        bool empty;
    };
    const Case cases[] = {
        {"empty.txt", "text/plain", "", 0, PreviewKind::document, true},
        {"empty.png", "image/png", "", 0, PreviewKind::image, true},
        {"empty.pdf", "application/pdf", "", unknown, PreviewKind::pdf, true},
        {"empty.mp3", "audio/mpeg", "", 0, PreviewKind::audio, true},
        {"empty.webm", "video/webm", "", unknown, PreviewKind::video, true},
        {"empty.zip", "application/zip", "", 0, PreviewKind::archive, true},
        {"empty", "application/octet-stream", "", 0, PreviewKind::unsupported, true},
        {"empty", "", "", unknown, PreviewKind::unsupported, true},
        {"measured.txt", "text/plain", "words", 0, PreviewKind::document, false},
        {"measured.zip", "application/zip", makeZip(), 0, PreviewKind::archive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " " +
                     (c.size ? std::to_string(*c.size) : std::string("size unknown")));
        auto l = loader(addSized(c.name, c.mime, c.content, c.size));
        l->load();
        ASSERT_TRUE(settle(*l));
        ASSERT_EQ(l->phase().kind(), PhaseKind::ready);
        EXPECT_EQ(l->kind(), c.kind);
        const PreviewContent& got = *l->phase().content();
        EXPECT_EQ(got.isEmptyFile(), c.empty);
        if (c.empty) {
            ASSERT_TRUE(got.isLocalFile()); // saved or opened from here like any local file
            EXPECT_TRUE(QFileInfo::exists(got.localFileURL().toLocalFile()));
        } else if (c.kind == PreviewKind::archive) {
            ASSERT_TRUE(got.isArchive());
            EXPECT_EQ(got.archiveListing()->fileCount(), 2);
        } else {
            EXPECT_EQ(fileBytes(got.localFileURL().toLocalFile()), c.content);
        }
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PreviewLoaderTest, ArchiveIsListedAndMembersExtracted) {
    const QByteArray zip = makeZip();
    ASSERT_FALSE(zip.isEmpty());
    auto l = loader(add("test.zip", "application/zip", zip));
    EXPECT_EQ(l->kind(), PreviewKind::archive);
    l->load();
    ASSERT_TRUE(settle(*l));
    ASSERT_EQ(l->phase().kind(), PhaseKind::ready);
    const ArchiveListing* listing = l->phase().content()->archiveListing();
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->archiveSize, zip.size());
    EXPECT_EQ(listing->entries.size(), 3);
    EXPECT_EQ(listing->fileCount(), 2);
    EXPECT_EQ(listing->uncompressedSize(), 6000 + 777);
    EXPECT_EQ(fake->callCount(Op::read), 2);
    EXPECT_EQ(fake->callCount(Op::download), 0);

    ZipEntry member;
    for (const ZipEntry& e : listing->entries)
        if (e.path == "folder/a.txt")
            member = e;
    const QString target = dir.filePath(ZipArchiveReader::safeFileName(member.path));
    std::optional<TaskResult<std::monostate>> done;
    l->extract(member, QUrl::fromLocalFile(target), [&](auto r) { done = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 10000));
    ASSERT_TRUE(done->ok());
    EXPECT_EQ(fileBytes(target), QByteArray("alpha ").repeated(1000));

    // A member that does not check out leaves an existing destination as it was.
    ZipEntry bad = member;
    bad.crc32 ^= 1;
    done.reset();
    l->extract(bad, QUrl::fromLocalFile(target), [&](auto r) { done = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 10000));
    EXPECT_EQ(done->error().code(), Code::previewUnavailable);
    EXPECT_EQ(fileBytes(target), QByteArray("alpha ").repeated(1000));

    // A destination that cannot be written.
    done.reset();
    l->extract(member, QUrl::fromLocalFile(dir.filePath("missing/folder/a.txt")),
               [&](auto r) { done = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 10000));
    EXPECT_EQ(done->error().code(), Code::localWriteFailed);
    EXPECT_EQ(l->phase().kind(), PhaseKind::ready);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PreviewLoaderTest, BrokenArchivesFailWithPreviewUnavailable) {
    for (bool withSize : {true, false}) {
        SCOPED_TRACE(withSize);
        errors.clear();
        auto l = loader(add("broken.zip", "application/zip", QByteArray(4000, 'z'), withSize));
        l->load();
        ASSERT_TRUE(settle(*l));
        ASSERT_EQ(l->phase().kind(), PhaseKind::failed);
        EXPECT_EQ(l->phase().error()->code(), Code::previewUnavailable);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].code(), Code::previewUnavailable);
    }
}

TEST_F(PreviewLoaderTest, FailureIsReportedOnceAndLoadTriesAgain) {
    const FileItem item = add("paper.pdf", "application/pdf", "pdf bytes");
    auto l = loader(item);
    fake->failNext(Op::download, StorageError(Code::reauthRequired));
    l->load();
    ASSERT_TRUE(settle(*l));
    ASSERT_EQ(l->phase().kind(), PhaseKind::failed);
    EXPECT_EQ(l->phase().error()->code(), Code::reauthRequired);
    EXPECT_EQ(errors.size(), 1);
    l->load();
    ASSERT_TRUE(settle(*l));
    EXPECT_EQ(l->phase().kind(), PhaseKind::ready);
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(PreviewLoaderTest, CancelledLoadGoesBackToIdleSilently) {
    auto l = loader(add("paper.pdf", "application/pdf", "pdf bytes"));
    auto gate = fake->gateNext(Op::download);
    TaskHandle handle = l->load();
    ASSERT_TRUE(gate->waitEntered());
    handle.cancel();
    ASSERT_TRUE(settle(*l));
    EXPECT_EQ(l->phase().kind(), PhaseKind::idle);
    EXPECT_TRUE(errors.isEmpty());
    gate->release();
}

TEST_F(PreviewLoaderTest, AnOlderAnswerNeverReplacesReady) {
    const QByteArray zip = makeZip();
    ASSERT_FALSE(zip.isEmpty());
    auto l = loader(add("test.zip", "application/zip", zip));
    // The first load's first read is held, and then fails; the second load gets through.
    auto gate = fake->gateNext(Op::read);
    fake->failNext(Op::read, StorageError(Code::network));
    l->load();
    ASSERT_TRUE(gate->waitEntered());
    l->load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return l->phase().isReady(); }, 10000));
    gate->release();
    // Let the first load finish and its answer reach the main thread: it is dropped.
    ASSERT_TRUE(threadPool(TaskPool::general)->waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(fake->callCount(Op::read), 3);
    EXPECT_TRUE(l->phase().isReady());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PreviewLoaderTest, LocalCopyReusesTheReadyFileOrFetchesAgain) {
    const FileItem item = add("paper.pdf", "application/pdf", "pdf bytes");
    auto l = loader(item);
    l->load();
    ASSERT_TRUE(settle(*l));
    const QUrl ready = l->phase().content()->localFileURL();
    auto copy = [&] {
        std::optional<TaskResult<QUrl>> got;
        l->localCopy([&](auto r) { got = std::move(r); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
        return got->value();
    };
    EXPECT_EQ(copy(), ready);
    EXPECT_EQ(fake->callCount(Op::download), 1);
    cache->clear(); // the ready preview holds its file: clearing leaves it
    EXPECT_EQ(copy(), ready);
    EXPECT_EQ(fake->callCount(Op::download), 1);
    // Gone all the same (removed by someone else): fetched again through the cache.
    ASSERT_TRUE(QFile::remove(ready.toLocalFile()));
    EXPECT_EQ(fileBytes(copy().toLocalFile()), "pdf bytes");
    EXPECT_EQ(fake->callCount(Op::download), 2);

    // A provider-native document is copied as its PDF export, without loading.
    auto doc = loader(add("Sheet", "application/vnd.google-apps.spreadsheet", "sheet pdf"));
    std::optional<TaskResult<QUrl>> got;
    doc->localCopy([&](auto r) { got = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
    EXPECT_EQ(fileBytes(got->value().toLocalFile()), "sheet pdf");
    EXPECT_EQ(fake->callCount(Op::exportFile), 1);
    EXPECT_EQ(doc->phase().kind(), PhaseKind::idle);
}
