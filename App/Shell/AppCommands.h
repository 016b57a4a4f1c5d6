#pragma once

#include "App/Model/ModelTypes.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class QAction;
class QMainWindow;
class QMenu;

namespace tw {

class AppModel;

/// The menu commands of the main window: File, Go and Help on the window's menu bar. Every
/// action is made once, carries an objectName and is also added to the window, so its
/// shortcut works without opening a menu; refresh() derives every title and enabled state
/// from the model and runs whenever the selection, the paths or the accounts change.
///
/// While the main window has focus, an enabled command's shortcut wins over a text field's
/// own binding of the same keys (Ctrl+U erases the line in Qt's text fields on Linux).
///
/// Quit and Close work from every window of the application: each other window (Settings,
/// previews, About, dialogs) gets its own Quit, which triggers quit(), and its own Close,
/// which closes that window, when it is first shown. In the main window Close closes the
/// floating panel that shows over it (Quick Look) first, else the main window.
class AppCommands : public QObject {
    Q_OBJECT
public:
    /// What the commands ask of the application's shell.
    struct Handlers {
        std::function<void()> showSettings;
        std::function<void()> quit;
        std::function<void()> showAbout;
        /// Closes a floating panel shown over the main window and returns true; false when
        /// none shows (null: there is none).
        std::function<bool()> closePanel;
    };

    /// objectNames of the Quit and Close actions that the other windows get.
    static constexpr const char* windowQuitName = "windowQuit";
    static constexpr const char* windowCloseName = "windowClose";

    static constexpr int accountItemLimit = 9;

    AppCommands(AppModel& model, QMainWindow& window, Handlers handlers);
    ~AppCommands() override;

    /// The upload destination of what the main window shows, or none.
    std::optional<UploadDestination> currentDestination() const;
    /// Whether "Enclosing Folder" applies.
    bool canGoUp() const;
    /// Applies the model's state to every action.
    void refresh();

    QAction* uploadFiles() const { return uploadFiles_; }
    QAction* connectGoogle() const { return connectGoogle_; }
    QAction* connectTelegram() const { return connectTelegram_; }
    QAction* settings() const { return settings_; }
    QAction* quit() const { return quit_; }
    QAction* closeWindow() const { return close_; }
    QAction* home() const { return home_; }
    /// The nine account items (hidden beyond the number of accounts).
    const QList<QAction*>& accountItems() const { return accountItems_; }
    QAction* enclosingFolder() const { return enclosingFolder_; }
    QAction* smartUpload() const { return smartUpload_; }
    QAction* about() const { return about_; }

    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* goMenu() const { return goMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* makeAction(const QString& objectName, const QString& text, const QKeySequence& shortcut);
    void upload();
    void goUp();
    /// Gives a window other than the main one its Quit and Close (once).
    void equipWindow(QWidget* window);
    class WindowWatcher;

    AppModel& model_;
    QMainWindow& window_;
    Handlers handlers_;

    QMenu* fileMenu_;
    QMenu* goMenu_;
    QMenu* helpMenu_;
    QAction* uploadFiles_;
    QAction* connectGoogle_;
    QAction* connectTelegram_;
    QAction* settings_;
    QAction* quit_;
    QAction* close_;
    QAction* home_;
    QList<QAction*> accountItems_;
    QAction* enclosingFolder_;
    QAction* smartUpload_;
    QAction* about_;
    QList<QAction*> all_;
};

} // namespace tw
