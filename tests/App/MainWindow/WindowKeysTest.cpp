// The main window by keyboard alone, keys sent to whatever holds the focus: Return opens what
// the folder table's current row shows and the focus follows into the folder opened (also
// when its listing is slow), the first Down never skips an unseen current row, Tab leaves the
// table, Return uploads from the smart upload pane, the desktop's Find keys reach the search
// field, New Folder works from anywhere in the window, and the quick-look panel asks never to
// take the keyboard; Space and Return press the focused button, never Quick Look; an erased
// search keeps the keys typed next.
#include "App/DesignSystem/ButtonKeys.h"
#include "App/Preview/QuickLookKeys.h"
#include "App/Preview/QuickLookPanel.h"
#include "App/Shell/MainWindow.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

using namespace tw;
using namespace tw::test;

namespace {

class WindowKeysTest : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
        storeAccounts({work});
        drive->addItem(folderItem(work.id, QStringLiteral("dir"), QStringLiteral("Trips")));
        drive->addItem(fileItem(work.id, QStringLiteral("inside"), QStringLiteral("inside.txt"),
                                QStringLiteral("dir"), 3));
        drive->addItem(fileItem(work.id, QStringLiteral("second"), QStringLiteral("second.txt"),
                                QStringLiteral("dir"), 3));
        drive->addItem(
            fileItem(work.id, QStringLiteral("top"), QStringLiteral("top.txt"), std::nullopt, 3));
        AppModel& app = build();
        app.setHasCompletedOnboarding(true);
        app.setSelection(SidebarItem::storage(work.id));
        window_ = std::make_unique<MainWindow>(
            app, quickLook, [this](const PreviewTarget& t) { previews.append(t); });
        window_->show();
        QApplication::setActiveWindow(window_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    void TearDown() override {
        window_.reset();
        AppModelFixture::TearDown();
    }

    /// The shown folder table once it lists `rows` rows.
    QAbstractItemView* table(int rows) {
        QAbstractItemView* found = nullptr;
        waitFor([&] {
            found = nullptr;
            for (auto* view :
                 window_->findChildren<QAbstractItemView*>(QStringLiteral("folderTable")))
                if (view->isVisible())
                    found = view;
            return found && found->model()->rowCount() == rows;
        });
        return found;
    }
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(key), modifiers);
    }

    StorageAccount work;
    RecordingQuickLook quickLook;
    QList<PreviewTarget> previews;
    std::unique_ptr<MainWindow> window_;
};

} // namespace

