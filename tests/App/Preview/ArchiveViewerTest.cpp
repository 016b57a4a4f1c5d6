// The archive viewer over archives served by the fake back end through the real loader:
// summary, rows, when "Extract…" is offered, the name proposed for hostile members, and
// extraction to the chosen file with its failures going through the model's error report.
#include "App/Preview/ArchiveViewer.h"
#include "App/DesignSystem/FileTypeIcon.h"
#include "App/DesignSystem/Format.h"
#include "App/Preview/PreviewSupport.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/Requirement.h"
#include "tests/support/RunTool.h"
#include "tests/support/SpokenCells.h"
#include "tests/support/TabPresses.h"
#include "tests/support/TestFiles.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace tw;
using namespace tw::test;
using Op = FakeStorageProvider::Op;

namespace {

class ArchiveViewerTest : public PreviewFixture {
protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        ASSERT_TRUE(out.isValid());
        build();
    }

    /// The viewer of an archive made of the members, loaded through the model's loader.
    std::unique_ptr<ArchiveViewer> viewerOf(const QList<ZipMember>& members, bool compact = false) {
        return viewerOfArchive(makeZip(members), compact);
    }
    /// The viewer of the archive's bytes, loaded through the model's loader.
    std::unique_ptr<ArchiveViewer> viewerOfArchive(const QByteArray& zip, bool compact = false) {
        archive = addFile(QStringLiteral("bundle.zip"), QStringLiteral("application/zip"), zip);
        PreviewLoader* loader = readyLoader(archive);
        EXPECT_TRUE(loader->phase().isReady());
        if (!loader->phase().isReady())
            return nullptr;
        auto viewer = std::make_unique<ArchiveViewer>(
            *model, archive, *loader->phase().content()->archiveListing(), loader, compact);
        viewer->resize(700, 400);
        viewer->show();
        return viewer;
    }
    /// The viewer of an archive of the members in the window between its two controls; null
    /// when it could not be loaded or the window did not become active.
    ArchiveViewer* viewerIn(TabWindow& window, const QList<ZipMember>& members) {
        std::unique_ptr<ArchiveViewer> owned = viewerOf(members);
        if (!owned || !window.show(owned.get(), QSize(700, 500)))
            return nullptr;
        return owned.release(); // the window's from now on
    }
    static void select(ArchiveViewer& viewer, const QList<int>& rows) {
        viewer.table()->clearSelection();
        for (int row : rows)
            viewer.table()->selectionModel()->select(viewer.table()->model()->index(row, 0),
                                                     QItemSelectionModel::Select |
                                                         QItemSelectionModel::Rows);
    }
    static QString cell(ArchiveViewer& viewer, int row, int column) {
        return viewer.table()->model()->index(row, column).data().toString();
    }
    QByteArray extracted(const QString& name) {
        QFile file(out.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir out;
    FileItem archive;
    /// The names the save panel was asked to propose.
    QStringList proposals() const {
        QStringList names;
        for (const QString& asked : panels->asked)
            if (asked.startsWith(QStringLiteral("save | ")))
                names.append(asked.mid(7));
        return names;
    }
};

TEST_F(ArchiveViewerTest, ShowsASummaryAndOneRowPerMember) {
    auto viewer = viewerOf({{"docs/", ""},
                            {"docs/report.pdf", "%PDF-1.4 report"},
                            {"undated.txt", "x", 0, false, false}});
    ASSERT_TRUE(viewer);
    QAbstractItemModelTester tester(viewer->table()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(viewer->findChild<QLabel*>(QStringLiteral("archiveSummary"))->text(),
              QStringLiteral("ZIP archive \u00b7 2 files"));
    EXPECT_TRUE(viewer->findChild<QLabel*>(QStringLiteral("archiveSizes"))
                    ->text()
                    .endsWith(QStringLiteral(" expanded")));
    ASSERT_EQ(viewer->table()->model()->rowCount(), 3);
    EXPECT_EQ(cell(*viewer, 0, ArchiveTableModel::name), QStringLiteral("docs/"));
    EXPECT_EQ(cell(*viewer, 0, ArchiveTableModel::size), QStringLiteral("--"));
    EXPECT_EQ(cell(*viewer, 1, ArchiveTableModel::name), QStringLiteral("docs/report.pdf"));
    EXPECT_EQ(cell(*viewer, 1, ArchiveTableModel::size), Format::byteCount(15));
    EXPECT_EQ(cell(*viewer, 2, ArchiveTableModel::modified), QStringLiteral("--"));
    // A screen reader would read "--" as "dash dash": it is told what is missing instead.
    EXPECT_EQ(spokenCell(viewer->table(), 0, ArchiveTableModel::size).name,
              QStringLiteral("No size"));
    EXPECT_EQ(spokenCell(viewer->table(), 2, ArchiveTableModel::modified).name,
              QStringLiteral("No date"));
    EXPECT_EQ(spokenCell(viewer->table(), 1, ArchiveTableModel::size).name, Format::byteCount(15));
    EXPECT_EQ(spokenCell(viewer->table(), 1, ArchiveTableModel::name).name,
              QStringLiteral("docs/report.pdf"));
    EXPECT_EQ(viewer->table()->model()->headerData(2, Qt::Horizontal).toString(),
              QStringLiteral("Date Modified"));

    ZipEntry one;
    one.path = QStringLiteral("a.txt");
    ZipEntry folder;
    folder.path = QStringLiteral("f/");
    EXPECT_EQ(ArchiveViewer::summary(ArchiveListing{{one, folder}, 10}),
              QStringLiteral("ZIP archive \u00b7 1 file"));
    EXPECT_EQ(ArchiveViewer::summary(ArchiveListing{{folder}, 10}),
              QStringLiteral("ZIP archive \u00b7 0 files"));
}

TEST_F(ArchiveViewerTest, ExtractIsOfferedOnlyForOneExtractableMember) {
    auto viewer = viewerOf({{"plain.txt", "stored"},
                            {"secret.txt", "xxxx", 0, true},
                            {"odd.bin", "yyyy", 12},
                            {"folder/", ""},
                            {"more.txt", "more"}});
    ASSERT_TRUE(viewer);
    QPushButton* extract = viewer->extractButton();
    ASSERT_NE(extract, nullptr);
    struct Case {
        QList<int> rows;
        bool enabled;
    };
    const QList<Case> cases{{{}, false},  {{0}, true},     {{1}, false}, {{2}, false},
                            {{3}, false}, {{0, 4}, false}, {{4}, true}};
    for (const Case& c : cases) {
        select(*viewer, c.rows);
        EXPECT_EQ(extract->isEnabled(), c.enabled)
            << c.rows.size() << " rows from " << c.rows.value(0);
    }
    // A member that cannot be extracted is never attempted: no save panel.
    select(*viewer, {1});
    viewer->extractSelected();
    EXPECT_TRUE(proposals().isEmpty());
}

TEST_F(ArchiveViewerTest, ThePanelHasNoButtonButTheMenuStillExtracts) {
    auto viewer = viewerOf({{"a.txt", "alpha"}, {"b.txt", "beta"}}, true);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->extractButton(), nullptr);
    EXPECT_TRUE(viewer->contextActions({0, 1}).isEmpty()) << "several members: an empty menu";
    panels->saveLocation = QUrl::fromLocalFile(out.filePath(QStringLiteral("b.txt")));
    const QList<QAction*> actions = viewer->contextActions({1});
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.first()->text(), QStringLiteral("Extract\u2026"));
    QSignalSpy done(viewer.get(), &ArchiveViewer::extractionFinished);
    actions.first()->trigger();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_TRUE(done.first().first().toBool());
    EXPECT_EQ(viewer->selectedEntry()->path, QStringLiteral("b.txt"));
    EXPECT_EQ(extracted(QStringLiteral("b.txt")), QByteArray("beta"));
}

// An archive that Info-ZIP's zip made, one member encrypted with a password: the member is
// marked in the listing (a lock on its tile, "encrypted" in what a screen reader hears, the
// reason as its tool tip and description), and Extract… says why it is off, in a status line
// beside it, its tool tip and its accessible description; the row's menu item is off too.
TEST_F(ArchiveViewerTest, AnEncryptedMemberIsMarkedAndExtractSaysWhyItIsOff) {
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    writeFile(tree.filePath(QStringLiteral("locked.txt")), "a secret\n");
    writeFile(tree.filePath(QStringLiteral("open.txt")), QByteArray("open to all\n").repeated(20));
    writeFile(tree.filePath(QStringLiteral("packed.txt")), QByteArray("bzip2\n").repeated(50));
    QDir(tree.path()).mkdir(QStringLiteral("docs"));
    const auto zip = [&](const QStringList& args) {
        return runTool(QStringLiteral("zip"), QStringList{"-q", "-X", "bundle.zip"} + args,
                       tree.path());
    };
    // One member per run, in this order: only the first is encrypted.
    TW_REQUIRE(zip({"-e", "-P", "secret", "locked.txt"}), "zip is missing");
    ASSERT_TRUE(zip({"open.txt"}));
    ASSERT_TRUE(zip({"-Z", "bzip2", "packed.txt"}));
    ASSERT_TRUE(zip({"docs"}));
    auto owned = viewerOfArchive(fileBytes(tree.filePath(QStringLiteral("bundle.zip"))));
    ASSERT_TRUE(owned);
    QTableView* table = owned->table();
    ASSERT_EQ(table->model()->rowCount(), 4);
    enum Row { locked, open, packed, folder };
    EXPECT_EQ(cell(*owned, locked, ArchiveTableModel::name), QStringLiteral("locked.txt"));
    EXPECT_EQ(cell(*owned, folder, ArchiveTableModel::name), QStringLiteral("docs/"));

    const QString encrypted = QStringLiteral("This item is encrypted and can't be extracted.");
    const QString compressed =
        QStringLiteral("This item is compressed in a way that can't be extracted.");
    const QString isFolder = QStringLiteral("This item is a folder and can't be extracted.");
    const QString help = QStringLiteral("Save the selected file to this computer");

    // The listing: what the screen and a screen reader show of each member's name cell.
    struct Listed {
        int row;
        QString spoken, description;
    };
    const Listed listed[] = {
        {locked, QStringLiteral("locked.txt, encrypted"), encrypted},
        {open, QStringLiteral("open.txt"), QString()},
        {packed, QStringLiteral("packed.txt"), compressed},
        {folder, QStringLiteral("docs/"), QString()},
    };
    for (const Listed& l : listed) {
        SCOPED_TRACE(l.row);
        const SpokenCell spoken = spokenCell(table, l.row, ArchiveTableModel::name);
        EXPECT_EQ(spoken.name, l.spoken);
        EXPECT_EQ(spoken.description, l.description);
        EXPECT_EQ(table->model()->index(l.row, ArchiveTableModel::name).data(Qt::ToolTipRole),
                  l.description.isEmpty() ? QVariant() : QVariant(l.description));
    }
    // The lock: the encrypted member's tile is not the plain tile of its kind, the open one's is.
    const auto tileImage = [&](int row) {
        return table->model()
            ->index(row, ArchiveTableModel::name)
            .data(Qt::DecorationRole)
            .value<QIcon>()
            .pixmap(QSize(16, 16), 1.0)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    };
    const QImage plainTile =
        FileIcons::tile(FileKinds::classify(QString(), QStringLiteral("open.txt")),
                        QStringLiteral("txt"))
            .pixmap(QSize(16, 16), 1.0)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(tileImage(open), plainTile);
    EXPECT_NE(tileImage(locked), plainTile);

    // Extract… and its status line, for each selection.
    QPushButton* extract = owned->extractButton();
    auto* status = owned->findChild<QLabel*>(QStringLiteral("archiveExtractStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    struct Chosen {
        QList<int> rows;
        bool enabled;
        QString why;
    };
    const Chosen chosen[] = {
        {{locked}, false, encrypted}, {{open}, true, QString()}, {{packed}, false, compressed},
        {{folder}, false, isFolder},  {{}, false, QString()},    {{locked, open}, false, QString()},
        {{locked}, false, encrypted},
    };
    for (const Chosen& c : chosen) {
        SCOPED_TRACE(::testing::Message() << c.rows.size() << " rows from " << c.rows.value(0));
        select(*owned, c.rows);
        EXPECT_EQ(extract->isEnabled(), c.enabled);
        // A button without a description of its own is described by its tool tip.
        const QString told = c.why.isEmpty() ? help : c.why;
        EXPECT_EQ(extract->toolTip(), told);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(extract)->text(QAccessible::Description),
                  told);
        EXPECT_EQ(status->isVisibleTo(owned.get()), !c.why.isEmpty());
        EXPECT_EQ(status->text(), c.why);
    }

    // The row's menu offers Extract… for the encrypted member, off and saying why.
    const QList<QAction*> lockedMenu = owned->contextActions({locked});
    ASSERT_EQ(lockedMenu.size(), 1);
    EXPECT_FALSE(lockedMenu.first()->isEnabled());
    EXPECT_EQ(lockedMenu.first()->toolTip(), encrypted);
    const QList<QAction*> openMenu = owned->contextActions({open});
    ASSERT_EQ(openMenu.size(), 1);
    EXPECT_TRUE(openMenu.first()->isEnabled());

    // Nothing is ever attempted for it: no save panel, no read of the member.
    const int reads = drive->callCount(Op::read);
    select(*owned, {locked});
    owned->extractSelected();
    lockedMenu.first()->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(proposals().isEmpty());
    EXPECT_EQ(drive->callCount(Op::read), reads);
}

// The listing is one Tab stop, however many members it has: Extract… comes next, and the
// arrows move from member to member inside.
TEST_F(ArchiveViewerTest, TheListingIsOneTabStopAndTheArrowsMoveInside) {
    QList<ZipMember> members;
    for (int i = 0; i < 16; ++i)
        members.append({QStringLiteral("docs/note %1.txt").arg(i).toUtf8(), "text"});
    TabWindow window;
    ArchiveViewer* viewer = viewerIn(window, members);
    ASSERT_NE(viewer, nullptr);
    QLineEdit* before = window.before;
    QTableView* table = viewer->table();
    ASSERT_EQ(table->model()->rowCount(), 16);
    select(*viewer, {0}); // Extract… is offered, so it is a stop

    EXPECT_EQ(tabPresses(before, table), 1);
    EXPECT_EQ(tabPresses(before, viewer->extractButton()), 2);
    EXPECT_EQ(tabPresses(viewer->extractButton(), before, true), 2);

    table->setFocus(Qt::TabFocusReason);
    table->setCurrentIndex(table->model()->index(0, 0));
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 2);
    EXPECT_EQ(viewer->selectedEntry()->path, QStringLiteral("docs/note 2.txt"));
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_TRUE(viewer->extractButton()->hasFocus());
}

