// What a screen reader hears on every screen: each control it reaches (a button, a field, a
// list, a table, anything that takes the focus) has a name in words, never an identifier,
// a file path, its own value or nothing; each window opens with the keyboard on such a control. The
// walk asks Qt's accessibility layer for the interface of every shown widget, as the screen
// reader's bridge does.
#include "App/Browser/TextPromptSheet.h"
#include "App/Model/TelegramLoginCoordinator.h"
#include "App/Settings/SettingsWindow.h"
#include "App/Shell/MainWindow.h"
#include "App/SignIn/ConnectingSheet.h"
#include "App/SignIn/NameStorageSheet.h"
#include "App/SignIn/TelegramLoginSheet.h"
#include "App/Uploads/NewRuleSheet.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Model/AppModelFixture.h"
#include "tests/App/Preview/RecordingQuickLook.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace tw;
using namespace tw::test;

namespace {

/// What is wrong with the name a screen reader says for the widget; empty when nothing.
QString accessibleNameProblem(const QString& name, const QWidget* widget) {
    if (name.trimmed().isEmpty())
        return QStringLiteral("has no name");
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
/// keyboard when the window is active.
QStringList accessibilityProblems(QWidget* window, const QString& screen) {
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
    if (window->isActiveWindow()) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !window->isAncestorOf(focus))
            problems.append(screen + QStringLiteral(": the keyboard is on nothing"));
        else if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(focus);
                 !iface || !accessibleNameProblem(iface->text(QAccessible::Name), focus).isEmpty())
            problems.append(screen + QStringLiteral(": opens on a nameless control ") +
                            focus->objectName());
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