TEST_F(WindowKeysTest, ReturnOpensTheCurrentRowAndTheFocusFollowsIntoTheFolder) {
    QAbstractItemView* root = table(2);
    root->setFocus();
    root->setCurrentIndex(root->model()->index(0, 0)); // "Trips" sorts first
    ASSERT_EQ(root->currentIndex().data().toString(), QStringLiteral("Trips"));
    // The folder's listing is held: its spinner stands in for the table meanwhile, and the
    // focus waits in the folder's content, not in the sidebar.
    auto gate = drive->gateNext(FakeStorageProvider::Op::listFolder);
    press(Qt::Key_Return);
    ASSERT_TRUE(gate->waitEntered());
    QWidget* content = nullptr;
    waitFor([&] {
        content = window_->findChild<QWidget*>(QStringLiteral("folderContent-dir"));
        return content && content->isVisible();
    });
    QCoreApplication::processEvents();
    QWidget* waiting = QApplication::focusWidget();
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(content->isAncestorOf(waiting)) << waiting->metaObject()->className();
    EXPECT_TRUE(waiting->isVisible());
    gate->release();

    QAbstractItemView* inside = table(2);
    ASSERT_NE(inside, root);
    waitFor([&] { return inside->hasFocus(); });
    // The first row is current, selected and in view: Down goes to the second, and Enter
    // opens it.
    ASSERT_EQ(inside->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(inside->selectionModel()->selectedRows().first().row(), 0);
    EXPECT_EQ(inside->currentIndex().row(), 0);
    press(Qt::Key_Down);
    ASSERT_EQ(inside->currentIndex().row(), 1);
    ASSERT_EQ(inside->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(inside->selectionModel()->selectedRows().first().row(), 1);
    const QString name = inside->currentIndex().data().toString();
    press(Qt::Key_Enter);
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews.first().file.providerID, name == QStringLiteral("inside.txt")
                                               ? QStringLiteral("inside")
                                               : QStringLiteral("second"));
}

TEST_F(WindowKeysTest, APageArrivingWhileTheAppIsInactiveLeavesTheFocusWhereTheUserPutIt) {
    // While another application is active no widget here has the focus, yet the window keeps
    // the one that gets it back. The first page moves it into the table only from the folder's
    // content, where it waited for the table.
    auto* field = window_->findChild<QLineEdit*>(QStringLiteral("searchText"));
    ASSERT_NE(field, nullptr);
    struct Case {
        const char* name;
        bool searchField; // the user put the focus there before leaving
    };
    for (const Case& c :
         {Case{"waiting in the folder's content", false}, Case{"in the search field", true}}) {
        SCOPED_TRACE(c.name);
        const QString id = c.searchField ? QStringLiteral("searched") : QStringLiteral("waited");
        const FileItem folder = folderItem(work.id, id, id);
        drive->addItem(folder);
        drive->addItem(
            fileItem(work.id, id + QStringLiteral("-file"), QStringLiteral("a.txt"), id, 3));
        table(c.searchField ? 1 : 2)->setFocus();
        auto gate = drive->gateNext(FakeStorageProvider::Op::listFolder);
        model->open(folder);
        ASSERT_TRUE(gate->waitEntered());
        QWidget* content = nullptr;
        waitFor([&] {
            content = window_->findChild<QWidget*>(QStringLiteral("folderContent-") + id);
            return content && content->isVisible() &&
                   content->isAncestorOf(QApplication::focusWidget());
        });
        if (c.searchField) {
            field->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(field->hasFocus());
        }
        QApplication::setActiveWindow(nullptr); // the user switched to another application
        ASSERT_EQ(QApplication::focusWidget(), nullptr);
        gate->release();

        QAbstractItemView* listed = table(1);
        QWidget* expected = c.searchField ? static_cast<QWidget*>(field) : listed;
        EXPECT_EQ(window_->focusWidget(), expected);
        // Back in this application, the keys go there.
        QApplication::setActiveWindow(window_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        EXPECT_TRUE(expected->hasFocus());
    }
}

// Nothing selected and no row marked: the first Down selects the first row instead of moving
// past a current row that cannot be seen.
TEST_F(WindowKeysTest, TheFirstDownAfterAClickOnTheEmptyAreaSelectsTheFirstRow) {
    QAbstractItemView* root = table(2);
    // A click on the second row, then one below the rows.
    QTest::mouseClick(root->viewport(), Qt::LeftButton, {},
                      root->visualRect(root->model()->index(1, 0)).center());
    ASSERT_TRUE(root->hasFocus());
    ASSERT_EQ(root->selectionModel()->selectedRows().size(), 1);
    const QRect last = root->visualRect(root->model()->index(1, 0));
    ASSERT_LT(last.bottom() + 20, root->viewport()->height());
    QTest::mouseClick(root->viewport(), Qt::LeftButton, {},
                      QPoint(last.center().x(), last.bottom() + 20));
    ASSERT_TRUE(root->selectionModel()->selectedRows().isEmpty());

    press(Qt::Key_Down);
    ASSERT_EQ(root->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(root->selectionModel()->selectedRows().first().row(), 0);
    EXPECT_EQ(root->currentIndex().row(), 0);
    press(Qt::Key_Down);
    EXPECT_EQ(root->currentIndex().row(), 1);

    // Tab away and back: the table takes the focus with the selection as it was.
    root->selectionModel()->clearSelection();
    auto* list = window_->findChild<QAbstractItemView*>(QStringLiteral("sidebarList"));
    ASSERT_NE(list, nullptr);
    list->setFocus(Qt::OtherFocusReason);
    root->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(root->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(root->selectionModel()->selectedRows().first().row(), root->currentIndex().row());
}

// Return uploads the ready files whenever the smart upload pane is shown and its button can,
// right after the pane was chosen in the sidebar too, where the focus then is.
TEST_F(WindowKeysTest, ReturnUploadsFromTheSmartUploadPaneChosenInTheSidebar) {
    model->uploads()->setMaxConcurrentUploads(0); // the jobs stay queued
    QTemporaryDir local;
    QFile file(local.filePath(QStringLiteral("a.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("pdf");
    file.close();
    model->addToSmartUpload({QUrl::fromLocalFile(file.fileName())});
    QList<SmartUploadItem> batch = model->smartBatch();
    ASSERT_EQ(batch.size(), 1);
    batch[0].target.reset();
    model->setSmartBatch(batch);

    auto* list = window_->findChild<QAbstractItemView*>(QStringLiteral("sidebarList"));
    ASSERT_NE(list, nullptr);
    const QAbstractItemModel* rows = list->model();
    QModelIndex smartUpload;
    for (int row = 0; row < rows->rowCount(); ++row)
        if (rows->index(row, 0).data().toString() == QStringLiteral("Smart Upload"))
            smartUpload = rows->index(row, 0);
    ASSERT_TRUE(smartUpload.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(smartUpload).center());
    waitFor([&] { return window_->detail() == MainWindow::Detail::smartUpload; });
    ASSERT_TRUE(list->hasFocus());
    auto* upload = window_->findChild<QPushButton*>(QStringLiteral("smartUploadUpload"));
    ASSERT_NE(upload, nullptr);

    // Nothing ready: the button cannot, and neither can Return.
    EXPECT_FALSE(upload->isEnabled());
    press(Qt::Key_Return);
    EXPECT_TRUE(model->uploads()->jobs().isEmpty());

    // Ready: Return (or the keypad's Enter) from the sidebar uploads.
    model->setTarget(UploadTarget{work.id, std::nullopt, {}}, batch[0].id);
    QCoreApplication::processEvents();
    ASSERT_TRUE(upload->isEnabled());
    EXPECT_TRUE(upload->isDefault());
    ASSERT_TRUE(list->hasFocus());
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(model->uploads()->jobs().size(), 1);
    EXPECT_TRUE(model->smartBatch().isEmpty());
    EXPECT_EQ(window_->detail(), MainWindow::Detail::smartUpload);
}

TEST_F(WindowKeysTest, TabLeavesTheTable) {
    QAbstractItemView* root = table(2);
    root->setFocus();
    root->setCurrentIndex(root->model()->index(0, 0));
    press(Qt::Key_Tab);
    EXPECT_FALSE(root->hasFocus());
    EXPECT_EQ(root->currentIndex().row(), 0); // the current row did not move cell by cell
}

TEST_F(WindowKeysTest, FindKeysReachTheSearchFieldAndNewFolderWorksFromIt) {
    QAbstractItemView* root = table(2);
    root->setFocus();
    auto* field = window_->findChild<QLineEdit*>(QStringLiteral("searchText"));
    ASSERT_NE(field, nullptr);
    const QKeySequence find(QKeySequence::Find);
    ASSERT_FALSE(find.isEmpty());
    press(find[0].key(), find[0].keyboardModifiers());
    EXPECT_TRUE(field->hasFocus());

    // New Folder from the search field: its prompt opens for the shown folder.
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QWidget* prompt = nullptr;
    waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("newFolderSheet") && top->isVisible())
                prompt = top;
        return prompt != nullptr;
    });
    prompt->close();
}

TEST_F(WindowKeysTest, TheQuickLookPanelNeverTakesTheKeyboard) {
    QAbstractItemView* root = table(2);
    root->setFocus();
    QTemporaryDir settingsDir;
    QuickLookPanel panel(std::make_shared<SettingsStore>(
        settingsDir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat));
    panel.show(fileItem(work.id, QStringLiteral("top"), QStringLiteral("top.txt"), std::nullopt, 3),
               *model, [](const FileItem&) {});
    QWidget* shown = nullptr;
    waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("quickLookPanel") && top->isVisible())
                shown = top;
        return shown != nullptr;
    });
    // The window system is told that the panel takes no keyboard focus: a click into it
    // leaves the main window active, so Space and Escape keep reaching the table. (The
    // offscreen platform activates every window it shows, so only the request is checked.)
    ASSERT_NE(shown->windowHandle(), nullptr);
    EXPECT_TRUE(shown->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    panel.close();
}

// A file is selected in the table, so Space there shows it; on a button Space and Return press
// that button instead: a menu button opens its menu, the uploads button its list, a filter
// segment filters, Back goes up. Quick Look never hears of them.
TEST_F(WindowKeysTest, SpaceAndReturnPressTheFocusedButtonWhileAFileIsSelected) {
    ButtonKeys::install();
    model->uploads()->setMaxConcurrentUploads(0); // a job stays listed: the uploads button shows
    QTemporaryDir local;
    QFile file(local.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    model->upload({QUrl::fromLocalFile(file.fileName())},
                  model->destination(work.id, std::nullopt));

    QAbstractItemView* root = table(2);
    root->setFocus();
    root->setCurrentIndex(root->model()->index(0, 0)); // "Trips"
    press(Qt::Key_Return);
    QAbstractItemView* inside = table(2);
    waitFor([&] { return inside->hasFocus(); });
    ASSERT_EQ(inside->selectionModel()->selectedRows().size(), 1); // a file, "inside.txt"
    QWidget* content = window_->findChild<QWidget*>(QStringLiteral("folderContent-dir"));
    ASSERT_NE(content, nullptr);

    // A closed popup leaves the offscreen platform with no active window: the main window is
    // made active again before each key.
    const auto focus = [&](QWidget* widget) {
        QApplication::setActiveWindow(window_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        widget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(widget->hasFocus());
    };
    struct Key {
        const char* name;
        Qt::Key key;
    };
    const Key keys[] = {{"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}};

    // Menu buttons: the path menu and "+".
    for (const char* name : {"browserPathMenu", "sidebarConnect"}) {
        for (const Key& key : keys) {
            SCOPED_TRACE(std::string(name) + " " + key.name);
            auto* button = window_->findChild<QToolButton*>(QLatin1String(name));
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isEnabled() && button->isVisible());
            focus(button);
            // The menu runs its own loop: it is looked at, and closed, from inside it.
            QPointer<QMenu> opened;
            bool looked = false;
            QTimer::singleShot(0, window_.get(), [&] {
                looked = true;
                opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (opened)
                    opened->close();
            });
            press(key.key);
            waitFor([&] { return looked; });
            EXPECT_TRUE(opened && opened == button->menu());
        }
    }

    // The uploads button shows its list of uploads.
    auto* uploads = window_->findChild<QToolButton*>(QStringLiteral("uploadsButton"));
    ASSERT_NE(uploads, nullptr);
    waitFor([&] { return uploads->isVisible(); });
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        focus(uploads);
        press(key.key);
        waitFor([&] { return model->isUploadsPopoverShown(); });
        QWidget* popover = QApplication::activePopupWidget();
        ASSERT_NE(popover, nullptr);
        popover->close();
        waitFor([&] { return !model->isUploadsPopoverShown(); });
    }

    // Filter segments: each key picks the focused one.
    QList<QToolButton*> segments =
        content->findChild<QWidget*>(QStringLiteral("filterPicker"))->findChildren<QToolButton*>();
    ASSERT_GE(segments.size(), 3);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(keys[i].name);
        QToolButton* segment = segments[i + 1];
        ASSERT_FALSE(segment->isChecked());
        focus(segment);
        press(keys[i].key);
        EXPECT_TRUE(segment->isChecked());
    }

    EXPECT_TRUE(quickLook.calls.filter(QStringLiteral("show")).isEmpty())
        << quickLook.calls.join(u',').toStdString();

    // Back, by Return: the account's top folder.
    auto* back = window_->findChild<QWidget*>(QStringLiteral("browserBackButton"));
    ASSERT_NE(back, nullptr);
    focus(back);
    press(Qt::Key_Return);
    waitFor([&] { return model->paths().value(work.id).isEmpty(); });

    // The table's own Space still shows the selected file.
    QAbstractItemView* top = table(2);
    focus(top);
    top->selectionModel()->select(top->model()->index(1, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    press(Qt::Key_Space);
    EXPECT_TRUE(quickLook.visible);
}

// Find, a query, the query erased: the folder's browser is shown again, and after the delay
// in which a field that took the focus by itself would hand it to the table, the field still
// has it: the next query is typed into it, and the folder shows with nothing selected.
TEST_F(WindowKeysTest, AnErasedSearchKeepsTheKeysTypedAfterAPause) {
    QAbstractItemView* root = table(2);
    root->setFocus();
    auto* field = window_->findChild<QLineEdit*>(QStringLiteral("searchText"));
    ASSERT_NE(field, nullptr);
    const QKeySequence find(QKeySequence::Find);
    press(find[0].key(), find[0].keyboardModifiers());
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("notes"));
    waitFor([&] { return window_->detail() == MainWindow::Detail::search; });
    for (int i = 0; i < 5; ++i)
        press(Qt::Key_Backspace);
    ASSERT_TRUE(field->text().isEmpty());
    waitFor([&] { return window_->detail() == MainWindow::Detail::storage; });
    QAbstractItemView* again = table(2);
    ASSERT_NE(again, root);
    // A timer of the same delay started now fires after the browser's own.
    bool delayPassed = false;
    QTimer::singleShot(QuickLookKeys::focusDelayMs, window_.get(), [&] { delayPassed = true; });
    waitFor([&] { return delayPassed; });
    QCoreApplication::processEvents();

    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(again->selectionModel()->hasSelection());
    press(Qt::Key_R);
    EXPECT_EQ(field->text(), QStringLiteral("r"));
    EXPECT_FALSE(again->selectionModel()->hasSelection());
}
