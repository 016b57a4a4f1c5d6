/*
 * Keeps a one-line caption under the folder table: a spinner while the listing loads, then either
 * the listing's load-more error with a Try Again button or a count of loaded items, and beside it
 * a summary of uploads into the shown folder. Listing, row and upload signals and the three
 * setters all funnel into refresh, which rebuilds every part from current state, so a caller never
 * updates a single label. A click on the upload summary asks the app model to show the uploads
 * popover.
 */
#include "App/Browser/FolderStatusBar.h"

#include "App/Browser/FolderTableModel.h"
#include "App/Browser/UploadStatusButton.h"
#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/Format.h"
#include "App/Model/AppModel.h"
#include "StorageCore/Files/FolderListing.h"
#include "StorageCore/Transfers/UploadManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace tw {

namespace {

/// A category's name in a count: "1 photo", "3 photos", "2 audio".
QString categoryNoun(FileCategory category, qsizetype count) {
    // Singular only for a count of exactly one and a name ending in "s": "photos" becomes "photo"
    // at 1, while audio keeps its name at any count.
    const QString plural = FileCategories::displayName(category).toLower();
    if (count == 1 && category != FileCategory::audio && plural.endsWith(QLatin1Char('s')))
        return plural.chopped(1);
    return plural;
}

QFont captionFont(const QFont& base) {
    QFont font = base;
    // 85% of the inherited size with a 7-point floor: 13 pt gives 11.05 pt, but 8 pt would give
    // 6.8 and is raised to 7.
    font.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.85));
    return font;
}

} // namespace

// listing may be null, but rows is connected and dereferenced unconditionally, so it must be a
// live model for the bar's lifetime.
FolderStatusBar::FolderStatusBar(AppModel& model, const StorageAccount& account,
                                 FolderListing* listing, const FolderTableModel* rows,
                                 QWidget* parent)
    : QWidget(parent), model_(model), account_(account), listing_(listing), rows_(rows) {
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(22);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setFont(captionFont(font()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    row->addStretch(1);

    spinner_ = new BusyIndicator(10, this);
    spinner_->setObjectName(QStringLiteral("statusSpinner"));
    row->addWidget(spinner_);

    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("statusText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(text_);

    tryAgain_ = new QPushButton(QStringLiteral("Try Again"), this);
    tryAgain_->setObjectName(QStringLiteral("statusTryAgain"));
    tryAgain_->setFlat(true);
    tryAgain_->setCursor(Qt::PointingHandCursor);
    tryAgain_->setAutoDefault(false);
    tryAgain_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
    // Retries the page whose failure the label is showing; with no listing the button does
    // nothing.
    connect(tryAgain_, &QPushButton::clicked, this, [this] {
        if (listing_)
            listing_->loadMore();
    });
    row->addWidget(tryAgain_);

    uploadSeparator_ = new QLabel(QStringLiteral("\u00b7"), this);
    uploadSeparator_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(uploadSeparator_);

    uploadStatus_ = new UploadStatusButton(this);
    uploadStatus_->setFont(font());
    connect(uploadStatus_, &UploadStatusButton::clicked, this,
            [this] { model_.setUploadsPopoverShown(true); });
    row->addWidget(uploadStatus_, 0);
    row->addStretch(1);

    if (listing_) {
        // Every listing state that refresh reads (phase, loading more, error, further pages)
        // triggers a full refresh.
        for (auto signal :
             {&FolderListing::phaseChanged, &FolderListing::isLoadingMoreChanged,
              &FolderListing::loadMoreErrorChanged, &FolderListing::nextPageTokenChanged})
            connect(listing_, signal, this, &FolderStatusBar::refresh);
    }
    connect(rows_, &FolderTableModel::rowsChanged, this, &FolderStatusBar::refresh);
    connect(model_.uploads(), &UploadManager::jobsChanged, this, &FolderStatusBar::refresh);
    // All child widgets exist by now, so the first paint already shows the right count and
    // visibility.
    refresh();
}

void FolderStatusBar::setAccount(const StorageAccount& account) {
    account_ = account;
    refresh();
}

void FolderStatusBar::setFilter(const std::optional<FileCategory>& filter) {
    filter_ = filter;
    refresh();
}

void FolderStatusBar::setCounted(bool counted) {
    // An unchanged flag skips the redraw.
    if (counted == counted_)
        return;
    counted_ = counted;
    refresh();
}

// "1 item" never gets a plus even when more pages exist; 0 gives "0 items", 40 with more pages
// gives "40+ items".
QString FolderStatusBar::countText(qsizetype count, bool hasMore) {
    if (count == 1)
        return QStringLiteral("1 item");
    return QString::number(count) + (hasMore ? QStringLiteral("+") : QString()) +
           QStringLiteral(" items");
}

// Checked in order: a filter wins, then read-only, then the telegram provider, then a known quota;
// the first match decides the text.
QString FolderStatusBar::statusText() const {
    const bool hasMore = listing_ && listing_->hasMore();
    const QString count = countText(rows_->loadedCount(), hasMore);
    if (filter_) {
        // Example: 3 shown photos among 40 loaded with more pages reads "3 photos of 40+ items
        // loaded".
        const qsizetype shown = rows_->rowCount();
        return QString::number(shown) + QLatin1Char(' ') + categoryNoun(*filter_, shown) +
               QStringLiteral(" of ") + count + (hasMore ? QStringLiteral(" loaded") : QString());
    }
    const std::optional<QString> folder = listing_ ? listing_->folderID() : std::nullopt;
    if (!ProviderKinds::isWritable(account_.provider, folder))
        return count + QStringLiteral(" \u2014 read-only: you can view and download");
    if (account_.provider == ProviderKind::telegram)
        return count;
    // Free space appears only when the quota has a limit; a negative available figure is clamped
    // to 0.
    if (account_.quota && account_.quota->limitBytes) {
        const qint64 free = std::max<qint64>(0, *account_.quota->availableBytes());
        return count + QStringLiteral(", ") + Format::byteCount(free) +
               QStringLiteral(" available");
    }
    return count;
}

void FolderStatusBar::refresh() {
    using Kind = FolderListing::Phase::Kind;
    const bool loading =
        listing_ && (listing_->isLoadingMore() || listing_->phase().kind == Kind::loading);
    spinner_->setVisible(loading);

    const std::optional<StorageError> failure = listing_ ? listing_->loadMoreError() : std::nullopt;
    // An error title replaces the count; with counting turned off and no error the label is left
    // empty.
    text_->setText(failure ? failure->presentation().title : counted_ ? statusText() : QString());
    tryAgain_->setVisible(failure.has_value());

    // The manager keeps the folder's sums as its jobs change: a refresh costs the same with
    // thousands of uploads as with one.
    const std::optional<QString> folder = listing_ ? listing_->folderID() : std::nullopt;
    const UploadManager::FolderUploads incoming =
        model_.uploads()->folderUploads(account_.id, folder);
    // Separator and summary appear and hide together, and the early return leaves the summary's
    // last text untouched while hidden.
    uploadSeparator_->setVisible(incoming.count > 0);
    uploadStatus_->setVisible(incoming.count > 0);
    if (incoming.count == 0)
        return;
    const QString text = incoming.count == 1
                             ? QStringLiteral("Uploading ") + incoming.onlyFileName
                             : QStringLiteral("Uploading %1 files").arg(incoming.count);
    const double progress =
        incoming.bytesTotal > 0 ? double(incoming.bytesSent) / double(incoming.bytesTotal) : 0.0;
    uploadStatus_->setStatus(text, progress);
}

} // namespace tw
