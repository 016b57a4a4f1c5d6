// The upload queue over the real Drive back end (libcurl against the loopback fake server):
// what reaches Drive is the file as it is when its upload starts, and a job never holds its
// slot on a file that cannot be read.
#include "tests/GoogleDriveProvider/Drive/DriveFixture.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/UploadJobPrinters.h"

#include "StorageCore/Transfers/LocalFileInspector.h"
#include "StorageCore/Transfers/LocalPath.h"
#include "StorageCore/Transfers/UploadManager.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using Endpoint = FakeDriveServer::Endpoint;
using Fault = FakeDriveServer::Fault;

namespace {

class DriveUploadQueue : public DriveFixture {
protected:
    void SetUp() override {
        DriveFixture::SetUp();
        // The queue shares the fixture's provider; the fixture outlives it.
        manager = std::make_unique<UploadManager>(
            std::shared_ptr<StorageProvider>(provider.get(), [](StorageProvider*) {}), 1,
            clock.clock());
        manager->setOnCompleted(
            [this](const UploadJob& job, const FileItem&) { completed.append(job); });
        manager->setOnFailed(
            [this](const UploadJob& job, const StorageError&) { failed.append(job); });
    }
    void TearDown() override {
        manager->cancelAll();
        EXPECT_TRUE(QTest::qWaitFor([&] { return manager->runningTransfers() == 0; }, 60000));
        manager.reset();
    }

    /// The file as the window queues it: looked at once, when chosen.
    LocalFile chosen(const QString& path) {
        return LocalFileInspector::inspect(QUrl::fromLocalFile(path));
    }
    QUuid enqueue(const LocalFile& file) {
        return manager->enqueue({file}, account, std::nullopt, QStringLiteral("My Drive")).first();
    }
    bool waitUntilFinished(const QUuid& id) {
        return QTest::qWaitFor([&] { return manager->job(id)->isFinished(); }, 60000);
    }
    void append(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray onDrive(const UploadJob& job) const {
        if (!job.result)
            return "<no result>";
        const auto file = server.file(job.result->ref.providerID);
        return file ? file->content : QByteArray("<missing>");
    }

    std::unique_ptr<UploadManager> manager;
    QList<UploadJob> completed;
    QList<UploadJob> failed;
};

/// Writes a file whose path is given as bytes (a name that may be no UTF-8).
void writeFileNamedInBytes(const QByteArray& path, const QByteArray& content) {
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(::write(descriptor, content.constData(), size_t(content.size())), content.size());
    ::close(descriptor);
}

} // namespace

TEST_F(DriveUploadQueue, ANameThatIsNoUtf8UploadsThatVeryFileUnderAReadableName) {
    // "x\xff.txt" reads as "x\uFFFD.txt", which as a name is the bytes "x\xef\xbf\xbd.txt":
    // another file, maybe there, maybe not.
    const QByteArray folder = QFile::encodeName(temporary.path());
    const QByteArray own = folder + "/x\xff.txt";
    const QByteArray lookalike = folder + "/x\xef\xbf\xbd.txt";
    writeFileNamedInBytes(own, "its own bytes");
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "beside the file its name reads as" : "alone");
        if (beside)
            writeFileNamedInBytes(lookalike, "the bytes of another file");
        else
            ASSERT_EQ(::unlink(lookalike.constData()), 0);
        // As a drop gives it: the URL of the name's bytes.
        const QUuid id = enqueue(LocalFileInspector::inspect(LocalPath::url(own)));
        ASSERT_TRUE(waitUntilFinished(id));
        const UploadJob job = *manager->job(id);
        ASSERT_EQ(job.state, UploadJob::State::completed());
        EXPECT_EQ(onDrive(job), QByteArray("its own bytes"));
        EXPECT_EQ(job.result->name, QStringLiteral("x\uFFFD.txt"));
    }
}

TEST_F(DriveUploadQueue, AFileWithoutAnExtensionIsStoredAsTheTypeOfItsBytes) {
    // A picture called "photo", chosen from the disk as the window chooses it: Drive is told
    // it is a JPEG, so that it lists, finds and previews as one.
    const QByteArray jpeg = imageBytes("jpeg");
    ASSERT_FALSE(jpeg.isEmpty());
    const QUuid id = enqueue(chosen(writeLocal(QStringLiteral("photo"), jpeg)));
    ASSERT_TRUE(waitUntilFinished(id));
    const UploadJob job = *manager->job(id);
    ASSERT_EQ(job.state, UploadJob::State::completed());
    const auto stored = server.file(job.result->ref.providerID);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(stored->content, jpeg);
    EXPECT_EQ(job.result->mimeType, QStringLiteral("image/jpeg"));
}

