// What a screen reader hears on every screen: each control it reaches (a button, a field, a
// list, a table, anything that takes the focus) has a name in words, never an identifier,
// a file path, a cache file's name, its own value or nothing; each window opens with the keyboard
// on such a control. The walk asks Qt's accessibility layer for the interface of every shown
// widget, as the screen reader's bridge does. The previews are walked for each kind of file,
// in a preview window and in Quick Look.
#include "App/Browser/TextPromptSheet.h"
#include "App/Model/TelegramLoginCoordinator.h"
#include "App/Preview/ImageController.h"
#include "App/Preview/ImageViewer.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PreviewWindow.h"
#include "App/Preview/QuickLookPanel.h"
#include "App/Settings/SettingsWindow.h"
#include "App/Shell/MainWindow.h"
#include "App/SignIn/ConnectingSheet.h"
#include "App/SignIn/NameStorageSheet.h"
#include "App/SignIn/TelegramLoginSheet.h"
#include "App/Uploads/NewRuleSheet.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/MediaFixtures.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/App/Preview/RecordingQuickLook.h"
#include "tests/support/Requirement.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>

using namespace tw;
using namespace tw::test;

namespace {

/// What is wrong with the name a screen reader says for the widget; empty when nothing.
QString accessibleNameProblem(const QString& name, const QWidget* widget) {
    if (name.trimmed().isEmpty())
        return QStringLiteral("has no name");
    // A cached copy's name: an account's id or a digest (the user never saw either).
    static const QRegularExpression cacheName(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}|[0-9A-Fa-f]{12,}"));
    if (cacheName.match(name).hasMatch())
        return QStringLiteral("is a cache file's name");
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (name.startsWith(u'/') || name.startsWith(QStringLiteral("~/")) ||
        name.contains(QStringLiteral("/.cache/")) || drive.match(name).hasMatch())
        return QStringLiteral("is a file path");
    static const QRegularExpression camel(QStringLiteral("^[a-z]+[A-Z0-9][A-Za-z0-9]*$"));
    static const QRegularExpression dotted(QStringLiteral("^[A-Za-z]+(\\.[A-Za-z]+)+$"));
    if (!name.contains(u' ') && (name == widget->objectName() || camel.match(name).hasMatch() ||
                                 dotted.match(name).hasMatch() || name.contains(u'_')))
        return QStringLiteral("is an identifier");
    return QString();
}

/// Whether a screen reader reaches the widget as a control of its own.
bool reachedAsControl(QAccessibleInterface* iface) {
    using R = QAccessible::Role;
    static const QSet<R> controls{
        R::PushButton,   R::CheckBox,       R::RadioButton, R::ComboBox, R::SpinBox,
        R::EditableText, R::List,           R::Table,       R::Tree,     R::Slider,
        R::ButtonMenu,   R::ButtonDropDown, R::PageTabList, R::Link,     R::Dial};
    return controls.contains(iface->role()) || iface->state().focusable;
}

/// Every problem of the window's shown widgets, one line each, and of the widget that has the
/// keyboard (`focus`) when the window is active. A window that never takes the keyboard (Quick
/// Look: it stays in the window the panel was opened from) has no keyboard of its own to check.
QStringList accessibilityProblems(QWidget* window, const QString& screen,
                                  QWidget* focus = QApplication::focusWidget()) {
    QStringList problems;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->isWindow())
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        if (!iface || !reachedAsControl(iface))
            continue;
        const QString name = iface->text(QAccessible::Name);
        QString problem = accessibleNameProblem(name, widget);
        // A choice named by what is chosen ("2") says nothing of what it chooses, unless a
        // label in words is related to it (Qt names a combo box by its current text on this
        // desktop, where the screen reader reads the label it is related to).
        const bool choice =
            iface->role() == QAccessible::ComboBox || iface->role() == QAccessible::SpinBox;
        if (problem.isEmpty() && choice && name == iface->text(QAccessible::Value)) {
            bool labelled = false;
            for (const auto& [label, relation] : iface->relations(QAccessible::Label))
                if (accessibleNameProblem(label->text(QAccessible::Name), widget).isEmpty())
                    labelled = true;
            if (!labelled)
                problem = QStringLiteral("is named by its value, with no label");
        }
        if (!problem.isEmpty())
            problems.append(
                screen + QStringLiteral(": ") + QLatin1String(widget->metaObject()->className()) +
                QStringLiteral(" \"") + widget->objectName() + QStringLiteral("\" ") + problem +
                (name.isEmpty() ? QString() : QStringLiteral(" (") + name + u')'));
    }
    if (window->isActiveWindow() && !(window->windowFlags() & Qt::WindowDoesNotAcceptFocus)) {
        QAccessibleInterface* iface =
            focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
        if (!focus || !window->isAncestorOf(focus))
            problems.append(screen + QStringLiteral(": the keyboard is on nothing"));
        else if (!iface || !reachedAsControl(iface))
            // A container given the keyboard is announced as nothing a user can act on.
            problems.append(screen + QStringLiteral(": opens on a container, not a control ") +
                            QLatin1String(focus->metaObject()->className()) + u' ' +
                            focus->objectName());
        else if (!accessibleNameProblem(iface->text(QAccessible::Name), focus).isEmpty())
            problems.append(screen + QStringLiteral(": opens on a nameless control ") +
                            focus->objectName() + QStringLiteral(" (") +
                            iface->text(QAccessible::Name) + u')');
    }
    return problems;
}

