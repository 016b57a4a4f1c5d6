// The quick-look panel (showing, following, closing, its frame kept between launches, hidden
// when the application goes inactive, the footer, a locked PDF) and the keys the file tables
// install.
#include "App/Preview/QuickLookPanel.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/Format.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaPositionSlider.h"
#include "App/Preview/PlayerHost.h"
#include "App/Preview/PreviewContentView.h"
#include "App/Preview/QuickLookKeys.h"
#include "App/Shell/PreviewWiring.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "tests/App/Preview/MediaFixtures.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/RecordingBridge.h"
#include "tests/support/Requirement.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMediaPlayer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

using namespace tw;
using namespace tw::test;

namespace {

class QuickLookPanelTest : public PreviewFixture {
protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        build();
        panelSettings = std::make_shared<SettingsStore>(
            settingsDir.filePath(QStringLiteral("panel.ini")), QSettings::IniFormat);
        one = addFile(QStringLiteral("one.txt"), QStringLiteral("text/plain"), "first file");
        two = addFile(QStringLiteral("two.txt"), QStringLiteral("text/plain"), "second file");
        main.setObjectName(QStringLiteral("mainWindow"));
        main.setGeometry(100, 80, 1100, 700);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    }
    QuickLook::OpenFull recordOpen() {
        return [this](const FileItem& item) { opened.append(item.name); };
    }
    std::shared_ptr<SettingsStore> panelSettings;
    QMainWindow main;
    FileItem one, two;
    QStringList opened;
};

TEST_F(QuickLookPanelTest, ShowsTheFileCentredOnTheMainWindow) {
    QuickLookPanel panel(panelSettings);
    EXPECT_FALSE(panel.isPanelVisible());
    EXPECT_EQ(panel.panel(), nullptr) << "made on first use";
    panel.show(one, *model, recordOpen());
    ASSERT_TRUE(panel.isPanelVisible());
    QWidget* window = panel.panel();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("one.txt"));
    EXPECT_TRUE(window->windowFlags() & Qt::Tool);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->size(), QuickLookPanel::contentSize);
    EXPECT_LE((window->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(),
              2);
    ASSERT_NE(panel.view(), nullptr);
    EXPECT_EQ(panel.view()->content()->mode(), PreviewMode::compact);
}

TEST_F(QuickLookPanelTest, FollowsTheSelectionOnlyWhileVisible) {
    QuickLookPanel panel(panelSettings);
    panel.follow(one, *model, recordOpen());
    EXPECT_FALSE(panel.isPanelVisible()) << "following never opens the panel";
    panel.show(one, *model, recordOpen());
    panel.panel()->move(10, 20);
    const QRect frame = panel.panel()->geometry();
    QPointer<QuickLookView> first = panel.view();

    FileItem folder = one;
    folder.ref.providerID = QStringLiteral("folder");
    folder.mimeType = FileItem::folderMimeType;
    struct Case {
        std::optional<FileItem> item;
        QString shown;
        bool newView;
    };
    const QList<Case> cases{{std::nullopt, QStringLiteral("one.txt"), false},
                            {folder, QStringLiteral("one.txt"), false},
                            {one, QStringLiteral("one.txt"), false},
                            {two, QStringLiteral("two.txt"), true}};
    for (const Case& c : cases) {
        panel.follow(c.item, *model, recordOpen());
        EXPECT_EQ(panel.item()->name, c.shown);
        EXPECT_EQ(first.isNull(), c.newView);
    }
    EXPECT_EQ(panel.panel()->windowTitle(), QStringLiteral("two.txt"));
    EXPECT_EQ(panel.panel()->geometry(), frame) << "a visible panel keeps its place and size";
}

