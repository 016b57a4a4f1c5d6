/*
 * Builds the floating quick-look panel and its contents. QuickLookView stacks a compact preview
 * above a footer holding the name, a detail line and the Download and Open Preview buttons. The
 * Window class is a tool window that does not take focus and writes its frame to the settings as
 * it moves, resizes or hides. QuickLookPanel creates that window on first show, swaps in a new
 * view for each item, centres a newly opened panel over the main window, and announces it to a
 * screen reader. Each way the panel is put away drops the view and item and withdraws that
 * announcement.
 */
#include "App/Preview/QuickLookPanel.h"

#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/ElidedLabel.h"
#include "App/DesignSystem/Format.h"
#include "App/Model/AppModel.h"
#include "App/Preview/PreviewContentView.h"
#include "App/Preview/PreviewWindow.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Persistence/SettingsStore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tw {

Q_LOGGING_CATEGORY(lcQuickLook, "QuickLook")

namespace {
// Settings key for the panel's saved geometry: makePanel reads it and saveFrame writes it.
const QString autosaveName = QStringLiteral("QuickLookPanel");
}

// ---- QuickLookView -------------------------------------------------------------------------

QString QuickLookView::detail(AppModel& model, const FileItem& item) {
    QStringList parts;
    // Size is listed only when known, and the alias only when the account is found, so the detail
    // line has one to three parts joined by a middle dot.
    if (item.sizeBytes)
        parts.append(Format::byteCount(*item.sizeBytes));
    parts.append(Format::modified(item.modifiedAt));
    if (const std::optional<StorageAccount> account = model.accounts()->account(item.ref.accountID))
        parts.append(account->alias);
    return parts.join(QStringLiteral(" \u00b7 "));
}

QuickLookView::QuickLookView(AppModel& model, const FileItem& item, std::function<void()> openFull,
                             QWidget* parent)
    : QWidget(parent), item_(item) {
    setObjectName(QStringLiteral("quickLookView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content_ = new PreviewContentView(model, model.previewLoader(item), PreviewMode::compact,
                                      nullptr, nullptr, this);
    // Stretch 1 gives the preview all extra height, so the divider and footer keep their natural
    // height.
    layout->addWidget(content_, 1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    layout->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 8, 12, 8);
    footer->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new ElidedLabel(item.name, Qt::ElideMiddle, this);
    name->setObjectName(QStringLiteral("quickLookFooterName"));
    texts->addWidget(name);
    auto* detailLabel = new QLabel(detail(model, item), this);
    detailLabel->setObjectName(QStringLiteral("quickLookFooterDetail"));
    detailLabel->setTextFormat(Qt::PlainText);
    detailLabel->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = detailLabel->font();
    // Caption at 88% of the label's font, e.g. 12 pt becomes 10.56 pt.
    caption.setPointSizeF(caption.pointSizeF() * 0.88);
    detailLabel->setFont(caption);
    texts->addWidget(detailLabel);
    footer->addLayout(texts, 1);
    auto* download = new QPushButton(QStringLiteral("Download\u2026"), this);
    download->setObjectName(QStringLiteral("quickLookDownload"));
    download->setAccessibleName(download->text());
    // A guarded pointer, so a click after the model is gone does nothing rather than use a
    // dangling reference.
    QPointer<AppModel> owner(&model);
    connect(download, &QPushButton::clicked, this, [owner, item] {
        if (owner)
            owner->saveCopy(item);
    });
    footer->addWidget(download);
    auto* open = new QPushButton(QStringLiteral("Open Preview"), this);
    open->setObjectName(QStringLiteral("quickLookOpenPreview"));
    open->setAccessibleName(open->text());
    open->setToolTip(QStringLiteral("Open in a full preview window"));
    connect(open, &QPushButton::clicked, this, [openFull = std::move(openFull)] { openFull(); });
    footer->addWidget(open);
    layout->addLayout(footer);
}

// ---- the panel window ----------------------------------------------------------------------

class QuickLookPanel::Window : public QWidget {
public:
    // Tool, stay-on-top and no-focus flags with WA_ShowWithoutActivating keep the keyboard in the
    // main window; QuickLookKeys forwards keys to the panel's controls for this reason.
    explicit Window(QuickLookPanel& owner)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::WindowDoesNotAcceptFocus),
          owner_(owner), host(new QVBoxLayout(this)) {
        setObjectName(QStringLiteral("quickLookPanel"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Closing only hides, so panel_ stays valid and the same window is reused on the next
        // show.
        setAttribute(Qt::WA_DeleteOnClose, false);
        host->setContentsMargins(0, 0, 0, 0);
    }

    QuickLookPanel& owner_;
    QVBoxLayout* host;

protected:
    void closeEvent(QCloseEvent* event) override {
        // userClosed rather than close: the window is already closing, so hiding it is left to Qt.
        owner_.userClosed();
        QWidget::closeEvent(event);
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        // Only while visible, so the resize and restoreGeometry in makePanel, done before the
        // first show, do not write the frame back.
        if (isVisible())
            owner_.saveFrame();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (isVisible())
            owner_.saveFrame();
    }
    void hideEvent(QHideEvent* event) override {
        // Saved on every hide, including the one close() triggers.
        owner_.saveFrame();
        QWidget::hideEvent(event);
    }
};

// ---- QuickLookPanel ------------------------------------------------------------------------

QuickLookPanel& QuickLookPanel::shared(const std::shared_ptr<SettingsStore>& settings) {
    // Owned by the application object, so it goes before the application does.
    static QPointer<QuickLookPanel> instance;
    // The guarded pointer clears if the panel is deleted, and the next call makes a new one;
    // settings are used only on that creation.
    if (!instance)
        instance = new QuickLookPanel(settings, qApp);
    return *instance;
}

QuickLookPanel::QuickLookPanel(std::shared_ptr<SettingsStore> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    Q_ASSERT(settings_);
    // Whenever the application stops being the active one, the panel is put away.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    close();
            });
}

