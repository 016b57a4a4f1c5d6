// Preview windows against the real model over fakes: one window per target, the file list of
// a folder or a search, stepping with the toolbar and the keys, the subtitle, the unavailable
// state, the toolbar per kind with the PDF search, and the content view's states.
#include "App/Preview/PreviewWindow.h"
#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/ButtonKeys.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/ElidedLabel.h"
#include "App/DesignSystem/FileTypeTile.h"
#include "App/DesignSystem/Format.h"
#include "App/DesignSystem/WindowPlacement.h"
#include "App/Preview/ArchiveViewer.h"
#include "App/Preview/ImageController.h"
#include "App/Preview/ImageViewer.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaPositionSlider.h"
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PDFController.h"
#include "App/Preview/PDFPageView.h"
#include "App/Preview/PDFPasswordView.h"
#include "App/Preview/PDFRenderer.h"
#include "App/Preview/PDFViewer.h"
#include "App/Preview/PlayerHost.h"
#include "App/Preview/PreviewContentView.h"
#include "App/Preview/PreviewShare.h"
#include "App/Preview/PreviewWindowRegistry.h"
#include "App/Preview/QuickLookPanel.h"
#include "App/Preview/QuickLookViewer.h"
#include "StorageCore/Concurrency/ProcessMemory.h"
#include "StorageCore/Files/FileSearch.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "tests/App/Preview/MediaFixtures.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/LongDownloads.h"
#include "tests/support/Requirement.h"
#include "tests/support/TabPresses.h"
#include "tests/support/UrlRecorder.h"

#include <QAccessible>
#include <QAction>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>

#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <thread>

using namespace tw;
using namespace tw::test;
using Op = FakeStorageProvider::Op;

namespace {

class PreviewWindowTest : public PreviewFixture {
protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        build();
    }
    /// Three files and a folder at the root: a.txt, Photos/, b.png, c.pdf.
    void threeFiles() {
        a = addFile(QStringLiteral("a.txt"), QStringLiteral("text/plain"), "alpha");
        FileItem folder;
        folder.ref = FileRef{account.id, QStringLiteral("folder-1")};
        folder.name = QStringLiteral("Photos");
        folder.mimeType = FileItem::folderMimeType;
        drive->addItem(folder);
        b = addFile(QStringLiteral("b.png"), QStringLiteral("image/png"), makeImage(QSize(60, 40)));
        c = addFile(QStringLiteral("c.pdf"), QStringLiteral("application/pdf"),
                    makePDF(3, {{1, QStringLiteral("Kelvanor")}}));
        loadedListing();
    }
    PreviewTarget folderTarget(const FileItem& item,
                               std::optional<FileCategory> filter = std::nullopt) {
        return PreviewTarget{item.ref, std::nullopt, filter, std::nullopt};
    }
    std::unique_ptr<PreviewWindow> window(const PreviewTarget& target) {
        auto w = std::make_unique<PreviewWindow>(*model, target);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    static QAction* action(QWidget* w, const char* name) {
        auto* found = w->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString subtitleOf(PreviewWindow& w) {
        return w.findChild<ElidedLabel*>(QStringLiteral("previewSubtitle"))->fullText();
    }
    /// Sends a key press to the window's focus widget (or the window) as the user would.
    static void key(PreviewWindow& w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() && QApplication::focusWidget()->window() == &w
                              ? QApplication::focusWidget()
                              : static_cast<QWidget*>(&w);
        QTest::keyClick(target, k, mods);
    }
    static bool waitReady(PreviewWindow& w) {
        return QTest::qWaitFor(
            [&] {
                return w.contentView() && w.contentView()->loader() &&
                       w.contentView()->loader()->phase().isReady();
            },
            10000);
    }
    /// A window on c.pdf (of threeFiles), made active once its pages and its search field show,
    /// and its viewer (null when they never show).
    std::pair<std::unique_ptr<PreviewWindow>, PDFViewer*> activePdfWindow() {
        auto w = window(folderTarget(c));
        if (!waitReady(*w) || !QTest::qWaitFor([&] { return w->searchField()->isVisible(); }, 5000))
            return {std::move(w), nullptr};
        auto* viewer = w->findChild<PDFViewer*>();
        if (!viewer || !viewer->pageView())
            return {std::move(w), nullptr};
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get()))
            return {std::move(w), nullptr};
        return {std::move(w), viewer};
    }
    FileItem a, b, c;
};

TEST_F(PreviewWindowTest, OneWindowPerTarget) {
    threeFiles();
    PreviewWindowRegistry registry(*model);
    registry.open(folderTarget(b));
    PreviewWindow* first = registry.window(folderTarget(b));
    ASSERT_NE(first, nullptr);
    // The default size, as far as the screen has room for it.
    EXPECT_EQ(first->size(), first->size().boundedTo(PreviewWindow::defaultSize));
    EXPECT_TRUE(WindowPlacement::availableArea(first).contains(first->frameGeometry()));
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    registry.open(folderTarget(b));
    EXPECT_EQ(registry.count(), 1);
    EXPECT_EQ(registry.window(folderTarget(b)), first);
    // The same file from a filtered table is another window.
    registry.open(folderTarget(b, FileCategory::photos));
    EXPECT_EQ(registry.count(), 2);
    EXPECT_NE(registry.window(folderTarget(b, FileCategory::photos)), first);
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(registry.count(), 1);
    EXPECT_EQ(registry.window(folderTarget(b)), nullptr);
    registry.open(folderTarget(b));
    EXPECT_EQ(registry.count(), 2);
}

// A preview opens over the window it was opened from, whole on the screen.
TEST_F(PreviewWindowTest, OpensWholeOnScreenOverTheActiveWindow) {
    threeFiles();
    const QRect area = WindowPlacement::availableArea(nullptr);
    QWidget main;
    main.resize(300, 200);
    main.move(area.right() - 320, area.bottom() - 240);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QApplication::setActiveWindow(&main);
    PreviewWindowRegistry registry(*model);
    registry.open(folderTarget(a));
    PreviewWindow* shown = registry.window(folderTarget(a));
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    EXPECT_TRUE(area.contains(shown->frameGeometry()))
        << shown->frameGeometry().x() << "," << shown->frameGeometry().y() << " "
        << shown->frameGeometry().width() << "x" << shown->frameGeometry().height();
    // This platform tells no frame: room is left inside the area for the title bar and the
    // borders a window manager adds (the window is as large as the screen allows).
    const QRect framed = shown->geometry().marginsAdded(WindowPlacement::defaultFrame);
    EXPECT_TRUE(area.contains(framed))
        << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height()
        << " on " << area.width() << "x" << area.height();
}

// The file's name and its place are cut at their end when the toolbar is short of room,
// whole in their tool tips, and whole again when the window widens.
TEST_F(PreviewWindowTest, LongTitlesAreCutAtTheirEndWithTheWholeTextInTheToolTip) {
    const QString name =
        QStringLiteral("Minutes of the annual general meeting of the rowing club, final.txt");
    const FileItem file = addFile(name, QStringLiteral("text/plain"), "minutes");
    loadedListing();
    // An alias as long as an alias can be, of the widest letter.
    const QString alias(40, QLatin1Char('W'));
    model->rename(account.id, alias);
    waitFor([&] { return model->accounts()->account(account.id)->alias == alias; });
    PreviewWindow w(*model, folderTarget(file));
    w.resize(PreviewWindow::minimumContentSize.width(), 500);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* title = w.findChild<ElidedLabel*>(QStringLiteral("previewTitle"));
    auto* subtitle = w.findChild<ElidedLabel*>(QStringLiteral("previewSubtitle"));
    ASSERT_TRUE(title && subtitle);
    waitFor([&] { return subtitle->fullText().startsWith(alias); });
    QApplication::processEvents();
    for (ElidedLabel* label : {title, subtitle}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
        EXPECT_TRUE(label->fullText().startsWith(label->text().chopped(1)));
        EXPECT_EQ(label->toolTip(), label->fullText());
    }
    EXPECT_EQ(title->fullText(), name);
}

