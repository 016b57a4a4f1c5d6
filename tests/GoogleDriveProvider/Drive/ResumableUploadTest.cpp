// Resumable uploads end to end: the real client sends chunks streamed from the file to the
// fake server's upload protocol, with faults injected into chunks and status queries.
#include "tests/GoogleDriveProvider/Drive/DriveFixture.h"
#include "tests/support/FailingReads.h"
#include "tests/support/FileChangeClock.h"
#include "tests/support/FileChanges.h"
#include "tests/support/QtPrinters.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Endpoint = FakeDriveServer::Endpoint;
using Fault = FakeDriveServer::Fault;

namespace {

class ResumableUploads : public DriveFixture {
protected:
    /// 1 MiB + 5 bytes: four full chunks of 256 KiB and a short one.
    const QByteArray content = FakeDriveServer::syntheticBytes(12345, 4 * kChunk + 5);

    LocalFile localFile(const QByteArray& bytes, const QString& name = QStringLiteral("data.bin")) {
        const QString path = writeLocal(name, bytes);
        return LocalFile{QUrl::fromLocalFile(path), name, bytes.size(),
                         QStringLiteral("application/octet-stream")};
    }

    FileItem upload(const LocalFile& file, const std::optional<QString>& parent = std::nullopt) {
        progress.clear();
        return provider->upload(account, file, parent, [this](qint64 bytes) {
            std::lock_guard lock(progressMutex);
            progress.push_back(bytes);
        });
    }

    Code uploadError(const LocalFile& file) {
        try {
            upload(file);
        } catch (const StorageError& error) {
            return error.code();
        }
        ADD_FAILURE() << "the upload succeeded";
        return Code::cancelled;
    }

    QByteArray stored(const FileItem& item) const {
        const auto file = server.file(item.ref.providerID);
        return file ? file->content : QByteArray("<missing>");
    }

    QStringList chunkRanges() const {
        QStringList ranges;
        for (const auto& request : server.requests(Endpoint::uploadChunk))
            ranges.append(QString::fromLatin1(request.headers.value("content-range", "<none>")));
        return ranges;
    }

    std::mutex progressMutex;
    std::vector<qint64> progress;
};

} // namespace

TEST_F(ResumableUploads, SendsTheFileInChunksAndReturnsTheItem) {
    const QString folder = server.addFolder(QStringLiteral("Inbox"));
    const FileItem item = upload(localFile(content, QStringLiteral("report.bin")), folder);
    EXPECT_EQ(item.name, "report.bin");
    EXPECT_EQ(item.parentIDs, QList<QString>{folder});
    EXPECT_EQ(item.sizeBytes, content.size());
    EXPECT_EQ(item.ref.accountID, account);
    EXPECT_EQ(stored(item), content);
    EXPECT_TRUE(server.violations().isEmpty()) << server.violations().join("\n").toStdString();
    EXPECT_EQ(chunkRanges(),
              (QStringList{"bytes 0-262143/1048581", "bytes 262144-524287/1048581",
                           "bytes 524288-786431/1048581", "bytes 786432-1048575/1048581",
                           "bytes 1048576-1048580/1048581"}));
    const auto start = server.requests(Endpoint::uploadStart);
    ASSERT_EQ(start.size(), 1);
    EXPECT_EQ(start[0].headers.value("x-upload-content-length"), "1048581");

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), content.size());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(server.count(Endpoint::uploadStatus), 0);
}

TEST_F(ResumableUploads, OneChunkAndEmptyFiles) {
    const QByteArray exact = content.left(kChunk);
    EXPECT_EQ(stored(upload(localFile(exact))), exact);
    EXPECT_EQ(chunkRanges(), QStringList{"bytes 0-262143/262144"});
    EXPECT_EQ(progress.back(), kChunk);

    server.clearRequests();
    const FileItem empty = upload(localFile(QByteArray(), QStringLiteral("empty.txt")));
    EXPECT_EQ(empty.sizeBytes, 0);
    const auto puts = server.requests(Endpoint::uploadChunk);
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].headers.value("content-length"), "0");
    EXPECT_FALSE(puts[0].headers.contains("content-range"));
    EXPECT_TRUE(server.violations().isEmpty()) << server.violations().join("\n").toStdString();
}

