// Upload rows: the status line and trailing control of each job state, and the job list the
// popover and the smart upload pane show (newest first, filtered, updated in place).
#include "App/Uploads/UploadJobListModel.h"
#include "App/Uploads/UploadRowDelegate.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/support/ControlledUploadProvider.h"
#include "tests/support/RowRanges.h"
#include "tests/support/UploadJobPrinters.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tw;
using tw::test::ranges;

namespace {

// Builds a job in the given state with fresh random job and account ids, so no two cases share an
// identity. The file name, destination name and size are fixed, and these feed the status text.
// For example, a size of 5*1024*1024 with 2*1024*1024 sent becomes "2 MB of 5 MB — Work ›
// Reports". By default nothing has been sent yet.
UploadJob job(UploadJob::State state, qint64 size = 5 * 1024 * 1024, qint64 sent = 0) {
    UploadJob j;
    j.id = QUuid::createUuid();
    j.file = LocalFile{QUrl::fromLocalFile(QStringLiteral("/tmp/report.pdf")),
                       QStringLiteral("report.pdf"), size, QStringLiteral("application/pdf")};
    j.accountID = QUuid::createUuid();
    j.destinationName = QStringLiteral("Work \u203a Reports");
    j.state = std::move(state);
    j.bytesSent = sent;
    return j;
}

} // namespace

// Each job state is paired with its expected status line and trailing control. The table is
// checked against both static delegate functions, so no widget is needed.
TEST(UploadRow, StatusTextAndControlFollowTheState) {
    using Control = UploadRowDelegate::Control;
    struct Case {
        UploadJob job;
        QString status;
        Control control;
    };
    // Every case is checked against an account that still needs sign-in. Even so, only the failure
    // whose own error is reauthRequired gets reconnect, and the network failure still gets retry.
    // So the control follows the job's error first. Completed jobs show only their size and offer
    // no control.
    const Case cases[] = {
        {job(UploadJob::State::queued()), QStringLiteral("Waiting \u2014 Work \u203a Reports"),
         Control::stop},
        {job(UploadJob::State::uploading(), 5 * 1024 * 1024, 2 * 1024 * 1024),
         QStringLiteral("2 MB of 5 MB \u2014 Work \u203a Reports"), Control::stop},
        {job(UploadJob::State::completed()), QStringLiteral("5 MB \u2014 Work \u203a Reports"),
         Control::none},
        {job(UploadJob::State::cancelled()), QStringLiteral("Stopped"), Control::retry},
        {job(UploadJob::State::failed(StorageError(StorageError::Code::network))),
         StorageError(StorageError::Code::network).presentation().title, Control::retry},
        {job(UploadJob::State::failed(StorageError(StorageError::Code::reauthRequired))),
         StorageError(StorageError::Code::reauthRequired).presentation().title, Control::reconnect},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UploadRowDelegate::statusText(c.job), c.status);
        StorageAccount account;
        account.status = StorageAccount::Status::reauthRequired;
        // The status text is streamed with a failing expectation, so the failing row of the table
        // is named in the output.
        EXPECT_EQ(UploadRowDelegate::control(c.job, account), c.control) << c.status.toStdString();
    }
}

// A sign-in failure offers reconnect only while the account still needs sign-in. It offers retry
// once the account is connected, and also when no account is known at all (nullopt).
TEST(UploadRow, AJobThatFailedForSignInCanBeRetriedOnceTheAccountIsBack) {
    const UploadJob failed = job(UploadJob::State::failed(StorageError(StorageError::Code::reauthRequired)));
    StorageAccount account;
    account.status = StorageAccount::Status::reauthRequired;
    EXPECT_EQ(UploadRowDelegate::control(failed, account), UploadRowDelegate::Control::reconnect);
    account.status = StorageAccount::Status::connected;
    EXPECT_EQ(UploadRowDelegate::control(failed, account), UploadRowDelegate::Control::retry);
    EXPECT_EQ(UploadRowDelegate::control(failed, std::nullopt), UploadRowDelegate::Control::retry);
}

