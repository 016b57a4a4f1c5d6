#include "tests/TelegramProvider/TelegramContentSupport.h"
#include "tests/support/FailingReads.h"
#include "tests/support/FileChangeClock.h"
#include "tests/support/FileChanges.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/UploadJobPrinters.h"

#include "StorageCore/Transfers/LocalFileInspector.h"
#include "StorageCore/Transfers/LocalPath.h"
#include "StorageCore/Transfers/UploadManager.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
using namespace tw::test::content;
using Code = StorageError::Code;

namespace {

/// Progress values as they arrive (from the session's thread).
struct ProgressLog {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QList<qint64>> values = std::make_shared<QList<qint64>>();
    ProgressCallback callback() const {
        return [m = mutex, v = values](qint64 bytes) {
            std::lock_guard lock(*m);
            v->append(bytes);
        };
    }
    QList<qint64> get() const {
        std::lock_guard lock(*mutex);
        return *values;
    }
};

} // namespace

class TelegramTransferTest : public TelegramContentTest {
protected:
    void SetUp() override {
        TelegramContentTest::SetUp();
        fakeTd().configure(
            {{"chats", QJsonArray{ownedChannel(-100, "Work"), channel(-200, "News")}},
             {"messages",
              QJsonArray{document(savedChat, 10, "hello.txt", "text/plain", 501, 11),
                         document(savedChat, 12, "sized.bin", "application/octet-stream", 502, 150),
                         document(savedChat, 13, "unsized.bin", "application/octet-stream", 503, 0),
                         document(savedChat, 14, "plain.pdf", "application/pdf", 504, 5),
                         photo(savedChat, 15, 600, 602)}},
             {"files", QJsonObject{{"501", QJsonObject{{"content", "hello world"}}},
                                   {"502", QJsonObject{{"content", QString(150, 'x')}}},
                                   {"503", QJsonObject{{"content", QString(300, 'y')}}},
                                   {"600", QJsonObject{{"content", "large photo"}}},
                                   {"602", QJsonObject{{"content", "thumb"}}}}}});
    }
    LocalFile localFile(const QString& path, std::optional<qint64> size = std::nullopt) {
        LocalFile file;
        file.url = QUrl::fromLocalFile(path);
        file.name = QFileInfo(path).fileName();
        file.sizeBytes = size.value_or(QFileInfo(path).size());
        file.mimeType = "application/octet-stream";
        return file;
    }
    /// Waits until the fake has received a request of this type.
    bool received(const QString& type) {
        return QTest::qWaitFor([&] { return !requestsOf(type).isEmpty(); }, 5000);
    }
};