TEST_F(QuickLookPanelTest, ClosingTearsThePreviewDownAndShowingAgainRecentres) {
    QuickLookPanel panel(panelSettings);
    panel.show(one, *model, recordOpen());
    QPointer<QuickLookView> view = panel.view();
    panel.close();
    EXPECT_FALSE(panel.isPanelVisible());
    EXPECT_TRUE(view.isNull());
    EXPECT_FALSE(panel.item().has_value());
    panel.close(); // harmless when hidden

    // A panel made small comes back at the standard size; a large one keeps its size.
    panel.show(one, *model, recordOpen());
    panel.panel()->resize(500, 360);
    panel.close();
    panel.show(two, *model, recordOpen());
    EXPECT_EQ(panel.panel()->size(), QuickLookPanel::contentSize);
    panel.panel()->resize(800, 560);
    panel.close();
    panel.show(one, *model, recordOpen());
    EXPECT_EQ(panel.panel()->size(), QSize(800, 560));
    EXPECT_LE(
        (panel.panel()->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(),
        2);

    // The user's close control empties it too.
    view = panel.view();
    panel.panel()->close();
    EXPECT_FALSE(panel.isPanelVisible());
    EXPECT_TRUE(view.isNull());
    EXPECT_FALSE(panel.item().has_value());
}

TEST_F(QuickLookPanelTest, OpenPreviewClosesThePanelAndOpensTheWindow) {
    QuickLookPanel panel(panelSettings);
    panel.show(two, *model, recordOpen());
    auto* open = panel.view()->findChild<QPushButton*>(QStringLiteral("quickLookOpenPreview"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), QStringLiteral("Open in a full preview window"));
    open->click();
    EXPECT_EQ(opened, QStringList{QStringLiteral("two.txt")});
    EXPECT_FALSE(panel.isPanelVisible());

    panel.show(one, *model, recordOpen());
    panels->saveLocation.reset();
    panel.view()->findChild<QPushButton*>(QStringLiteral("quickLookDownload"))->click();
    EXPECT_EQ(panels->asked.last(), QStringLiteral("save | one.txt"));
}

// The panel never takes the keyboard, so a PDF locked with a password is not unlocked there:
// it says that the file is locked (not that it is damaged) and points to Open Preview.
TEST_F(QuickLookPanelTest, ALockedPdfSaysSoAndOpenPreviewTakesItToAWindow) {
    TW_REQUIRE(hasQpdf(), "qpdf locks the test's PDFs");
    const FileItem locked = addFile(QStringLiteral("locked.pdf"), QStringLiteral("application/pdf"),
                                    lockedPDF(makePDF(1), QStringLiteral("secret")));
    QuickLookPanel panel(panelSettings);
    panel.show(locked, *model, recordOpen());
    ContentUnavailableView* state = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            state = panel.view()->findChild<ContentUnavailableView*>(QStringLiteral("pdfLocked"));
            return state && state->isVisible();
        },
        10000));
    EXPECT_EQ(state->title(), QStringLiteral("This PDF is protected by a password."));
    EXPECT_EQ(state->description(), QStringLiteral("Choose Open Preview to enter its password."));
    EXPECT_EQ(panel.view()->findChild<QLineEdit*>(), nullptr);
    auto* open = panel.view()->findChild<QPushButton*>(QStringLiteral("quickLookOpenPreview"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open Preview"));
    open->click();
    EXPECT_EQ(opened, QStringList{QStringLiteral("locked.pdf")});
}

TEST_F(QuickLookPanelTest, HidesWhenTheApplicationGoesInactiveAndStaysHidden) {
    QuickLookPanel panel(panelSettings);
    panel.show(one, *model, recordOpen());
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(panel.isPanelVisible());
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(panel.isPanelVisible());
}

TEST_F(QuickLookPanelTest, KeepsItsFrameBetweenLaunches) {
    {
        QuickLookPanel panel(panelSettings);
        panel.show(one, *model, recordOpen());
        panel.panel()->setGeometry(40, 50, 640, 420);
        panel.close();
    }
    main.hide(); // no main window to centre on: the kept frame stands
    QuickLookPanel again(panelSettings);
    again.show(one, *model, recordOpen());
    EXPECT_EQ(again.panel()->geometry(), QRect(40, 50, 640, 420));
}

TEST_F(QuickLookPanelTest, TheApplicationsPanelKeepsItsFrameInTheModelsSettings) {
    // The application's panel, as the shell wires it: one panel, over the model's own settings
    // store, so what it keeps reads back through the model's store at once.
    auto& panel = dynamic_cast<QuickLookPanel&>(PreviewWiring::quickLook(*model));
    const std::unique_ptr<QuickLookPanel> owned(&panel); // the next test's panel is its own
    EXPECT_EQ(&PreviewWiring::quickLook(*model), &panel);
    panel.show(one, *model, recordOpen());
    panel.panel()->setGeometry(40, 50, 640, 420);
    panel.close();
    EXPECT_EQ(defaults->value(QStringLiteral("QuickLookPanel")).toByteArray(),
              panel.panel()->saveGeometry());
}

TEST_F(QuickLookPanelTest, TheDetailLineLeavesOutWhatIsUnknown) {
    FileItem bare = one;
    bare.sizeBytes.reset();
    bare.modifiedAt.reset();
    bare.ref.accountID = QUuid::createUuid();
    EXPECT_EQ(QuickLookView::detail(*model, bare), QStringLiteral("--"));
    EXPECT_EQ(QuickLookView::detail(*model, one),
              Format::byteCount(10) + QStringLiteral(" \u00b7 ") +
                  Format::modified(one.modifiedAt) + QStringLiteral(" \u00b7 Work"));
}

// ---- the keyboard in the panel ---------------------------------------------------------------

/// The main window as a file table uses the panel: a search field, a table whose Space shows
/// `shown` in the panel, and a button after the table. The table has the keyboard.
class QuickLookReachTest : public QuickLookPanelTest {
protected:
    void SetUp() override {
        QuickLookPanelTest::SetUp();
        auto* central = new QWidget(&main);
        auto* box = new QVBoxLayout(central);
        search = new QLineEdit(central);
        search->setObjectName(QStringLiteral("searchField"));
        table = new QTableView(central);
        table->setObjectName(QStringLiteral("fileTable"));
        rows.setRowCount(2);
        rows.setColumnCount(1);
        table->setModel(&rows);
        after = new QPushButton(QStringLiteral("After"), central);
        after->setObjectName(QStringLiteral("afterTable"));
        box->addWidget(search);
        box->addWidget(table);
        box->addWidget(after);
        main.setCentralWidget(central);
        panel = std::make_unique<QuickLookPanel>(panelSettings);
        keys = QuickLookKeys::install(table, *panel, [this] {
            panel->show(shown, *model, recordOpen());
            return true;
        });
        shown = one;
        RecordingBridge::listen([this](QAccessibleEvent* event) {
            if (event->type() == QAccessible::Focus)
                told.append(event->object());
            if (event->type() == QAccessible::DescriptionChanged && event->object() == table)
                tableDescriptions.append(accessible(table, QAccessible::Description));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return after->isVisible(); }, 5000));
        activate();
        table->setFocus(Qt::TabFocusReason);
        table->setCurrentIndex(rows.index(0, 0));
    }
    void TearDown() override {
        RecordingBridge::listen({});
        delete main.takeCentralWidget(); // the keys go with their table, before the panel
        panel.reset();
        QuickLookPanelTest::TearDown();
    }
    void activate() {
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    }
    /// The offscreen platform activates every window it shows, the panel too, where a desktop
    /// leaves the main window active as the panel asks (WindowKeysTest checks the request):
    /// once the panel is active, the main window is made active again.
    void keepTheKeyboardInTheWindow() {
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel->panel()));
        activate();
    }
    /// Opens the panel with Space on the table and waits for its preview's control `ready`.
    void openPanel(const QString& ready = QStringLiteral("quickLookText")) {
        table->setFocus(Qt::TabFocusReason);
        QTest::keyClick(table, Qt::Key_Space);
        ASSERT_TRUE(panel->isPanelVisible());
        keepTheKeyboardInTheWindow();
        ASSERT_TRUE(table->hasFocus());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto* shows = panel->view()->findChild<QWidget*>(ready);
                return shows && shows->isVisible();
            },
            20000));
    }
    /// Where the keys go now: the panel's control, else the widget with the keyboard.
    QWidget* keysGoTo() const {
        return keys->panelControl() ? keys->panelControl() : QApplication::focusWidget();
    }
    /// Presses the key as the user would (to the widget with the keyboard); where the keys go
    /// after it.
    QWidget* press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        return keysGoTo();
    }
    static QString accessible(QWidget* widget, QAccessible::Text text) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        return face ? face->text(text) : QString();
    }
    /// The ring drawn round the control the keys go to, if it shows.
    QWidget* ring() const {
        QWidget* found =
            panel->panel()
                ? panel->panel()->findChild<QWidget*>(QStringLiteral("quickLookFocusRing"))
                : nullptr;
        return found && found->isVisible() ? found : nullptr;
    }

    std::unique_ptr<QuickLookPanel> panel;
    QuickLookKeys* keys = nullptr;
    FileItem shown;
    QLineEdit* search;
    QTableView* table;
    QPushButton* after;
    QStandardItemModel rows;
    QList<QObject*> told; // every object told as focused, in order
    QStringList tableDescriptions;
};