// Three filtered views are built over one manager. Each has a tester in Fatal mode, so any break
// of the item-model rules during the changes below stops the test at once.
TEST(UploadRow, TheListShowsTheNewestJobFirstAndFiltersByState) {
    auto provider = std::make_shared<test::ControlledUploadProvider>();
    UploadManager manager(provider, 1, [] { return QDateTime::currentDateTimeUtc(); });
    UploadJobListModel all(&manager, UploadJobListModel::Filter::all);
    UploadJobListModel active(&manager, UploadJobListModel::Filter::active);
    UploadJobListModel finished(&manager, UploadJobListModel::Filter::finished);
    QAbstractItemModelTester tester(&all, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester activeTester(&active,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester finishedTester(&finished,
                                            QAbstractItemModelTester::FailureReportingMode::Fatal);

    const QUuid account = QUuid::createUuid();
    auto file = [](const QString& name) {
        return LocalFile{QUrl::fromLocalFile(QStringLiteral("/tmp/") + name), name, 10,
                         QStringLiteral("text/plain")};
    };
    // enqueue returns ids in the order the files were given, but the model lists the newest first.
    // So row 0 holds ids[1] (b.txt) and row 1 holds ids[0] (a.txt).
    const QList<QUuid> ids = manager.enqueue({file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt"))},
                                             account, std::nullopt, QStringLiteral("Work"));
    ASSERT_EQ(all.rowCount(), 2);
    EXPECT_EQ(all.job(0).id, ids[1]);
    EXPECT_EQ(all.job(1).id, ids[0]);
    // A queued job counts as active, so both rows appear in the active list and neither appears in
    // the finished list.
    EXPECT_EQ(active.rowCount(), 2);
    EXPECT_EQ(finished.rowCount(), 0);

    // A state change of the same jobs repaints the rows in place; no reset.
    QSignalSpy resets(&all, &QAbstractItemModel::modelReset);
    // The spies are attached only after enqueueing, so they count just the signals caused by the
    // cancel.
    QSignalSpy changes(&all, &QAbstractItemModel::dataChanged);
    // Cancelling b keeps it at row 0 of the full list but changes its state through dataChanged.
    // Its row moves from the active list (2 to 1) to the finished list (0 to 1).
    manager.cancel(ids[1]);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(all.job(0).state, UploadJob::State::cancelled());
    EXPECT_EQ(active.rowCount(), 1);
    ASSERT_EQ(finished.rowCount(), 1);
    EXPECT_EQ(finished.job(0).id, ids[1]);

    // Clearing drops the cancelled b, and a moves up to row 0. rowOf gives -1 for an id the model
    // no longer lists.
    manager.clearFinished();
    EXPECT_EQ(all.rowCount(), 1);
    EXPECT_EQ(finished.rowCount(), 0);
    EXPECT_EQ(all.rowOf(ids[0]), 0);
    EXPECT_EQ(all.rowOf(ids[1]), -1);
    manager.cancelAll();
}

namespace {

// dataChanged can fire more than once for the same row. A set compares the distinct ranges
// regardless of order or repeats.
QSet<QString> asSet(const QStringList& list) {
    return QSet<QString>(list.cbegin(), list.cend());
}

} // namespace

TEST(UploadRow, JobsThatComeOrGoAreRowRangesAndOnlyChangedRowsRepaint) {
    auto provider = std::make_shared<test::ControlledUploadProvider>();
    UploadManager manager(provider, 1, [] { return QDateTime::currentDateTimeUtc(); });
    UploadJobListModel all(&manager, UploadJobListModel::Filter::all);
    UploadJobListModel active(&manager, UploadJobListModel::Filter::active);
    UploadJobListModel finished(&manager, UploadJobListModel::Filter::finished);
    QAbstractItemModelTester allTester(&all, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester activeTester(&active,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester finishedTester(&finished,
                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QUuid account = QUuid::createUuid();
    // Enqueues 10-byte text files for one account under the destination name "Work" and returns
    // their ids in the given order.
    auto enqueue = [&](const QStringList& names) {
        QList<LocalFile> files;
        for (const QString& name : names)
            files.append(LocalFile{QUrl::fromLocalFile(QStringLiteral("/tmp/") + name), name, 10,
                                   QStringLiteral("text/plain")});
        return manager.enqueue(files, account, std::nullopt, QStringLiteral("Work"));
    };
    const QList<QUuid> first = enqueue({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    // Waits until the controlled provider has received a.txt. The returned handle is what the test
    // later uses to report upload progress.
    auto upload = provider->waitForCall(QStringLiteral("a.txt"));
    ASSERT_TRUE(upload); // one at a time: a uploads, b waits

    // The spies start after the first batch, so only the later inserts, removals and repaints are
    // counted.
    QSignalSpy resets(&all, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&all, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&all, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&all, &QAbstractItemModel::dataChanged);
    QSignalSpy activeRemoved(&active, &QAbstractItemModel::rowsRemoved);

    // New jobs come in on top as one range.
    const QList<QUuid> second = enqueue({QStringLiteral("c.txt"), QStringLiteral("d.txt")});
    // With the newest first, c and d arrive together as rows 0-1 in one insert. a and b shift to
    // rows 2 and 3 without any dataChanged.
    EXPECT_EQ(ranges(inserted, 1), QStringList{QStringLiteral("0-1")});
    EXPECT_TRUE(changed.isEmpty());
    ASSERT_EQ(all.rowCount(), 4); // d, c, b, a
    EXPECT_EQ(all.rowOf(first[0]), 3);

    // Progress repaints the uploading job's row only.
    upload->progress(4);
    // Progress arrives asynchronously, so the test waits up to five seconds for a's row (row 3) to
    // show 4 bytes. Only that row should have been repainted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return all.job(3).bytesSent == 4; }, 5000));
    EXPECT_EQ(asSet(ranges(changed, 0)), QSet<QString>{QStringLiteral("3-3")});

    // A stopped job in the middle repaints its row and leaves the active list as one row.
    changed.clear();
    // b sits at row 2 in both the full list (d, c, b, a) and the active list. Cancelling it
    // repaints that one row of the full list and removes the same row from the active list.
    manager.cancel(first[1]);
    EXPECT_EQ(asSet(ranges(changed, 0)), QSet<QString>{QStringLiteral("2-2")});
    EXPECT_EQ(ranges(activeRemoved, 1), QStringList{QStringLiteral("2-2")});
    ASSERT_EQ(finished.rowCount(), 1);

    // Clearing the finished jobs removes just that row.
    manager.clearFinished();
    // Only the cancelled b was finished, so just row 2 goes. d stays at row 0 and a moves from row
    // 3 to row 2.
    EXPECT_EQ(ranges(removed, 1), QStringList{QStringLiteral("2-2")});
    EXPECT_EQ(all.rowOf(second[1]), 0);
    EXPECT_EQ(all.rowOf(first[0]), 2);
    // No model reset happened at any step; every change came as ranges or repaints.
    EXPECT_EQ(resets.count(), 0);
    manager.cancelAll();
}