TEST_F(PreviewWindowTest, StepsThroughTheFolderFilesWithTheToolbarAndTheArrows) {
    threeFiles();
    auto w = window(folderTarget(a));
    EXPECT_EQ(w->files().size(), 3) << "the folder is left out";
    EXPECT_EQ(w->windowTitle(), QStringLiteral("a.txt"));
    EXPECT_EQ(subtitleOf(*w), QStringLiteral("Work \u2014 1 of 3"));
    EXPECT_FALSE(action(w.get(), "previewPrevious")->isEnabled());
    EXPECT_TRUE(action(w.get(), "previewNext")->isEnabled());

    action(w.get(), "previewNext")->trigger();
    EXPECT_EQ(w->item()->name, QStringLiteral("b.png"));
    key(*w, Qt::Key_Right);
    EXPECT_EQ(w->item()->name, QStringLiteral("c.pdf"));
    EXPECT_EQ(subtitleOf(*w), QStringLiteral("Work \u2014 3 of 3"));
    EXPECT_FALSE(action(w.get(), "previewNext")->isEnabled());
    key(*w, Qt::Key_Right);
    EXPECT_EQ(w->item()->name, QStringLiteral("c.pdf")) << "no wrapping";
    key(*w, Qt::Key_Left);
    key(*w, Qt::Key_Left);
    key(*w, Qt::Key_Left);
    EXPECT_EQ(w->item()->name, QStringLiteral("a.txt"));
    // Keys with a modifier are left alone.
    key(*w, Qt::Key_Right, Qt::ShiftModifier);
    key(*w, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(w->item()->name, QStringLiteral("a.txt"));
}

/// Turns the event loop one pass at a time until `made` holds, so that what the pass that made
/// it posted (a widget's show, a move of the keyboard) has not happened yet: the moment a key
/// held down meets a viewer that has just been made.
bool untilMade(const std::function<bool()>& made) {
    QTimer wake; // a pass ends at least this often while nothing else happens
    wake.start(20);
    QDeadlineTimer deadline(20000);
    while (!made()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

/// The files of every kind of content, each with the widget that has the keyboard once it
/// shows (null until its viewer has made it).
struct ContentKind {
    FileItem item;
    std::function<QWidget*(QWidget* current)> keyboard;
};

class PreviewKeysTest : public PreviewWindowTest {
protected:
    void SetUp() override {
#if !defined(__SANITIZE_THREAD__)
        TW_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty(),
                   "gst-launch-1.0 (GStreamer's tools) makes the media files");
#endif
        PreviewWindowTest::SetUp();
        ASSERT_TRUE(media.isValid());
    }
    void TearDown() override {
        waitForPlayersGone();
        PreviewWindowTest::TearDown();
    }
    /// A file made by GStreamer's encoders from its test sources.
    FileItem encoded(const QString& name, const QString& mime, const QStringList& pipeline) {
        return addEncoded(media, name, mime, pipeline);
    }
    /// A PDF of 20 pages, a photo, a text, a sound, a video and a ZIP archive, in this order.
    QList<ContentKind> everyKind() {
        QList<ContentKind> kinds;
        kinds.append(
            {addFile(QStringLiteral("1 pages.pdf"), QStringLiteral("application/pdf"), makePDF(20)),
             [](QWidget* current) -> QWidget* {
                 auto* viewer = qobject_cast<PDFViewer*>(current);
                 return viewer ? viewer->pageView() : nullptr;
             }});
        kinds.append({addFile(QStringLiteral("2 photo.jpg"), QStringLiteral("image/jpeg"),
                              makeImage(QSize(640, 480), "jpeg")),
                      [](QWidget* current) -> QWidget* {
                          auto* viewer = qobject_cast<ImageViewer*>(current);
                          return viewer && !viewer->isLoading() ? viewer->imageView() : nullptr;
                      }});
        kinds.append({addFile(QStringLiteral("3 notes.txt"), QStringLiteral("text/plain"),
                              QByteArray("Notes of the day.\n").repeated(200)),
                      [](QWidget* current) -> QWidget* {
                          auto* viewer = qobject_cast<QuickLookViewer*>(current);
                          return viewer ? viewer->textView() : nullptr;
                      }});
#if !defined(__SANITIZE_THREAD__)
        // Media playback is not run under ThreadSanitizer (as SpaceClosesAMediaFileThatCannotPlay).
        const auto player = [](QWidget* current) -> QWidget* {
            auto* host = qobject_cast<PlayerHost*>(current);
            return host ? host->mediaViewer() : nullptr;
        };
        kinds.append({encoded(QStringLiteral("4 tone.wav"), QStringLiteral("audio/wav"),
                              {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=200"),
                               QStringLiteral("!"), QStringLiteral("wavenc")}),
                      player});
        kinds.append({encoded(QStringLiteral("5 clip.mkv"), QStringLiteral("video/x-matroska"),
                              {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=60"),
                               QStringLiteral("!"), QStringLiteral("theoraenc"),
                               QStringLiteral("!"), QStringLiteral("matroskamux")}),
                      player});
#endif
        kinds.append({addFile(QStringLiteral("6 bundle.zip"), QStringLiteral("application/zip"),
                              makeZip({{"one.txt", "1"}, {"two.txt", "2"}})),
                      [](QWidget* current) -> QWidget* {
                          auto* viewer = qobject_cast<ArchiveViewer*>(current);
                          return viewer ? viewer->table() : nullptr;
                      }});
        loadedListing();
        return kinds;
    }
    /// The window of the file, made active.
    std::unique_ptr<PreviewWindow> activeWindow(const FileItem& item) {
        auto w = window(folderTarget(item));
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        return w;
    }
    /// The widget inside the window's content that has the keyboard, if any.
    static QWidget* keyboardInContent(PreviewWindow& w) {
        QWidget* focus = QApplication::focusWidget();
        return focus && w.contentView() &&
                       (focus == w.contentView() || w.contentView()->isAncestorOf(focus))
                   ? focus
                   : nullptr;
    }
    /// The offscreen platform activates every window that shows, a video's own among them,
    /// which takes the keyboard out of the preview window (a desktop leaves it there): the
    /// window is made active again and its content given the keyboard, as a click would.
    static void keepTheKeyboard(PreviewWindow& w) {
        if (QGuiApplication::focusWindow() == w.windowHandle() && keyboardInContent(w))
            return;
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        if (!keyboardInContent(w) && w.contentView())
            w.contentView()->setFocus();
    }
    QTemporaryDir media;
};

// A key sent to whatever holds the keyboard in a file's preview, the moment its viewer is made
// or once it shows, steps to the neighbour: the widget that received the key is freed only
// after the key has been handled, the keyboard moves to the new content (never to a widget
// being taken down, nor to another control on the way), and the content left goes with the
// next turn of the event loop. Under AddressSanitizer, any of them used once freed fails.
TEST_F(PreviewKeysTest, KeysSentToTheKeyboardOfEachKindOfContentStepAway) {
    const QList<ContentKind> kinds = everyKind();
    auto w = activeWindow(kinds.first().item);
    ASSERT_EQ(w->files().size(), kinds.size());
    QList<QPointer<QWidget>> passedThrough; // every widget that had the keyboard on the way
    bool droppedIt = false;                 // whether nothing had it on the way
    auto watching = std::make_unique<QObject>();
    QObject::connect(qApp, &QApplication::focusChanged, watching.get(),
                     [&, window = w.get()](QWidget*, QWidget* now) {
                         // A video's own window taking the keyboard is not counted (see
                         // keepTheKeyboard).
                         if (QGuiApplication::focusWindow() != window->windowHandle())
                             return;
                         passedThrough.append(now);
                         droppedIt = droppedIt || !now;
                     });

    enum class Moment { made, holdsTheKeyboard };
    const auto stepFrom = [&](const ContentKind& kind, Qt::Key key, Moment moment) {
        SCOPED_TRACE(kind.item.name.toStdString() + (key == Qt::Key_Right ? ", right" : ", left") +
                     (moment == Moment::made ? ", made" : ", shown"));
        ASSERT_EQ(w->item()->ref, kind.item.ref);
        const auto own = [&] {
            return w->contentView() ? kind.keyboard(w->contentView()->currentView()) : nullptr;
        };
        if (moment == Moment::made) {
            ASSERT_TRUE(untilMade([&] { return own() != nullptr; }));
            if (!keyboardInContent(*w))
                keepTheKeyboard(*w);
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    if (own())
                        keepTheKeyboard(*w);
                    return own() && QApplication::focusWidget() == own();
                },
                20000));
        }
        QPointer<QWidget> receiver = keyboardInContent(*w);
        ASSERT_FALSE(receiver.isNull()) << "the keyboard is in the content";
        QPointer<PreviewContentView> left = w->contentView();
        passedThrough.clear();
        droppedIt = false;
        QTest::keyClick(receiver, key);
        ASSERT_NE(w->contentView(), left.data()) << "the key stepped";
        EXPECT_FALSE(receiver.isNull()) << "the widget that had the key was freed while handled";
        EXPECT_TRUE(left.isNull() || left->isHidden());
        EXPECT_EQ(w->findChild<PreviewContentView*>(QStringLiteral("previewContent")),
                  w->contentView())
            << "the content left is not found by its name";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(left.isNull()) << "the content left goes with the next turn";
        // The keyboard is in the new content once it shows, and went nowhere else on its way.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (QGuiApplication::focusWindow() != w->windowHandle())
                    keepTheKeyboard(*w);
                return keyboardInContent(*w) != nullptr;
            },
            5000))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing has the keyboard");
        EXPECT_FALSE(droppedIt) << "the keyboard was nowhere for a moment";
        for (const QPointer<QWidget>& had : std::as_const(passedThrough)) {
            if (had) {
                EXPECT_TRUE(had == w->contentView() || w->contentView()->isAncestorOf(had))
                    << "the keyboard passed through " << had->metaObject()->className();
            }
        }
    };
    for (Moment moment : {Moment::made, Moment::holdsTheKeyboard}) {
        for (qsizetype i = 0; i + 1 < kinds.size(); ++i)
            stepFrom(kinds[i], Qt::Key_Right, moment);
        for (qsizetype i = kinds.size() - 1; i > 0; --i)
            stepFrom(kinds[i], Qt::Key_Left, moment);
    }
    ASSERT_EQ(w->item()->ref, kinds.first().item.ref);
    watching.reset();

    // A window closed while what it showed waits to be deleted takes it along.
    ASSERT_TRUE(untilMade([&] { return kinds.first().keyboard(w->contentView()->currentView()); }));
    QPointer<PreviewContentView> left = w->contentView();
    QTest::keyClick(keyboardInContent(*w) ? keyboardInContent(*w) : w.get(), Qt::Key_Right);
    ASSERT_FALSE(left.isNull());
    w.reset();
    EXPECT_TRUE(left.isNull());
}

// A file that goes from the folder the moment its viewer is made: the window says so, and the
// keyboard goes straight to that message (alive, named in words), never through another
// control or nowhere; the content goes with the next turn. When the file is listed again, the
// keyboard goes back into its content.
TEST_F(PreviewKeysTest, AFileThatGoesAsItsViewerIsMadeLeavesTheKeyboardOnTheMessage) {
    const QList<ContentKind> kinds = everyKind();
    FolderListing* listing = model->listing(account.id, std::nullopt);
    for (const ContentKind& kind : kinds) {
        SCOPED_TRACE(kind.item.name.toStdString());
        auto w = activeWindow(kind.item);
        ASSERT_TRUE(untilMade(
            [&] { return w->contentView() && kind.keyboard(w->contentView()->currentView()); }));
        keepTheKeyboard(*w);
        ASSERT_NE(keyboardInContent(*w), nullptr);
        QPointer<PreviewContentView> left = w->contentView();
        QStringList strayed; // where the keyboard went other than the content and the message
        {
            QObject watching;
            QObject::connect(
                qApp, &QApplication::focusChanged, &watching, [&](QWidget*, QWidget* now) {
                    if (!now || (!qobject_cast<ContentUnavailableView*>(now) &&
                                 !(left && left->isAncestorOf(now))))
                        strayed.append(now ? now->metaObject()->className() : "nothing");
                });
            listing->remove(kind.item.ref);
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->showsUnavailable(); }, 5000));
        }
        auto* message = qobject_cast<ContentUnavailableView*>(QApplication::focusWidget());
        ASSERT_NE(message, nullptr) << "the keyboard is on the message";
        EXPECT_EQ(message->title(), QStringLiteral("This file is no longer available."));
        EXPECT_TRUE(strayed.isEmpty()) << strayed.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return left.isNull(); }, 5000));
        // The arrows do nothing here; the message keeps the keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        EXPECT_TRUE(w->showsUnavailable());
        EXPECT_EQ(QApplication::focusWidget(), message);

        QPointer<ContentUnavailableView> gone = message;
        listing->insert(kind.item);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->showsUnavailable(); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (QGuiApplication::focusWindow() != w->windowHandle())
                    keepTheKeyboard(*w); // a video's own window took it (see there)
                return keyboardInContent(*w) != nullptr;
            },
            5000))
            << "the keyboard goes back into the content";
        EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
        w.reset();
        // A player's teardown ends before the next file's window opens.
        ASSERT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 30000));
    }
}

// Space plays and pauses a player on screen and closes the window otherwise: a media file
// stepped to from another one closes with Space while it still loads, whatever player the
// content just left had.
TEST_F(PreviewKeysTest, SpaceAfterSteppingFromAPlayerClosesAMediaFileThatStillLoads) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "media playback is not run under ThreadSanitizer";
#endif
    const FileItem clip = encoded(QStringLiteral("a clip.mkv"), QStringLiteral("video/x-matroska"),
                                  {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=30"),
                                   QStringLiteral("!"), QStringLiteral("theoraenc"),
                                   QStringLiteral("!"), QStringLiteral("matroskamux")});
    encoded(QStringLiteral("b tone.wav"), QStringLiteral("audio/wav"),
            {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=50"), QStringLiteral("!"),
             QStringLiteral("wavenc")});
    loadedListing();
    // Reads that take a while, as from a remote service: the second file still loads when
    // Space comes.
    drive->setDelay(Op::download, std::chrono::milliseconds(300));
    auto w = activeWindow(clip);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w->contentView()->findChild<MediaViewer*>() != nullptr; }, 20000));
    keepTheKeyboard(*w);
    QTest::keyClick(keyboardInContent(*w), Qt::Key_Right);
    ASSERT_EQ(w->item()->name, QStringLiteral("b tone.wav"));
    ASSERT_FALSE(w->contentView()->loader()->phase().isReady());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(w->isVisible()) << "Space closes a media file that has no player yet";
}