// Tab on the table goes through the panel's controls (the text, Download…, Open Preview), then
// on to the window's next stop; Shift+Tab back the same way. The main window keeps the keyboard
// all along; each control is drawn with a focus ring and told as focused.
TEST_F(QuickLookReachTest, TabGoesThroughThePanelsControlsAndComesBack) {
    openPanel();
    const QStringList inPanel{QStringLiteral("quickLookText"), QStringLiteral("quickLookDownload"),
                              QStringLiteral("quickLookOpenPreview")};
    struct Way {
        QWidget* from;
        Qt::Key key;
        QStringList stops;
    };
    QStringList backward = inPanel;
    std::reverse(backward.begin(), backward.end());
    const Way ways[] = {
        {table, Qt::Key_Tab, inPanel + QStringList{QStringLiteral("afterTable")}},
        {after, Qt::Key_Backtab, backward + QStringList{QStringLiteral("fileTable")}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.from->objectName().toStdString());
        way.from->setFocus(Qt::TabFocusReason);
        told.clear();
        QList<QObject*> reached;
        for (qsizetype i = 0; i < way.stops.size(); ++i) {
            QWidget* now =
                press(way.key, way.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            reached.append(now);
            EXPECT_EQ(now->objectName(), way.stops[i]);
            if (i + 1 < way.stops.size()) {
                EXPECT_EQ(now->window(), panel->panel());
                EXPECT_EQ(QApplication::focusWidget(), way.from) << "the window keeps the keyboard";
                EXPECT_EQ(QApplication::activeWindow(), &main);
                ASSERT_NE(ring(), nullptr) << "no focus drawn";
                EXPECT_TRUE(ring()->geometry().contains(
                    QRect(now->mapTo(panel->panel(), QPoint(0, 0)), now->size())));
            } else {
                EXPECT_EQ(QApplication::focusWidget(), now);
                EXPECT_EQ(ring(), nullptr);
            }
        }
        EXPECT_EQ(told, reached) << "each stop is told as focused, once";
    }
}

// While the keys are in the panel they go to its control, not to the table and not to the
// window's shortcuts (Delete would act on the table's selection); shortcuts with Control stay
// the window's. Space and Return press the panel's buttons. Escape, the panel's closing and a
// click elsewhere give the keys back, told.
TEST_F(QuickLookReachTest, KeysInThePanelGoToItsControl) {
    int deletes = 0, finds = 0;
    QAction remove(&main), find(&main);
    remove.setShortcut(Qt::Key_Delete);
    find.setShortcut(Qt::CTRL | Qt::Key_F);
    QObject::connect(&remove, &QAction::triggered, [&] { ++deletes; });
    QObject::connect(&find, &QAction::triggered, [&] { ++finds; });
    main.addAction(&remove);
    main.addAction(&find);
    openPanel();

    ASSERT_EQ(press(Qt::Key_Tab)->objectName(), QStringLiteral("quickLookText"));
    press(Qt::Key_Down);
    press(Qt::Key_Delete);
    EXPECT_EQ(table->currentIndex().row(), 0) << "the table moved";
    EXPECT_EQ(deletes, 0) << "the window's shortcut took a key of the panel";
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(finds, 1);
    ASSERT_EQ(keysGoTo()->objectName(), QStringLiteral("quickLookText"));

    // Space on Download…
    panels->saveLocation.reset();
    ASSERT_EQ(press(Qt::Key_Tab)->objectName(), QStringLiteral("quickLookDownload"));
    press(Qt::Key_Space);
    EXPECT_EQ(panels->asked, QStringList{QStringLiteral("save | one.txt")});

    // Return on Open Preview: the panel closes, the keys are back on the table.
    ASSERT_EQ(press(Qt::Key_Tab)->objectName(), QStringLiteral("quickLookOpenPreview"));
    told.clear();
    press(Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{QStringLiteral("one.txt")});
    EXPECT_FALSE(panel->isPanelVisible());
    EXPECT_EQ(keysGoTo(), table);
    EXPECT_EQ(told, QList<QObject*>{table});

    // Escape closes the panel, and the keys are back on the table.
    openPanel();
    press(Qt::Key_Tab);
    told.clear();
    EXPECT_EQ(press(Qt::Key_Escape), table);
    EXPECT_FALSE(panel->isPanelVisible());
    EXPECT_EQ(told, QList<QObject*>{table});

    // A click in the window: the keys stay where it put them.
    openPanel();
    press(Qt::Key_Tab);
    ASSERT_NE(keys->panelControl(), nullptr);
    search->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(keys->panelControl(), nullptr);
    EXPECT_EQ(ring(), nullptr);
    QTest::keyClicks(search, QStringLiteral("ab"));
    EXPECT_EQ(search->text(), QStringLiteral("ab"));

    // The panel shows another file: its controls are new, and the keys come back.
    table->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_NE(keys->panelControl(), nullptr);
    told.clear();
    panel->follow(two, *model, recordOpen());
    EXPECT_EQ(keysGoTo(), table);
    EXPECT_EQ(told, QList<QObject*>{table});
}

// A sound in the panel, from the keyboard: Tab reaches the player's controls, the position
// bar's keys seek, and Space on Play plays.
TEST_F(QuickLookReachTest, TheKeysReachThePlayerInThePanel) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "media playback is not run under ThreadSanitizer";
#endif
    TW_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty(),
               "gst-launch-1.0 (GStreamer's tools) makes the media files");
    QTemporaryDir media;
    shown =
        addEncoded(media, QStringLiteral("tone.ogg"), QStringLiteral("audio/ogg"),
                   {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=431"),
                    QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
                    QStringLiteral("vorbisenc"), QStringLiteral("!"), QStringLiteral("oggmux")});
    openPanel(QStringLiteral("mediaViewer"));
    auto* host = panel->view()->findChild<PlayerHost*>();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->player() && host->player()->duration() > 9000; },
                                20000));
    MediaPlayback* player = host->player();

    QStringList reached;
    for (int i = 0; i < 8; ++i)
        reached.append(press(Qt::Key_Tab)->objectName());
    EXPECT_EQ(reached,
              (QStringList{QStringLiteral("mediaViewer"), QStringLiteral("mediaPlayPause"),
                           QStringLiteral("mediaPosition"), QStringLiteral("mediaMute"),
                           QStringLiteral("mediaVolume"), QStringLiteral("quickLookDownload"),
                           QStringLiteral("quickLookOpenPreview"), QStringLiteral("afterTable")}));

    table->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Tab);
    auto* position = qobject_cast<MediaPositionSlider*>(keysGoTo());
    ASSERT_NE(position, nullptr);
    press(Qt::Key_Right);
    EXPECT_EQ(position->value(), MediaPositionSlider::keyStepMs);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return std::abs(player->position() - MediaPositionSlider::keyStepMs) <= 300; },
        20000))
        << "the player is at " << player->position();
    EXPECT_EQ(table->currentIndex().row(), 0);

    ASSERT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier)->objectName(),
              QStringLiteral("mediaPlayPause"));
    press(Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player->playbackState() == QMediaPlayer::PlayingState; }, 20000));
    panel->close();
    waitForPlayersGone();
}