TEST_F(TelegramTransferTest, UploadChecksSizeAndDestinationFirst) {
    const QString path = writeFile("a.bin", "abc");
    const StorageError tooLarge = errorOf([&] {
        provider->upload(QUuid::createUuid(), localFile(path, 2'000'000'001), std::nullopt, {});
    });
    EXPECT_EQ(tooLarge.code(), Code::fileTooLarge); // before any session: the account is unknown
    EXPECT_EQ(tooLarge, StorageError::fileTooLarge(2'000'000'000));

    for (const QString parent : {"g:chats", "r:-200", "c:-200", "m:42:10", "c:"}) {
        EXPECT_EQ(errorOf([&] { provider->upload(account, localFile(path), parent, {}); }).code(),
                  Code::permissionDenied);
    }
    EXPECT_TRUE(requestsOf("sendMessage").isEmpty());

    // Exactly the limit passes the limit; the file itself is judged next (here it is not the
    // size given).
    EXPECT_EQ(errorOf([&] {
                  provider->upload(account, localFile(path, 2'000'000'000), std::nullopt, {});
              }).code(),
              Code::localFileChanged);
    EXPECT_TRUE(requestsOf("sendMessage").isEmpty());
}

TEST_F(TelegramTransferTest, AFileNotAsChosenIsRefusedBeforeTDLibSeesIt) {
    // Grown or cut since it was chosen (the size limit was judged on that size), or no
    // regular file at all: nothing is sent. A FIFO is looked at, never opened, so nothing
    // waits for a writer.
    const QString fifo = temp.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString log = writeFile("log.txt", QByteArray(5000, 'l'));
    struct Case {
        const char* name;
        LocalFile file;
        Code code;
    };
    const Case cases[] = {
        {"grew", localFile(log, 1000), Code::localFileChanged},
        {"shrank", localFile(log, 9000), Code::localFileChanged},
        {"FIFO", localFile(fifo, 0), Code::localFileUnreadable},
        {"folder", localFile(temp.path(), 0), Code::localFileUnreadable},
        {"device", localFile(QStringLiteral("/dev/null"), 0), Code::localFileUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cancellable<Code> upload([&] {
            return errorOf([&] { provider->upload(account, c.file, std::nullopt, {}); }).code();
        });
        ASSERT_TRUE(upload.finished(std::chrono::seconds(60)));
        EXPECT_EQ(upload.get(), c.code);
    }
    EXPECT_TRUE(requestsOf("sendMessage").isEmpty());

    // As chosen, it goes.
    EXPECT_EQ(provider->upload(account, localFile(log, 5000), std::nullopt, {}).sizeBytes, 5000);
}

TEST_F(TelegramTransferTest, ANameThatIsNoUtf8SendsThatVeryFileUnderAReadableName) {
    // "x\xff.txt" reads as "x\uFFFD.txt", which as a name is another file, here beside it.
    // TDLib takes paths as UTF-8 text only.
    const QByteArray folder = QFile::encodeName(temp.path());
    const QByteArray own = folder + "/x\xff.txt";
    const QByteArray lookalike = folder + "/x\xef\xbf\xbd.txt";
    for (const auto& [path, content] : {std::pair{own, QByteArray("its own bytes")},
                                        std::pair{lookalike, QByteArray("another file's bytes")}}) {
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(::write(descriptor, content.constData(), size_t(content.size())), content.size());
        ::close(descriptor);
    }
    const FileItem item = provider->upload(
        account, LocalFileInspector::inspect(LocalPath::url(own)), QString("c:-100"), {});
    EXPECT_EQ(item.name, QStringLiteral("x\uFFFD.txt"));
    EXPECT_EQ(item.sizeBytes, 13);
    const QString copy = temp.filePath(QStringLiteral("copy.txt"));
    provider->download(item.ref, QUrl::fromLocalFile(copy), {});
    QFile received(copy);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), QByteArray("its own bytes"));
}

TEST_F(TelegramTransferTest, UploadReportsTDLibCountersAndReturnsTheFile) {
    const QString path = writeFile("notes.txt", QByteArray(3000, 'n'));
    ProgressLog progress;
    // The transfer starts once the provider watches the file (TDLib's is never that quick).
    fakeTd().hold("upload");
    Cancellable<FileItem> upload([&] {
        return provider->upload(account, localFile(path), QString("c:-100"), progress.callback());
    });
    const auto session = provider->registry().existing(account);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->fileObserverCount() == 1; }, 5000));
    fakeTd().release("upload");
    ASSERT_TRUE(upload.finished());
    const FileItem item = upload.get();
    EXPECT_EQ(session->fileObserverCount(), 0);
    // Three counters from TDLib (the update without remote bytes gives none), then the size.
    EXPECT_EQ(progress.get(), QList<qint64>({1000, 2000, 3000, 3000}));
    EXPECT_EQ(item.name, "notes.txt");
    EXPECT_EQ(item.parentIDs, QStringList{"c:-100"});
    EXPECT_EQ(item.sizeBytes, 3000);
    const QJsonObject sent = requestsOf("sendMessage").first();
    EXPECT_EQ(sent.value("chat_id").toInteger(), -100);
    const QJsonObject content = sent.value("input_message_content").toObject();
    EXPECT_EQ(content.value("@type"), "inputMessageDocument");
    EXPECT_EQ(content.value("disable_content_type_detection"), true);
    EXPECT_EQ(content.value("document").toObject().value("path"), path);
    EXPECT_EQ(ids(provider->listFolder(account, QString("c:-100"), std::nullopt)),
              QStringList{item.ref.providerID});

    const FileItem root = provider->upload(account, localFile(path), std::nullopt, {});
    EXPECT_TRUE(root.parentIDs.isEmpty());
}

TEST_F(TelegramTransferTest, UploadsIntoTwoChatsWhoseMessagesShareAnIdEachGetTheirOwn) {
    // Message ids are unique only within a chat: here both temporary messages, and both final
    // ones, carry the same id.
    fakeTd().configure({{"message_ids", "per_chat"}});
    const QString first = writeFile("first.txt", "first");
    const QString second = writeFile("second.txt", "second file");
    fakeTd().hold("upload");
    Cancellable<FileItem> intoSaved(
        [&] { return provider->upload(account, localFile(first), std::nullopt, {}); });
    Cancellable<FileItem> intoFolder(
        [&] { return provider->upload(account, localFile(second), QString("c:-100"), {}); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsOf("sendMessage").size() == 2; }, 5000));
    const auto session = provider->registry().existing(account);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->fileObserverCount() == 2; }, 5000));
    fakeTd().release("upload");

    ASSERT_TRUE(intoSaved.finished());
    ASSERT_TRUE(intoFolder.finished());
    const FileItem saved = intoSaved.get();
    const FileItem folder = intoFolder.get();
    EXPECT_EQ(saved.name, "first.txt");
    EXPECT_TRUE(saved.parentIDs.isEmpty());
    EXPECT_EQ(folder.name, "second.txt");
    EXPECT_EQ(folder.parentIDs, QStringList{"c:-100"});
    EXPECT_EQ(folder.sizeBytes, 11);
}