TEST_F(ResumableUploads, RecoversFromFailuresByAskingTheSession) {
    Fault partial;
    partial.keepBytes = 100000;
    Fault dropped = Fault::dropped();
    Fault noRange;
    noRange.omitRange = true;
    Fault expired;
    expired.expireSession = true;

    const struct {
        const char* name;
        Fault fault;
        int times;
        int statusQueries;
        int starts;
    } cases[] = {
        {"503", Fault::http(503), 1, 1, 1},
        {"500 with Retry-After", Fault::http(500, 3600), 1, 1, 1},
        {"429", Fault::http(429), 1, 1, 1},
        {"403 rate limit", Fault::http(403, std::nullopt, {"userRateLimitExceeded"}), 1, 1, 1},
        {"three 503 in a row", Fault::http(503), 3, 3, 1},
        {"connection dropped mid-chunk", dropped, 1, 1, 1},
        {"308 that keeps part of a chunk", partial, 1, 0, 1},
        {"308 without Range", noRange, 1, 0, 1},
        {"expired session", expired, 1, 0, 2},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        server.clearFaults();
        server.injectFault(Endpoint::uploadChunk, c.fault, c.times);
        FileItem item;
        ASSERT_NO_THROW(item = upload(localFile(content))) << c.name;
        EXPECT_EQ(stored(item), content) << c.name;
        EXPECT_EQ(server.count(Endpoint::uploadStatus), c.statusQueries) << c.name;
        EXPECT_EQ(server.count(Endpoint::uploadStart), c.starts) << c.name;
        EXPECT_EQ(progress.front(), 0) << c.name;
        EXPECT_EQ(progress.back(), content.size()) << c.name;
        EXPECT_TRUE(server.violations().isEmpty())
            << c.name << server.violations().join("\n").toStdString();
        for (const auto& query : server.requests(Endpoint::uploadStatus))
            EXPECT_EQ(query.headers.value("content-range"), "bytes */1048581") << c.name;
    }
}

TEST_F(ResumableUploads, APartial308ResendsFromTheServersOffset) {
    Fault partial;
    partial.keepBytes = 100000;
    server.injectFault(Endpoint::uploadChunk, partial);
    upload(localFile(content));
    const QStringList ranges = chunkRanges();
    ASSERT_GE(ranges.size(), 2);
    EXPECT_EQ(ranges[0], "bytes 0-262143/1048581");
    EXPECT_EQ(ranges[1], "bytes 100000-362143/1048581");
    // Progress follows the server's account, so it may go down.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 100000), progress.end());
}

TEST_F(ResumableUploads, GivesUpAfterTheRetryLimitAndRestartsOnlyOnce) {
    server.injectFault(Endpoint::uploadChunk, Fault::http(503), 4);
    EXPECT_EQ(uploadError(localFile(content)), Code::server);
    EXPECT_EQ(server.count(Endpoint::uploadChunk), 4);
    EXPECT_EQ(server.count(Endpoint::uploadStatus), 3);

    // A 308 between failures resets the count: 3 failures, progress, 3 failures, success.
    server.clearRequests();
    server.clearFaults();
    Fault slow = Fault::http(503);
    server.injectFault(Endpoint::uploadChunk, slow, 3);
    // Three 503s, the first chunk goes through (308), then three more 503s for the next one.
    bool injected = false;
    provider->upload(account, localFile(content), std::nullopt, [&](qint64 bytes) {
        // Once the server has answered the fourth send (its record exists), not while the
        // body is still on its way.
        if (bytes == kChunk && !injected && server.count(Endpoint::uploadChunk) == 4) {
            injected = true;
            server.injectFault(Endpoint::uploadChunk, slow, 3);
        }
    });

    EXPECT_TRUE(injected);
    EXPECT_EQ(server.count(Endpoint::uploadStatus), 6);

    server.clearRequests();
    server.clearFaults();
    Fault expired;
    expired.expireSession = true;
    server.injectFault(Endpoint::uploadChunk, expired, 2);
    EXPECT_EQ(uploadError(localFile(content)), Code::notFound);
    EXPECT_EQ(server.count(Endpoint::uploadStart), 2);

    server.clearRequests();
    server.clearFaults();
    server.injectFault(Endpoint::uploadChunk, Fault::http(403));
    EXPECT_EQ(uploadError(localFile(content)), Code::permissionDenied);
    EXPECT_EQ(server.count(Endpoint::uploadStatus), 0);
}

