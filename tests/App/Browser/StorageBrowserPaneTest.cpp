// The storage browser pane: its toolbar per service, folder and sign-in state, the path menu,
// the title (cut with an ellipsis when long), the new-folder sheet, drops on the pane and the
// sign-in error view.
#include "tests/App/Browser/BrowserFixture.h"

#include "App/Browser/TextPromptSheet.h"
#include "App/DesignSystem/ElidedLabel.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/support/InkSpan.h"
#include "tests/support/ShownText.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

using namespace tw;
using namespace tw::test;
using Op = FakeStorageProvider::Op;

namespace {

// Adds two helpers to the shared browser fixture; both read the live model and pane, so each call
// sees the state at that moment rather than a snapshot.
class StorageBrowserPaneTest : public BrowserFixture {
protected:
    // Re-reads the upload manager's job list on every call, so a check made after a drop sees jobs
    // queued by that drop.
    QList<UploadJob> jobs() { return model->uploads()->jobs(); }
    // Emits aboutToShow by hand, as Qt does when the menu opens, so any entries the pane builds at
    // that moment exist without popping up a real menu.
    QStringList pathMenuTitles() {
        Q_EMIT pane->pathMenu()->aboutToShow();
        QStringList titles;
        for (QAction* action : pane->pathMenu()->actions())
            titles.append(action->text());
        return titles;
    }
};

} // namespace

// Runs each row of the table below: it moves the model to that account and path, re-shows the
// pane, then compares the enabled state and help text of back, path, new-folder and upload.
TEST_F(StorageBrowserPaneTest, ToolbarSaysWhatCanBeDoneWhereAndWhyNot) {
    StorageAccount expired = storedAccount(ProviderKind::googleDrive, QStringLiteral("Old"), 4);
    // The stale account's reauthRequired status drives the "needs sign-in" row, where every action
    // is disabled even on a subfolder path.
    expired.status = StorageAccount::Status::reauthRequired;
    start({work, phone, expired});
    const QString nested = QStringLiteral("Telegram folders can't contain other folders");
    const QString readOnly = QStringLiteral("This chat is read-only in Kelvanor");
    // NativeText renders the shortcut the way the platform shows it, so the expected help matches
    // whatever the action's tool tip displays.
    const QString shortcut =
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N).toString(QKeySequence::NativeText);
    struct Case {
        const char* what;
        StorageAccount account;
        QList<FolderCrumb> path;
        bool back;
        bool newFolder;
        bool upload;
        QString newFolderHelp;
        QString uploadHelp;
    };
    // Root rows disable back and the path button because there is no parent. Telegram paths with
    // the "c:" or "saved" ids allow uploads but not nested folders. The "r:" and "g:" ids are
    // read-only, so both actions fail with the same help text. Upload help joins the account name
    // and folder names with a single right-pointing angle quote.
    const Case cases[] = {
        {"Drive root",
         work,
         {},
         false,
         true,
         true,
         "New folder (" + shortcut + ")",
         "Upload to Work"},
        {"Drive subfolder",
         work,
         {{"d1", "Docs"}},
         true,
         true,
         true,
         "New folder (" + shortcut + ")",
         "Upload to Work \u203a Docs"},
        {"Telegram root",
         phone,
         {},
         false,
         true,
         true,
         "New folder (" + shortcut + ")",
         "Upload to Phone"},
        {"own channel",
         phone,
         {{"c:1", "Mine"}},
         true,
         false,
         true,
         nested,
         "Upload to Phone \u203a Mine"},
        {"Saved Messages",
         phone,
         {{"saved", "Saved Messages"}},
         true,
         false,
         true,
         nested,
         "Upload to Phone \u203a Saved Messages"},
        {"chat not owned", phone, {{"r:1", "Family"}}, true, false, false, readOnly, readOnly},
        {"chat group", phone, {{"g:1", "Club"}}, true, false, false, readOnly, readOnly},
        {"needs sign-in",
         expired,
         {{"d1", "Docs"}},
         false,
         false,
         false,
         "Reconnect this account to create folders",
         "Reconnect this account to upload"},
    };
    for (const Case& c : cases) {
        // The path is set before showPane so the pane is built on that path rather than changed
        // after it appears.
        model->setPath(c.account.id, c.path);
        showPane(c.account);
        EXPECT_EQ(pane->backAction()->isEnabled(), c.back) << c.what;
        // The path button follows back: both need a folder above the current one.
        EXPECT_EQ(pane->pathButton()->isEnabled(), c.back) << c.what;
        EXPECT_EQ(pane->newFolderAction()->isEnabled(), c.newFolder) << c.what;
        EXPECT_EQ(pane->uploadAction()->isEnabled(), c.upload) << c.what;
        EXPECT_EQ(pane->newFolderAction()->toolTip(), c.newFolderHelp) << c.what;
        // Only the upload help goes through shownToolTip; the new-folder help is compared as
        // stored.
        EXPECT_EQ(shownToolTip(pane->uploadAction()->toolTip()), c.uploadHelp) << c.what;
    }
}