// A sound and a video kept with no extension and a type that says nothing play as what their
// bytes are: Space plays and pauses them as any player on screen (the window stays open), and
// the sound shows a sound's tile.
TEST_F(PreviewKeysTest, SpacePlaysAndPausesMediaTypedByItsContent) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "media playback is not run under ThreadSanitizer";
#endif
    const QString untyped = QStringLiteral("application/octet-stream");
    const QString bang = QStringLiteral("!");
    // About ten seconds each: still playing when the keys come on a busy machine.
    const FileItem sound =
        encoded(QStringLiteral("a recording"), untyped,
                {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=431"), bang,
                 QStringLiteral("wavenc")});
    const FileItem video =
        encoded(QStringLiteral("b screen capture"), untyped,
                {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=300"), bang,
                 QStringLiteral("video/x-raw,width=160,height=120,framerate=30/1"), bang,
                 QStringLiteral("vp8enc"), bang, QStringLiteral("webmmux")});
    loadedListing();
    const std::pair<FileItem, PreviewKind> cases[] = {{sound, PreviewKind::audio},
                                                      {video, PreviewKind::video}};
    for (const auto& [item, kind] : cases) {
        SCOPED_TRACE(item.name.toStdString());
        auto w = activeWindow(item);
        PlayerHost* host = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                host = w->contentView()->findChild<PlayerHost*>();
                return host && host->player() &&
                       host->player()->playbackState() == QMediaPlayer::PlayingState;
            },
            20000));
        EXPECT_EQ(w->contentView()->loader()->kind(), kind);
        if (kind == PreviewKind::audio) {
            auto* tile = host->findChild<FileTypeTile*>();
            ASSERT_NE(tile, nullptr);
            EXPECT_EQ(tile->kind(), FileKind::audio);
        }
        MediaPlayback* player = host->player();
        // The keyboard in the player itself, as the window gives it (not on one of its
        // buttons, which take Space themselves).
        keepTheKeyboard(*w);
        ASSERT_EQ(QApplication::focusWidget(), host->mediaViewer());
        for (const auto state : {QMediaPlayer::PausedState, QMediaPlayer::PlayingState}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            ASSERT_TRUE(w->isVisible()) << "Space closed the window";
            EXPECT_TRUE(QTest::qWaitFor([&] { return player->playbackState() == state; }, 10000))
                << "the player is " << int(player->playbackState()) << ", not " << int(state);
        }
        w.reset();
        waitForPlayersGone();
    }
}

// A sound in a window, from the keyboard alone: Tab goes through the player's controls (the
// position bar and the volume among them) and the toolbar, both ways. On the position bar Home,
// End and the arrows seek (the window does not step), the place shows at once and the player
// goes there, and a screen reader hears the place as a time in words; on the volume the arrows
// change the sound's volume; Space there plays and pauses.
TEST_F(PreviewKeysTest, TabReachesThePlayersControlsWhoseKeysSeekAndSetTheVolume) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "media playback is not run under ThreadSanitizer";
#endif
    const FileItem tone =
        encoded(QStringLiteral("a tone.ogg"), QStringLiteral("audio/ogg"),
                {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=431"),
                 QStringLiteral("!"), QStringLiteral("audio/x-raw,rate=44100"), QStringLiteral("!"),
                 QStringLiteral("audioconvert"), QStringLiteral("!"), QStringLiteral("vorbisenc"),
                 QStringLiteral("!"), QStringLiteral("oggmux")});
    addFile(QStringLiteral("b notes.txt"), QStringLiteral("text/plain"), "notes");
    loadedListing();
    auto w = activeWindow(tone);
    PlayerHost* host = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            host = w->contentView()->findChild<PlayerHost*>();
            return host && host->player() && host->player()->duration() > 9000 &&
                   host->player()->playbackState() == QMediaPlayer::PlayingState &&
                   action(w.get(), "previewShare")->isVisible();
        },
        20000));
    MediaPlayback* player = host->player();
    MediaViewer* viewer = host->mediaViewer();
    MediaPositionSlider* position = viewer->positionSlider();
    auto* volume = viewer->findChild<QSlider*>(QStringLiteral("mediaVolume"));
    ASSERT_NE(volume, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w->findChild<QWidget*>(QStringLiteral("previewShareButton"))->isVisible(); },
        5000));

    // The first file: Previous is disabled, and no stop.
    const QStringList stops{
        QStringLiteral("mediaPlayPause"),     QStringLiteral("mediaPosition"),
        QStringLiteral("mediaMute"),          QStringLiteral("mediaVolume"),
        QStringLiteral("mediaFullScreen"),    QStringLiteral("previewNextButton"),
        QStringLiteral("previewShareButton"), QStringLiteral("previewDownloadButton"),
        QStringLiteral("previewMoreButton")};
    EXPECT_EQ(objectNames(tabCycle(viewer)), stops + QStringList{viewer->objectName()});
    QStringList backward = stops;
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(objectNames(tabCycle(viewer, true)), backward + QStringList{viewer->objectName()});

    EXPECT_EQ(tabPresses(viewer, position), 2);
    viewer->playButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return player->playbackState() == QMediaPlayer::PausedState; }, 5000));
    const auto spoken = [&] {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(position);
        return face ? face->text(QAccessible::Value) : QString();
    };
    const QString length = MediaPositionSlider::spokenTime(position->maximum());
    struct Seek {
        Qt::Key key;
        qint64 to; // -1: the end
        QString heard;
    };
    const Seek seeks[] = {
        {Qt::Key_Home, 0, QStringLiteral("0 seconds of ") + length},
        {Qt::Key_Right, 5000, QStringLiteral("5 seconds of ") + length},
        {Qt::Key_Left, 0, QStringLiteral("0 seconds of ") + length},
        {Qt::Key_Right, 5000, QStringLiteral("5 seconds of ") + length},
        {Qt::Key_End, -1, length + QStringLiteral(" of ") + length},
    };
    for (const Seek& seek : seeks) {
        SCOPED_TRACE(QKeySequence(seek.key).toString().toStdString());
        ASSERT_TRUE(position->hasFocus());
        QTest::keyClick(position, seek.key);
        EXPECT_EQ(w->item()->ref, tone.ref) << "the key stepped";
        const qint64 target = seek.to < 0 ? position->maximum() : seek.to;
        EXPECT_EQ(position->value(), target) << "the place picked shows at once";
        EXPECT_EQ(spoken(), seek.heard);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return seek.to < 0 ? player->mediaStatus() == QMediaPlayer::EndOfMedia ||
                                         player->position() >= player->duration() - 300
                                   : std::abs(player->position() - target) <= 300;
            },
            20000))
            << "the player is at " << player->position() << ", not " << target;
    }

    // Space on the bar plays (and leaves the window open).
    QTest::keyClick(position, Qt::Key_Home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->position() <= 300; }, 20000));
    QTest::keyClick(position, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return player->playbackState() == QMediaPlayer::PlayingState &&
                   player->position() > 500;
        },
        20000));
    EXPECT_TRUE(w->isVisible());

    EXPECT_EQ(tabPresses(position, volume), 2);
    struct Turn {
        Qt::Key key;
        int by;
    };
    const Turn turns[] = {
        {Qt::Key_Down, -5}, {Qt::Key_Left, -5}, {Qt::Key_Up, +5}, {Qt::Key_Right, +5}};
    for (const Turn& turn : turns) {
        SCOPED_TRACE(QKeySequence(turn.key).toString().toStdString());
        const int before = volume->value();
        QTest::keyClick(volume, turn.key);
        EXPECT_EQ(volume->value(), before + turn.by);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::abs(player->volume() - volume->value() / 100.0f) < 0.001f; }, 5000))
            << "the sound's volume is " << player->volume();
        EXPECT_EQ(w->item()->ref, tone.ref) << "the key stepped";
    }
}

TEST_F(PreviewWindowTest, AFilteredWindowNeverReachesOtherCategories) {
    threeFiles();
    const FileItem d = addFile(QStringLiteral("d.jpg"), QStringLiteral("image/jpeg"),
                               makeImage(QSize(8, 8), "jpeg"));
    loadedListing();
    auto w = window(folderTarget(b, FileCategory::photos));
    EXPECT_EQ(namesOf(w->files()), (QStringList{QStringLiteral("b.png"), QStringLiteral("d.jpg")}));
    w->step(1);
    EXPECT_EQ(w->item()->name, QStringLiteral("d.jpg"));
    w->step(1);
    EXPECT_EQ(w->item()->name, QStringLiteral("d.jpg"));
}

TEST_F(PreviewWindowTest, FollowsTheLiveListingAndSaysWhenTheFileIsGone) {
    threeFiles();
    auto w = window(folderTarget(b));
    EXPECT_EQ(subtitleOf(*w), QStringLiteral("Work \u2014 2 of 3"));
    FolderListing* listing = model->listing(account.id, std::nullopt);
    // A file added before the one shown: same file, its position grows.
    const FileItem first =
        addFile(QStringLiteral("0-first.txt"), QStringLiteral("text/plain"), "0");
    listing->insert(first);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return subtitleOf(*w) == QStringLiteral("Work \u2014 3 of 4"); }, 2000))
        << subtitleOf(*w).toStdString();
    EXPECT_EQ(w->item()->name, QStringLiteral("b.png"));
    // The shown file goes: the window says so and does not move to a neighbour.
    listing->remove(b.ref);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->showsUnavailable(); }, 2000));
    auto* title = w->findChild<QLabel*>(QStringLiteral("stateTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("This file is no longer available."));
    EXPECT_FALSE(w->findChild<QToolBar*>(QStringLiteral("previewToolbar"))->isVisible());
    key(*w, Qt::Key_Right);
    EXPECT_TRUE(w->showsUnavailable()) << "the arrows do nothing";
    QPointer<PreviewWindow> alive(w.get());
    key(*w, Qt::Key_Space);
    EXPECT_FALSE(w->isVisible()) << "Space still closes";
}

TEST_F(PreviewWindowTest, SpaceAndEscapeCloseAndEscapeLeavesFullScreenFirst) {
    threeFiles();
    auto w = window(folderTarget(a));
    key(*w, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_TRUE(w->isVisible());
    key(*w, Qt::Key_Space);
    EXPECT_FALSE(w->isVisible());

    auto full = window(folderTarget(b));
    full->showFullScreen();
    ASSERT_TRUE(full->isFullScreen());
    key(*full, Qt::Key_Escape);
    EXPECT_FALSE(full->isFullScreen());
    EXPECT_TRUE(full->isVisible());
    key(*full, Qt::Key_Escape);
    EXPECT_FALSE(full->isVisible());
}

TEST_F(PreviewWindowTest, KeysTypedInTheSearchFieldEditIt) {
    threeFiles();
    auto w = window(folderTarget(c));
    ASSERT_TRUE(waitReady(*w));
    QLineEdit* search = w->searchField();
    // The search field comes with the open document.
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->isVisible(); }, 5000));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("kel"));
    QTest::keyClick(search, Qt::Key_Space);
    QTest::keyClick(search, Qt::Key_Left);
    EXPECT_EQ(search->text(), QStringLiteral("kel "));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->item()->name, QStringLiteral("c.pdf"));
}