TEST_F(ResumableUploads, AStatusQueryThatFindsTheFileCompleteEndsTheUpload) {
    // The last chunk arrives whole but its answer is lost: the session already made the file.
    Fault lostAnswer = Fault::dropped();
    lostAnswer.keepBytes = kChunk;
    const QByteArray small = content.left(kChunk);
    server.injectFault(Endpoint::uploadChunk, lostAnswer);
    const FileItem item = upload(localFile(small));
    EXPECT_EQ(stored(item), small);
    EXPECT_EQ(server.count(Endpoint::uploadStatus), 1);
    EXPECT_EQ(server.count(Endpoint::uploadChunk), 1);
}

TEST_F(ResumableUploads, ASessionThatNeverAdvancesEndsInsteadOfLooping) {
    Fault noRange;
    noRange.omitRange = true;
    server.injectFault(Endpoint::uploadChunk, noRange, 1000);
    EXPECT_EQ(uploadError(localFile(content)), Code::invalidResponse);
    EXPECT_EQ(server.count(Endpoint::uploadChunk), 4);

    // A session that went backwards after some progress, and stays there.
    server.clearRequests();
    server.clearFaults();
    Fault back;
    back.claimHeld = 0;
    back.keepBytes = 0;
    back.omitRange = true;
    server.injectFault(Endpoint::uploadChunk, Fault{}, 1);
    server.injectFault(Endpoint::uploadChunk, back, 1000);
    EXPECT_EQ(uploadError(localFile(content)), Code::invalidResponse);
    EXPECT_EQ(server.count(Endpoint::uploadChunk), 5);
}

TEST_F(ResumableUploads, AServerClaimingTheWholeFileIsAskedOnceThenAnInvalidResponse) {
    // A 308 that claims the whole (or more than the whole) file: one status query decides.
    for (qint64 claimed : {content.size(), content.size() + 10}) {
        SCOPED_TRACE(claimed);
        Fault greedy;
        greedy.keepBytes = 10;
        greedy.claimHeld = claimed;

        // The status shows the true offset: the upload goes on from there and completes.
        server.clearRequests();
        server.clearFaults();
        server.injectFault(Endpoint::uploadChunk, greedy);
        EXPECT_EQ(stored(upload(localFile(content))), content);
        EXPECT_EQ(server.count(Endpoint::uploadStatus), 1);
        EXPECT_EQ(chunkRanges().value(1), "bytes 10-262153/1048581");

        // The status claims the whole file as well, without it: invalid.
        server.clearRequests();
        server.clearFaults();
        server.injectFault(Endpoint::uploadChunk, greedy);
        Fault claim;
        claim.claimHeld = claimed;
        server.injectFault(Endpoint::uploadStatus, claim);
        EXPECT_EQ(uploadError(localFile(content)), Code::invalidResponse);
        EXPECT_EQ(server.count(Endpoint::uploadChunk), 1);
        EXPECT_EQ(server.count(Endpoint::uploadStatus), 1);
    }
}