// The alias and folder names contain "&" to check that each text keeps it literally and that only
// the menu escapes it.
TEST_F(StorageBrowserPaneTest, TitlePathMenuAndBackFollowTheModelsPath) {
    work.alias = QStringLiteral("R&D");
    start({work});
    drive->addItem(folderItem(work.id, QStringLiteral("a"), QStringLiteral("Tom & Jerry")));
    drive->addItem(
        folderItem(work.id, QStringLiteral("b"), QStringLiteral("Season 1"), QStringLiteral("a")));
    drive->addFiles(work.id, QStringLiteral("a"), 3);
    showPane(work);
    QSignalSpy titles(pane.get(), &StorageBrowserPane::titleChanged);
    EXPECT_EQ(pane->title(), QStringLiteral("R&D"));
    EXPECT_EQ(pane->subtitle(), QStringLiteral("work@example.com"));
    // The content view's object name carries the shown folder's id, or "root" when the path is
    // empty.
    EXPECT_EQ(pane->content()->objectName(), QStringLiteral("folderContent-root"));

    // Two crumbs: the title becomes the last crumb's name; the subtitle is the alias followed by
    // every crumb, joined by the separator.
    model->setPath(work.id, {{"a", "Tom & Jerry"}, {"b", "Season 1"}});
    EXPECT_EQ(pane->title(), QStringLiteral("Season 1"));
    EXPECT_EQ(pane->subtitle(), QStringLiteral("R&D \u203a Tom & Jerry \u203a Season 1"));
    // The subtitle's tool tip and the upload button's help name the folders as written.
    auto* subtitle = child<QLabel>(pane.get(), QStringLiteral("browserSubtitle"));
    EXPECT_EQ(shownToolTip(subtitle->toolTip()), pane->subtitle());
    EXPECT_EQ(shownToolTip(pane->uploadAction()->toolTip()),
              QStringLiteral("Upload to R&D \u203a Tom & Jerry \u203a Season 1"));
    EXPECT_EQ(titles.count(), 1);
    // "&" is doubled in the menu, so it shows as itself; the current folder is not listed.
    EXPECT_EQ(pathMenuTitles(), (QStringList{"R&&D", "Tom && Jerry"}));

    // A folder change gives a fresh table: no selection, all files.
    waitLoaded();
    pane->content()->setFilter(FileCategory::photos);
    pane->findChild<QMenu*>(QStringLiteral("browserPathItems"))
        ->findChild<QAction*>(QStringLiteral("pathDepth1"))
        ->trigger();
    EXPECT_EQ(pane->path(), (QList<FolderCrumb>{{"a", "Tom & Jerry"}}));
    waitLoaded();
    EXPECT_EQ(pane->content()->objectName(), QStringLiteral("folderContent-a"));
    EXPECT_EQ(pane->content()->filter(), std::nullopt);
    const FileRef chosen = pane->content()->tableModel()->item(2).ref;
    pane->content()->setSelection({chosen});
    // With "a" now current, the menu lists only the account alias, with its "&" doubled.
    EXPECT_EQ(pathMenuTitles(), QStringList{"R&&D"});

    // Back from the one-crumb path [a] returns to the root, which is an empty path.
    pane->backAction()->trigger();
    EXPECT_TRUE(pane->path().isEmpty());
    // The folder is reopened through the model, as opening the folder item would do, to revisit a
    // folder the pane has already shown.
    model->open(folderItem(work.id, QStringLiteral("a"), QStringLiteral("Tom & Jerry")));
    waitLoaded();
    // A folder visited before starts afresh: nothing selected, or the first row where the
    // table took the focus.
    FolderContentView* again = pane->content();
    // The expected selection depends on focus: a table that took the focus selects its first row;
    // otherwise nothing is selected.
    const QSet<FileRef> fresh = again->table()->hasFocus()
                                    ? QSet<FileRef>{again->tableModel()->item(0).ref}
                                    : QSet<FileRef>{};
    EXPECT_EQ(again->selection(), fresh);
    EXPECT_FALSE(again->selection().contains(chosen));
}

