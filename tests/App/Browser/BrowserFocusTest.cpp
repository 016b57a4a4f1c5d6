// Where the keyboard focus is while folders open, and what a screen reader hears of it: the
// storage browser in a window behind the search field (whose scope buttons come first in the
// window's focus chain, as in the main window), folders from the fake back end held at their
// first page. Every focus change and every name change of the focused widget is recorded.
#include "App/DesignSystem/Announcement.h"
#include "App/Search/SearchField.h"
#include "tests/App/Browser/BrowserFixture.h"
#include "tests/support/QtPrinters.h"

#include <QAccessible>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tw;
using namespace tw::test;
using Op = FakeStorageProvider::Op;
using State = FolderContentView::State;

namespace {

/// What a screen reader is told: the focus arriving on a widget, or the focused widget's name
/// changing; each with the widget's accessible name and description at that moment.
struct Heard {
    QString what; // "focus" or "name"
    QPointer<QObject> object;
    QString name;
    QString description;
    QString text() const { return what + QStringLiteral(": ") + name; }
};

QString accessibleText(QObject* object, QAccessible::Text text) {
    QAccessibleInterface* accessible =
        object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return accessible ? accessible->text(text) : QString();
}

class BrowserFocusTest : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        drive->addItem(folderItem(work.id, QStringLiteral("trips"), QStringLiteral("Trips")));
        drive->addItem(folderItem(work.id, QStringLiteral("empty"), QStringLiteral("Empty")));
        drive->addFiles(work.id, std::nullopt, 3);
        drive->addFiles(work.id, QStringLiteral("trips"), 2);
        start({work, phone}); // both services: the search field shows its scopes

        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(new SearchField(*model, window.get()));
        browser = new StorageBrowserPane(
            *model, work.id, quickLook,
            [this](const PreviewTarget& target) { previews.append(target); }, window.get());
        layout->addWidget(browser, 1);
        window->resize(900, 600);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        waitFor([&] { return browser->content()->state() == State::table; });
        browser->content()->table()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(browser->content()->table()->hasFocus());

        QObject::connect(qApp, &QApplication::focusChanged, window.get(),
                         [this](QWidget*, QWidget* now) { hear(QStringLiteral("focus"), now); });
        Announcement::setObserver([this](QObject* object, QAccessible::Event type) {
            if (type == QAccessible::NameChanged && object == QApplication::focusWidget())
                hear(QStringLiteral("name"), object);
        });
    }
    void TearDown() override {
        Announcement::setObserver({});
        window.reset();
        BrowserFixture::TearDown();
    }

    void hear(const QString& what, QObject* object) {
        heard.append({what, object, accessibleText(object, QAccessible::Name),
                      accessibleText(object, QAccessible::Description)});
    }
    QStringList heardTexts() const {
        QStringList texts;
        for (const Heard& h : heard)
            texts.append(h.text());
        return texts;
    }
    /// Opens the folder with its first page held; returns once the new folder shows.
    std::shared_ptr<FakeStorageProvider::Gate> openHeld(const QString& id, const QString& name) {
        auto gate = drive->gateNext(Op::listFolder);
        model->open(folderItem(work.id, id, name));
        EXPECT_TRUE(gate->waitEntered());
        waitFor([&] {
            return browser->content() && browser->content()->folderID() == id &&
                   browser->content()->isVisible();
        });
        return gate;
    }

    std::unique_ptr<QWidget> window;
    StorageBrowserPane* browser = nullptr;
    QList<Heard> heard;
};

// A folder that loads slowly and turns out empty: the focus waits on the folder's content,
// which says "Loading" and then, still holding the focus, "Folder Is Empty" with what to do.
TEST_F(BrowserFocusTest, AnEmptyFolderIsHeardWhereTheFocusWaitedForIt) {
    auto gate = openHeld(QStringLiteral("empty"), QStringLiteral("Empty"));
    QWidget* waiting = QApplication::focusWidget();
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(browser->content()->isAncestorOf(waiting));
    EXPECT_EQ(accessibleText(waiting, QAccessible::Name), QStringLiteral("Loading"));
    EXPECT_EQ(heardTexts(), QStringList{QStringLiteral("focus: Loading")});

    gate->release();
    waitFor([&] { return browser->content()->state() == State::empty; });
    EXPECT_EQ(QApplication::focusWidget(), waiting);
    EXPECT_EQ(heardTexts(), (QStringList{QStringLiteral("focus: Loading"),
                                         QStringLiteral("name: Folder Is Empty")}));
    EXPECT_EQ(heard.last().description, QStringLiteral("Drag files here to upload them to Work."));

    // Opened again from its cache, it is heard at once.
    heard.clear();
    model->goUp(work.id);
    waitFor([&] { return browser->content()->table()->hasFocus(); });
    model->open(folderItem(work.id, QStringLiteral("empty"), QStringLiteral("Empty")));
    waitFor([&] { return browser->content()->folderID() == QStringLiteral("empty"); });
    EXPECT_EQ(heardTexts(), (QStringList{QStringLiteral("focus: Files"),
                                         QStringLiteral("focus: Folder Is Empty")}));
}