TEST_F(TelegramTransferTest, UploadFailuresAndDeletionsEndTheUpload) {
    const QString path = writeFile("big.bin", "0123456789");
    fakeTd().configure({{"upload", "fail"}});
    EXPECT_EQ(errorOf([&] { provider->upload(account, localFile(path), std::nullopt, {}); }),
              StorageError::fileTooLarge(2'000'000'000)); // FILE_PARTS_INVALID

    // TDLib deletes the message being sent instead of reporting an outcome.
    fakeTd().configure({{"upload", "delete"}});
    Cancellable<Code> upload([&] {
        return errorOf([&] { provider->upload(account, localFile(path), std::nullopt, {}); })
            .code();
    });
    ASSERT_TRUE(upload.finished());
    EXPECT_EQ(upload.get(), Code::invalidResponse);
}

TEST_F(TelegramTransferTest, AFileThatChangesWhileTDLibReadsItFailsTheUpload) {
    // TDLib reads the file by its path: a save by rename, or a write in place, while it
    // uploads could reach Telegram as a mix of versions. The sent copy is deleted again and
    // the upload fails instead of reporting it done. A file moved away fails as well: TDLib
    // may open the path after the move (as the fake does here), so what it sent is unknown.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> change;
    };
    const std::vector<Case> cases{
        {"replaced by rename",
         [&](const QString& path) {
             const QString saved = writeFile("saved.tmp", QByteArray(3000, 'b'));
             ASSERT_EQ(::rename(QFile::encodeName(saved).constData(),
                                QFile::encodeName(path).constData()),
                       0);
         }},
        {"moved to another folder",
         [&](const QString& path) {
             ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Elsewhere")));
             const QString moved = temp.filePath(QStringLiteral("Elsewhere/draft.txt"));
             ASSERT_EQ(::rename(QFile::encodeName(path).constData(),
                                QFile::encodeName(moved).constData()),
                       0);
         }},
        {"written in place",
         [](const QString& path) {
             QFile edit(path);
             ASSERT_TRUE(edit.open(QIODevice::ReadWrite));
             edit.write("bbb");
         }},
        {"copied over with its times kept (cp -p)",
         [&](const QString& path) {
             // Same size, same modification time: only the change time tells.
             const QString version = writeFile("version.txt", QByteArray(3000, 'c'));
             QFile stamp(version);
             ASSERT_TRUE(stamp.open(QIODevice::ReadWrite));
             ASSERT_TRUE(stamp.setFileTime(QFileInfo(path).lastModified(),
                                           QFileDevice::FileModificationTime));
             stamp.close();
             waitForTheChangeClockToPass(path, temp.filePath(QStringLiteral("probe")));
             ASSERT_EQ(
                 QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-p"), version, path}), 0);
             ASSERT_EQ(QFileInfo(path).size(), 3000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile("draft.txt", QByteArray(3000, 'a'));
        {
            // Last saved a while ago, so a write now changes the time stamp whatever the
            // clock's granularity.
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::ReadWrite));
            ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1),
                                        QFileDevice::FileModificationTime));
        }
        const qsizetype deletionsBefore = requestsOf("deleteMessages").size();
        fakeTd().hold("upload");
        Cancellable<Code> upload([&] {
            return errorOf(
                       [&] { provider->upload(account, localFile(path), QString("c:-100"), {}); })
                .code();
        });
        ASSERT_TRUE(received("sendMessage"));
        const auto session = provider->registry().existing(account);
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->fileObserverCount() == 1; }, 5000));
        c.change(path);
        fakeTd().release("upload");
        ASSERT_TRUE(upload.finished());
        EXPECT_EQ(upload.get(), Code::localFileChanged);
        const QList<QJsonObject> deletions = requestsOf("deleteMessages");
        ASSERT_EQ(deletions.size(), deletionsBefore + 1);
        EXPECT_EQ(deletions.last().value("revoke"), true);
        EXPECT_EQ(deletions.last().value("chat_id").toInteger(), -100);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return provider->listFolder(account, QString("c:-100"), std::nullopt)
                    .items.isEmpty();
            },
            5000));
    }
}

