// The keyboard keeps its place in the main window, as a screen reader hears it: the desktop's
// real file dialog gives the focus back to the control that opened it, accepted or cancelled;
// switching between Home, the accounts and Smart Upload passes the focus through no other
// control; going up a folder (or to the account's root) lands on the folder left; an account
// just connected and named has the focus in its folder. The main window with its menu
// commands and the desktop's panels, over the real model and the fake back end; every focus
// event Qt sends for assistive technology is recorded.
#include "App/Browser/FolderContentView.h"
#include "App/Browser/FolderTableModel.h"
#include "App/Browser/StorageBrowserPane.h"
#include "App/Model/QtPanels.h"
#include "App/Shell/AppCommands.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/WindowPresenter.h"
#include "App/Uploads/SmartUploadView.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"
#include "tests/support/HeardFocus.h"
#include "tests/support/QtPrinters.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

using namespace tw;
using namespace tw::test;
using Sheet = WindowPresenter::Sheet;

namespace {

class KeyboardPlaceTest : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
        other = storedAccount(ProviderKind::googleDrive, QStringLiteral("Other"), 1);
        storeAccounts({work, other});
        // Folders sort first: the folders gone into are never a table's first row.
        drive->addItem(folderItem(work.id, QStringLiteral("albums"), QStringLiteral("Albums")));
        drive->addItem(folderItem(work.id, QStringLiteral("trips"), QStringLiteral("Trips")));
        drive->addItem(
            fileItem(work.id, QStringLiteral("top"), QStringLiteral("top.txt"), std::nullopt, 3));
        drive->addItem(folderItem(work.id, QStringLiteral("maps"), QStringLiteral("Maps"),
                                  QStringLiteral("trips")));
        drive->addItem(folderItem(work.id, QStringLiteral("routes"), QStringLiteral("Routes"),
                                  QStringLiteral("trips")));
        drive->addItem(fileItem(work.id, QStringLiteral("plan"), QStringLiteral("plan.txt"),
                                QStringLiteral("routes"), 3));
        drive->addItem(fileItem(other.id, QStringLiteral("notes"), QStringLiteral("notes.txt"),
                                std::nullopt, 3));
        desktopPanels = std::make_shared<QtPanels>(launcher);
        AppModel& app = build();
        app.setHasCompletedOnboarding(true);
        app.setSelection(SidebarItem::storage(work.id));
        window = std::make_unique<MainWindow>(app, quickLook, [](const PreviewTarget&) {});
        commands = new AppCommands(app, *window, AppCommands::Handlers{});
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(local.isValid());
    }
    void TearDown() override {
        window.reset();
        AppModelFixture::TearDown();
    }

    StorageBrowserPane* pane() const {
        return qobject_cast<StorageBrowserPane*>(window->detailWidget());
    }
    /// The shown folder's table once it shows and has the focus.
    QAbstractItemView* focusedTable() {
        QAbstractItemView* table = nullptr;
        waitFor([&] {
            table = pane() && pane()->content() &&
                            pane()->content()->state() == FolderContentView::State::table
                        ? pane()->content()->table()
                        : nullptr;
            return table && table->hasFocus();
        });
        return table;
    }
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(key), modifiers);
    }
    QString currentName(QAbstractItemView* table) const {
        return pane()->content()->tableModel()->item(table->currentIndex().row()).name;
    }
    QStringList selectedNames() const {
        QStringList names;
        for (const FileRef& ref : pane()->content()->selection())
            names.append(pane()->content()->tableModel()->loadedItem(ref)->name);
        return names;
    }
    /// Opens the folders by the model, as the table's Return does, and waits in the last one.
    void openDown(const QList<FileItem>& folders) {
        for (const FileItem& folder : folders) {
            model->open(folder);
            waitFor([&] {
                return pane()->content()->folderID() == folder.ref.providerID &&
                       pane()->content()->table()->hasFocus();
            });
        }
    }

    StorageAccount work;
    StorageAccount other;
    RecordingQuickLook quickLook;
    std::unique_ptr<MainWindow> window;
    AppCommands* commands = nullptr;
    QTemporaryDir local;
    HeardFocus heard;
};

} // namespace