// Checks the keyboard path to the sheet and that confirming it twice still makes a single folder.
TEST_F(StorageBrowserPaneTest, NewFolderSheetCreatesOneFolderInTheShownFolder) {
    start({work});
    drive->addItem(folderItem(work.id, QStringLiteral("docs"), QStringLiteral("Docs")));
    model->setPath(work.id, {{"docs", "Docs"}});
    showPane(work);
    waitLoaded();
    // The window is activated and the table focused so Ctrl+Shift+N reaches the pane's shortcut.
    pane->activateWindow();
    pane->content()->table()->setFocus();
    QTest::keyClick(pane->content()->table(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    auto* sheet = pane->findChild<TextPromptSheet*>(QStringLiteral("newFolderSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("textPromptMessage"))->text(),
              QStringLiteral("Create a folder in Work \u203a Docs."));
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("textPromptField"));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);
    waitFor([&] { return pane->content()->tableModel()->rowCount() == 1; });
    EXPECT_EQ(drive->callCount(Op::createFolder), 1);
    EXPECT_EQ(pane->content()->tableModel()->item(0).name, QStringLiteral("untitled folder"));
    // The new folder's parent is "docs", the folder shown when the sheet opened.
    EXPECT_EQ(pane->content()->tableModel()->item(0).parentIDs,
              QStringList{QStringLiteral("docs")});
}

TEST_F(StorageBrowserPaneTest, FilesDroppedOnThePaneGoIntoTheShownFolderWhereItCanTakeThem) {
    StorageAccount expired = storedAccount(ProviderKind::googleDrive, QStringLiteral("Old"), 4);
    expired.status = StorageAccount::Status::reauthRequired;
    start({work, phone, expired});
    // A limit of zero concurrent uploads keeps the dropped file's job in the queue, so its parent
    // and destination can be read.
    model->uploads()->setMaxConcurrentUploads(0);
    drive->addItem(folderItem(work.id, QStringLiteral("docs"), QStringLiteral("Docs")));
    const QUrl file = localFile("notes.txt");

    model->setPath(work.id, {{"docs", "Docs"}});
    showPane(work);
    waitLoaded();
    auto* filterBar = child<QWidget>(pane.get(), QStringLiteral("filterBar"));
    // The drop point is on the filter bar, 5 px inside its right end, mapped into pane
    // coordinates. This shows the whole pane accepts drops, not just the table.
    const QPoint onBar = filterBar->mapTo(pane.get(), QPoint(filterBar->width() - 5, 5));
    QMimeData data;
    data.setUrls({file});
    // The drag-enter event is sent straight to the pane; it must mark the pane as targeted and
    // show the highlight.
    QDragEnterEvent enter(onBar, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.get(), &enter);
    EXPECT_TRUE(pane->isDropTargeted());
    EXPECT_TRUE(child<QWidget>(pane.get(), QStringLiteral("browserDropHighlight"))->isVisible());
    EXPECT_TRUE(drop(pane.get(), onBar, {file}));
    // An accepted drop clears the targeted state.
    EXPECT_FALSE(pane->isDropTargeted());
    ASSERT_EQ(jobs().size(), 1);
    EXPECT_EQ(jobs().first().parentID, QStringLiteral("docs"));
    // The job's destination name is the account and folder joined with the separator.
    EXPECT_EQ(jobs().first().destinationName, QStringLiteral("Work \u203a Docs"));

    // A chat the user does not own and an account that must sign in again refuse, silently.
    model->setPath(phone.id, {{"r:1", "Family"}});
    // The "r:1" chat is read-only, so a drop there must be refused.
    showPane(phone);
    EXPECT_FALSE(drop(pane.get(), QPoint(5, 5), {file}));
    EXPECT_FALSE(pane->isDropTargeted());
    showPane(expired);
    EXPECT_FALSE(drop(pane.get(), QPoint(5, 5), {file}));
    // Still one job: neither refused drop queued anything.
    EXPECT_EQ(jobs().size(), 1);
    // No notice is set, so both refusals stay silent.
    EXPECT_FALSE(model->notice().has_value());
}

TEST_F(StorageBrowserPaneTest, AnAccountThatMustSignInAgainShowsTheErrorViewUntilItHas) {
    StorageAccount expired = storedAccount(ProviderKind::googleDrive, QStringLiteral("Old"), 4);
    expired.status = StorageAccount::Status::reauthRequired;
    start({expired});
    drive->addFiles(expired.id, std::nullopt, 2);
    showPane(expired);
    // While the account needs signing in, the pane shows no folder content view, only the error
    // view.
    EXPECT_EQ(pane->content(), nullptr);
    auto* error = child<ContentUnavailableView>(pane.get(), QStringLiteral("browserSignInError"));
    EXPECT_EQ(error->title(),
              StorageError(StorageError::Code::reauthRequired).presentation().title);
    auto* reconnect = child<QPushButton>(pane.get(), QStringLiteral("stateRecovery"));
    EXPECT_EQ(reconnect->text(), QStringLiteral("Reconnect"));
    EXPECT_FALSE(pane->newFolderAction()->isEnabled());

    // The fake connection is installed before the click so the reconnect can succeed.
    drive->setConnection(connection(expired.providerAccountID));
    reconnect->click();
    // Connecting is already true straight after the click; the content arrives later, hence the
    // waits that follow.
    EXPECT_TRUE(model->isConnecting());
    waitFor([&] { return pane->content() != nullptr; });
    waitLoaded();
    EXPECT_EQ(pane->content()->tableModel()->rowCount(), 2);
    EXPECT_TRUE(pane->uploadAction()->isEnabled());
}

// A folder name longer than the bar: the title ends with an ellipsis and the path is cut in
// its middle, each within its label, never through a letter; the tool tips hold them whole.
TEST_F(StorageBrowserPaneTest, LongNamesAreCutWithAnEllipsis) {
    start({work});
    const QString name =
        QStringLiteral("Quarterly reports for the regional sales offices 2019 to 2026");
    // The 520 px pane is too narrow for the long names set below.
    showPane(work, QSize(520, 400));
    // The second crumb is the shown folder, so the title holds the "(copy)" name and the subtitle
    // holds both names.
    model->setPath(work.id, {{"a", name}, {"b", name + QStringLiteral(" (copy)")}});
    for (const char* which : {"browserTitle", "browserSubtitle"}) {
        SCOPED_TRACE(which);
        auto* label = child<ElidedLabel>(pane.get(), QLatin1String(which));
        ASSERT_NE(label, nullptr);
        // Elision happens once the labels are laid out, so the test waits for it instead of
        // checking at once.
        waitFor([&] { return label->isElided(); });
        EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
        // The cut text must fit inside the label's contents rectangle.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width());
        EXPECT_EQ(shownToolTip(label->toolTip()), label->fullText());
    }
    EXPECT_EQ(child<ElidedLabel>(pane.get(), QStringLiteral("browserTitle"))->fullText(),
              name + QStringLiteral(" (copy)"));
    EXPECT_TRUE(child<ElidedLabel>(pane.get(), QStringLiteral("browserTitle"))
                    ->text()
                    .endsWith(QChar(0x2026)));
    // The buttons after the name keep their room.
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("browserUploadButton"))->isVisible());
}