TEST_F(TelegramTransferTest, OnlyAChangeOfContentWhileTDLibReadsFailsTheUpload) {
    // A change of the file's status alone (its mode, access time, an extended attribute, a new
    // link) moves its change time as a copy in place does, but leaves its bytes: the upload
    // completes and its message stays. A change of content fails it and deletes the message,
    // also when the size and modification time were put back and when the file was moved
    // away after.
    const bool withAttribute = userExtendedAttributesWork(temp.path());
    if (!withAttribute)
        std::cout << "[ NOTE     ] this file system refuses user extended attributes: that "
                     "case is left out\n";
    int number = 0;
    for (const FileChange& change : fileChangesDuringUpload(temp.path(), withAttribute)) {
        SCOPED_TRACE(change.name);
        ++number;
        const QString path = writeFile(QStringLiteral("upload-%1.bin").arg(number),
                                       QByteArray(3000, 'a') + QByteArray::number(number));
        const qsizetype deletionsBefore = requestsOf("deleteMessages").size();
        fakeTd().hold("upload");
        Cancellable<std::optional<Code>> upload([&]() -> std::optional<Code> {
            try {
                provider->upload(account, localFile(path), QString("c:-100"), {});
            } catch (const StorageError& error) {
                return error.code();
            }
            return std::nullopt;
        });
        const auto session = [&] { return provider->registry().existing(account); };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return session() && session()->fileObserverCount() == 1; }, 5000));
        change.apply(path);
        fakeTd().release("upload");
        ASSERT_TRUE(upload.finished());
        const std::optional<Code> outcome = upload.get();
        const QList<QJsonObject> deletions = requestsOf("deleteMessages");
        if (change.changesContent) {
            EXPECT_EQ(outcome, Code::localFileChanged);
            ASSERT_EQ(deletions.size(), deletionsBefore + 1);
            EXPECT_EQ(deletions.last().value("revoke"), true);
            EXPECT_EQ(deletions.last().value("chat_id").toInteger(), -100);
        } else {
            EXPECT_EQ(outcome, std::nullopt);
            EXPECT_EQ(deletions.size(), deletionsBefore);
        }
    }
    // What stays in the folder: one message per change of status alone.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return provider->listFolder(account, QString("c:-100"), std::nullopt).items.size() ==
                   (withAttribute ? 4 : 3);
        },
        5000));
}