// As a document viewer's find bar closes: Escape in the field ends the search (its count and
// highlights go) and gives the keyboard back to the pages, with a search and without one; a
// further Escape closes the window as elsewhere.
TEST_F(PreviewWindowTest, EscapeInTheSearchFieldEndsTheSearchAndGivesThePagesTheKeyboard) {
    threeFiles();
    auto [w, viewer] = activePdfWindow();
    ASSERT_NE(viewer, nullptr);
    QLineEdit* search = w->searchField();
    PDFPageView* pages = viewer->pageView();
    auto* count = w->findChild<QLabel*>(QStringLiteral("previewMatchCount"));
    for (const QString& query : {QStringLiteral("kelvanor"), QString()}) {
        key(*w, Qt::Key_F, Qt::ControlModifier);
        ASSERT_EQ(QApplication::focusWidget(), search);
        if (!query.isEmpty()) {
            QTest::keyClicks(search, query);
            key(*w, Qt::Key_Return);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return !w->pdf()->isSearching() && count->text() == QStringLiteral("1 match");
                },
                5000));
            ASSERT_FALSE(pages->highlights().isEmpty());
        }
        key(*w, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(w->isVisible()) << query.toStdString();
        EXPECT_EQ(QApplication::focusWidget(), pages) << query.toStdString();
        EXPECT_TRUE(search->text().isEmpty());
        EXPECT_FALSE(w->pdf()->matchCount().has_value());
        EXPECT_TRUE(pages->highlights().isEmpty());
        EXPECT_TRUE(count->text().isEmpty());
    }
    key(*w, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(PreviewWindowTest, KeysOfOtherWindowsNeverActHere) {
    threeFiles();
    auto first = window(folderTarget(a));
    auto second = window(folderTarget(a, FileCategory::documents));
    QWidget elsewhere;
    elsewhere.show();
    QTest::keyClick(&elsewhere, Qt::Key_Right);
    QTest::keyClick(second.get(), Qt::Key_Space);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->item()->name, QStringLiteral("a.txt"));
    EXPECT_FALSE(second->isVisible());
}

TEST_F(PreviewWindowTest, PdfSearchCountsMatchesAndSteppingEndsIt) {
    threeFiles();
    auto w = window(folderTarget(c));
    ASSERT_TRUE(waitReady(*w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->pdf()->pageCount() == 3; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return action(w.get(), "pdfZoomIn")->isVisible(); }, 2000));
    EXPECT_FALSE(action(w.get(), "imageActualSize")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return action(w.get(), "pdfNextPage")->isVisible(); }, 2000));
    auto* pageText = w->findChild<QLabel*>(QStringLiteral("pdfPageText"));
    EXPECT_EQ(pageText->text(), QStringLiteral("1 of 3"));
    auto* count = w->findChild<QLabel*>(QStringLiteral("previewMatchCount"));

    QLineEdit* search = w->searchField();
    search->setText(QStringLiteral("KELVANOR"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count->isVisible(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return count->text() == QStringLiteral("1 match"); }, 5000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return pageText->text() == QStringLiteral("2 of 3"); }, 2000));
    search->setText(QStringLiteral("absent"));
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return count->text() == QStringLiteral("0 matches"); }, 2000));
    // Emptying the field ends the search without Return.
    search->clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return count->text().isEmpty(); }, 2000));
    EXPECT_FALSE(w->pdf()->matchCount().has_value());

    search->setText(QStringLiteral("kelvanor"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pdf()->isSearching(); }, 5000));
    ASSERT_EQ(w->pdf()->matchCount(), 1);
    w->step(-1);
    EXPECT_EQ(w->item()->name, QStringLiteral("b.png"));
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(w->pdf()->matchCount().has_value());
    ASSERT_TRUE(waitReady(*w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->isVisible(); }, 2000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return action(w.get(), "imageActualSize")->isVisible(); }, 2000));
    EXPECT_FALSE(action(w.get(), "pdfZoomIn")->isVisible());
    w->step(-1);
    ASSERT_TRUE(waitReady(*w));
    // The toolbar follows the shown file's kind once its viewer is up.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !action(w.get(), "imageActualSize")->isVisible(); }, 5000));
    EXPECT_FALSE(action(w.get(), "pdfRotate")->isVisible());
}

// The match count grows on screen as pages are searched; a screen reader hears "Searching…"
// when a search starts and the count once it has ended, never each count on the way, and each
// new search's count even when it is the last one's. It hears them where the keyboard is (Orca
// presents a changed name or description of the focused object only): the search field carries
// them as its description; the count label is named the same for a reader exploring the
// toolbar. Nothing is counted before a search; moving to the next match says nothing; ending
// the search empties it.
TEST_F(PreviewWindowTest, AScreenReaderHearsThePdfMatchCountInTheFieldOnceTheSearchEnds) {
    constexpr int pages = 8;
    QHash<int, QString> everywhere;
    for (int page = 0; page < pages; ++page)
        everywhere.insert(page, QStringLiteral("Kelvanor"));
    const FileItem pdf = addFile(QStringLiteral("long.pdf"), QStringLiteral("application/pdf"),
                                 makePDF(pages, everywhere));
    loadedListing();
    auto w = window(folderTarget(pdf));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->searchField()->isVisible(); }, 10000));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    key(*w, Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), w->searchField());
    QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(w->searchField());
    ASSERT_NE(focused, nullptr);
    auto* count = w->findChild<QLabel*>(QStringLiteral("previewMatchCount"));
    ASSERT_NE(count, nullptr);
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(count);
    ASSERT_NE(spoken, nullptr);
    // Nothing is counted before a search: the field describes itself by its prompt (Qt's
    // stand-in for a field without a description).
    const QString prompt = w->searchField()->placeholderText();
    EXPECT_TRUE(count->text().isEmpty());
    EXPECT_TRUE(spoken->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(focused->text(QAccessible::Description), prompt) << "no count";
    EXPECT_EQ(focused->text(QAccessible::Name), QStringLiteral("Search"));

    // Each page takes longer to search than a search task's turn: one page a turn, and the
    // count on screen grows eight times.
    PDFRenderer::setSearchObserver([](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(PDFController::searchSliceMs + 10));
    });
    const auto release = qScopeGuard([] { PDFRenderer::setSearchObserver(nullptr); });
    // What the label says and what it is named, after each change of the search has reached
    // the toolbar; and what a screen reader hears on the object with the keyboard.
    QStringList shown, named, heard;
    const auto sample = [&] {
        if (shown.isEmpty() || shown.last() != count->text())
            shown.append(count->text());
        const QString name = spoken->text(QAccessible::Name);
        if (named.isEmpty() || named.last() != name)
            named.append(name);
    };
    QObject watching;
    QObject::connect(w->pdf(), &PDFControls::changed, &watching, sample, Qt::QueuedConnection);
    Announcement::setObserver([&](QObject* object, QAccessible::Event type) {
        if (object != QApplication::focusWidget())
            return;
        QAccessibleInterface* at = QAccessible::queryAccessibleInterface(object);
        heard.append(type == QAccessible::DescriptionChanged
                         ? at->text(QAccessible::Description)
                         : QStringLiteral("name: ") + at->text(QAccessible::Name));
    });
    const auto unobserve = qScopeGuard([] { Announcement::setObserver({}); });
    const auto search = [&](const QString& text) {
        w->searchField()->setText(text);
        key(*w, Qt::Key_Return);
        sample();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->pdf()->isSearching(); }, 20000));
        QCoreApplication::sendPostedEvents(); // the last change reaches the toolbar
        sample();
    };
    const QString eight = QStringLiteral("%1 matches").arg(pages);
    const QString searching = QStringLiteral("Searching\u2026");

    search(QStringLiteral("kelvanor"));
    EXPECT_GE(shown.size(), 4) << "the count grew on screen: "
                               << shown.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(shown.last(), eight);
    // Neither the name nor what is heard followed the count on screen; each change was heard
    // once, in the field that has the keyboard.
    EXPECT_EQ(named, (QStringList{searching, eight}))
        << named.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(heard, (QStringList{searching, eight}))
        << heard.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(QApplication::focusWidget(), w->searchField());
    EXPECT_EQ(focused->text(QAccessible::Description), eight);
    EXPECT_EQ(spoken->role(), QAccessible::StaticText);

    // Another search that finds as many is heard again; the next match of the same search is
    // not a new count, and neither is anything else the toolbar refreshes for.
    heard.clear();
    search(QStringLiteral("KELVAN"));
    EXPECT_EQ(heard, (QStringList{searching, eight}))
        << heard.join(QStringLiteral(", ")).toStdString();
    heard.clear();
    key(*w, Qt::Key_Return);
    model->setSearchText(QStringLiteral("something else")); // every window refreshes
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(qobject_cast<PDFController*>(w->pdf())->matchIndex(), 1);
    EXPECT_TRUE(heard.isEmpty()) << heard.join(QStringLiteral(", ")).toStdString();

    // Ending the search: nothing is counted any more, and the field's prompt is back.
    w->searchField()->clear();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(count->text().isEmpty());
    EXPECT_EQ(heard, QStringList{prompt});
    EXPECT_TRUE(spoken->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(focused->text(QAccessible::Description), prompt);
}

TEST_F(PreviewWindowTest, AScreenReaderHearsTheDocumentByItsOwnName) {
    // The viewer reads a cached copy named after its cache entry; the user knows the file by
    // its own name.
    const FileItem report = addFile(QStringLiteral("Quarterly report.pdf"),
                                    QStringLiteral("application/pdf"), makePDF(2));
    loadedListing();
    auto w = window(folderTarget(report));
    ASSERT_TRUE(waitReady(*w));
    auto* viewer = w->findChild<PDFViewer*>();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->pageView() != nullptr; }, 10000));
    const QUrl local = w->contentView()->loader()->phase().content()->localFileURL();
    ASSERT_NE(local.fileName(), report.name) << "the test needs a copy under another name";
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(viewer->pageView());
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral("Quarterly report.pdf"));
    EXPECT_EQ(spoken->text(QAccessible::Description), QStringLiteral("PDF document"));
}