QuickLookPanel::~QuickLookPanel() {
    // The window has no parent, so nothing else deletes it.
    delete panel_.data();
}

QWidget* QuickLookPanel::panel() const {
    return panel_;
}

QWidget* QuickLookPanel::panelWindow() const {
    // Null while hidden, unlike panel(), which returns the window even then.
    return isPanelVisible() ? panel_.data() : nullptr;
}

bool QuickLookPanel::isPanelVisible() const {
    return panel_ && panel_->isVisible();
}

void QuickLookPanel::makePanel() {
    panel_ = new Window(*this);
    panel_->setMinimumSize(minimumContentSize);
    panel_->resize(contentSize);
    const QByteArray frame = settings_->value(autosaveName).toByteArray();
    // With nothing stored the panel keeps contentSize.
    if (!frame.isEmpty())
        panel_->restoreGeometry(frame);
}

void QuickLookPanel::saveFrame() {
    if (panel_)
        settings_->setValue(autosaveName, panel_->saveGeometry());
}

QWidget* QuickLookPanel::mainWindow() {
    // An active main window that is not a PreviewWindow comes first, else the first visible one;
    // null when none, and show then leaves the position as it is.
    if (auto* active = qobject_cast<QMainWindow*>(QApplication::activeWindow());
        active && !qobject_cast<PreviewWindow*>(active))
        return active;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(top) && !qobject_cast<PreviewWindow*>(top) &&
            top->isVisible())
            return top;
    }
    return nullptr;
}

void QuickLookPanel::show(const FileItem& item, AppModel& model, OpenFull openFull) {
    // What was said of the last file is not true of this one.
    unsayOpening();
    item_ = item;
    if (!panel_)
        makePanel();
    // The old view goes before the new one is added, so the host layout holds one view at a time.
    delete view_.data();
    // The button's callback may run after the panel is deleted; the guard then skips close but
    // still calls openFull.
    QPointer<QuickLookPanel> self(this);
    view_ = new QuickLookView(
        model, item,
        [self, item, openFull] {
            if (self)
                self->close();
            if (openFull)
                openFull(item);
        },
        panel_);
    panel_->host->addWidget(view_);
    panel_->setWindowTitle(DisplayText::windowTitle(item.name));
    if (!panel_->isVisible()) {
        // A panel narrower or shorter than smallestKeptSize in either direction gets contentSize
        // back.
        if (panel_->width() < smallestKeptSize.width() ||
            panel_->height() < smallestKeptSize.height())
            panel_->resize(contentSize);
        if (QWidget* main = mainWindow()) {
            // Centred on the main window's frame: a centre of (800, 500) and a 400×300 panel frame
            // give (600, 350).
            const QRect frame = main->frameGeometry();
            panel_->move(frame.center().x() - panel_->frameGeometry().width() / 2,
                         frame.center().y() - panel_->frameGeometry().height() / 2);
        }
        panel_->show();
        panel_->raise();
        // Only an opening is announced; replacing the item in a visible panel withdraws the old
        // announcement and says nothing new.
        announceOpening();
    }
    const QRect frame = panel_->frameGeometry();
    qCInfo(lcQuickLook, "Quick Look shown: visible %d, frame %s", int(panel_->isVisible()),
           qPrintable(QStringLiteral("{{%1, %2}, {%3, %4}}")
                          .arg(frame.x())
                          .arg(frame.y())
                          .arg(frame.width())
                          .arg(frame.height())));
}

void QuickLookPanel::follow(const std::optional<FileItem>& item, AppModel& model,
                            OpenFull openFull) {
    // A hidden panel, no item or a folder leaves the panel as it is; the same ref as the shown
    // item is also ignored below.
    if (!isPanelVisible() || !item || item->isFolder())
        return;
    if (item_ && item_->ref == item->ref)
        return;
    show(*item, model, std::move(openFull));
}

void QuickLookPanel::close() {
    // The preview goes at once, not when the panel is next shown.
    delete view_.data();
    if (panel_)
        panel_->hide();
    item_.reset();
    unsayOpening();
}

void QuickLookPanel::userClosed() {
    // The window hides itself after this, so only the view, item and announcement are dropped
    // here.
    delete view_.data();
    item_.reset();
    unsayOpening();
}

void QuickLookPanel::announceOpening() {
    // Deferred to the event loop with the shown ref captured, so nothing is said if by then the
    // panel hid, another item is shown, or an announcement was already made.
    QTimer::singleShot(0, this, [this, shown = item_->ref] {
        if (!isPanelVisible() || !item_ || item_->ref != shown || saidAt_)
            return;
        // The window the panel opened over has the keyboard (the panel never takes it).
        QWidget* main = mainWindow();
        // Remembered so unsayOpening can withdraw the announcement from the same widget.
        saidAt_ = main ? main->focusWidget() : nullptr;
        Announcement::sayAt(saidAt_, QStringLiteral("Quick Look: ") + item_->name);
    });
}

void QuickLookPanel::unsayOpening() {
    Announcement::unsay(saidAt_);
    saidAt_ = nullptr;
}

} // namespace tw