TEST_F(TelegramTransferTest, AFileThatCannotBeReadAgainAfterTheSendFailsAsUnreadable) {
    // The file's mode changes while TDLib sends it (its change time moves alone), so it is read
    // again once the message is sent; that read fails, as on a disk that went away or gives
    // I/O errors. Nothing tells whether the message holds the file: it is deleted again, and
    // the upload fails saying that the file could not be read, never that it changed.
    const QString path = writeFile("report.bin", QByteArray(3000, 'a'));
    const qsizetype deletionsBefore = requestsOf("deleteMessages").size();
    fakeTd().hold("upload");
    Cancellable<std::optional<StorageError>> upload([&]() -> std::optional<StorageError> {
        try {
            provider->upload(account, localFile(path), QString("c:-100"), {});
        } catch (const StorageError& error) {
            return error;
        }
        return std::nullopt;
    });
    const auto session = [&] { return provider->registry().existing(account); };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session() && session()->fileObserverCount() == 1; }, 5000));
    waitForTheChangeClockToPass(path, temp.filePath(QStringLiteral("probe")));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0400), 0);
    // The upload's own descriptor, opened before the send (TDLib opens the path only once the
    // held transfer starts).
    makeTheOpenFileUnreadable(path);
    fakeTd().release("upload");
    ASSERT_TRUE(upload.finished());
    const std::optional<StorageError> error = upload.get();
    ASSERT_TRUE(error) << "reported done without a check";
    EXPECT_EQ(error->caseName(), StorageError::caseName(Code::localFileUnreadable));
    EXPECT_EQ(error->presentation().title, QStringLiteral("This file couldn't be read."));
    const QList<QJsonObject> deletions = requestsOf("deleteMessages");
    ASSERT_EQ(deletions.size(), deletionsBefore + 1) << "a message nothing checked was kept";
    EXPECT_EQ(deletions.last().value("revoke"), true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return provider->listFolder(account, QString("c:-100"), std::nullopt).items.isEmpty();
        },
        5000));
}

TEST_F(TelegramTransferTest, TheQueueSendsAFileThatGrewWhileItWaitedWhole) {
    // Chosen at 1,000 bytes, 5,000 when its turn comes; then it fails, grows again and is
    // retried: each attempt sends the file as it is then.
    UploadManager manager(std::shared_ptr<StorageProvider>(provider.get(), [](StorageProvider*) {}),
                          1, [] { return QDateTime::currentDateTimeUtc(); });
    // A limit given at creation is at least 1: only a limit of 0 set afterwards keeps the job
    // waiting while the file grows (a job already started would meet a growing file and fail,
    // as it should).
    manager.setMaxConcurrentUploads(0);
    const QString path = writeFile("recording.log", QByteArray(1000, 'r'));
    const QUuid id = manager
                         .enqueue({LocalFileInspector::inspect(QUrl::fromLocalFile(path))}, account,
                                  QString("c:-100"), QStringLiteral("Work"))
                         .first();
    const auto grow = [&](qint64 bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(QByteArray(bytes, 'g')), bytes);
    };
    const auto finished = [&](const QUuid& job) {
        return QTest::qWaitFor([&] { return manager.job(job)->isFinished(); }, 60000);
    };
    grow(4000);
    ASSERT_EQ(manager.job(id)->state, UploadJob::State::queued());
    EXPECT_EQ(manager.job(id)->file.sizeBytes, 1000);
    manager.setMaxConcurrentUploads(1);
    ASSERT_TRUE(finished(id));
    UploadJob job = *manager.job(id);
    ASSERT_EQ(job.state, UploadJob::State::completed());
    EXPECT_EQ(job.file.sizeBytes, 5000);
    EXPECT_EQ(job.result->sizeBytes, 5000);

    // A send TDLib refuses, then a retry after more bytes arrived.
    manager.dismiss(id);
    fakeTd().configure({{"upload", "delete"}}); // before the job can start
    const QUuid again = manager
                            .enqueue({LocalFileInspector::inspect(QUrl::fromLocalFile(path))},
                                     account, QString("c:-100"), QStringLiteral("Work"))
                            .first();
    ASSERT_TRUE(finished(again));
    ASSERT_EQ(manager.job(again)->state,
              UploadJob::State::failed(StorageError(Code::invalidResponse)));
    fakeTd().configure({{"upload", "succeed"}});
    grow(2000);
    manager.retry(again);
    ASSERT_TRUE(finished(again));
    job = *manager.job(again);
    ASSERT_EQ(job.state, UploadJob::State::completed());
    EXPECT_EQ(job.file.sizeBytes, 7000);
    EXPECT_EQ(job.result->sizeBytes, 7000);
}