// Tabbing into the listing with nothing selected selects the member the table marks as
// current (the first), so Extract… works at once; a selection already made is kept.
TEST_F(ArchiveViewerTest, TabbingIntoTheListingSelectsTheMemberItLandsOn) {
    TabWindow window;
    ArchiveViewer* viewer =
        viewerIn(window, {{"first.txt", "one"}, {"second.txt", "two"}, {"third.txt", "3"}});
    ASSERT_NE(viewer, nullptr);
    QLineEdit* before = window.before;
    QTableView* table = viewer->table();
    ASSERT_FALSE(viewer->selectedEntry().has_value());
    ASSERT_FALSE(viewer->extractButton()->isEnabled());

    ASSERT_EQ(tabPresses(before, table), 1);
    ASSERT_TRUE(viewer->selectedEntry().has_value());
    EXPECT_EQ(viewer->selectedEntry()->path, QStringLiteral("first.txt"));
    EXPECT_TRUE(viewer->extractButton()->isEnabled());
    // The next stop is Extract…, and it saves the member the focus landed on.
    QTest::keyClick(table, Qt::Key_Tab);
    ASSERT_TRUE(viewer->extractButton()->hasFocus());
    panels->saveLocation = QUrl::fromLocalFile(out.filePath(QStringLiteral("first.txt")));
    QSignalSpy done(viewer, &ArchiveViewer::extractionFinished);
    QTest::keyClick(viewer->extractButton(), Qt::Key_Space);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(extracted(QStringLiteral("first.txt")), QByteArray("one"));

    // In again with the selection cleared meanwhile: the current member is selected again.
    table->clearSelection();
    ASSERT_FALSE(viewer->extractButton()->isEnabled());
    ASSERT_EQ(tabPresses(before, table), 1);
    EXPECT_EQ(viewer->selectedEntry()->path, QStringLiteral("first.txt"));

    // Two members chosen before: taking the focus leaves them as they are.
    select(*viewer, {0, 2});
    ASSERT_EQ(tabPresses(before, table), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);
    EXPECT_FALSE(viewer->extractButton()->isEnabled());
}