TEST_F(ResumableUploads, AFileWhoseSizeChangedSinceItWasChosenFailsBeforeAnythingIsSent) {
    // The size sent is the size chosen: a file that grew (a log, a recording) or shrank
    // meanwhile would otherwise reach Drive cut short or end in a broken session, and be
    // reported as uploaded.
    struct Case {
        const char* name;
        qint64 chosen;
        qint64 onDisk;
    };
    for (const Case& c :
         {Case{"grew", 1000, 5000}, Case{"grew past a chunk", 4 * kChunk + 5, 5 * kChunk + 13},
          Case{"shrank", 4 * kChunk + 5, 300000}, Case{"emptied", 1000, 0}}) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        LocalFile file =
            localFile(FakeDriveServer::syntheticBytes(0, c.onDisk), QStringLiteral("log.txt"));
        file.sizeBytes = c.chosen;
        EXPECT_EQ(uploadError(file), Code::localFileChanged);
        EXPECT_EQ(server.count(Endpoint::uploadStart), 0);
        EXPECT_EQ(server.count(Endpoint::uploadChunk), 0);
    }

    LocalFile missing = localFile(content, QStringLiteral("gone.bin"));
    QFile::remove(missing.url.toLocalFile());
    EXPECT_EQ(uploadError(missing), Code::localFileUnreadable);
}

TEST_F(ResumableUploads, ANonRegularFileIsRefusedAtOnceInsteadOfBlocking) {
    // A FIFO opened for reading without O_NONBLOCK waits for a writer for ever, out of reach
    // of cancellation. Here nothing ever writes to it.
    const QString fifo = temporary.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char* name;
        QString path;
    } cases[] = {{"FIFO", fifo}, {"folder", temporary.path()}, {"device", "/dev/null"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalFile file{QUrl::fromLocalFile(c.path), QStringLiteral("pipe"), 0,
                             QStringLiteral("application/octet-stream")};
        auto outcome = std::async(std::launch::async, [&] { return uploadError(file); });
        if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Free the blocked open (a writer arrives) so that the test can end.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << "the upload blocked opening the file";
            outcome.wait();
            ::close(writer);
            continue;
        }
        EXPECT_EQ(outcome.get(), Code::localFileUnreadable);
    }
    EXPECT_EQ(server.count(Endpoint::uploadStart), 0);
}

TEST_F(ResumableUploads, CancellationStopsBetweenChunks) {
    std::stop_source stop;
    Cancellation::Scope scope(stop.get_token());
    try {
        provider->upload(account, localFile(content), std::nullopt, [&](qint64 bytes) {
            if (bytes >= 2 * kChunk)
                stop.request_stop();
        });
        ADD_FAILURE() << "the upload was not cancelled";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), Code::cancelled);
    }
    EXPECT_LE(server.count(Endpoint::uploadChunk), 3);
    EXPECT_FALSE(server.fileNamed(QStringLiteral("data.bin")));
}

TEST_F(ResumableUploads, AFileReplacedByRenameMidUploadSendsTheOriginalBytes) {
    // Editors save by writing a new file and renaming it over the old one. The chunks after
    // the rename still come from the file that was opened when the upload began.
    const LocalFile file = localFile(content);
    const QString path = file.url.toLocalFile();
    const QByteArray replacement = FakeDriveServer::syntheticBytes(999, content.size());
    bool replaced = false;
    const FileItem item = provider->upload(account, file, std::nullopt, [&](qint64 bytes) {
        if (!replaced && bytes >= kChunk) {
            replaced = true;
            const QString saved = writeLocal(QStringLiteral("saved.tmp"), replacement);
            ASSERT_EQ(
                ::rename(QFile::encodeName(saved).constData(), QFile::encodeName(path).constData()),
                0);
        }
    });
    ASSERT_TRUE(replaced);
    EXPECT_EQ(stored(item), content);
    EXPECT_EQ(server.count(Endpoint::uploadChunk), 5);
    EXPECT_TRUE(server.violations().isEmpty()) << server.violations().join("\n").toStdString();
}

