// How drop targets take local files: only local files, only as a copy, never a drag that can
// only move them; the smart upload pane takes its drops by the same rule.
#include "App/DesignSystem/LocalFileDrop.h"
#include "App/Uploads/SmartUploadView.h"
#include "StorageCore/Transfers/LocalPath.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;

// Each case goes through both a drag-enter and a drop event, because one `LocalFileDrop::accept`
// call serves both. Whether the event ends up accepted must match whether any URL was taken, so a
// target never accepts a drag it then takes nothing from.
TEST(LocalFileDrop, TakesOnlyLocalFilesAndOnlyAsACopy) {
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"));
    // A remote URL is never taken, even when it comes with a local one; the second case keeps only
    // `local` from `{remote, local}`.
    const QUrl remote(QStringLiteral("https://example.com/b.pdf"));
    struct Case {
        const char* what;
        QList<QUrl> urls;
        Qt::DropActions offered;
        bool allowed;
        QList<QUrl> taken;
    };
    // In "move only" the file is local but only `MoveAction` is offered, so nothing is taken. In
    // "not allowed here" `allowed` is false, so nothing is taken whatever the data holds.
    const Case cases[] = {
        {"local files, copy or move", {local}, Qt::CopyAction | Qt::MoveAction, true, {local}},
        {"local and remote", {remote, local}, Qt::CopyAction, true, {local}},
        {"remote only", {remote}, Qt::CopyAction, true, {}},
        {"no URLs", {}, Qt::CopyAction, true, {}},
        {"move only", {local}, Qt::MoveAction, true, {}},
        {"not allowed here", {local}, Qt::CopyAction, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        // With no URLs the data still carries a format (text), so the drag is not empty; it must
        // still be refused.
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        else
            data.setText(QStringLiteral("plain text"));
        QDragEnterEvent enter(QPoint(5, 5), c.offered, &data, Qt::LeftButton, {});
        EXPECT_EQ(LocalFileDrop::accept(&enter, c.allowed), c.taken);
        EXPECT_EQ(enter.isAccepted(), !c.taken.isEmpty());
        QDropEvent drop(QPointF(5, 5), c.offered, &data, Qt::LeftButton, {});
        EXPECT_EQ(LocalFileDrop::accept(&drop, c.allowed), c.taken);
        EXPECT_EQ(drop.isAccepted(), !c.taken.isEmpty());
        // When the source offers copy or move, the taken drop's action must be copy, so the source
        // is never told to delete its file.
        if (drop.isAccepted()) {
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        }
    }
}

namespace {

/// A drag's data as the platform hands it over from another application: the list's bytes
/// as sent (QMimeData::setData would parse a "text/uri-list" into URLs at once).
class ForeignDragData : public QMimeData {
public:
    explicit ForeignDragData(QByteArray uriList) : uriList_(std::move(uriList)) {}
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    // Returns the raw bytes for the single format it lists and an empty `QVariant` for any other,
    // so the uri-list reaches `LocalFileDrop::files` unparsed.
    QVariant retrieveData(const QString& type, QMetaType) const override {
        return hasFormat(type) ? QVariant(uriList_) : QVariant();
    }

private:
    QByteArray uriList_;
};

} // namespace

TEST(LocalFileDrop, TakesEachDroppedNameAsTheBytesItHasOnDisk) {
    // Nine entries go in and six are taken. The comment line is skipped, and both CRLF and a bare
    // LF end an entry. The query and fragment are dropped from `q.txt`. The https URL and the file
    // URL on another host are left out. The `localhost` host and the uppercase scheme are taken,
    // and `%20` and `%25` decode to a space and a percent sign.
    const ForeignDragData data("# a comment\r\n"
                               "file:///tmp/x%FF.txt\r\n"
                               "file:///tmp/x%EF%BF%BD.txt\r\n"
                               "file://localhost/tmp/a%20b%25.txt\r\n"
                               "file:/tmp/raw\xff\r\n"
                               "file:///tmp/q.txt?query#fragment\n"
                               "https://example.com/remote.txt\r\n"
                               "file://elsewhere.example/tmp/theirs.txt\r\n"
                               "FILE:///tmp/upper\r\n");
    const QList<QUrl> files = LocalFileDrop::files(&data);
    QList<QByteArray> paths;
    for (const QUrl& file : files)
        paths.append(LocalPath::native(file));
    // Paths are compared as the bytes `LocalPath::native` returns, so a `0xFF` byte in a name
    // stays that byte and is not turned into a replacement character.
    EXPECT_EQ(paths, (QList<QByteArray>{"/tmp/x\xff.txt", "/tmp/x\xef\xbf\xbd.txt", "/tmp/a b%.txt",
                                        "/tmp/raw\xff", "/tmp/q.txt", "/tmp/upper"}));
    ASSERT_EQ(files.size(), 6);
    // The first two are different files with the same readable name.
    EXPECT_NE(files[0], files[1]);
    // Both names display the same, so anything keyed by the readable name would merge the two
    // files; only the URLs keep them apart.
    EXPECT_EQ(LocalPath::displayName(files[0]), QStringLiteral("x\uFFFD.txt"));
    EXPECT_EQ(LocalPath::displayName(files[1]), QStringLiteral("x\uFFFD.txt"));
    // The decoded URL equals what `QUrl::fromLocalFile` gives for the same name, so a dropped file
    // compares equal to one picked by path.
    EXPECT_EQ(files[2], QUrl::fromLocalFile(QStringLiteral("/tmp/a b%.txt")));
}

namespace {

class SmartUploadDropTest : public AppModelFixture {};

/// Writes a file whose path is given as bytes (a name that may be no UTF-8).
void writeDroppedFile(const QByteArray& path, const QByteArray& content) {
    // The path goes to `open()` as bytes, with no conversion through `QString`; `O_TRUNC` makes a
    // rewrite of the same path start empty.
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed `ASSERT` here returns from this helper only, not from the calling test, so the test
    // goes on and fails later on the missing file.
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(::write(descriptor, content.constData(), size_t(content.size())), content.size());
    ::close(descriptor);
}

} // namespace

TEST_F(SmartUploadDropTest, ADroppedNameThatIsNoUtf8UploadsThatVeryFile) {
    const StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    storeAccounts({work});
    AppModel& app = build();
    SmartUploadView pane(app);
    pane.resize(600, 500);
    pane.show();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // "x\xff.txt" reads as "x\uFFFD.txt", the name of the other file beside it.
    const QByteArray own = QFile::encodeName(dir.path()) + "/x\xff.txt";
    writeDroppedFile(own, "its own bytes");
    writeDroppedFile(QFile::encodeName(dir.path()) + "/x\xef\xbf\xbd.txt", "another file's bytes");
    // `toPercentEncoding("/")` keeps the slashes and escapes the `0xFF` byte, giving a list as
    // another application would send it.
    const ForeignDragData data("file://" + own.toPercentEncoding("/") + "\r\n");
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &drop);
    ASSERT_TRUE(drop.isAccepted());
    // The single batch entry shows the replacement-character name but has size 13, the length of
    // "its own bytes", not the 20 bytes of the other file.
    ASSERT_EQ(app.smartBatch().size(), 1);
    EXPECT_EQ(app.smartBatch().first().file.name, QStringLiteral("x\uFFFD.txt"));
    EXPECT_EQ(app.smartBatch().first().file.sizeBytes, 13);

    // The upload runs asynchronously after the start, so the test waits until the single job
    // reports finished before reading its state.
    app.setTargetForAll(UploadTarget{work.id, std::nullopt, {}});
    app.startSmartUpload();
    waitFor([&] {
        return app.uploads()->jobs().size() == 1 && app.uploads()->jobs().first().isFinished();
    });
    const UploadJob job = app.uploads()->jobs().first();
    // On failure the message prints the error's case name, or nothing when the job has no error.
    ASSERT_EQ(job.state.kind, UploadJob::State::Kind::completed)
        << (job.state.error ? job.state.error->caseName().toStdString() : "");
    ASSERT_TRUE(job.result);
    EXPECT_EQ(job.result->name, QStringLiteral("x\uFFFD.txt"));
    // Reading the content back is the only way to tell the two files apart, since both uploaded
    // names display the same.
    EXPECT_EQ(drive->read(job.result->ref, ByteRange{0, 100}), QByteArray("its own bytes"));
}

TEST_F(SmartUploadDropTest, ADragThatCanOnlyMoveIsRefusedAndACopyIsTaken) {
    storeAccounts({storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"))});
    AppModel& app = build();
    SmartUploadView pane(app);
    pane.resize(600, 500);
    pane.show();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("a.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("pdf");
    file.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file.fileName())});

    // A move-only drag is refused both on enter and on drop, and the batch stays empty.
    QDragEnterEvent moveOnly(QPoint(50, 50), Qt::MoveAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());
    QDropEvent moved(QPointF(50, 50), Qt::MoveAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &moved);
    EXPECT_FALSE(moved.isAccepted());
    EXPECT_TRUE(app.smartBatch().isEmpty());

    // Offering copy as well as move makes the same file acceptable, and the taken action is set to
    // copy.
    const Qt::DropActions either = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(QPoint(50, 50), either, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent copied(QPointF(50, 50), either, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&pane, &copied);
    EXPECT_TRUE(copied.isAccepted());
    EXPECT_EQ(copied.dropAction(), Qt::CopyAction);
    EXPECT_EQ(app.smartBatch().size(), 1);
}
