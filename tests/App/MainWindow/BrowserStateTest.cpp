// The storage browser's selection and category filter in the main window, driven by clicks and
// keys: they last while the account stays shown (an upload into its folder, a preview), and
// start afresh whenever something else took the detail column (Home, Smart Upload, search
// results, another account) and the account is shown again.
#include "App/Shell/MainWindow.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Browser/BrowserFixture.h"

#include <QAbstractItemView>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>

#include <functional>

using namespace tw;
using namespace tw::test;

namespace {

// Drives a real main window over a fake drive with two accounts: Work holds one image and three
// PDFs, and Other holds two files. The tests click sidebar rows, filter segments and table rows.
// Helpers look widgets up by object name each time they are needed, because leaving an account and
// coming back can replace the browser pane and its table. Row counts tell the filters apart:
// Work's table shows four rows under All and three under Documents. The first test leaves Work
// four ways and expects a new browser with no filter and no selection; the second stays on Work
// through an upload and a quota refresh and expects the same browser, filter and selection.
class BrowserStateTest : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
        other = storedAccount(ProviderKind::googleDrive, QStringLiteral("Other"), 1);
        storeAccounts({work, other});
        // A photo and three documents.
        const char* const files[][2] = {{"beach.jpg", "image/jpeg"},
                                        {"plan.pdf", "application/pdf"},
                                        {"budget.pdf", "application/pdf"},
                                        {"minutes.pdf", "application/pdf"}};
        for (const auto& [name, type] : files)
            drive->addItem(typedItem(work.id, QString::fromLatin1(name), QString::fromLatin1(name),
                                     QString::fromLatin1(type)));
        // Other's two rows never match Work's four or three, so table() cannot mistake Other's
        // table for Work's.
        drive->addFiles(other.id, std::nullopt, 2);
        AppModel& app = build();
        app.setHasCompletedOnboarding(true);
        app.setSelection(SidebarItem::home());
        // Starting on Home means the first choose("Work") builds Work's browser from nothing.
        window_ = std::make_unique<MainWindow>(app, quickLook, [](const PreviewTarget&) {});
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        // The window is destroyed first, while the model passed to it is still in place.
        window_.reset();
        AppModelFixture::TearDown();
    }

    /// Clicks the sidebar's row that shows text.
    void choose(const QString& text) {
        auto* list = window_->findChild<QAbstractItemView*>(QStringLiteral("sidebarList"));
        ASSERT_NE(list, nullptr);
        const QAbstractItemModel* rows = list->model();
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex index = rows->index(row, 0);
            // Rows are matched on their display text, and the first match is clicked.
            if (index.data().toString() != text)
                continue;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(index).center());
            QCoreApplication::processEvents();
            return;
        }
        // FAIL returns only from this helper, so the calling test keeps running after it.
        FAIL() << "no sidebar row " << text.toStdString();
    }
    /// The shown browser's table once it shows rows rows.
    QAbstractItemView* table(int rows) {
        QAbstractItemView* shown = nullptr;
        // The pane and its table are looked up again on every poll, because the detail widget can
        // be replaced while waiting.
        waitFor([&] {
            auto* pane = qobject_cast<StorageBrowserPane*>(window_->detailWidget());
            shown = pane && pane->content() ? pane->content()->table() : nullptr;
            return shown && shown->isVisible() && shown->model()->rowCount() == rows;
        });
        return shown;
    }
    /// The names of the table's selected rows.
    static QStringList selectedNames(QAbstractItemView* view) {
        QStringList names;
        for (const QModelIndex& index : view->selectionModel()->selectedRows())
            names.append(index.data().toString());
        // Sorted so that comparing two lists does not depend on the order the rows were selected
        // in.
        names.sort();
        return names;
    }
    QToolButton* segment(const QString& name) {
        // Several buttons can share one object name, so the first visible one is taken.
        for (auto* button : window_->findChildren<QToolButton*>(name))
            if (button->isVisible())
                return button;
        return nullptr;
    }

    /// Shows Work's documents with two of them selected; returns their names.
    QStringList chooseDocumentsAndSelectTwo() {
        choose(QStringLiteral("Work"));
        QAbstractItemView* view = table(4);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void; an empty list tells the caller this step failed.
        EXPECT_NE(view, nullptr);
        QToolButton* documents = segment(QStringLiteral("filterDocuments"));
        EXPECT_NE(documents, nullptr);
        if (!view || !documents)
            return {};
        // The Documents filter drops beach.jpg, so the table goes from 4 rows to 3.
        QTest::mouseClick(documents, Qt::LeftButton);
        view = table(3);
        EXPECT_NE(view, nullptr);
        if (!view)
            return {};
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(1, 0)).center());
        // The Control-click adds row 2 to row 1's selection instead of replacing it. Which names
        // end up selected depends on the table's order, so they are returned rather than assumed.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          view->visualRect(view->model()->index(2, 0)).center());
        const QStringList chosen = selectedNames(view);
        EXPECT_EQ(chosen.size(), 2);
        return chosen;
    }
    /// The browser shows Work's folder as built afresh: all four files, none selected.
    void expectFresh() {
        QAbstractItemView* view = table(4);
        ASSERT_NE(view, nullptr) << "the filter starts at All";
        EXPECT_TRUE(selectedNames(view).isEmpty());
        ASSERT_NE(segment(QStringLiteral("filterAll")), nullptr);
        EXPECT_TRUE(segment(QStringLiteral("filterAll"))->isChecked());
        auto* pane = qobject_cast<StorageBrowserPane*>(window_->detailWidget());
        ASSERT_NE(pane, nullptr);
        EXPECT_FALSE(pane->isDropTargeted());
        // The replaced browser is gone.
        waitFor([&] { return window_->findChildren<StorageBrowserPane*>().size() == 1; });
    }
    QLineEdit* searchField() {
        return window_->findChild<QLineEdit*>(QStringLiteral("searchText"));
    }

    StorageAccount work;
    StorageAccount other;
    RecordingQuickLook quickLook;
    std::unique_ptr<MainWindow> window_;
};

} // namespace