TEST_F(ArchiveViewerTest, TheProposedNameIsTheMembersOwnNameAndNothingElse) {
    struct Case {
        QString path;
        QString proposed;
    };
    const QList<Case> cases{
        {QStringLiteral("docs/report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("dir\\sub\\evil.txt"), QStringLiteral("evil.txt")},
        {QStringLiteral("/absolute/name.txt"), QStringLiteral("name.txt")},
        {QStringLiteral(".."), QStringLiteral("Untitled")},
        {QStringLiteral("a/.."), QStringLiteral("Untitled")},
        {QStringLiteral("."), QStringLiteral("Untitled")},
        {QString(), QStringLiteral("Untitled")},
        {QStringLiteral("bad\u0001na\nme\u202e.txt"), QStringLiteral("badname.txt")},
        {QStringLiteral("  spaced.txt "), QStringLiteral("spaced.txt")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
    };
    for (const Case& c : cases) {
        ZipEntry entry;
        entry.path = c.path;
        EXPECT_EQ(ArchiveViewer::proposedName(entry), c.proposed) << c.path.toStdString();
    }
}

TEST_F(ArchiveViewerTest, AHostileMemberIsSavedWhereTheUserSaysUnderItsCleanName) {
    auto viewer = viewerOf(
        {{"../../outside/evil\x07.txt", "payload"}, {"same.txt", "first"}, {"same.txt", "second"}});
    ASSERT_TRUE(viewer);
    panels->saveLocation = QUrl::fromLocalFile(out.filePath(QStringLiteral("chosen.txt")));
    select(*viewer, {0});
    QSignalSpy done(viewer.get(), &ArchiveViewer::extractionFinished);
    viewer->extractButton()->click();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(proposals(), QStringList{QStringLiteral("evil.txt")});
    EXPECT_EQ(extracted(QStringLiteral("chosen.txt")), QByteArray("payload"));
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("../outside/evil.txt"))));
    EXPECT_FALSE(model->presentedError().has_value());

    // Two members with one path stay apart: the second row gives the second member.
    panels->saveLocation = QUrl::fromLocalFile(out.filePath(QStringLiteral("dup.txt")));
    select(*viewer, {2});
    viewer->extractSelected();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(extracted(QStringLiteral("dup.txt")), QByteArray("second"));
}