TEST_F(ResumableUploads, AFileMovedAwayMidUploadIsDoneWithTheOriginalBytes) {
    // Moving the file (to another folder, to the trash) moves its change time, as a copy in
    // place does, but leaves its bytes as they were: the upload ends done, its copy kept.
    const QByteArray newVersion = FakeDriveServer::syntheticBytes(555, content.size());
    struct Move {
        const char* name;
        std::function<void(const QString& path)> apply;
    };
    const auto moveTo = [](const QString& from, const QString& to) {
        ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()),
                  0);
    };
    ASSERT_TRUE(QDir(temporary.path()).mkpath(QStringLiteral("Elsewhere")));
    ASSERT_TRUE(QDir(temporary.path()).mkpath(QStringLiteral("Trash/files")));
    const std::vector<Move> moves{
        {"moved to another folder",
         [&](const QString& path) {
             moveTo(path, temporary.filePath(QStringLiteral("Elsewhere/moved.bin")));
         }},
        {"moved to the trash",
         [&](const QString& path) {
             moveTo(path, temporary.filePath(QStringLiteral("Trash/files/moved.bin")));
         }},
        {"moved aside, a new version written at its path",
         [&](const QString& path) {
             moveTo(path, path + QStringLiteral("~"));
             writeLocal(QStringLiteral("moved.bin"), newVersion);
         }},
    };
    for (const Move& move : moves) {
        for (const qint64 moveAt : {kChunk, 4 * kChunk + 1}) {
            SCOPED_TRACE(move.name);
            SCOPED_TRACE(moveAt == kChunk ? "between chunks" : "in the last chunk");
            server.clearRequests();
            const LocalFile file = localFile(content, QStringLiteral("moved.bin"));
            const QString path = file.url.toLocalFile();
            bool moved = false;
            FileItem item;
            EXPECT_NO_THROW(item = provider->upload(account, file, std::nullopt, [&](qint64 bytes) {
                if (!moved && bytes >= moveAt) {
                    moved = true;
                    // A move within the clock's tick would leave the change time as it was.
                    waitForTheChangeClockToPass(path, temporary.filePath(QStringLiteral("probe")));
                    move.apply(path);
                }
            }));
            ASSERT_TRUE(moved);
            EXPECT_EQ(stored(item), content);
            const auto copy = server.file(item.ref.providerID);
            EXPECT_TRUE(copy && !copy->trashed);
            EXPECT_EQ(server.count(Endpoint::uploadChunk), 5);
        }
    }
}