// The panel never takes the keyboard, so its opening is said where the keyboard is, with the
// file's name: on the table, also when Space came from the empty search field and the keyboard
// moved on to the table. What was said goes when the panel shows another file or closes.
TEST_F(QuickLookReachTest, TheOpeningIsHeardWithTheFilesName) {
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_TRUE(panel->isPanelVisible());
    keepTheKeyboardInTheWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tableDescriptions.isEmpty(); }, 5000));
    EXPECT_EQ(tableDescriptions, QStringList{QStringLiteral("Quick Look: one.txt")});
    EXPECT_EQ(accessible(table, QAccessible::Description), QStringLiteral("Quick Look: one.txt"));
    panel->follow(two, *model, recordOpen());
    EXPECT_EQ(accessible(table, QAccessible::Description), QString()) << "not true of two.txt";
    panel->close();
    EXPECT_EQ(accessible(table, QAccessible::Description), QString());

    // From the empty search field.
    tableDescriptions.clear();
    shown = two;
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClick(search, Qt::Key_Space);
    ASSERT_TRUE(panel->isPanelVisible());
    keepTheKeyboardInTheWindow();
    ASSERT_TRUE(table->hasFocus());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tableDescriptions.isEmpty(); }, 5000));
    EXPECT_EQ(tableDescriptions, QStringList{QStringLiteral("Quick Look: two.txt")});
    EXPECT_EQ(accessible(search, QAccessible::Description), QString());
    panel->close();
    EXPECT_EQ(accessible(table, QAccessible::Description), QString());
}

