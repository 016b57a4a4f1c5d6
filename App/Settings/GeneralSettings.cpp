/*
 * Builds the General tab: a choice of how many uploads run at once, a button to clear the activity
 * history, and the preview cache's size with a button to empty it. Every control is set from the
 * model by refresh, which runs at construction and again whenever the upload limit or the activity
 * events change. The cache size comes from a background read started on each show; its result is
 * stored in previewCacheBytes_, then refresh runs and previewCacheSizeRead is emitted. Clearing
 * the history asks for confirmation first, and clearing the cache disables its button until the
 * size has been read again.
 */
#include "App/Settings/GeneralSettings.h"

#include "App/DesignSystem/FocusReturn.h"
#include "App/DesignSystem/Format.h"

#include "App/Model/AppModel.h"
#include "StorageCore/Activity/ActivityLog.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Preview/PreviewCache.h"
#include "StorageCore/Transfers/UploadManager.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

GeneralSettings::GeneralSettings(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("generalSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* uploads = new QGroupBox(QStringLiteral("Uploads"), this);
    auto* uploadsForm = new QFormLayout(uploads);
    simultaneous_ = new QComboBox(uploads);
    simultaneous_->setObjectName(QStringLiteral("simultaneousUploads"));
    // Its label's text, not its value ("2").
    simultaneous_->setAccessibleName(QStringLiteral("Simultaneous uploads"));
    // Each item's data holds its number, so refresh can find the row with findData and the
    // activated handler reads the limit from the data instead of parsing the text; only limits
    // from 1 to 4 have a row.
    for (int n = 1; n <= 4; ++n)
        simultaneous_->addItem(QString::number(n), n);
    uploadsForm->addRow(QStringLiteral("Simultaneous uploads"), simultaneous_);
    layout->addWidget(uploads);

    auto* stored = new QGroupBox(QStringLiteral("Stored on This Computer"), this);
    auto* storedLayout = new QVBoxLayout(stored);
    auto* storedForm = new QFormLayout;
    // Buttons keep their own width, as the cache row's Clear does.
    storedForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    clearHistory_ = new QPushButton(QStringLiteral("Clear History\u2026"), stored);
    clearHistory_->setObjectName(QStringLiteral("clearHistory"));
    // Not an auto-default button, so taking focus doesn't make it the button that Enter presses.
    clearHistory_->setAutoDefault(false);
    storedForm->addRow(QStringLiteral("Activity history"), clearHistory_);
    auto* cacheRow = new QWidget(stored);
    auto* cacheLayout = new QHBoxLayout(cacheRow);
    cacheLayout->setContentsMargins(0, 0, 0, 0);
    cacheLayout->setSpacing(8);
    cacheSize_ = new QLabel(cacheRow);
    cacheSize_->setObjectName(QStringLiteral("previewCacheSize"));
    cacheSize_->setForegroundRole(QPalette::PlaceholderText);
    cacheLayout->addWidget(cacheSize_);
    clearCache_ = new QPushButton(QStringLiteral("Clear"), cacheRow);
    clearCache_->setObjectName(QStringLiteral("clearPreviewCache"));
    clearCache_->setAutoDefault(false);
    cacheLayout->addWidget(clearCache_);
    cacheLayout->addStretch(1);
    storedForm->addRow(QStringLiteral("Preview cache"), cacheRow);
    storedLayout->addLayout(storedForm);
    auto* footer = new QLabel(QStringLiteral("Previews use temporary copies that stay on this "
                                             "computer, expire after a day and never exceed 1 GB."),
                              stored);
    footer->setWordWrap(true);
    footer->setForegroundRole(QPalette::PlaceholderText);
    storedLayout->addWidget(footer);
    layout->addWidget(stored);
    layout->addStretch(1);

    UploadManager* manager = model.uploads();
    // activated fires only on a user's choice, not on the setCurrentIndex in refresh, so refresh
    // never writes the limit back to the manager.
    connect(simultaneous_, &QComboBox::activated, this, [this, manager](int index) {
        manager->setMaxConcurrentUploads(simultaneous_->itemData(index).toInt());
    });
    // A change to the limit, made here or anywhere else, reaches the combo box through refresh.
    connect(manager, &UploadManager::maxConcurrentUploadsChanged, this, &GeneralSettings::refresh);
    connect(model.activity(), &ActivityLog::eventsChanged, this, &GeneralSettings::refresh);
    connect(clearHistory_, &QPushButton::clicked, this, &GeneralSettings::confirmClearHistory);
    connect(clearCache_, &QPushButton::clicked, this, [this] {
        // Disabled at once so a second click can't start another clear; the callback's
        // readCacheSize enables it again only if the new size is above zero.
        clearCache_->setEnabled(false);
        // The model finishes the clear after this tab may have closed.
        model_.clearPreviewCache([self = QPointer<GeneralSettings>(this)] {
            if (self)
                self->readCacheSize();
        });
    });
    refresh();
}

void GeneralSettings::refresh() {
    // findData returns -1 for a limit with no row, and setCurrentIndex(-1) leaves the combo box
    // showing nothing rather than a wrong number.
    const int index = simultaneous_->findData(int(model_.uploads()->maxConcurrentUploads()));
    simultaneous_->setCurrentIndex(index);
    clearHistory_->setEnabled(!model_.activity()->events().isEmpty());
    cacheSize_->setText(Format::byteCount(previewCacheBytes_));
    clearCache_->setEnabled(previewCacheBytes_ > 0);
}

void GeneralSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Read again on every show, since the cache can change while the tab is hidden.
    readCacheSize();
}

void GeneralSettings::readCacheSize() {
    // The task holds the cache, so it stays alive however long the read takes.
    std::shared_ptr<PreviewCache> cache = model_.sharedPreviewCache();
    if (!cache) { // a model without a cache keeps nothing
        previewCacheBytes_ = 0;
        refresh();
        Q_EMIT previewCacheSizeRead();
        return;
    }
    runTask(
        this, [cache] { return cache->totalBytes(); },
        [this](TaskResult<qint64> result) {
            // A failed read counts as zero bytes, which also leaves Clear disabled.
            previewCacheBytes_ = result.ok() ? result.value() : 0;
            refresh();
            Q_EMIT previewCacheSizeRead();
        });
}

void GeneralSettings::confirmClearHistory() {
    // The box deletes itself when closed, and open() shows it window-modal and returns at once, so
    // the choice arrives later through buttonClicked.
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("clearHistoryConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    FocusReturn::install(*box);
    box->setText(QStringLiteral("Clear activity history?"));
    box->setInformativeText(QStringLiteral("This only removes the history stored on this computer. "
                                           "Files in your storages aren't affected."));
    QPushButton* clear = box->addButton(QStringLiteral("Clear History"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("clearHistoryConfirm"));
    box->addButton(QMessageBox::Cancel);
    // Cancel is the default, so pressing Enter doesn't clear the history.
    box->setDefaultButton(QMessageBox::Cancel);
    ActivityLog* activity = model_.activity();
    connect(box, &QMessageBox::buttonClicked, this, [clear, activity](QAbstractButton* clicked) {
        // Only the Clear History button clears; Cancel, Escape or closing the box do nothing.
        if (clicked == clear)
            activity->clear();
    });
    box->open();
}

} // namespace tw