TEST_F(ResumableUploads, AFileChangedInPlaceMidUploadFailsAndLeavesNoMixedCopy) {
    // Changed in place (same file, new bytes): what was sent no longer matches the rest.
    // Between chunks the upload stops; during the last chunk the created copy goes to the
    // trash. Either way the upload fails instead of reporting a mix as done.
    const QDateTime lastSaved = QDateTime::currentDateTimeUtc().addDays(-1);
    const QByteArray sameSize = FakeDriveServer::syntheticBytes(777, content.size());
    struct Change {
        const char* name;
        std::function<void(const QString& path)> apply;
    };
    const std::vector<Change> changes{
        {"a write in place",
         [&](const QString& path) {
             QFile edit(path);
             ASSERT_TRUE(edit.open(QIODevice::ReadWrite));
             ASSERT_TRUE(edit.seek(content.size() - 3));
             edit.write("new");
         }},
        {"grown by an append",
         [&](const QString& path) {
             QFile log(path);
             ASSERT_TRUE(log.open(QIODevice::Append));
             log.write(QByteArray(5000, 'x'));
         }},
        {"cut short", [&](const QString& path) { ASSERT_TRUE(QFile::resize(path, kChunk / 2)); }},
        {"copied over with its times kept (cp -p)",
         [&](const QString& path) {
             // A same-size version with the very same modification time: only the change
             // time tells.
             const QString version = writeLocal(QStringLiteral("version.bin"), sameSize);
             QFile stamp(version);
             ASSERT_TRUE(stamp.open(QIODevice::ReadWrite));
             ASSERT_TRUE(stamp.setFileTime(lastSaved, QFileDevice::FileModificationTime));
             stamp.close();
             waitForTheChangeClockToPass(path, temporary.filePath(QStringLiteral("probe")));
             ASSERT_EQ(
                 QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-p"), version, path}), 0);
             ASSERT_EQ(QFileInfo(path).size(), content.size());
             ASSERT_EQ(QFileInfo(path).lastModified().toUTC(), lastSaved);
         }},
    };
    for (const Change& change : changes) {
        for (const qint64 writeAt : {kChunk, 4 * kChunk + 1}) {
            SCOPED_TRACE(change.name);
            SCOPED_TRACE(writeAt == kChunk ? "between chunks" : "in the last chunk");
            server.clearRequests();
            const LocalFile file = localFile(content, QStringLiteral("edited.bin"));
            {
                // Last saved a while ago, so an edit's time stamp differs whatever the clock's
                // granularity.
                QFile old(file.url.toLocalFile());
                ASSERT_TRUE(old.open(QIODevice::ReadWrite));
                ASSERT_TRUE(old.setFileTime(lastSaved, QFileDevice::FileModificationTime));
            }
            bool changed = false;
            try {
                provider->upload(account, file, std::nullopt, [&](qint64 bytes) {
                    if (!changed && bytes >= writeAt) {
                        changed = true;
                        change.apply(file.url.toLocalFile());
                    }
                });
                ADD_FAILURE() << "the upload succeeded";
            } catch (const StorageError& error) {
                EXPECT_EQ(error.code(), Code::localFileChanged);
            }
            ASSERT_TRUE(changed);
            const auto copy = server.fileNamed(QStringLiteral("edited.bin"));
            EXPECT_TRUE(!copy || copy->trashed);
            if (copy)
                server.setFile([&] {
                    auto gone = *copy;
                    gone.name = QStringLiteral("old copy");
                    return gone;
                }());
        }
    }
}

TEST_F(ResumableUploads, OnlyAChangeOfContentMidUploadFailsIt) {
    // A change of the file's status alone (its mode, access time, an extended attribute, a new
    // link) moves its change time as a copy in place does, but leaves the bytes that were sent:
    // the upload completes and its copy stays. A change of content fails it, the copy (if one
    // was made) in the trash, also when the size and modification time were put back and when
    // the file was moved away after. With Drive's MD5 of the copy and without it (the bytes
    // sent are then the witness).
    const bool withAttribute = userExtendedAttributesWork(temporary.path());
    if (!withAttribute)
        std::cout << "[ NOTE     ] this file system refuses user extended attributes: that "
                     "case is left out\n";
    const std::vector<FileChange> changes =
        fileChangesDuringUpload(temporary.path(), withAttribute);
    int number = 0;
    for (const bool checksums : {true, false}) {
        server.setReportsChecksums(checksums);
        for (const FileChange& change : changes) {
            for (const qint64 changeAt : {kChunk, 4 * kChunk + 1}) {
                SCOPED_TRACE(change.name);
                SCOPED_TRACE(changeAt == kChunk ? "between chunks" : "in the last chunk");
                SCOPED_TRACE(checksums ? "Drive reports MD5s" : "no MD5 from Drive");
                server.clearRequests();
                const QString name = QStringLiteral("upload-%1.bin").arg(++number);
                const LocalFile file = localFile(content, name);
                bool changed = false;
                std::optional<FileItem> item;
                std::optional<Code> error;
                try {
                    item = provider->upload(account, file, std::nullopt, [&](qint64 bytes) {
                        if (!changed && bytes >= changeAt) {
                            changed = true;
                            change.apply(file.url.toLocalFile());
                        }
                    });
                } catch (const StorageError& failure) {
                    error = failure.code();
                }
                ASSERT_TRUE(changed);
                const QList<FakeDriveServer::File> copies = server.filesNamed(name);
                EXPECT_LE(copies.size(), 1);
                if (change.changesContent) {
                    EXPECT_EQ(error, Code::localFileChanged);
                    // Changed during the last chunk, the file was created on Drive.
                    if (changeAt > kChunk) {
                        EXPECT_EQ(copies.size(), 1);
                    }
                    for (const FakeDriveServer::File& copy : copies)
                        EXPECT_TRUE(copy.trashed);
                } else {
                    EXPECT_EQ(error, std::nullopt);
                    EXPECT_EQ(copies.size(), 1);
                    for (const FakeDriveServer::File& copy : copies) {
                        EXPECT_FALSE(copy.trashed);
                        EXPECT_EQ(copy.content, content);
                    }
                    EXPECT_EQ(server.count(Endpoint::uploadChunk), 5);
                }
            }
        }
    }
}

TEST_F(ResumableUploads, DrivesChecksumKeepsACopyThatHoldsTheFileAsItIsNow) {
    // Rewritten in place (size and modification time put back) after two chunks, then the
    // session expires: the new session sends the whole file again, all of it the new version.
    // The copy holds exactly what the file holds; only Drive's MD5 can tell, since the bytes
    // first sent were of the old version.
    for (const bool checksums : {true, false}) {
        SCOPED_TRACE(checksums ? "Drive reports MD5s" : "no MD5 from Drive");
        server.setReportsChecksums(checksums);
        server.clearRequests();
        const QString name = checksums ? QStringLiteral("with.bin") : QStringLiteral("without.bin");
        const LocalFile file = localFile(content, name);
        const QString path = file.url.toLocalFile();
        bool changed = false;
        std::optional<FileItem> item;
        std::optional<Code> error;
        try {
            item = provider->upload(account, file, std::nullopt, [&](qint64 bytes) {
                if (!changed && bytes >= 2 * kChunk) {
                    changed = true;
                    waitForTheChangeClockToPass(path, temporary.filePath(QStringLiteral("probe")));
                    filechange::rewriteKeepingSizeAndTimes(path);
                    Fault expired;
                    expired.expireSession = true;
                    server.injectFault(Endpoint::uploadChunk, expired);
                }
            });
        } catch (const StorageError& failure) {
            error = failure.code();
        }
        ASSERT_TRUE(changed);
        EXPECT_EQ(server.count(Endpoint::uploadStart), 2);
        QFile now(path);
        ASSERT_TRUE(now.open(QIODevice::ReadOnly));
        const QByteArray rewritten = now.readAll();
        ASSERT_NE(rewritten, content);
        const QList<FakeDriveServer::File> copies = server.filesNamed(name);
        ASSERT_EQ(copies.size(), 1);
        const FakeDriveServer::File& copy = copies[0];
        EXPECT_EQ(copy.content, rewritten);
        if (checksums) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_FALSE(copy.trashed);
        } else {
            // Nothing else vouches for it: the bytes first sent were of the old version.
            EXPECT_EQ(error, Code::localFileChanged);
            EXPECT_TRUE(copy.trashed);
        }
    }
}