// Into a folder and back out, by the model as the table's Return does: the focus goes from
// the old table straight to the new folder's content, and never to another control on the way.
TEST_F(BrowserFocusTest, OpeningFoldersPassesTheFocusThroughNoOtherControl) {
    auto gate = openHeld(QStringLiteral("trips"), QStringLiteral("Trips"));
    gate->release();
    waitFor([&] { return browser->content()->table()->hasFocus(); });
    model->goUp(work.id); // the root shows from its cache at once
    waitFor([&] {
        return browser->content()->folderID() == std::nullopt &&
               browser->content()->table()->hasFocus();
    });
    EXPECT_EQ(heardTexts(),
              (QStringList{QStringLiteral("focus: Loading"), QStringLiteral("focus: Files"),
                           QStringLiteral("focus: Files")}));
    for (const Heard& h : heard) {
        auto* widget = qobject_cast<QWidget*>(h.object.data());
        EXPECT_TRUE(widget && browser->isAncestorOf(widget)) << h.text().toStdString();
    }
}

// The stand-in's own buttons, pressed by keyboard, go with what they offered: the focus stays in
// the folder (on the area, which says "Loading" while Try Again loads, then in the table; in the
// table at once after Show All), never on another control of the window.
TEST_F(BrowserFocusTest, AStandInsButtonThatGoesLeavesTheFocusInTheFolder) {
    drive->failNext(Op::listFolder, StorageError(StorageError::Code::server));
    model->open(folderItem(work.id, QStringLiteral("trips"), QStringLiteral("Trips")));
    waitFor([&] {
        return browser->content()->folderID() == QStringLiteral("trips") &&
               browser->content()->state() == State::error;
    });
    auto* retry = browser->content()->findChild<QPushButton*>(QStringLiteral("stateRecovery"));
    ASSERT_TRUE(retry && retry->isVisible());
    EXPECT_EQ(accessibleText(QApplication::focusWidget(), QAccessible::Name),
              StorageError(StorageError::Code::server).presentation().title + QStringLiteral(", ") +
                  StorageError(StorageError::Code::server).presentation().message);
    retry->setFocus(Qt::TabFocusReason);
    heard.clear();

    auto gate = drive->gateNext(Op::listFolder);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(gate->waitEntered());
    EXPECT_EQ(heardTexts(), QStringList{QStringLiteral("focus: Loading")});
    gate->release();
    waitFor([&] { return browser->content()->table()->hasFocus(); });
    EXPECT_EQ(heardTexts(),
              (QStringList{QStringLiteral("focus: Loading"), QStringLiteral("focus: Files")}));

    // No photos here: Show All, pressed by keyboard, gives the focus to the table it shows.
    browser->content()->setFilter(FileCategory::photos);
    auto* showAll = browser->content()->findChild<QPushButton*>(QStringLiteral("stateShowAll"));
    ASSERT_TRUE(showAll && showAll->isVisible());
    showAll->setFocus(Qt::TabFocusReason);
    heard.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(browser->content()->state(), State::table);
    EXPECT_EQ(heardTexts(), QStringList{QStringLiteral("focus: Files")});
}

// The last file of a folder goes (trashed from the table): the table goes with it, and the
// focus, caught on the folder's content, hears that the folder is empty.
TEST_F(BrowserFocusTest, TheLastRowGoingLeavesTheFocusWhereTheFolderSaysItIsEmpty) {
    drive->addItem(folderItem(work.id, QStringLiteral("one"), QStringLiteral("One")));
    const FileItem lonely = fileItem(work.id, QStringLiteral("lonely"),
                                     QStringLiteral("lonely.txt"), QStringLiteral("one"), 3);
    drive->addItem(lonely);
    model->open(folderItem(work.id, QStringLiteral("one"), QStringLiteral("One")));
    waitFor([&] {
        return browser->content()->folderID() == QStringLiteral("one") &&
               browser->content()->table()->hasFocus();
    });
    heard.clear();
    model->trash(lonely, QStringLiteral("one"));
    waitFor([&] { return browser->content()->state() == State::empty; });
    EXPECT_EQ(heardTexts(), QStringList{QStringLiteral("focus: Folder Is Empty")});
    EXPECT_TRUE(browser->content()->isAncestorOf(QApplication::focusWidget()));
}

} // namespace