TEST_F(TelegramTransferTest, ACancelledUploadStopsTheSendInTDLib) {
    const QString path = writeFile("slow.bin", "0123456789");
    fakeTd().configure({{"upload", "hold"}}); // TDLib never finishes this send
    Cancellable<Code> upload([&] {
        return errorOf([&] { provider->upload(account, localFile(path), std::nullopt, {}); })
            .code();
    });
    ASSERT_TRUE(received("sendMessage"));
    EXPECT_FALSE(upload.finished(std::chrono::milliseconds(50)));
    upload.stop();
    ASSERT_TRUE(upload.finished());
    EXPECT_EQ(upload.get(), Code::cancelled);
    ASSERT_TRUE(received("deleteMessages"));
    const QJsonObject deleted = requestsOf("deleteMessages").first();
    EXPECT_EQ(deleted.value("revoke"), true);
    EXPECT_EQ(deleted.value("chat_id").toInteger(), 42);
    EXPECT_EQ(deleted.value("message_ids").toArray().size(), 1);
}

TEST_F(TelegramTransferTest, DownloadReplacesTheDestinationSafelyAndCleansUp) {
    const QString destination = writeFile("out.txt", "old contents");
    ProgressLog progress;
    provider->download({account, "m:42:10"}, QUrl::fromLocalFile(destination), progress.callback());
    EXPECT_EQ(readAll(destination), "hello world");
    EXPECT_EQ(progress.get(), QList<qint64>({5, 11}));
    EXPECT_EQ(requestsOf("downloadFile").first().value("priority").toInt(), 1);
    ASSERT_EQ(requestsOf("deleteFile").size(), 1);
    EXPECT_EQ(requestsOf("deleteFile").first().value("file_id").toInteger(), 501);
    // Nothing but the destination: no temporary file is left beside it.
    EXPECT_EQ(QDir(temp.path()).entryList({"out.txt*"}, QDir::Files), QStringList{"out.txt"});

    // A reply without a local path leaves the destination as it was.
    fakeTd().configure({{"download_without_path", true}});
    EXPECT_EQ(errorOf([&] {
                  provider->download({account, "m:42:10"}, QUrl::fromLocalFile(destination), {});
              }).code(),
              Code::invalidResponse);
    EXPECT_EQ(readAll(destination), "hello world");
    fakeTd().configure({{"download_without_path", false}});

    // A destination that cannot be written.
    EXPECT_EQ(errorOf([&] {
                  provider->download({account, "m:42:10"},
                                     QUrl::fromLocalFile(temp.path() + "/missing/dir/x"), {});
              }).code(),
              Code::localWriteFailed);
}

TEST_F(TelegramTransferTest, SavingOverTheUploadedOriginalKeepsIt) {
    const QString original = writeFile("original.txt", "precious");
    const FileItem uploaded = provider->upload(account, localFile(original), std::nullopt, {});
    // TDLib reports the uploaded file at the path it came from: the very destination.
    provider->download(uploaded.ref, QUrl::fromLocalFile(original), {});
    EXPECT_EQ(readAll(original), "precious");
    // A copy elsewhere works, and TDLib is never asked to delete the user's own file.
    const QString copy = temp.path() + "/copy.txt";
    provider->download(uploaded.ref, QUrl::fromLocalFile(copy), {});
    EXPECT_EQ(readAll(copy), "precious");
    EXPECT_EQ(readAll(original), "precious");
    EXPECT_TRUE(requestsOf("deleteFile").isEmpty());
}

TEST_F(TelegramTransferTest, SavingOntoTDLibsOwnCopyKeepsIt) {
    // A ranged read leaves TDLib's copy in the session's "files" folder.
    EXPECT_EQ(provider->read({account, "m:42:10"}, {0, 5}), "hello");
    const QString cached = provider->session(account)->filesDirectory() + "/documents/file_501";
    ASSERT_EQ(readAll(cached), "hello world");
    // Chosen as the destination, it is the saved file: TDLib must not be told to delete it.
    provider->download({account, "m:42:10"}, QUrl::fromLocalFile(cached), {});
    EXPECT_EQ(readAll(cached), "hello world");
    EXPECT_TRUE(requestsOf("deleteFile").isEmpty());
}