TEST_F(ResumableUploads, AFileThatCannotBeReadAgainFailsWithTheReadErrorNotAsChanged) {
    // Once every byte was sent, the file's mode changes (its change time moves alone), so the
    // file is read again to check the copy; that read fails, as on a disk that went away or
    // gives I/O errors. Nothing tells whether the copy holds the file: it is not kept, and the
    // upload fails saying that the file could not be read, never that it changed. With
    // Drive's MD5 of the copy and without it.
    const StorageError unreadable(Code::localFileUnreadable);
    for (const bool checksums : {true, false}) {
        SCOPED_TRACE(checksums ? "Drive reports MD5s" : "no MD5 from Drive");
        server.setReportsChecksums(checksums);
        server.clearRequests();
        const QString name = checksums ? QStringLiteral("with.bin") : QStringLiteral("without.bin");
        const LocalFile file = localFile(content, name);
        const QString path = file.url.toLocalFile();
        bool failed = false;
        std::optional<StorageError> error;
        try {
            provider->upload(account, file, std::nullopt, [&](qint64 bytes) {
                // The whole file has been read and sent: told before the copy is checked.
                if (!failed && bytes == content.size()) {
                    failed = true;
                    waitForTheChangeClockToPass(path, temporary.filePath(QStringLiteral("probe")));
                    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0400), 0);
                    makeTheOpenFileUnreadable(path);
                }
            });
        } catch (const StorageError& failure) {
            error = failure;
        }
        ASSERT_TRUE(failed);
        ASSERT_TRUE(error) << "reported done without a check";
        EXPECT_EQ(error->caseName(), unreadable.caseName());
        EXPECT_EQ(error->presentation().title, QStringLiteral("This file couldn't be read."));
        EXPECT_EQ(error->presentation().message, unreadable.presentation().message);
        EXPECT_EQ(server.count(Endpoint::uploadChunk), 5);
        const QList<FakeDriveServer::File> copies = server.filesNamed(name);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(copies[0].trashed) << "a copy nothing checked was kept";
    }
}