// A PDF locked with a password is not called damaged: the window asks for the password with
// the keyboard in its field, named for a screen reader, which hears each step there (where
// Orca presents changes); wrong passwords are said and asked again, the right one (typed with
// a space, which never closes the window from the field) shows the pages and their controls.
TEST_F(PreviewWindowTest, ALockedPdfAsksForItsPasswordAndTheFieldSaysEachStep) {
    TW_REQUIRE(hasQpdf(), "qpdf locks the test's PDFs");
    const QString password = QStringLiteral("open sesame");
    const QByteArray bytes = lockedPDF(makePDF(2, {{1, QStringLiteral("Kelvanor")}}), password);
    ASSERT_FALSE(bytes.isEmpty());
    const FileItem locked =
        addFile(QStringLiteral("Locked report.pdf"), QStringLiteral("application/pdf"), bytes);
    loadedListing();
    auto w = window(folderTarget(locked));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    ASSERT_TRUE(waitReady(*w));
    PDFViewer* viewer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            viewer = w->findChild<PDFViewer*>();
            return viewer && !viewer->isLoading();
        },
        10000));
    PDFPasswordView* asking = viewer->passwordView();
    ASSERT_NE(asking, nullptr);
    for (const ContentUnavailableView* state : w->findChildren<ContentUnavailableView*>())
        EXPECT_NE(state->title(), QStringLiteral("This file couldn't be displayed."));
    QLineEdit* field = asking->field();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 2000));
    const QString title = QStringLiteral("This PDF is protected by a password.");
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(asking);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->text(QAccessible::Name), title);
    QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(QAccessible::Name), QStringLiteral("Password"));
    EXPECT_EQ(focused->role(), QAccessible::EditableText);
    EXPECT_TRUE(focused->state().passwordEdit);
    EXPECT_EQ(focused->text(QAccessible::Description),
              title + QStringLiteral(" Enter its password to open it."));
    QAccessibleInterface* unlock = QAccessible::queryAccessibleInterface(asking->unlockButton());
    EXPECT_EQ(unlock->text(QAccessible::Name), QStringLiteral("Unlock"));
    // No page controls while nothing shows.
    EXPECT_FALSE(w->searchField()->isVisible());
    EXPECT_FALSE(action(w.get(), "pdfZoomIn")->isVisible());

    QStringList heard;
    Announcement::setObserver([&](QObject* object, QAccessible::Event type) {
        if (object == QApplication::focusWidget() && type == QAccessible::DescriptionChanged)
            heard.append(
                QAccessible::queryAccessibleInterface(object)->text(QAccessible::Description));
    });
    const auto unobserve = qScopeGuard([] { Announcement::setObserver({}); });
    const QString checking = title + QStringLiteral(" Checking the password\u2026");
    const QString rejected = title + QStringLiteral(" The password is incorrect. Try again.");
    for (int attempt = 0; attempt < 2; ++attempt) {
        heard.clear();
        QTest::keyClicks(field, QStringLiteral("guess"));
        key(*w, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !asking->isChecking(); }, 10000));
        EXPECT_EQ(heard, (QStringList{checking, rejected}))
            << "attempt " << attempt << ": " << heard.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(w->isVisible());
    }

    QTest::keyClicks(field, password);
    EXPECT_TRUE(w->isVisible());
    key(*w, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->pageView() != nullptr; }, 10000));
    EXPECT_EQ(QApplication::focusWidget(), viewer->pageView());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->searchField()->isVisible(); }, 5000));
    EXPECT_EQ(w->pdf()->pageCount(), 2);
    // The pages are those of the document: its word is found.
    w->searchField()->setText(QStringLiteral("kelvanor"));
    QTest::keyClick(w->searchField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pdf()->isSearching(); }, 5000));
    EXPECT_EQ(w->pdf()->matchCount(), 1);
}

// Escape typed in a locked PDF's password field acts as elsewhere in the window: it leaves
// full screen first, then closes, with a password half typed or none.
TEST_F(PreviewWindowTest, EscapeInThePasswordFieldLeavesFullScreenThenCloses) {
    TW_REQUIRE(hasQpdf(), "qpdf locks the test's PDFs");
    const QByteArray bytes = lockedPDF(makePDF(1), QStringLiteral("open sesame"));
    ASSERT_FALSE(bytes.isEmpty());
    const FileItem locked =
        addFile(QStringLiteral("Locked report.pdf"), QStringLiteral("application/pdf"), bytes);
    loadedListing();
    for (const QString& typed : {QStringLiteral("open ses"), QString()}) {
        SCOPED_TRACE(typed.toStdString());
        auto w = window(folderTarget(locked));
        w->showFullScreen();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        ASSERT_TRUE(w->isFullScreen());
        PDFViewer* viewer = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                viewer = w->findChild<PDFViewer*>();
                return viewer && viewer->passwordView();
            },
            10000));
        QLineEdit* field = viewer->passwordView()->field();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 2000));
        QTest::keyClicks(field, typed);
        ASSERT_EQ(field->text(), typed);
        key(*w, Qt::Key_Escape);
        EXPECT_FALSE(w->isFullScreen());
        EXPECT_TRUE(w->isVisible());
        key(*w, Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible());
    }
}

TEST_F(PreviewWindowTest, CtrlFPutsTheKeyboardInThePdfSearchFromAnywhereInTheWindow) {
    threeFiles();
    auto [w, viewer] = activePdfWindow();
    ASSERT_NE(viewer, nullptr);
    QLineEdit* search = w->searchField();
    auto* toolbar = w->findChild<QToolBar*>();
    QWidget* zoomIn = toolbar->widgetForAction(action(w.get(), "pdfZoomIn"));
    zoomIn->setFocusPolicy(Qt::StrongFocus); // buttons take the focus on some desktops
    const QList<std::pair<const char*, QWidget*>> starts{
        {"the pages", viewer->pageView()}, {"a toolbar button", zoomIn}, {"the window", w.get()}};
    for (const auto& [where, widget] : starts) {
        search->setText(QStringLiteral("an earlier query"));
        widget->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 2000))
            << where;
        key(*w, Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget(), search) << where;
        EXPECT_EQ(search->selectedText(), QStringLiteral("an earlier query")) << where;
        // What is typed next is the query.
        key(*w, Qt::Key_K);
        EXPECT_EQ(search->text(), QStringLiteral("k")) << where;
    }
    QTest::keyClicks(search, QStringLiteral("elvanor"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pdf()->isSearching(); }, 5000));
    EXPECT_EQ(w->pdf()->matchCount(), 1);

    // A window too narrow for the field keeps it in the toolbar's overflow: the keys open it.
    const QSize wide = w->size();
    w->resize(420, wide.height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->isVisible(); }, 5000));
    viewer->pageView()->setFocus();
    key(*w, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(search->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), search);
    w->resize(wide);

    // A file without a search field: the keys leave the keyboard where it is.
    auto text = window(folderTarget(a));
    ASSERT_TRUE(waitReady(*text));
    text->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(text.get()));
    QWidget* before = QApplication::focusWidget();
    key(*text, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);
    EXPECT_FALSE(text->searchField()->hasFocus());
}

TEST_F(PreviewWindowTest, TheToolbarKeepsItsPlacesWhenTheMatchCountAppears) {
    threeFiles();
    auto w = window(folderTarget(c));
    ASSERT_TRUE(waitReady(*w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return action(w.get(), "pdfRotate")->isVisible(); }, 5000));
    auto* toolbar = w->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    auto* viewer = w->findChild<PDFViewer*>();
    ASSERT_TRUE(viewer && viewer->pageView());
    const auto placeOf = [&](const char* name) {
        QWidget* button = toolbar->widgetForAction(action(w.get(), name));
        return QRect(button->mapTo(w.get(), QPoint(0, 0)), button->size());
    };
    const QList<const char*> controls{"pdfPreviousPage", "pdfNextPage", "pdfZoomOut",  "pdfFit",
                                      "pdfZoomIn",       "pdfRotate",   "previewShare"};
    // Laid out with the document's controls before anything is measured.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return toolbar->widgetForAction(action(w.get(), "pdfRotate"))->isVisible() &&
                   placeOf("pdfRotate").x() > 0 && w->searchField()->isVisible() &&
                   w->searchField()->x() > 0;
        },
        5000));
    QList<QRect> before;
    for (const char* name : controls)
        before.append(placeOf(name));
    const QRect searchBefore = w->searchField()->geometry();

    // Counts of every width, one after the other.
    for (const QString& text :
         {QStringLiteral("kelvanor"), QStringLiteral("e"), QStringLiteral("absent")}) {
        w->searchField()->setText(text);
        QTest::keyClick(w->searchField(), Qt::Key_Return);
        auto* count = w->findChild<QLabel*>(QStringLiteral("previewMatchCount"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::optional<int> found = w->pdf()->matchCount();
                return !w->pdf()->isSearching() && found &&
                       count->text() == (*found == 1 ? QStringLiteral("1 match")
                                                     : QStringLiteral("%1 matches").arg(*found));
            },
            5000))
            << text.toStdString();
        QCoreApplication::processEvents();
        for (qsizetype i = 0; i < controls.size(); ++i)
            EXPECT_EQ(placeOf(controls[i]), before[i])
                << controls[i] << " after " << text.toStdString();
        EXPECT_EQ(w->searchField()->geometry(), searchBefore);
    }
    // A click where Rotate was before the search turns the page.
    const int page = viewer->pageView()->currentPage();
    const int turned = viewer->pageView()->pageRotation(page);
    QWidget* atRotate = w->childAt(before[controls.indexOf("pdfRotate")].center());
    ASSERT_NE(atRotate, nullptr);
    QTest::mouseClick(atRotate, Qt::LeftButton, {},
                      atRotate->mapFrom(w.get(), before[controls.indexOf("pdfRotate")].center()));
    EXPECT_EQ(viewer->pageView()->pageRotation(page), (turned + 90) % 360);
}

TEST_F(PreviewWindowTest, AFailedPreviewShowsItsFailureAndOnlyTheControlsThatApply) {
    const FileItem good =
        addFile(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), makePDF(1));
    const FileItem picture =
        addFile(QStringLiteral("b.png"), QStringLiteral("image/png"), makeImage(QSize(8, 8)));
    const QByteArray garbage("a few bytes that are no file of any kind");
    const FileItem brokenPDF =
        addFile(QStringLiteral("broken.pdf"), QStringLiteral("application/pdf"), garbage);
    const FileItem failingPDF =
        addFile(QStringLiteral("failing.pdf"), QStringLiteral("application/pdf"), makePDF(2));
    const FileItem brokenImage =
        addFile(QStringLiteral("broken.png"), QStringLiteral("image/png"), garbage);
    const FileItem brokenZip =
        addFile(QStringLiteral("broken.zip"), QStringLiteral("application/zip"), garbage);
    loadedListing();
    auto w = window(folderTarget(good));
    auto* pageText = w->findChild<QLabel*>(QStringLiteral("pdfPageText"));
    const auto goTo = [&](const FileItem& item) {
        const QList<FileItem> list = w->files();
        const auto at = std::find_if(list.begin(), list.end(),
                                     [&](const FileItem& f) { return f.ref == item.ref; });
        ASSERT_NE(at, list.end());
        w->step(int(at - list.begin()) - w->index().value_or(0));
        ASSERT_EQ(w->item()->name, item.name);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto kind = w->contentView()->loader()->phase().kind();
                return kind != PreviewLoader::Phase::Kind::idle &&
                       kind != PreviewLoader::Phase::Kind::loading;
            },
            10000));
    };
    const auto pdfControlsShown = [&] {
        return action(w.get(), "pdfZoomIn")->isVisible() ||
               action(w.get(), "pdfNextPage")->isVisible() || pageText->isVisible() ||
               w->searchField()->isVisible();
    };
    const auto failureTitle = [&]() -> QString {
        for (ContentUnavailableView* view :
             w->contentView()->findChildren<ContentUnavailableView*>()) {
            if (view->isVisible())
                return view->title();
        }
        return {};
    };
    const QString unreadable = QStringLiteral("This file couldn't be displayed.");
    struct Case {
        FileItem item;
        std::optional<StorageError> loadFailure;
        QString title;
    };
    const QList<Case> cases{
        {brokenPDF, std::nullopt, unreadable},
        {failingPDF, StorageError(StorageError::Code::network),
         StorageError(StorageError::Code::network).presentation().title},
        {brokenImage, std::nullopt, unreadable},
        {brokenZip, std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.name.toStdString());
        // From a PDF on screen, with its controls and "1 of 1"...
        goTo(good);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pageText->isVisible() && pageText->text() == QStringLiteral("1 of 1"); },
            5000));
        ASSERT_TRUE(action(w.get(), "pdfZoomIn")->isVisible());
        // ...to a file whose preview fails: its failure shows, and no control stays behind.
        if (c.loadFailure)
            drive->failNext(Op::download, *c.loadFailure);
        goTo(c.item);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !failureTitle().isEmpty(); }, 10000));
        if (!c.title.isEmpty()) {
            EXPECT_EQ(failureTitle(), c.title);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pdfControlsShown(); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !action(w.get(), "imageActualSize")->isVisible(); }, 5000));
        EXPECT_EQ(w->pdf()->pageCount(), 0);
    }
    // A good image after all this has its own controls again.
    goTo(picture);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return action(w.get(), "imageActualSize")->isVisible(); }, 5000));
    EXPECT_FALSE(pdfControlsShown());
}