class AccessibleNamesTest : public AppModelFixture {
protected:
    void show(QWidget* window) {
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void walk(QWidget* window, const QString& screen) {
        QCoreApplication::processEvents();
        problems += accessibilityProblems(window, screen);
    }
    QStringList problems;
};

} // namespace

TEST_F(AccessibleNamesTest, EveryScreenNamesItsControlsInWords) {
    StorageAccount work = storedAccount(ProviderKind::googleDrive, QStringLiteral("Work"));
    StorageAccount chats = storedAccount(ProviderKind::telegram, QStringLiteral("Chats"), 1);
    storeAccounts({work, chats});
    drive->addFiles(work.id, std::nullopt, 3);
    AppModel& app = build();
    app.uploads()->setMaxConcurrentUploads(0); // jobs stay listed

    // The first start.
    RecordingQuickLook quickLook;
    app.setHasCompletedOnboarding(false);
    {
        MainWindow window(app, quickLook, [](const PreviewTarget&) {});
        show(&window);
        waitFor([&] { return window.isShowingOnboarding(); });
        walk(&window, QStringLiteral("welcome"));
    }
    app.setHasCompletedOnboarding(true);
    MainWindow window(app, quickLook, [](const PreviewTarget&) {});
    show(&window);

    // Home, a folder, the search results, the smart upload pane and the list of uploads.
    walk(&window, QStringLiteral("home"));
    app.setSelection(SidebarItem::storage(work.id));
    waitFor([&] {
        auto* table = window.findChild<QAbstractItemView*>(QStringLiteral("folderTable"));
        return table && table->isVisible() && table->model()->rowCount() == 3;
    });
    walk(&window, QStringLiteral("folder"));
    app.setSearchText(QStringLiteral("file"));
    waitFor([&] { return window.detail() == MainWindow::Detail::search; });
    walk(&window, QStringLiteral("search"));
    app.setSearchText(QString());

    QTemporaryDir local;
    QFile file(local.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    app.addToSmartUpload({QUrl::fromLocalFile(file.fileName())});
    app.setSelection(SidebarItem::uploads());
    waitFor([&] { return window.detail() == MainWindow::Detail::smartUpload; });
    walk(&window, QStringLiteral("smart upload"));
    app.upload({QUrl::fromLocalFile(file.fileName())}, app.destination(work.id, std::nullopt));
    app.setUploadsPopoverShown(true);
    QWidget* popover = nullptr;
    waitFor([&] { return (popover = QApplication::activePopupWidget()) != nullptr; });
    walk(popover, QStringLiteral("uploads"));
    popover->close();

    // Settings, each tab.
    {
        SettingsWindow settings(app);
        show(&settings);
        auto* tabs = settings.findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            walk(&settings, QStringLiteral("settings, ") + tabs->tabText(i));
        }
    }

    // A folder's name, a new upload rule.
    {
        TextPromptSheet sheet(
            QStringLiteral("New Folder"), QStringLiteral("Create a folder in Work."),
            QStringLiteral("untitled folder"), QStringLiteral("Create"), [](const QString&) {},
            &window);
        show(&sheet);
        walk(&sheet, QStringLiteral("new folder"));
    }
    {
        NewRuleSheet sheet(app, &window);
        show(&sheet);
        walk(&sheet, QStringLiteral("new rule"));
    }

    // The sheets of a new account: connecting, its name, and Telegram's sign-in at each step.
    {
        ConnectingSheet sheet(app, &window);
        show(&sheet);
        walk(&sheet, QStringLiteral("connecting"));
    }
    {
        NameStorageSheet sheet(app, work, &window);
        show(&sheet);
        walk(&sheet, QStringLiteral("name storage"));
    }
    {
        TelegramLoginCoordinator coordinator;
        TelegramLoginSheet sheet(&coordinator);
        show(&sheet);
        walk(&sheet, QStringLiteral("Telegram, waiting"));
        TelegramLoginStep phone;
        phone.kind = TelegramLoginStep::Kind::phoneNumber;
        TelegramLoginStep code;
        code.kind = TelegramLoginStep::Kind::code;
        TelegramLoginStep password;
        password.kind = TelegramLoginStep::Kind::password;
        for (const TelegramLoginStep& step : {phone, code, password}) {
            std::optional<TaskResult<QString>> answer;
            runTask(
                &coordinator,
                [&coordinator, step] { return coordinator.requestInput(step, std::nullopt); },
                [&answer](TaskResult<QString> r) { answer = std::move(r); });
            waitFor([&] { return coordinator.hasPendingRequest() && coordinator.step() == step; });
            walk(&sheet, QStringLiteral("Telegram, step ") + TelegramLoginSheet::title(step));
            coordinator.submit(QStringLiteral("1"));
            waitFor([&] { return answer.has_value(); });
        }
    }

    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

namespace {

/// Files of each kind a preview shows, in a preview window and in Quick Look. The media files
/// are made by GStreamer's test sources.
class AccessiblePreviewNamesTest : public PreviewFixture {
protected:
    void SetUp() override {
        TW_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty(),
                   "gst-launch-1.0 (GStreamer's tools) makes the media files");
        PreviewFixture::SetUp();
        ASSERT_TRUE(mediaFiles.isValid());
        build();
        QObject::connect(qApp, &QApplication::focusChanged, &focusWatch,
                         [this](QWidget*, QWidget* now) {
                             if (now)
                                 lastFocus = now;
                         });
    }
    void TearDown() override {
        waitForPlayersGone();
        PreviewFixture::TearDown();
    }
    /// A media file made by a GStreamer pipeline, added to the back end.
    FileItem namedMediaFile(const QString& name, const QString& mime,
                            const QStringList& pipeline) {
        return addEncoded(mediaFiles, name, mime, pipeline);
    }
    void walkInto(QWidget* window, const QString& screen) {
        QCoreApplication::processEvents();
        // The offscreen platform activates every window it shows, even a video's own window
        // inside the preview that takes no input, and Qt's window container then takes the
        // keyboard from the widgets; no desktop activates such a window. The keyboard checked
        // is where it was before.
        QWidget* focus = QApplication::focusWidget();
        if (const QWindow* active = QGuiApplication::focusWindow();
            !focus && active && !active->isTopLevel() &&
            (active->flags() & Qt::WindowTransparentForInput))
            focus = lastFocus;
        problems += accessibilityProblems(window, screen, focus);
    }
    QTemporaryDir mediaFiles;
    QPointer<QWidget> lastFocus;
    QObject focusWatch;
    QStringList problems;
};

/// A kind of file and when its viewer shows it whole (its own control up and filled).
struct NamedPreviewCase {
    QString kind;
    FileItem item;
    std::function<bool(QWidget*)> shown;
};

bool namedViewerShows(QWidget* root, const char* objectName) {
    auto* control = root->findChild<QWidget*>(QLatin1String(objectName));
    return control && control->isVisible();
}

} // namespace

