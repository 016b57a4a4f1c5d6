#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractItemView;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace tw {

class QuickLook;

/// The quick-look keys of a file table, for the table's own window: Space (no modifier, not
/// while text is typed, not on a control that uses Space itself: a button, a menu button, a
/// combo box) calls onSpace and is taken when onSpace says it acted; a held Space
/// is swallowed only while the panel is visible; Escape closes a visible panel. An empty
/// search field of the window (a line edit marked with markSearchField(), or whose object
/// name contains "search") does not keep Space from the table: Space pressed there acts on
/// the table and moves the focus to it, and 0.4 s after installing, such a field that took
/// the focus by itself (when the window opened) hands it to the table. A field the user went
/// to (a click, Tab, the Find keys) or typed in keeps it: what is typed next is a new query.
///
/// While the panel shows, its controls come after the table in the window's Tab order, though
/// the panel never takes the keyboard: Tab on the table (or Shift+Tab on the stop after it)
/// takes the keys into the panel, to its first (last) control; Tab and Shift+Tab go through
/// its controls, and past its last (first) one on to the window's stop after the table (back
/// to the table). Meanwhile the window's focus widget keeps the keyboard and the keys it gets
/// (those without Control, Alt or Meta, whose window shortcuts stay) go to the panel's control:
/// Space and Return press a button, arrows move a slider or a list. The control is drawn with a
/// focus ring and told to a screen reader as focused. The keys come back when Escape closes the
/// panel, the panel hides, the control goes, or the focus moves in the window (a click).
class QuickLookKeys : public QObject {
    Q_OBJECT
public:
    /// The delay of the first focus move.
    static constexpr int focusDelayMs = 400;

    /// Installs the keys for the table; they go away with it.
    static QuickLookKeys* install(QAbstractItemView* table, QuickLook& quickLook,
                                  std::function<bool()> onSpace);
    /// Marks a line edit as its window's search field.
    static void markSearchField(QLineEdit* field);
    /// Whether the user has gone to or typed in the marked search field.
    static bool wasUsed(const QLineEdit* field);
    /// The window's search field when it has the focus and is empty; else null.
    static QLineEdit* idleSearchField(QWidget* window);
    /// Depth-first, the first item view under root that is not hidden.
    static QAbstractItemView* firstVisibleTable(QWidget* root);
    /// The panel's control that the keys go to now; null while they go to the window.
    QWidget* panelControl() const { return inPanel_; }
    /// The widget that Tab (next) or Shift+Tab takes the keyboard to from `from` in `window`,
    /// by Qt's own rule (its focus proxy resolved); from the window itself, its first (last)
    /// stop. Null when there is no other.
    static QWidget* tabNeighbour(QWidget* window, QWidget* from, bool next);
    /// The panel's controls in the order the keys go through them: depth-first through its
    /// widgets (the preview above its footer, as laid out), each one that takes Tab (itself or
    /// through its focus proxy), once.
    static QList<QWidget*> tabStops(QWidget* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuickLookKeys(QAbstractItemView* table, QuickLook& quickLook, std::function<bool()> onSpace);
    ~QuickLookKeys() override;
    void moveFocusFromIdleSearch();
    /// Tab or Shift+Tab from the window into the panel; true when it went there.
    bool tabIntoPanel(QKeyEvent* key);
    /// A key of the window while the keys go to the panel; true when it was taken.
    bool routeToPanel(QKeyEvent* key);
    /// Follows the panel and its control while the keys go there.
    void watchPanel(QObject* watched, QEvent* event);
    /// The keys go to `control` (shown with the ring, told as focused).
    void enterPanel(QWidget* control);
    /// Tab (forward) or Shift+Tab among the panel's controls, and out of the panel past its ends.
    void stepInPanel(bool forward);
    /// The keys go back to the window: to `to` (the widget that kept the keyboard when null),
    /// told as focused.
    void leavePanel(QWidget* to = nullptr, Qt::FocusReason reason = Qt::OtherFocusReason);
    void dropRing();

    QPointer<QAbstractItemView> table_;
    QuickLook& quickLook_;
    std::function<bool()> onSpace_;
    /// While the keys go to the panel: its control that gets them, the window's widget that
    /// keeps the keyboard meanwhile, and the ring drawn round the control.
    QPointer<QWidget> inPanel_;
    QPointer<QWidget> holder_;
    QPointer<QWidget> ring_;
    /// True while a key goes to the panel's control.
    bool routingKey_ = false;
    /// The keys whose table's keys go to the panel now (one panel: one at a time).
    static inline QPointer<QuickLookKeys> routing_;
};

} // namespace tw