TEST_F(PreviewWindowTest, SpaceClosesAMediaFileThatCannotPlay) {
#if defined(__SANITIZE_THREAD__)
    // The player reports from the media thread through Qt's queued signals, whose ordering
    // (Qt Core's posting lock) ThreadSanitizer does not see.
    GTEST_SKIP() << "media playback is not run under ThreadSanitizer";
#endif
    const FileItem broken = addFile(QStringLiteral("broken.mp3"), QStringLiteral("audio/mpeg"),
                                    QByteArray("not media, a few bytes"));
    loadedListing();
    auto w = window(folderTarget(broken));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (ContentUnavailableView* view :
                 w->contentView()->findChildren<ContentUnavailableView*>()) {
                if (view->isVisible())
                    return true;
            }
            return false;
        },
        20000));
    EXPECT_EQ(w->findChild<QWidget*>(QStringLiteral("mediaViewer")), nullptr);
    key(*w, Qt::Key_Space);
    EXPECT_FALSE(w->isVisible()) << "with no player left, Space closes the window";
}

TEST_F(PreviewWindowTest, ShareDownloadAndTheMoreMenu) {
    threeFiles();
    FolderListing* listing = model->listing(account.id, std::nullopt);
    FileItem web = b;
    web.webViewURL = QUrl(QStringLiteral("https://drive.example.com/b"));
    listing->replace(web);
    auto w = window(folderTarget(b));
    QAction* share = action(w.get(), "previewShare");
    EXPECT_TRUE(action(w.get(), "previewDownload")->isVisible());
    ASSERT_TRUE(waitReady(*w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return share->isVisible(); }, 2000))
        << "ready as a local file";
    EXPECT_TRUE(action(w.get(), "moreOpenInBrowser")->isVisible());
    EXPECT_EQ(action(w.get(), "previewDownload")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_TRUE(action(w.get(), "previewDownload")
                    ->toolTip()
                    .startsWith(QStringLiteral("Save a copy to this computer (")));

    panels->saveLocation = QUrl::fromLocalFile(settingsDir.filePath(QStringLiteral("copy.png")));
    action(w.get(), "previewDownload")->trigger();
    EXPECT_EQ(panels->asked.last(), QStringLiteral("save | b.png"));

    // Copy puts the file on the clipboard as a file.
    const QUrl file = w->contentView()->loader()->phase().content()->localFileURL();
    std::unique_ptr<QMimeData> data(PreviewShare::fileMimeData(file));
    EXPECT_EQ(data->urls(), QList<QUrl>{file});
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\n") + file.toEncoded());

    w->step(-1);
    EXPECT_FALSE(action(w.get(), "moreOpenInBrowser")->isVisible()) << "no web address";
}

// The keyboard reaches every toolbar button: Tab goes from what the window shows through the
// toolbar, left to right, and back (Shift+Tab the other way). Share and More open their menus
// with Space, Return and Down, and the window stays open.
TEST_F(PreviewWindowTest, TabReachesEveryToolbarButtonAndTheMenusOpenFromTheKeys) {
    ButtonKeys::install();
    threeFiles();
    auto w = window(folderTarget(b));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    ASSERT_TRUE(waitReady(*w));
    QWidget* picture = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            picture = w->findChild<QWidget*>(QStringLiteral("imageView"));
            return action(w.get(), "previewShare")->isVisible() && picture && picture->isVisible();
        },
        5000));
    const QStringList toolbar{
        QStringLiteral("previewPreviousButton"), QStringLiteral("previewNextButton"),
        QStringLiteral("imageZoomOutButton"),    QStringLiteral("imageFitButton"),
        QStringLiteral("imageActualSizeButton"), QStringLiteral("imageZoomInButton"),
        QStringLiteral("imageRotateButton"),     QStringLiteral("previewShareButton"),
        QStringLiteral("previewDownloadButton"), QStringLiteral("previewMoreButton")};
    // The toolbar shows the image's controls once it has laid them out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString& name : toolbar) {
                if (!w->findChild<QWidget*>(name)->isVisible())
                    return false;
            }
            return true;
        },
        5000));
    QStringList forward = toolbar;
    forward.append(picture->objectName());
    EXPECT_EQ(objectNames(tabCycle(picture)), forward);
    QStringList backward = toolbar;
    std::reverse(backward.begin(), backward.end());
    backward.append(picture->objectName());
    EXPECT_EQ(objectNames(tabCycle(picture, true)), backward);

    struct Key {
        const char* name;
        Qt::Key key;
    };
    const Key keys[] = {
        {"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}, {"Down", Qt::Key_Down}};
    for (const char* name : {"previewShareButton", "previewMoreButton"}) {
        for (const Key& key : keys) {
            SCOPED_TRACE(std::string(name) + " " + key.name);
            auto* button = w->findChild<QToolButton*>(QLatin1String(name));
            ASSERT_NE(button, nullptr);
            // A closed menu leaves the offscreen platform with no active window.
            QApplication::setActiveWindow(w.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            // The menu runs its own loop: it is looked at, and closed, from inside it.
            QPointer<QMenu> opened;
            bool looked = false;
            QTimer::singleShot(0, w.get(), [&] {
                looked = true;
                opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (opened)
                    opened->close();
            });
            QTest::keyClick(button, key.key);
            ASSERT_TRUE(QTest::qWaitFor([&] { return looked; }, 5000));
            EXPECT_TRUE(opened && opened == button->defaultAction()->menu());
            EXPECT_TRUE(w->isVisible()) << "the key closed the window";
        }
    }

    // A narrow window (a PDF's, whose toolbar holds the most): the buttons without room are in
    // the toolbar's overflow, whose button is the toolbar's last stop; Space there shows them,
    // and Tab reaches them.
    w.reset();
    w = window(folderTarget(c));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    ASSERT_TRUE(waitReady(*w));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            picture = w->findChild<QWidget*>(QStringLiteral("pdfPageView"));
            return picture && picture->isVisible() && action(w.get(), "pdfRotate")->isVisible();
        },
        5000));
    w->resize(420, w->height());
    auto* overflow = w->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_NE(overflow, nullptr);
    auto* more = w->findChild<QWidget*>(QStringLiteral("previewMoreButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overflow->isVisible() && !more->isVisible(); }, 5000));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(overflow)->text(QAccessible::Name),
              QStringLiteral("More Toolbar Buttons"));
    const QStringList narrow = objectNames(tabCycle(picture));
    ASSERT_GE(narrow.size(), 2);
    EXPECT_EQ(narrow.mid(narrow.size() - 2),
              (QStringList{QStringLiteral("qt_toolbar_ext_button"), picture->objectName()}));
    EXPECT_FALSE(narrow.contains(QStringLiteral("previewMoreButton")));
    overflow->setFocus(Qt::TabFocusReason);
    QTest::keyClick(overflow, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return more->isVisible(); }, 5000));
    EXPECT_GT(tabPresses(overflow, more, true), 0);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(PreviewWindowTest, OpenInBrowserIsOfferedOnlyForAWebPageOnAHost) {
    threeFiles();
    FolderListing* listing = model->listing(account.id, std::nullopt);
    UrlRecorder recorder;
    const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"),
                              QStringLiteral("file"), QStringLiteral("javascript")};
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    struct Case {
        const char* address;
        bool offered;
    };
    const Case cases[] = {
        {"https://drive.example.com/b", true},
        {"https:///b", false}, // no host to open
        {"http:b", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        FileItem linked = b;
        linked.webViewURL = QUrl(QString::fromLatin1(c.address));
        listing->replace(linked);
        auto w = window(folderTarget(b));
        ASSERT_TRUE(waitReady(*w));
        QAction* open = action(w.get(), "moreOpenInBrowser");
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->isVisible(), c.offered);
        // Even when triggered anyway, only a web page on a host is opened.
        recorder.opened.clear();
        open->trigger();
        EXPECT_EQ(recorder.opened.size(), c.offered ? 1 : 0);
    }
    for (const QString& scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(PreviewWindowTest, ASearchWindowStepsThroughItsSnapshotAndNamesEachFilesAccount) {
    const FileItem one =
        addFile(QStringLiteral("report one.txt"), QStringLiteral("text/plain"), "1");
    const FileItem two = addFile(QStringLiteral("report two.txt"), QStringLiteral("text/plain"),
                                 "2", std::nullopt, other.id);
    model->search()->search(QStringLiteral("report"), {account.id, other.id});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->search()->phase() == FileSearch::Phase::done; }, 5000));
    ASSERT_EQ(model->search()->results().size(), 2);
    auto w = window(PreviewTarget{one.ref, std::nullopt, std::nullopt, QStringLiteral("report")});
    ASSERT_TRUE(w->item().has_value());
    const int at = *w->index();
    EXPECT_EQ(subtitleOf(*w), QStringLiteral("Work \u2014 %1 of 2").arg(at + 1));
    w->step(at == 0 ? 1 : -1);
    EXPECT_EQ(w->item()->ref, two.ref);
    EXPECT_EQ(subtitleOf(*w), QStringLiteral("Chats \u2014 %1 of 2").arg(*w->index() + 1));
    // A later search in the main window leaves the window's list alone.
    model->search()->search(QStringLiteral("nothing"), {account.id});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->search()->phase() == FileSearch::Phase::done; }, 5000));
    EXPECT_EQ(w->files().size(), 2);
}

// ---- content view --------------------------------------------------------------------------