// ---- keys ----------------------------------------------------------------------------------

/// A panel that only records.
class FakeQuickLook : public QuickLook {
public:
    bool visible = false;
    int closes = 0;
    bool isPanelVisible() const override { return visible; }
    void show(const FileItem&, AppModel&, OpenFull) override { visible = true; }
    void follow(const std::optional<FileItem>&, AppModel&, OpenFull) override {}
    void close() override {
        visible = false;
        ++closes;
    }
};

class QuickLookKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        search = new QLineEdit(&window);
        QuickLookKeys::markSearchField(search);
        other = new QLineEdit(&window);
        table = new QTableView(&window);
        rows.setRowCount(3);
        rows.setColumnCount(1);
        table->setModel(&rows);
        layout->addWidget(search);
        layout->addWidget(other);
        layout->addWidget(table);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QuickLookKeys::install(table, quickLook, [this] {
            ++spaces;
            return answer;
        });
    }
    /// Sends a key press to a widget; true when something let it through to the widget.
    bool press(QWidget* to, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier,
               bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, mods,
                        key == Qt::Key_Space ? QStringLiteral(" ") : QString(), repeat);
        delivered = false;
        QApplication::sendEvent(to, &event);
        return delivered;
    }
    QWidget window;
    QLineEdit* search;
    QLineEdit* other;
    QTableView* table;
    QStandardItemModel rows;
    FakeQuickLook quickLook;
    int spaces = 0;
    bool answer = true;
    bool delivered = false;
};