TEST_F(BrowserStateTest, ShowingTheAccountAgainBuildsAFreshBrowser) {
    // Each way something else takes the detail column, then the account is shown again.
    struct Away {
        const char* name;
        std::function<void()> leave;
        std::function<void()> comeBack;
    };
    // Each entry leaves the detail column by one route and then returns to Work. Search results
    // are left by clearing the field, not by clicking Work.
    const QList<Away> aways{
        {"Home", [&] { choose(QStringLiteral("Home")); }, [&] { choose(QStringLiteral("Work")); }},
        {"Smart Upload", [&] { choose(QStringLiteral("Smart Upload")); },
         [&] { choose(QStringLiteral("Work")); }},
        {"another account", [&] { choose(QStringLiteral("Other")); },
         [&] { choose(QStringLiteral("Work")); }},
        {"search results",
         [&] {
             QLineEdit* field = searchField();
             ASSERT_NE(field, nullptr);
             QTest::mouseClick(field, Qt::LeftButton);
             QTest::keyClicks(field, QStringLiteral("report"));
             waitFor([&] { return window_->detail() == MainWindow::Detail::search; });
         },
         [&] {
             QLineEdit* field = searchField();
             field->selectAll();
             QTest::keyClick(field, Qt::Key_Backspace);
             waitFor([&] { return window_->detail() == MainWindow::Detail::storage; });
         }},
    };
    for (const Away& away : aways) {
        SCOPED_TRACE(away.name);
        ASSERT_EQ(chooseDocumentsAndSelectTwo().size(), 2);
        // A QPointer turns null once the old browser is deleted, so the comparisons below hold
        // whether it was deleted or only replaced.
        QPointer<QWidget> before = window_->detailWidget();
        away.leave();
        EXPECT_NE(window_->detailWidget(), before.data());
        away.comeBack();
        ASSERT_EQ(window_->detail(), MainWindow::Detail::storage);
        // A different widget after coming back shows that the browser was built again rather than
        // shown again.
        EXPECT_NE(window_->detailWidget(), before.data());
        expectFresh();
    }
}

TEST_F(BrowserStateTest, StayingOnTheAccountKeepsSelectionAndFilter) {
    const QStringList chosen = chooseDocumentsAndSelectTwo();
    ASSERT_EQ(chosen.size(), 2);
    QWidget* browser = window_->detailWidget();

    // A song (not a document) uploaded into the shown folder, and the quotas refreshed meanwhile.
    QTemporaryDir local;
    QFile file(local.filePath(QStringLiteral("tune.mp3")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("tune");
    file.close();
    // An .mp3 is not a document, so the table should still show 3 rows under the Documents filter.
    model->upload({QUrl::fromLocalFile(file.fileName())},
                  model->destination(work.id, std::nullopt));
    // Waits until the upload has reached the fake drive before refreshing quotas, so both happen
    // while Work stays shown.
    waitFor([&] { return drive->callCount(FakeStorageProvider::Op::upload) == 1; });
    model->accounts()->refreshAllQuotas();
    waitFor([&] { return model->uploads()->activeJobs().isEmpty(); });
    // Lets anything the finished upload posted reach the window before it is checked.
    QCoreApplication::processEvents();

    // The same pointer means the browser was kept, not rebuilt.
    EXPECT_EQ(window_->detailWidget(), browser);
    QAbstractItemView* view = table(3);
    ASSERT_NE(view, nullptr) << "the filter still narrows the table to the documents";
    EXPECT_EQ(selectedNames(view), chosen);
    EXPECT_TRUE(segment(QStringLiteral("filterDocuments"))->isChecked());
}