class PreviewContentTest : public PreviewWindowTest {
protected:
    /// The object names of the buttons a state shows, in their order.
    static QStringList shownButtons(const QWidget* state) {
        QStringList buttons;
        for (QPushButton* button : state->findChildren<QPushButton*>())
            if (!button->isHidden())
                buttons.append(button->objectName());
        return buttons;
    }
    /// The view's viewer of type V once it has read its file; null when another shows.
    template <typename V> static V* readViewer(PreviewContentView& view) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto* shown = qobject_cast<V*>(view.currentView());
                return shown && !shown->isLoading();
            },
            10000));
        return qobject_cast<V*>(view.currentView());
    }
};

TEST_F(PreviewContentTest, ProgressTextNamesTheSizeOfFilesCopiedFirst) {
    struct Case {
        QString name;
        QString mime;
        std::optional<qint64> size;
        QString text;
    };
    const QList<Case> cases{
        {QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), 1536,
         QStringLiteral("Preparing preview (") + Format::byteCount(1536) +
             QStringLiteral(")\u2026")},
        {QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), std::nullopt,
         QStringLiteral("Preparing preview\u2026")},
        {QStringLiteral("a.mp4"), QStringLiteral("video/mp4"), 4096,
         QStringLiteral("Preparing preview\u2026")},
        {QStringLiteral("a.zip"), QStringLiteral("application/zip"), 4096,
         QStringLiteral("Preparing preview\u2026")},
        {QStringLiteral("a.txt"), QStringLiteral("text/plain"), 2048,
         QStringLiteral("Preparing preview (") + Format::byteCount(2048) +
             QStringLiteral(")\u2026")},
        // No size to tell ("Zero KB"): a back end's 0 may be a size it did not measure.
        {QStringLiteral("b.txt"), QStringLiteral("text/plain"), 0,
         QStringLiteral("Preparing preview\u2026")},
    };
    for (const Case& c : cases) {
        FileItem item;
        item.ref = FileRef{account.id, c.name + QString::number(c.size.value_or(0))};
        item.name = c.name;
        item.mimeType = c.mime;
        item.sizeBytes = c.size;
        PreviewLoader loader(item, nullptr, nullptr, {});
        EXPECT_EQ(PreviewContentView::progressText(loader), c.text) << c.name.toStdString();
    }
}

TEST_F(PreviewContentTest, FailuresOfferTheirRecoveryAndDownloadWhereItMakesSense) {
    struct Case {
        StorageError error;
        bool native;
        QStringList buttons;
    };
    const QList<Case> cases{
        {StorageError::Code::reauthRequired,
         false,
         {QStringLiteral("Reconnect"), QStringLiteral("Download")}},
        {StorageError::Code::network,
         false,
         {QStringLiteral("TryAgain"), QStringLiteral("Download")}},
        {StorageError::Code::previewUnavailable,
         false,
         {QStringLiteral("TryAgain"), QStringLiteral("Download")}},
        {StorageError::Code::network, true, {QStringLiteral("TryAgain")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        FileItem item = addFile(QStringLiteral("f%1.pdf").arg(++n),
                                QStringLiteral("application/pdf"), makePDF(1));
        if (c.native)
            item.mimeType = QStringLiteral("application/vnd.google-apps.document");
        drive->failNext(c.native ? Op::exportFile : Op::download, c.error);
        std::shared_ptr<PreviewLoader> loader = sharedReadyLoader(item);
        ASSERT_EQ(loader->phase().kind(), PreviewLoader::Phase::Kind::failed);
        PreviewContentView view(*model, loader, PreviewMode::full);
        auto* shown = qobject_cast<ContentUnavailableView*>(view.currentView());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title(), c.error.presentation().title);
        EXPECT_EQ(shownButtons(shown), c.buttons) << int(c.error.code());
    }
    // "Try Again" loads again, and this time it works.
    FileItem item =
        addFile(QStringLiteral("again.pdf"), QStringLiteral("application/pdf"), makePDF(2));
    drive->failNext(Op::download, StorageError::Code::network);
    PreviewContentView view(*model, sharedReadyLoader(item), PreviewMode::full);
    view.findChild<QPushButton*>(QStringLiteral("TryAgain"))->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<PDFViewer*>(view.currentView()) != nullptr; }, 5000));
}

TEST_F(PreviewContentTest, AnUnsupportedFileOffersDownloadAndOpenWith) {
    const FileItem item = addFile(QStringLiteral("thing.unknownext"),
                                  QStringLiteral("application/x-unknown-thing"), "zz");
    PreviewContentView view(*model, sharedReadyLoader(item), PreviewMode::compact);
    auto* shown = qobject_cast<ContentUnavailableView*>(view.currentView());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->title(), QStringLiteral("This file can't be previewed yet."));
    EXPECT_EQ(shown->description(),
              QStringLiteral("You can download it or open it with another app on this computer."));
    panels->application = QStringLiteral("viewer.desktop");
    view.findChild<QPushButton*>(QStringLiteral("OpenWith"))->click();
    EXPECT_TRUE(panels->asked.last().startsWith(QStringLiteral("app | ")));
    view.findChild<QPushButton*>(QStringLiteral("Download"))->click();
    EXPECT_EQ(panels->asked.last(), QStringLiteral("save | thing.unknownext"));
}

TEST_F(PreviewContentTest, AFileWithoutAnExtensionOrATypeShowsAsWhatItIs) {
    // A README and a photo uploaded somewhere as "application/octet-stream" (or with no type
    // at all): the text shows as text and the picture as a picture, in a window and in the
    // panel, as they would with their extensions.
    const QByteArray text = "What this folder holds, and how to build it.\n";
    const QByteArray jpeg = makeImage(QSize(40, 30), "jpeg");
    const FileItem readme =
        addFile(QStringLiteral("README"), QStringLiteral("application/octet-stream"), text);
    const FileItem notes = addFile(QStringLiteral("notes"), QString(), text);
    const FileItem photo =
        addFile(QStringLiteral("photo"), QStringLiteral("application/octet-stream"), jpeg);
    for (const PreviewMode mode : {PreviewMode::full, PreviewMode::compact}) {
        SCOPED_TRACE(mode == PreviewMode::full ? "window" : "panel");
        for (const FileItem& item : {readme, notes}) {
            SCOPED_TRACE(item.name.toStdString());
            PreviewContentView view(*model, model->previewLoader(item), mode);
            view.show();
            QuickLookViewer* shown = readViewer<QuickLookViewer>(view);
            ASSERT_NE(shown, nullptr);
            ASSERT_TRUE(shown->showsText());
            EXPECT_EQ(shown->textView()->toPlainText(), QString::fromUtf8(text));
        }
        PreviewContentView view(*model, model->previewLoader(photo), mode);
        view.show();
        ImageViewer* image = readViewer<ImageViewer>(view);
        ASSERT_NE(image, nullptr);
        ASSERT_NE(image->imageView(), nullptr) << "not read as an image";
        EXPECT_EQ(image->imageView()->imageSize(), QSize(40, 30));
    }
}

// Files kept with no extension and a type that says nothing show their type as their bytes
// tell it, in a window and in the panel: office documents on their tile by their own type's
// name (a Word or Excel package by its members, OpenDocument by its first bytes), a ZIP
// archive with an archive's tile.
TEST_F(PreviewContentTest, AFileTypedByItsContentShowsTheTypeItWasFoundToBe) {
    const QString untyped = QStringLiteral("application/octet-stream");
    const QMimeDatabase types;
    struct Case {
        FileItem item;
        QString type; // what it was found to be
        FileKind tile;
    };
    const auto odt = QByteArrayLiteral("application/vnd.oasis.opendocument.text");
    const QByteArray word = makeZip({{"[Content_Types].xml", "<Types/>"},
                                     {"_rels/.rels", "<Relationships/>"},
                                     {"word/document.xml", "<w:document/>"}});
    const QByteArray sheet = makeZip({{"docProps/app.xml", "<Properties/>"},
                                      {"xl/workbook.xml", "<workbook/>"},
                                      {"[Content_Types].xml", "<Types/>"}});
    const QByteArray text = makeZip({{"mimetype", odt},
                                     {"content.xml", "<office:document-content/>"},
                                     {"META-INF/manifest.xml", "<manifest:manifest/>"}});
    const QList<Case> cases{
        {addFile(QStringLiteral("letter"), untyped, word),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
         FileKind::document},
        {addFile(QStringLiteral("budget"), untyped, sheet),
         QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
         FileKind::spreadsheet},
        {addFile(QStringLiteral("essay"), untyped, text), QString::fromLatin1(odt),
         FileKind::document},
    };
    for (const PreviewMode mode : {PreviewMode::full, PreviewMode::compact}) {
        SCOPED_TRACE(mode == PreviewMode::full ? "window" : "panel");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.item.name.toStdString());
            PreviewContentView view(*model, model->previewLoader(c.item), mode);
            view.show();
            QuickLookViewer* shown = readViewer<QuickLookViewer>(view);
            ASSERT_NE(shown, nullptr);
            auto* detail = shown->findChild<QLabel*>(QStringLiteral("quickLookDetail"));
            ASSERT_NE(detail, nullptr) << "not shown as a file";
            const QString kind = types.mimeTypeForName(c.type).comment();
            ASSERT_FALSE(kind.isEmpty());
            EXPECT_EQ(detail->text(),
                      kind + QStringLiteral(" \u00b7 ") + Format::byteCount(*c.item.sizeBytes));
            auto* tile = shown->findChild<FileTypeTile*>();
            ASSERT_NE(tile, nullptr);
            EXPECT_EQ(tile->kind(), c.tile);
        }
        const FileItem bundle = addFile(QStringLiteral("bundle"), untyped,
                                        makeZip({{"one.txt", "1"}, {"two.txt", "2"}}));
        PreviewContentView view(*model, model->previewLoader(bundle), mode);
        view.show();
        ArchiveViewer* archive = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (archive = qobject_cast<ArchiveViewer*>(view.currentView())); }, 10000));
        auto* tile = archive->findChild<FileTypeTile*>();
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->kind(), FileKind::archive);
    }
}

TEST_F(PreviewContentTest, AnEmptyFileSaysSoAndOffersDownloadAndOpenWith) {
    // Any kind, and a file of no known type: its bytes, none, decide.
    const QStringList names{QStringLiteral("empty.txt"), QStringLiteral("empty.png"),
                            QStringLiteral("empty.pdf"), QStringLiteral("empty.mp4"),
                            QStringLiteral("empty.zip"), QStringLiteral("empty")};
    const QStringList types{
        QStringLiteral("text/plain"),      QStringLiteral("image/png"),
        QStringLiteral("application/pdf"), QStringLiteral("video/mp4"),
        QStringLiteral("application/zip"), QStringLiteral("application/octet-stream")};
    PDFController pdfController;
    ImageController imageController;
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const FileItem item = addFile(names[i], types[i], QByteArray());
        PreviewContentView view(*model, model->previewLoader(item), PreviewMode::full,
                                &pdfController, &imageController);
        view.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.loader()->phase().isReady(); }, 10000));
        auto* shown = qobject_cast<ContentUnavailableView*>(view.currentView());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title(), QStringLiteral("Empty File"));
        EXPECT_EQ(shown->description(), QStringLiteral("This file is empty."));
        EXPECT_EQ(shownButtons(shown),
                  QStringList({QStringLiteral("Download"), QStringLiteral("OpenWith")}));
        view.findChild<QPushButton*>(QStringLiteral("Download"))->click();
        EXPECT_EQ(panels->asked.last(), QStringLiteral("save | ") + names[i]);
    }
}