TEST_F(QuickLookKeysTest, SpaceGoesToTheCallerAndIsTakenWhenItActed) {
    table->setFocus();
    QLineEdit typed(&window);
    typed.setText(QStringLiteral("ab"));
    typed.show();
    typed.setFocus();
    typed.setCursorPosition(1);
    // Text with content: the space is typed.
    QTest::keyClick(&typed, Qt::Key_Space);
    EXPECT_EQ(typed.text(), QStringLiteral("a b"));
    EXPECT_EQ(spaces, 0);

    table->setFocus();
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_EQ(spaces, 1);
    // Modifiers: never Quick Look.
    QTest::keyClick(table, Qt::Key_Space, Qt::ShiftModifier);
    QTest::keyClick(table, Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(spaces, 1);
}

TEST_F(QuickLookKeysTest, AHeldSpaceIsSwallowedOnlyWhileThePanelShows) {
    table->setFocus();
    QTest::keyEvent(QTest::Press, table, Qt::Key_Space, Qt::NoModifier);
    ASSERT_EQ(spaces, 1);
    struct Spy : QObject {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress)
                ++seen;
            return false;
        }
    } spy;
    table->installEventFilter(&spy);
    quickLook.visible = true;
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(table, &held);
    EXPECT_EQ(spy.seen, 0) << "swallowed while visible";
    quickLook.visible = false;
    QKeyEvent heldAgain(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(table, &heldAgain);
    EXPECT_EQ(spy.seen, 1) << "passed on while hidden";
    EXPECT_EQ(spaces, 1) << "repeats never toggle";
}

TEST_F(QuickLookKeysTest, EscapeClosesAVisiblePanelOnly) {
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_EQ(quickLook.closes, 0);
    quickLook.visible = true;
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_EQ(quickLook.closes, 1);
    EXPECT_FALSE(quickLook.visible);
}

TEST_F(QuickLookKeysTest, AnEmptySearchFieldHandsSpaceAndLaterTheFocusToTheTable) {
    search->setFocus();
    ASSERT_TRUE(search->hasFocus());
    QTest::keyClick(search, Qt::Key_Space);
    EXPECT_EQ(spaces, 1);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(table->hasFocus()) << "handled from the search field: the table takes the focus";

    // When the caller did nothing, the space goes on into the field.
    answer = false;
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Space);
    EXPECT_EQ(search->text(), QStringLiteral(" "));

    // Another window's table with an idle search field: 0.4 s later the table has the focus.
    QWidget second;
    auto* box = new QVBoxLayout(&second);
    auto* field = new QLineEdit(&second);
    field->setObjectName(QStringLiteral("searchField"));
    auto* list = new QTableView(&second);
    box->addWidget(field);
    box->addWidget(list);
    second.show();
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    field->setFocus();
    QuickLookKeys::install(list, quickLook, [] { return true; });
    ASSERT_TRUE(field->hasFocus());
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 2000));
}

TEST_F(QuickLookKeysTest, KeysOfOtherWindowsAreLeftAlone) {
    QWidget elsewhere;
    elsewhere.show();
    quickLook.visible = true;
    QTest::keyClick(&elsewhere, Qt::Key_Space);
    QTest::keyClick(&elsewhere, Qt::Key_Escape);
    EXPECT_EQ(spaces, 0);
    EXPECT_EQ(quickLook.closes, 0);
}

} // namespace
