/*
 * Opens the program's choosers (files to add, a place to save a copy, an application for a file)
 * as dialogs over the active window. Each one deletes itself once closed and calls its callback
 * only when accepted, and then only with a non-empty choice. The application chooser fetches its
 * lists through the shared launcher on a worker and keeps only the newest answer. Every signal
 * connection is made before the dialog opens, because opening returns at once.
 */
#include "App/Model/QtPanels.h"

#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/FocusReturn.h"
#include "App/Model/ApplicationLauncher.h"
#include "StorageCore/Concurrency/TaskRunner.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tw {

namespace {

// Null when no window of the application is active; the dialog then has no parent and stands as a
// top-level window.
QWidget* activeWindow() { return QApplication::activeWindow(); }

/// Opens the dialog window-modal over its window; when it goes, the keyboard is back where it
/// was, and the dialog is deleted.
void openReturningFocus(QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    FocusReturn::install(*dialog);
    // Returns at once: the result arrives only through the accepted connections made before this
    // call.
    dialog->open();
}

/// Chooses an application for a file: the recommended ones, or every one. The desktop's
/// registry is read on a worker (it loads GIO the first time and reads every desktop entry);
/// meanwhile the list waits beside a busy indicator, and a newer request replaces an older.
class OpenWithDialog : public QDialog {
public:
    OpenWithDialog(std::shared_ptr<ApplicationLauncher> launcher, const QString& mimeType,
                   const QString& message, QWidget* parent)
        : QDialog(parent), launcher_(std::move(launcher)), mimeType_(mimeType) {
        setObjectName(QStringLiteral("openWithDialog"));
        setWindowTitle(QStringLiteral("Open With"));
        setWindowModality(Qt::WindowModal);
        resize(420, 420);
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(message, this);
        // Plain text, so markup characters in the message show as typed.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
        list_ = new QListWidget(this);
        list_->setObjectName(QStringLiteral("openWithList"));
        list_->setIconSize(QSize(24, 24));
        layout->addWidget(list_, 1);
        auto* row = new QHBoxLayout;
        showAll_ = new QCheckBox(QStringLiteral("Show all applications"), this);
        showAll_->setObjectName(QStringLiteral("openWithShowAll"));
        row->addWidget(showAll_);
        row->addStretch(1);
        busy_ = new BusyIndicator(16, this);
        busy_->setObjectName(QStringLiteral("openWithBusy"));
        row->addWidget(busy_);
        layout->addLayout(row);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
        // Kept so Open can be enabled only while a row is current.
        open_ = buttons->button(QDialogButtonBox::Open);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // A double-click makes its row current first, so chosen() reads that row.
        connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
        // The row is -1 after a clear, which turns Open off.
        connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { open_->setEnabled(row >= 0); });
        // The checked state becomes `all`: checking loads every application, unchecking loads the
        // recommended ones again.
        connect(showAll_, &QCheckBox::toggled, this, &OpenWithDialog::fill);
        // The first load is the recommended list for the type.
        fill(false);
    }

    ~OpenWithDialog() override { request_.cancel(); }

    // The id stored under Qt::UserRole for the current row, or an empty string when no row is
    // current.
    QString chosen() const {
        const QListWidgetItem* item = list_->currentItem();
        return item ? item->data(Qt::UserRole).toString() : QString();
    }

private:
    void fill(bool all) {
        // The list empties and stays disabled, with Open off and the indicator showing, until the
        // answer for this generation arrives.
        request_.cancel();
        list_->clear();
        list_->setEnabled(false);
        open_->setEnabled(false);
        busy_->show();
        // With fill(false) at construction the generation is 1. If the box is then checked,
        // fill(true) makes it 2, and a late answer for 1 fails the check below and is dropped.
        const int generation = ++generation_;
        request_ = runTask(
            this,
            [launcher = launcher_, mimeType = mimeType_, all] {
                return all ? launcher->all() : launcher->recommended(mimeType);
            },
            [this, all, generation](TaskResult<QList<ApplicationInfo>> result) {
                if (generation != generation_)
                    return;
                // A failed read shows as an empty list.
                showApplications(all, result.ok() ? result.value() : QList<ApplicationInfo>());
            });
    }

    void showApplications(bool all, const QList<ApplicationInfo>& apps) {
        if (apps.isEmpty() && !all) {
            // setChecked emits toggled, which runs fill(true); the indicator stays up and the list
            // stays disabled meanwhile. An empty full list then shows as an empty list with Open
            // off.
            showAll_->setChecked(true); // nothing registered for the type: offer everything
            return;
        }
        busy_->hide();
        list_->setEnabled(true);
        for (const ApplicationInfo& app : apps) {
            auto* item = new QListWidgetItem(QIcon::fromTheme(app.iconName), app.name, list_);
            item->setData(Qt::UserRole, app.id);
        }
        // Selecting the first row also enables Open through currentRowChanged; an empty list has
        // no current row.
        list_->setCurrentRow(list_->count() > 0 ? 0 : -1);
        open_->setEnabled(list_->count() > 0);
    }

    std::shared_ptr<ApplicationLauncher> launcher_;
    QString mimeType_;
    QListWidget* list_;
    QCheckBox* showAll_;
    BusyIndicator* busy_;
    QPushButton* open_;
    TaskHandle request_;
    int generation_ = 0;
};

} // namespace

// Without a launcher given, the desktop's own is used.
QtPanels::QtPanels(std::shared_ptr<ApplicationLauncher> launcher)
    : launcher_(launcher ? std::move(launcher) : std::make_shared<DesktopApplicationLauncher>()) {}

void QtPanels::chooseFiles(const QString& prompt, const QString& message,
                           std::function<void(const QList<QUrl>&)> onChosen) {
    auto* dialog = new QFileDialog(activeWindow(), DisplayText::windowTitle(message));
    // Several existing files may be chosen at once.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    dialog->setDirectory(QDir::homePath());
    // Cancelling calls nothing; the connection's context is the dialog, so it goes when the dialog
    // does.
    QObject::connect(dialog, &QFileDialog::accepted, dialog,
                     [dialog, onChosen] { onChosen(dialog->selectedUrls()); });
    openReturningFocus(dialog);
}

void QtPanels::chooseSaveLocation(const QString& proposedName, std::function<void(const QUrl&)> onChosen) {
    auto* dialog = new QFileDialog(activeWindow(), QStringLiteral("Save a Copy"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The downloads folder when the platform names one, otherwise the home folder.
    dialog->setDirectory(downloads.isEmpty() ? QDir::homePath() : downloads);
    dialog->selectFile(proposedName);
    QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, onChosen] {
        const QList<QUrl> urls = dialog->selectedUrls();
        // Accepting with no selected URL calls nothing.
        if (!urls.isEmpty())
            onChosen(urls.first());
    });
    openReturningFocus(dialog);
}

void QtPanels::chooseApplication(const FileItem& item, const QString& message,
                                 std::function<void(const QString&)> onChosen) {
    auto* dialog = new OpenWithDialog(launcher_, item.mimeType, message, activeWindow());
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, onChosen] {
        const QString id = dialog->chosen();
        // No current row gives an empty id, and then nothing is reported.
        if (!id.isEmpty())
            onChosen(id);
    });
    openReturningFocus(dialog);
}

} // namespace tw