TEST_F(PreviewContentTest, MediaTooLongForAnUnknownSizeSaysWhyAndIsNotFetchedAgain) {
    // A video listed without a size, longer than the preview downloads: the preview says why
    // it cannot play it and offers the file as other unpreviewable files do. Opened again (the
    // model's loader again, or a new one), it is not downloaded again.
    const auto longFiles = std::make_shared<LongDownloads>();
    FileItem item;
    item.ref = FileRef{account.id, QStringLiteral("long-video")};
    item.name = QStringLiteral("Lecture.mp4");
    item.mimeType = QStringLiteral("video/mp4");
    longFiles->addItem(item);
    QTemporaryDir folder;
    const auto cache = std::make_shared<PreviewCache>(folder.filePath(QStringLiteral("cache")),
                                                      PreviewCache::standardMaxBytes,
                                                      PreviewCache::standardMaxAge);
    const auto loader = std::make_shared<PreviewLoader>(item, longFiles, cache, nullptr);
    const auto opened = [&](std::shared_ptr<PreviewLoader> shownLoader) {
        auto view = std::make_unique<PreviewContentView>(*model, shownLoader, PreviewMode::full);
        view->show();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return shownLoader->phase().kind() == PreviewLoader::Phase::Kind::unsupported; },
            20000));
        return view;
    };
    const auto view = opened(loader);
    auto* shown = qobject_cast<ContentUnavailableView*>(view->currentView());
    ASSERT_NE(shown, nullptr);
    const QString why = shown->description();
    EXPECT_EQ(shown->title(), QStringLiteral("This file can't be previewed."));
    EXPECT_EQ(why, QStringLiteral("It is too long to play without a known size. You can download "
                                  "it or open it with another app on this computer."));
    EXPECT_EQ(shownButtons(shown),
              QStringList({QStringLiteral("Download"), QStringLiteral("OpenWith")}));
    EXPECT_EQ(longFiles->downloads, 1);

    const auto again = opened(loader);
    const auto anew = opened(std::make_shared<PreviewLoader>(item, longFiles, cache, nullptr));
    auto* shownAnew = qobject_cast<ContentUnavailableView*>(anew->currentView());
    ASSERT_NE(shownAnew, nullptr);
    EXPECT_EQ(shownAnew->description(), why);
    EXPECT_EQ(longFiles->downloads, 1) << "downloaded again to learn the same";
}

TEST_F(PreviewContentTest, TheViewerFollowsTheKindAndTheContent) {
    const FileItem pdf =
        addFile(QStringLiteral("v.pdf"), QStringLiteral("application/pdf"), makePDF(1));
    const FileItem png =
        addFile(QStringLiteral("v.png"), QStringLiteral("image/png"), makeImage(QSize(5, 5)));
    const FileItem txt = addFile(QStringLiteral("v.txt"), QStringLiteral("text/plain"), "words");
    const FileItem zip = addFile(QStringLiteral("v.zip"), QStringLiteral("application/zip"),
                                 makeZip({{"in.txt", "x"}}));
    PDFController pdfController;
    ImageController imageController;
    auto viewerOf = [&](const FileItem& item) {
        auto view = std::make_unique<PreviewContentView>(
            *model, sharedReadyLoader(item), PreviewMode::full, &pdfController, &imageController);
        return view;
    };
    auto pdfView = viewerOf(pdf);
    EXPECT_NE(qobject_cast<PDFViewer*>(pdfView->currentView()), nullptr);
    // The counters come once the file has been opened.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pdfController.pageCount() == 1; }, 5000));
    pdfView.reset();
    EXPECT_NE(qobject_cast<ImageViewer*>(viewerOf(png)->currentView()), nullptr);
    EXPECT_NE(qobject_cast<QuickLookViewer*>(viewerOf(txt)->currentView()), nullptr);
    EXPECT_NE(qobject_cast<ArchiveViewer*>(viewerOf(zip)->currentView()), nullptr);
}

// A viewer that takes the keyboard before the widget it hands it to shows (a text view made on
// this turn, shown by its layout on the next) is Qt's focus widget with a focus proxy of its
// own, which Qt does not let go of when it is deleted: the content view lets go of it, so the
// next move of the keyboard does not send its events to a deleted widget.
TEST_F(PreviewContentTest, AViewDeletedWhileItsViewerTakesTheKeyboardLetsGoOfIt) {
    const FileItem txt = addFile(QStringLiteral("said.txt"), QStringLiteral("text/plain"),
                                 QByteArray("A line of text.\n").repeated(50));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* view = new PreviewContentView(*model, sharedReadyLoader(txt), PreviewMode::full);
    layout->addWidget(view);
    view->show();
    view->setFocus();
    ASSERT_TRUE(view->isAncestorOf(QApplication::focusWidget()));
    ASSERT_TRUE(untilMade([&] {
        auto* viewer = qobject_cast<QuickLookViewer*>(view->currentView());
        return viewer && viewer->textView();
    }));
    auto* viewer = qobject_cast<QuickLookViewer*>(view->currentView());
    ASSERT_EQ(QApplication::focusWidget(), viewer) << "the case this test is about";
    ASSERT_EQ(viewer->focusProxy(), viewer->textView());
    delete view;
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    field->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(PreviewContentTest, AViewKeepsItsLoaderWhenTheModelLetsGoOfIt) {
    const FileItem txt =
        addFile(QStringLiteral("kept.txt"), QStringLiteral("text/plain"), "still here");
    auto view =
        std::make_unique<PreviewContentView>(*model, sharedReadyLoader(txt), PreviewMode::full);
    view->show();
    QPointer<PreviewLoader> loader = view->loader();
    QWidget* viewer = view->currentView();
    ASSERT_NE(qobject_cast<QuickLookViewer*>(viewer), nullptr);
    for (int i = 0; i < AppModel::previewLoaderLimit; ++i)
        model->previewLoader(
            addFile(QStringLiteral("other%1.txt").arg(i), QStringLiteral("text/plain"), "other"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(model->previewLoader(txt).get(), loader.data()); // the model let go of it
    ASSERT_FALSE(loader.isNull());
    EXPECT_EQ(view->loader(), loader.data());
    EXPECT_EQ(view->currentView(), viewer);
    view.reset();
    EXPECT_TRUE(loader.isNull()) << "the last holder deletes it";
}

TEST_F(PreviewWindowTest, ClearingThePreviewCacheKeepsOpenPreviews) {
    threeFiles();
    auto w = window(folderTarget(a));
    ASSERT_TRUE(waitReady(*w));
    QPointer<PreviewLoader> loader = w->contentView()->loader();
    QWidget* viewer = w->contentView()->currentView();
    const QString file = loader->phase().content()->localFileURL().toLocalFile();
    ASSERT_TRUE(QFile::exists(file));
    const int downloads = drive->callCount(Op::download);

    bool done = false;
    model->clearPreviewCache([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_FALSE(loader.isNull());
    EXPECT_EQ(w->contentView()->loader(), loader.data());
    EXPECT_TRUE(loader->phase().isReady());
    EXPECT_EQ(w->contentView()->currentView(), viewer) << "nothing was loaded again";
    EXPECT_TRUE(QFile::exists(file)) << "the file an open preview shows stays";
    EXPECT_EQ(drive->callCount(Op::download), downloads);

    // Once the window is gone, the next clear takes the file.
    w.reset();
    done = false;
    model->clearPreviewCache([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(PreviewWindowTest, MorePreviewsThanTheModelKeepsLoadersForNeverChurn) {
    // As many windows as the model keeps loaders, and the quick-look panel besides.
    QList<FileItem> items;
    for (int i = 0; i < AppModel::previewLoaderLimit; ++i)
        items.append(addFile(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                             QStringLiteral("text/plain"), QByteArray::number(i)));
    const FileItem looked = addFile(QStringLiteral("quick.txt"), QStringLiteral("text/plain"), "q");
    loadedListing();
    std::vector<std::unique_ptr<PreviewWindow>> windows;
    for (const FileItem& item : items)
        windows.push_back(window(folderTarget(item)));
    QuickLookPanel panel(std::make_shared<SettingsStore>(
        settingsDir.filePath(QStringLiteral("panel.ini")), QSettings::IniFormat));
    panel.show(looked, *model, {});

    const auto loaders = [&] {
        QList<QPointer<PreviewLoader>> list;
        for (const auto& w : windows)
            list.append(w->contentView() ? w->contentView()->loader() : nullptr);
        list.append(panel.view() ? panel.view()->content()->loader() : nullptr);
        return list;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto list = loaders();
            return std::all_of(list.begin(), list.end(), [](const QPointer<PreviewLoader>& l) {
                return l && l->phase().isReady();
            });
        },
        10000));
    const QList<QPointer<PreviewLoader>> before = loaders();
    const int downloads = drive->callCount(Op::download);

    // A few turns of the event loop while the model's state changes (every window refreshes).
    for (int turn = 0; turn < 5; ++turn) {
        model->setSearchText(QString::number(turn));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const QList<QPointer<PreviewLoader>> after = loaders();
    int replaced = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        replaced += (before[i].isNull() || before[i] != after[i]) ? 1 : 0;
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(drive->callCount(Op::download), downloads);
}

TEST_F(PreviewWindowTest, AfterAReconnectTheWindowShowsItsFileAgain) {
    threeFiles();
    auto w = window(folderTarget(b));
    ASSERT_TRUE(waitReady(*w));
    QPointer<FolderListing> before = model->listing(account.id, std::nullopt);
    drive->setConnection(connection(account.providerAccountID));
    model->reconnect(account.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isConnecting(); }, 5000));
    ASSERT_FALSE(model->presentedError());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(before.isNull()) << "the reconnect replaced the folder's listing";

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !w->showsUnavailable() && w->item() && w->contentView() &&
                   w->contentView()->loader()->phase().isReady();
        },
        5000));
    EXPECT_EQ(w->item()->name, QStringLiteral("b.png"));
    EXPECT_EQ(subtitleOf(*w), QStringLiteral("Work \u2014 2 of 3"));
}

} // namespace

// The memory the closed previews freed goes back to the system a little after they close, on
// a worker: a session that opens and closes previews does not keep what the allocator held
// for them.
TEST_F(PreviewWindowTest, ClosedPreviewsGiveTheirFreedMemoryBack) {
    threeFiles();
    PreviewWindowRegistry registry(*model);
    registry.open(folderTarget(b));
    registry.open(folderTarget(c));
    ASSERT_TRUE(waitReady(*registry.window(folderTarget(b))));
    ASSERT_TRUE(waitReady(*registry.window(folderTarget(c))));
    registry.window(folderTarget(b))->close();
    registry.window(folderTarget(c))->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(registry.count(), 0);
    const quint64 released = ProcessMemory::releasesDone();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessMemory::releasesDone() > released; },
                                int(ProcessMemory::releaseDelay.count()) + 10000));
}