TEST_F(TelegramTransferTest, ACancelledDownloadIsReportedAsCancelled) {
    fakeTd().hold("downloadFile");
    const QString destination = writeFile("keep.txt", "mine");
    Cancellable<Code> download([&] {
        return errorOf([&] {
                   provider->download({account, "m:42:10"}, QUrl::fromLocalFile(destination), {});
               })
            .code();
    });
    ASSERT_TRUE(received("downloadFile"));
    download.stop();
    ASSERT_TRUE(download.finished());
    EXPECT_EQ(download.get(), Code::cancelled);
    ASSERT_TRUE(received("cancelDownloadFile"));
    EXPECT_EQ(requestsOf("cancelDownloadFile").first().value("only_if_pending"), false);
    fakeTd().release("downloadFile");
    EXPECT_EQ(readAll(destination), "mine");
    EXPECT_TRUE(requestsOf("deleteFile").isEmpty());
}

TEST_F(TelegramTransferTest, TheCachedCopyStaysWhileAReadStillUsesIt) {
    fakeTd().hold("readFilePart");
    Cancellable<QByteArray> read([&] { return provider->read({account, "m:42:10"}, {0, 5}); });
    ASSERT_TRUE(received("readFilePart"));
    const QString destination = temp.path() + "/saved.txt";
    provider->download({account, "m:42:10"}, QUrl::fromLocalFile(destination), {});
    EXPECT_TRUE(requestsOf("deleteFile").isEmpty()); // the read is still in flight
    fakeTd().release("readFilePart");
    ASSERT_TRUE(read.finished());
    EXPECT_EQ(read.get(), "hello");
    provider->download({account, "m:42:10"}, QUrl::fromLocalFile(destination), {});
    EXPECT_EQ(requestsOf("deleteFile").size(), 1);
}

TEST_F(TelegramTransferTest, RangedReadsAskOnlyForTheBytesThatExist) {
    // An empty range asks nothing, not even for a session.
    EXPECT_EQ(provider->read({QUuid::createUuid(), "m:42:12"}, {5, 5}), QByteArray());
    EXPECT_EQ(provider->read({account, "m:42:12"}, {100, 200}), QByteArray(50, 'x'));
    QJsonObject asked = requestsOf("downloadFile").last();
    EXPECT_EQ(asked.value("offset").toInteger(), 100);
    EXPECT_EQ(asked.value("limit").toInteger(), 50);
    EXPECT_EQ(asked.value("priority").toInt(), 16);
    EXPECT_EQ(requestsOf("readFilePart").last().value("count").toInteger(), 50);

    EXPECT_EQ(provider->read({account, "m:42:13"}, {100, 200}),
              QByteArray(100, 'y')); // size unknown
    EXPECT_EQ(requestsOf("downloadFile").last().value("limit").toInteger(), 100);

    const int before = requestsOf("downloadFile").size();
    EXPECT_EQ(provider->read({account, "m:42:12"}, {150, 200}), QByteArray());
    EXPECT_EQ(requestsOf("downloadFile").size(), before);
    EXPECT_TRUE(requestsOf("deleteFile").isEmpty()); // reads keep TDLib's part
}

TEST_F(TelegramTransferTest, Thumbnails) {
    const Page root = provider->listFolder(account, std::nullopt, std::nullopt);
    const FileItem photo =
        *std::find_if(root.items.begin(), root.items.end(),
                      [](const FileItem& i) { return i.ref.providerID == "m:42:15"; });
    EXPECT_EQ(provider->thumbnail(photo, 64), QByteArray("thumb"));
    EXPECT_EQ(provider->thumbnail(photo, 1024), QByteArray("thumb"));
    EXPECT_EQ(requestsOf("downloadFile").last().value("priority").toInt(), 8);
    EXPECT_EQ(requestsOf("downloadFile").last().value("file_id").toInteger(), 602);

    const int before = requestsOf("downloadFile").size();
    FileItem plain;
    plain.ref = {account, "m:42:14"};
    EXPECT_EQ(provider->thumbnail(plain, 64), std::nullopt);
    EXPECT_EQ(requestsOf("downloadFile").size(), before);
    FileItem folder;
    folder.ref = {account, "c:-100"};
    EXPECT_EQ(errorOf([&] { provider->thumbnail(folder, 64); }).code(), Code::notSupported);
}