TEST_F(AccessiblePreviewNamesTest, EveryPreviewNamesItsControlsInWords) {
    const auto playerUp = [](QWidget* root) {
        auto* viewer = root->findChild<MediaViewer*>();
        return viewer && viewer->isVisible() && viewer->player() != nullptr;
    };
    const QList<NamedPreviewCase> cases{
        {QStringLiteral("PDF"),
         addFile(QStringLiteral("Quarterly report.pdf"), QStringLiteral("application/pdf"),
                 makePDF(2)),
         [](QWidget* root) { return namedViewerShows(root, "pdfPageView"); }},
        {QStringLiteral("image"),
         addFile(QStringLiteral("Harbour at dusk.png"), QStringLiteral("image/png"),
                 makeImage(QSize(120, 80))),
         [](QWidget* root) {
             auto* viewer = root->findChild<ImageViewer*>();
             return viewer && viewer->imageView() && viewer->imageView()->isVisible() &&
                    !viewer->isLoading();
         }},
        {QStringLiteral("text"),
         addFile(QStringLiteral("Shopping list.txt"), QStringLiteral("text/plain"),
                 "eggs\nflour\n"),
         [](QWidget* root) { return namedViewerShows(root, "quickLookText"); }},
        {QStringLiteral("ZIP"),
         addFile(QStringLiteral("Holiday photos.zip"), QStringLiteral("application/zip"),
                 makeZip({{"beach.txt", "sand"}, {"notes/hill.txt", "grass"}})),
         [](QWidget* root) { return namedViewerShows(root, "archiveTable"); }},
        {QStringLiteral("audio"),
         namedMediaFile(QStringLiteral("Morning tone.wav"), QStringLiteral("audio/wav"),
                        {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=130"),
                         QStringLiteral("!"), QStringLiteral("wavenc")}),
         playerUp},
        {QStringLiteral("video"),
         namedMediaFile(QStringLiteral("Test card.ogv"), QStringLiteral("video/ogg"),
                        {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=20"),
                         QStringLiteral("!"), QStringLiteral("theoraenc"), QStringLiteral("!"),
                         QStringLiteral("oggmux")}),
         playerUp},
    };
    loadedListing();

    for (const NamedPreviewCase& c : cases) {
        PreviewWindow window(*model,
                             PreviewTarget{c.item.ref, std::nullopt, std::nullopt, std::nullopt});
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << c.kind.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.shown(&window); }, 20000))
            << c.kind.toStdString() << ": the preview window shows no viewer";
        if (c.kind == QStringLiteral("video")) {
            // The offscreen platform activates every window that shows, the video's own among
            // them, and Qt's window container then takes the keyboard from the widgets (a
            // desktop leaves it in the preview): once that has happened, the preview is made
            // active again and its content given the keyboard, as a click would.
            const auto videoWindowShows = [] {
                const QWindowList windows = QGuiApplication::allWindows();
                return std::any_of(windows.begin(), windows.end(), [](QWindow* shown) {
                    return shown->inherits("QVideoWindow") && shown->isVisible();
                });
            };
            ASSERT_TRUE(QTest::qWaitFor(videoWindowShows, 20000))
                << "the video's window never showed";
            QCoreApplication::processEvents(); // its activation, posted as it showed
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            if (!QApplication::focusWidget())
                window.contentView()->setFocus();
        }
        if (c.kind == QStringLiteral("PDF")) {
            // The search field with a query, wide enough to show it and its clear button.
            window.resize(1280, 720);
            QLineEdit* search = window.searchField();
            ASSERT_TRUE(QTest::qWaitFor([&] { return search->isVisible(); }, 5000));
            search->setText(QStringLiteral("quarter"));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const QList<QToolButton*> buttons = search->findChildren<QToolButton*>();
                    return std::any_of(buttons.begin(), buttons.end(),
                                       [](QToolButton* b) { return b->isVisible(); });
                },
                5000));
        }
        walkInto(&window, QStringLiteral("preview window, ") + c.kind);
    }

    // A step to the next file keeps the keyboard in the preview, on the next file's viewer.
    {
        const NamedPreviewCase& first = cases.first();
        PreviewWindow window(
            *model, PreviewTarget{first.item.ref, std::nullopt, std::nullopt, std::nullopt});
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.shown(&window); }, 20000));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        const auto next = std::find_if(cases.begin(), cases.end(), [&](const NamedPreviewCase& c) {
            return window.contentView() && c.item.ref == window.contentView()->item().ref;
        });
        ASSERT_NE(next, cases.end());
        ASSERT_NE(next->item.ref, first.item.ref) << "the step shows the next file";
        ASSERT_TRUE(QTest::qWaitFor([&] { return next->shown(&window); }, 20000));
        walkInto(&window, QStringLiteral("preview window, a step to the ") + next->kind);
    }

    QuickLookPanel quickLook(std::make_shared<SettingsStore>(
        settingsDir.filePath(QStringLiteral("quicklook.ini")), QSettings::IniFormat));
    for (const NamedPreviewCase& c : cases) {
        quickLook.show(c.item, *model, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.shown(quickLook.panel()); }, 20000))
            << c.kind.toStdString() << ": Quick Look shows no viewer";
        walkInto(quickLook.panel(), QStringLiteral("Quick Look, ") + c.kind);
    }
    quickLook.close();

    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}