TEST_F(DriveUploadQueue, AFileThatGrewWhileQueuedReachesDriveWhole) {
    // A log chosen at 1,000 bytes that is 5,000 (or past a chunk) when its turn comes.
    struct Case {
        const char* name;
        qint64 atChoice;
        qint64 atStart;
    };
    for (const Case& c :
         {Case{"a few bytes", 1000, 5000}, Case{"past a chunk", kChunk - 7, 3 * kChunk + 11},
          Case{"shrank", 2 * kChunk, 100}}) {
        SCOPED_TRACE(c.name);
        completed.clear();
        const QByteArray whole = FakeDriveServer::syntheticBytes(c.atChoice, c.atStart);
        const QString path = writeLocal(QStringLiteral("%1.log").arg(c.atChoice),
                                        FakeDriveServer::syntheticBytes(0, c.atChoice));
        manager->setMaxConcurrentUploads(0); // queued, not started
        const QUuid id = enqueue(chosen(path));
        EXPECT_EQ(manager->job(id)->file.sizeBytes, c.atChoice);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(whole);
        }

        manager->setMaxConcurrentUploads(1);
        ASSERT_TRUE(waitUntilFinished(id));
        const UploadJob job = *manager->job(id);
        ASSERT_EQ(job.state, UploadJob::State::completed());
        EXPECT_EQ(onDrive(job), whole);
        EXPECT_EQ(job.file.sizeBytes, c.atStart);
        EXPECT_EQ(job.bytesSent, c.atStart);
        ASSERT_EQ(completed.size(), 1);
        EXPECT_EQ(completed[0].file.sizeBytes, c.atStart); // what the history records
        EXPECT_TRUE(server.violations().isEmpty()) << server.violations().join("\n").toStdString();
    }
}

TEST_F(DriveUploadQueue, RetryTakesTheFileAsItIsNow) {
    const QByteArray first = FakeDriveServer::syntheticBytes(0, 786432);
    const QByteArray more = FakeDriveServer::syntheticBytes(786432, 524299);
    const QString path = writeLocal(QStringLiteral("recording.wav"), first);
    server.injectFault(Endpoint::uploadChunk, Fault::http(403)); // fails, not retried by itself
    const QUuid id = enqueue(chosen(path));
    ASSERT_TRUE(waitUntilFinished(id));
    ASSERT_EQ(manager->job(id)->state,
              UploadJob::State::failed(StorageError(Code::permissionDenied)));

    append(path, more);
    manager->retry(id);
    ASSERT_TRUE(waitUntilFinished(id));
    const UploadJob job = *manager->job(id);
    ASSERT_EQ(job.state, UploadJob::State::completed());
    EXPECT_EQ(onDrive(job), first + more);
    EXPECT_EQ(job.file.sizeBytes, first.size() + more.size());
    EXPECT_EQ(job.retryCount, 1);
}

TEST_F(DriveUploadQueue, FIFOsFailAtOnceAndNeverHoldTheQueue) {
    // Replaced by a FIFO after they were chosen: with one slot, two jobs that waited for a
    // writer would stop every upload behind them.
    QList<LocalFile> files;
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
        const QString path = writeLocal(name, "chosen as a file");
        files.append(chosen(path));
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    const QByteArray plain = "an ordinary file";
    files.append(chosen(writeLocal(QStringLiteral("c.txt"), plain)));
    const QList<QUuid> ids =
        manager->enqueue(files, account, std::nullopt, QStringLiteral("My Drive"));

    ASSERT_TRUE(waitUntilFinished(ids[2]));
    for (const QUuid& fifo : {ids[0], ids[1]})
        EXPECT_EQ(manager->job(fifo)->state,
                  UploadJob::State::failed(StorageError(Code::localFileUnreadable)));
    EXPECT_EQ(manager->job(ids[2])->state, UploadJob::State::completed());
    EXPECT_EQ(onDrive(*manager->job(ids[2])), plain);
    EXPECT_EQ(server.count(Endpoint::uploadStart), 1);

    // Retried and cancelled at once, while it may be opening the file: it ends and frees its
    // slot for the next job.
    manager->retry(ids[0]);
    manager->cancel(ids[0]);
    EXPECT_EQ(manager->job(ids[0])->state, UploadJob::State::cancelled());
    const QUuid next = enqueue(chosen(writeLocal(QStringLiteral("d.txt"), plain)));
    ASSERT_TRUE(waitUntilFinished(next));
    EXPECT_EQ(manager->job(next)->state, UploadJob::State::completed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->runningTransfers() == 0; }, 60000));
}