// File › Upload Files… from the folder table, in Qt's own file dialog: a name typed (its
// completer open) and Return, or Escape. Either way the window is active again with the table
// focused, heard once, the dialog and its windows are gone, and Tab goes on from the table.
TEST_F(KeyboardPlaceTest, AFileDialogGivesTheKeyboardBackToTheControlThatOpenedIt) {
    QFile file(local.filePath(QStringLiteral("six.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sixby\n");
    file.close();
    QAbstractItemView* files = focusedTable();
    const QList<QWindow*> windowsBefore = QGuiApplication::topLevelWindows();

    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        files->setFocus(Qt::TabFocusReason);
        press(Qt::Key_U, Qt::ControlModifier);
        QPointer<QFileDialog> dialog;
        waitFor([&] {
            dialog = window->findChild<QFileDialog*>();
            return dialog && QApplication::activeWindow() == dialog;
        });
        if (accept) {
            QTest::keyClicks(QApplication::focusWidget(), file.fileName());
            // The name completer's list is open as the name is confirmed.
            waitFor([] { return QApplication::activePopupWidget() != nullptr; });
        }
        heard.clear();
        press(accept ? Qt::Key_Return : Qt::Key_Escape);
        waitFor([&] { return dialog.isNull(); });

        EXPECT_EQ(QApplication::activeWindow(), window.get());
        EXPECT_EQ(QApplication::focusWidget(), files);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        ASSERT_EQ(heard.events.size(), 1) << heard.names().join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(heard.events.first().object, files);
        EXPECT_FALSE(heard.events.first().name.isEmpty());
        EXPECT_EQ(QGuiApplication::topLevelWindows(), windowsBefore);
        // Tab goes on from the table to the next control, named.
        press(Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), files);
        EXPECT_FALSE(accessibleName(QApplication::focusWidget()).isEmpty());
    }
    // The file chosen was uploaded, the cancelled dialog uploaded nothing.
    waitFor([&] { return model->uploads()->jobs().size() == 1; });
    EXPECT_EQ(model->uploads()->jobs().first().file.name, QStringLiteral("six.txt"));
}