TEST_F(ArchiveViewerTest, FailuresGoThroughTheModelsErrorReport) {
    auto viewer = viewerOf({{"a.txt", "alpha"}});
    ASSERT_TRUE(viewer);
    panels->saveLocation = QUrl::fromLocalFile(out.filePath(QStringLiteral("a.txt")));
    select(*viewer, {0});
    QSignalSpy done(viewer.get(), &ArchiveViewer::extractionFinished);

    // Cancelled: nothing shown.
    drive->failNext(Op::read, StorageError::Code::cancelled);
    viewer->extractSelected();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_FALSE(model->presentedError().has_value());

    // An expired sign-in marks the account and is shown.
    drive->failNext(Op::read, StorageError::Code::reauthRequired);
    viewer->extractSelected();
    ASSERT_TRUE(done.wait(5000));
    ASSERT_TRUE(model->presentedError().has_value());
    EXPECT_EQ(model->presentedError()->error.code(), StorageError::Code::reauthRequired);
    EXPECT_EQ(model->presentedError()->accountID, account.id);
    EXPECT_EQ(model->accounts()->account(account.id)->status,
              StorageAccount::Status::reauthRequired);

    // An answer that is no file name inside a folder is refused aloud; nothing is read.
    model->setPresentedError(std::nullopt);
    const int reads = drive->callCount(Op::read);
    for (const QString& refused : {out.filePath(QStringLiteral("missing-folder/a.txt")),
                                   out.filePath(QStringLiteral("sub/../a.txt")), out.path()}) {
        SCOPED_TRACE(refused.toStdString());
        model->setNotice(std::nullopt);
        panels->saveLocation = QUrl::fromLocalFile(refused);
        viewer->extractSelected();
        ASSERT_TRUE(model->notice().has_value());
        EXPECT_EQ(model->notice()->title, QStringLiteral("The file can't be saved there."));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(drive->callCount(Op::read), reads);
    EXPECT_FALSE(model->presentedError().has_value());
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("missing-folder/a.txt"))));

    // A failed write is shown as such, and nothing is left behind (even root cannot make
    // files in /proc).
    panels->saveLocation = QUrl::fromLocalFile(QStringLiteral("/proc/kelvanor-extracted.txt"));
    viewer->extractSelected();
    ASSERT_TRUE(done.wait(5000));
    ASSERT_TRUE(model->presentedError().has_value());
    EXPECT_EQ(model->presentedError()->error.code(), StorageError::Code::localWriteFailed);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/kelvanor-extracted.txt")));
}

} // namespace