// The title starts where the bar's layout starts, after the path button, whatever the script
// of the name: a Hebrew or Arabic name at the left in a left-to-right window.
TEST_F(StorageBrowserPaneTest, TheTitleStartsWhereTheBarStartsWhateverItsScript) {
    start({work});
    showPane(work);
    for (const QString& name :
         {QStringLiteral("\u05d3\u05d5\u05d7\u05d5\u05ea"),
          QStringLiteral("\u062a\u0642\u0627\u0631\u064a\u0631"), QStringLiteral("Reports")}) {
        for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(name.toStdString() + (direction == Qt::LeftToRight ? " ltr" : " rtl"));
            // The direction is set before the path, so the title is laid out in that direction.
            pane->setLayoutDirection(direction);
            model->setPath(work.id, {{"a", name}});
            // Processing events lets layout and elision settle before the title's pixels are
            // measured.
            QCoreApplication::processEvents();
            auto* title = child<ElidedLabel>(pane.get(), QStringLiteral("browserTitle"));
            ASSERT_EQ(title->fullText(), name);
            // The span's first and second values are read as the left and right ends of the
            // title's drawn pixels.
            const auto span = inkSpan(title);
            ASSERT_TRUE(span.has_value());
            const int width = title->width();
            // The label must be more than three times the ink's width, or the quarter checks could
            // not tell the two alignments apart. For example, ink 40 px wide needs a label over
            // 123 px, and left-aligned ink then starts below a quarter of that width (30 px).
            ASSERT_GT(width, 3 * (span->second - span->first + 1)); // room to spare
            // In left-to-right layout the ink must start in the first quarter; in right-to-left it
            // must end in the last quarter, whatever the script of the name.
            if (direction == Qt::LeftToRight)
                EXPECT_LT(span->first, width / 4) << span->first << " of " << width;
            else
                EXPECT_GT(span->second, width * 3 / 4) << span->second << " of " << width;
            // The path is reset to the root so the next name is a real path change and the title
            // updates.
            model->setPath(work.id, {});
        }
    }
}