// Home, the accounts and Smart Upload by the Go menu's keys and Home's buttons: the focus goes
// from the page left straight into the page shown (an account's folder, Home's first control or
// the one used there last), heard there only, never on the search field or another control on
// the way. A search typed and cleared moves no focus at all.
TEST_F(KeyboardPlaceTest, PageSwitchesPassTheFocusThroughNoOtherControl) {
    focusedTable();
    const auto openButton = [&](const QString& alias) {
        for (QPushButton* button :
             window->findChildren<QPushButton*>(QStringLiteral("storageRowButton")))
            if (button->isVisible() && accessibleName(button) == QStringLiteral("Open ") + alias)
                return button;
        return static_cast<QPushButton*>(nullptr);
    };
    const auto folderOf = [&](const StorageAccount& account) {
        waitFor([&] {
            return pane() && pane()->accountID() == account.id && pane()->content() &&
                   pane()->content()->table()->hasFocus();
        });
        return static_cast<QWidget*>(pane()->content());
    };
    const auto shown = [&](MainWindow::Detail detail) {
        return [&, detail] {
            waitFor([&] {
                QWidget* focus = QApplication::focusWidget();
                return window->detail() == detail && focus && focus->isVisible() &&
                       window->detailWidget()->isAncestorOf(focus);
            });
            return window->detailWidget();
        };
    };
    // Home's "Open <alias>" button, by keyboard (heard from the press on).
    const auto pressOpen = [&](const QString& alias) {
        return [&, alias] {
            QPushButton* open = openButton(alias);
            ASSERT_NE(open, nullptr);
            open->setFocus(Qt::TabFocusReason);
            heard.clear();
            press(Qt::Key_Space);
        };
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<QWidget*()> landing;
    };
    const QList<Step> steps = {
        {"Go > Home from the folder", [] { press(Qt::Key_0, Qt::ControlModifier); },
         shown(MainWindow::Detail::home)},
        {"Home's Open Other", pressOpen(other.alias), [&] { return folderOf(other); }},
        {"Go > Work from Other's folder", [] { press(Qt::Key_1, Qt::ControlModifier); },
         [&] { return folderOf(work); }},
        {"Go > Smart Upload", [] { press(Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier); },
         shown(MainWindow::Detail::smartUpload)},
        {"Go > Home from Smart Upload", [] { press(Qt::Key_0, Qt::ControlModifier); },
         shown(MainWindow::Detail::home)},
        {"Home's Open Work", pressOpen(work.alias), [&] { return folderOf(work); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        heard.clear();
        step.act();
        QWidget* landed = step.landing();
        ASSERT_FALSE(heard.events.isEmpty());
        EXPECT_EQ(heard.outside(landed), QStringList());
        EXPECT_EQ(heard.events.last().object, QApplication::focusWidget());
        EXPECT_FALSE(heard.events.last().name.isEmpty());
    }

    // The results replace the folder while the field has the focus: nothing else is heard.
    press(Qt::Key_F, Qt::ControlModifier);
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr);
    heard.clear();
    QTest::keyClicks(field, QStringLiteral("top"));
    waitFor([&] { return window->detail() == MainWindow::Detail::search; });
    field->selectAll();
    press(Qt::Key_Backspace);
    waitFor([&] { return window->detail() == MainWindow::Detail::storage; });
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(heard.names(), QStringList());
}

// Two folders down (Trips › Routes), then up by each way there is: the folder shown has the
// folder left on the way as its current row, selected, and the focus, as file managers do;
// Go › Work from inside Work opens its root.
TEST_F(KeyboardPlaceTest, GoingUpLandsOnTheFolderLeft) {
    const FileItem trips = folderItem(work.id, QStringLiteral("trips"), QStringLiteral("Trips"));
    const FileItem routes = folderItem(work.id, QStringLiteral("routes"), QStringLiteral("Routes"),
                                       QStringLiteral("trips"));
    struct Case {
        const char* way;
        std::function<void()> act;
        QStringList path;
        QString current;
    };
    const QList<Case> cases = {
        {"Ctrl+Up",
         [] { press(Qt::Key_Up, Qt::ControlModifier); },
         {QStringLiteral("Trips")},
         QStringLiteral("Routes")},
        {"Back",
         [&] { pane()->backAction()->trigger(); },
         {QStringLiteral("Trips")},
         QStringLiteral("Routes")},
        {"the path menu's root",
         [&] {
             Q_EMIT pane()->pathMenu()->aboutToShow();
             pane()->pathMenu()->findChild<QAction*>(QStringLiteral("pathDepth0"))->trigger();
         },
         {},
         QStringLiteral("Trips")},
        {"Go > Work", [] { press(Qt::Key_1, Qt::ControlModifier); }, {}, QStringLiteral("Trips")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        model->navigate(work.id, 0);
        focusedTable();
        openDown({trips, routes});
        heard.clear();
        c.act();
        QAbstractItemView* table = nullptr;
        waitFor([&] {
            table = focusedTable();
            return pane()->path().size() == c.path.size();
        });
        QStringList path;
        for (const FolderCrumb& crumb : pane()->path())
            path.append(crumb.name);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(currentName(table), c.current);
        EXPECT_NE(table->currentIndex().row(), 0);
        EXPECT_EQ(selectedNames(), QStringList{c.current});
        EXPECT_EQ(heard.outside(pane()->content()), QStringList());
        ASSERT_FALSE(heard.events.isEmpty());
        EXPECT_EQ(heard.events.last().object, table);
    }
}

// File › Connect Google Drive Account…, from the folder table or from the sidebar, then the
// naming sheet's Save: the focus lands in the new account's folder (not on its filter bar, nor
// back where it was), heard there only.
TEST_F(KeyboardPlaceTest, AnAccountJustConnectedAndNamedHasTheFocusInItsFolder) {
    focusedTable();
    for (const char* from : {"folderTable", "sidebarList"}) {
        SCOPED_TRACE(from);
        model->setSelection(SidebarItem::storage(work.id));
        focusedTable();
        auto* start = window->findChild<QWidget*>(QString::fromLatin1(from));
        ASSERT_TRUE(start && start->isVisible());
        start->setFocus(Qt::TabFocusReason);
        drive->setConnection(connection(QString::fromLatin1(from)));
        press(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
        QDialog* naming = nullptr;
        waitFor([&] {
            naming = window->presenter()->sheetKind() == Sheet::naming
                         ? window->presenter()->sheet()
                         : nullptr;
            return naming && QApplication::activeWindow() == naming;
        });
        const QUuid id = model->accountToName()->id;
        heard.clear();
        press(Qt::Key_Return);

        waitFor([&] {
            return window->presenter()->sheetKind() == Sheet::none && pane() &&
                   pane()->accountID() == id && pane()->content() &&
                   pane()->content()->isAncestorOf(QApplication::focusWidget());
        });
        EXPECT_EQ(QApplication::activeWindow(), window.get());
        ASSERT_FALSE(heard.events.isEmpty());
        EXPECT_EQ(heard.outside(pane()->content()), QStringList());
        EXPECT_EQ(heard.events.last().object, QApplication::focusWidget());
    }
}

// File › Connect Google Drive Account… while the browser signs in: the waiting sheet's Cancel
// has the focus, heard with what to do; Escape gives up, and when the model takes the sheet
// down the folder table has the focus again, heard once.
TEST_F(KeyboardPlaceTest, TheGoogleWaitingSheetIsHeardAndGivesTheKeyboardBack) {
    QAbstractItemView* files = focusedTable();
    auto gate = drive->gateNext(FakeStorageProvider::Op::connect);
    heard.clear();
    press(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(gate->waitEntered());
    QDialog* sheet = nullptr;
    waitFor([&] {
        sheet = window->presenter()->sheetKind() == Sheet::connecting ? window->presenter()->sheet()
                                                                      : nullptr;
        return sheet && QApplication::activeWindow() == sheet;
    });
    auto* cancel = sheet->findChild<QPushButton*>(QStringLiteral("connectingCancel"));
    EXPECT_EQ(QApplication::focusWidget(), cancel);
    ASSERT_FALSE(heard.events.isEmpty());
    EXPECT_EQ(heard.events.last().object, cancel);
    EXPECT_EQ(heard.events.last().description,
              QStringLiteral("Finish signing in in your browser, then return to Kelvanor."));
    EXPECT_EQ(heard.outside(sheet), QStringList());

    heard.clear();
    press(Qt::Key_Escape);
    gate->release();
    waitFor([&] { return window->presenter()->sheetKind() == Sheet::none; });
    waitFor([&] { return QApplication::focusWidget() == files; });
    EXPECT_EQ(QApplication::activeWindow(), window.get());
    ASSERT_EQ(heard.events.size(), 1) << heard.names().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(heard.events.first().object, files);
}
