/*
 * Shows a ZIP archive's listing: a header with the archive's tile, its file count and sizes, and,
 * unless compact, an Extract… button with a reason label, above a table fed by ArchiveTableModel.
 * The table's selection decides whether Extract… is on and why not. Extracting, from the button or
 * the context menu, asks AppModel for a save location and checks it, then hands the member to the
 * PreviewLoader; failures are reported to AppModel under the archive's account. Encrypted members
 * show their tile with a lock, cached once per tile.
 */
#include "App/Preview/ArchiveViewer.h"

#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/FileTypeIcon.h"
#include "App/DesignSystem/Format.h"
#include "App/DesignSystem/SelectingTableView.h"
#include "App/DesignSystem/SymbolIcons.h"
#include "App/Model/AppModel.h"
#include "App/Preview/PreviewSupport.h"
#include "StorageCore/Files/LocalFileName.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIconEngine>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace tw {

namespace {

FileKind memberKind(const ZipEntry& entry) {
    // Folders are folders; every other member is classified from its name alone.
    return entry.isDirectory() ? FileKind::folder : FileKinds::classify(QString(), entry.name());
}

bool isEncrypted(const ZipEntry& entry) {
    return entry.extractionObstacle() == ZipEntry::Obstacle::encrypted;
}

/// A file's tile with a lock on its lower right corner, on a disc of the base colour so that
/// it stands out on a tile of any colour.
class LockedTileEngine : public QIconEngine {
public:
    explicit LockedTileEngine(QIcon tile) : tile_(std::move(tile)) {}

    // The tile fills the centred square; the badge disc is 62.5% of its side at the lower right,
    // and the lock is 80% of the disc. For a side of 16, the disc is 10 across from (6, 6) to the
    // corner, and the lock is 8 across, centred in it.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const int side = std::min(rect.width(), rect.height());
        const QRect square(rect.x() + (rect.width() - side) / 2,
                           rect.y() + (rect.height() - side) / 2, side, side);
        tile_.paint(painter, square, Qt::AlignCenter, mode, state);
        const qreal badge = side * 0.625;
        const QRectF disc(square.right() + 1 - badge, square.bottom() + 1 - badge, badge, badge);
        const QPalette palette = QGuiApplication::palette();
        // The lock pixmap is made at the device's ratio so it stays sharp, and at 1.0 when the
        // painter has no device.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int glyph = std::max(1, qRound(badge * 0.8));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette.color(QPalette::Base));
        painter->drawEllipse(disc);
        painter->drawPixmap(disc.center() - QPointF(glyph, glyph) / 2,
                            SymbolIcons::pixmap(QStringLiteral("lock"), glyph, ratio,
                                                palette.color(QPalette::Text)));
        painter->restore();
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        // Always square, on the smaller side.
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // `size` is in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // For a side of 32 at scale 2, the tile is painted into a 16×16 logical rect, which the
        // pixmap's ratio maps onto all 32 device pixels.
        const int side = std::max(1, std::min(size.width(), size.height()));
        QPixmap pixmap(side, side);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const int logical = std::max(1, qRound(side / scale));
        paint(&painter, QRect(0, 0, logical, logical), mode, state);
        return pixmap;
    }
    // The copy shares the same tile.
    QIconEngine* clone() const override { return new LockedTileEngine(tile_); }
    QString key() const override { return QStringLiteral("tw-locked-tile"); }
    // Never null, so QIcon always treats this engine as having something to paint.
    bool isNull() override { return false; }

private:
    QIcon tile_;
};

/// The icon of a member's row: its kind's tile, with a lock when it is encrypted.
QIcon memberIcon(const ZipEntry& entry) {
    const QIcon tile = FileIcons::tile(memberKind(entry), FileKinds::pathExtension(entry.name()));
    if (!isEncrypted(entry))
        return tile;
    // Main thread only, like every view: one per tile.
    static QHash<qint64, QIcon> locked;
    // Tiles with the same cache key share one locked icon.
    const qint64 key = tile.cacheKey();
    if (const auto it = locked.constFind(key); it != locked.constEnd())
        return *it;
    // insert returns an iterator to the stored icon, so the first call returns the same icon as
    // later lookups.
    return *locked.insert(key, QIcon(new LockedTileEngine(tile)));
}

} // namespace

// ---- ArchiveTableModel ---------------------------------------------------------------------

ArchiveTableModel::ArchiveTableModel(ZipEntries entries, QObject* parent)
    : QAbstractTableModel(parent), entries_(std::move(entries)) {}

int ArchiveTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invalid root has rows, and every row has no children.
    return parent.isValid() ? 0 : int(entries_.size());
}

int ArchiveTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
    // Rows beyond the entries yield an empty value.
    if (!index.isValid() || index.row() >= entries_.size())
        return {};
    const ZipEntry entry = entries_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case name:
            // A screen reader hears ", encrypted" after the path; a sighted reader sees the lock
            // on the icon.
            if (role == Qt::AccessibleTextRole && isEncrypted(entry))
                return entry.path + QStringLiteral(", encrypted");
            return entry.path;
        case size:
            // A folder has no size, so its cell gets nullopt; a file shows its uncompressed size.
            return Format::sizeCell(entry.isDirectory() ? std::nullopt
                                                        : std::optional(entry.uncompressedSize),
                                    Format::reading(role));
        case modified:
            return Format::modifiedCell(entry.modifiedAt, Format::reading(role));
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (index.column() == name)
            return memberIcon(entry);
        return {};
    case Qt::ToolTipRole:
    // Every column of a blocked file gets the reason as a tooltip, but only the name column
    // carries it as a description, so it is heard once per row.
    case Qt::AccessibleDescriptionRole: {
        // A folder is plainly a folder: only files that cannot be extracted say why.
        if (entry.isDirectory() ||
            (role == Qt::AccessibleDescriptionRole && index.column() != name))
            return {};
        const QString why = ArchiveViewer::whyNotExtractable(entry);
        // A member with no obstacle gets no tooltip.
        return why.isEmpty() ? QVariant() : QVariant(why);
    }
    case Qt::ForegroundRole:
        // Only the name column keeps the normal text colour.
        if (index.column() != name)
            return QApplication::palette().brush(QPalette::PlaceholderText);
        return {};
    case Qt::TextAlignmentRole:
        // Sizes align right so their digits line up.
        if (index.column() == size)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::UserRole:
        // Each row also carries the entry's id.
        return entry.id();
    default:
        return {};
    }
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headers have text; the vertical header is hidden anyway.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case name:
        return QStringLiteral("Name");
    case size:
        return QStringLiteral("Size");
    case modified:
        return QStringLiteral("Date Modified");
    default:
        return {};
    }
}

// ---- ArchiveViewer -------------------------------------------------------------------------

QString ArchiveViewer::summary(const ArchiveListing& listing) {
    const int files = listing.fileCount();
    // One file reads "1 file"; any other count, zero included, takes the plural.
    return files == 1 ? QStringLiteral("ZIP archive \u00b7 1 file")
                      : QStringLiteral("ZIP archive \u00b7 %1 files").arg(files);
}

QString ArchiveViewer::whyNotExtractable(const ZipEntry& entry) {
    switch (entry.extractionObstacle()) {
    case ZipEntry::Obstacle::none:
        return {};
    case ZipEntry::Obstacle::folder:
        return QStringLiteral("This item is a folder and can't be extracted.");
    case ZipEntry::Obstacle::encrypted:
        return QStringLiteral("This item is encrypted and can't be extracted.");
    case ZipEntry::Obstacle::unsupportedMethod:
        return QStringLiteral("This item is compressed in a way that can't be extracted.");
    }
    // Reached only by a value outside the enum's cases, and then empty.
    return {};
}

QString ArchiveViewer::proposedName(const ZipEntry& entry) {
    // The one rule for names from elsewhere: a member name never names a folder here.
    return LocalFileName::safe(entry.path);
}

// In compact mode neither the Extract… button nor its status label is made, and
// updateExtractButton returns early because the button is missing.
ArchiveViewer::ArchiveViewer(AppModel& model, const FileItem& item, const ArchiveListing& listing,
                             PreviewLoader* loader, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), item_(item), listing_(listing), loader_(loader),
      tableModel_(new ArchiveTableModel(listing.entries, this)),
      table_(new SelectingTableView(this)) {
    setObjectName(QStringLiteral("archiveViewer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(10);
    header->addWidget(makeTile(item, 32, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(summary(listing), this);
    title->setObjectName(QStringLiteral("archiveSummary"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    auto* sizes =
        new QLabel(Format::byteCount(listing.archiveSize) + QStringLiteral(" compressed \u00b7 ") +
                       Format::byteCount(listing.uncompressedSize()) + QStringLiteral(" expanded"),
                   this);
    sizes->setObjectName(QStringLiteral("archiveSizes"));
    sizes->setTextFormat(Qt::PlainText);
    QFont caption = sizes->font();
    // A caption size at 88% of the font, also used by the status label.
    caption.setPointSizeF(caption.pointSizeF() * 0.88);
    sizes->setFont(caption);
    sizes->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(sizes);
    header->addLayout(texts);
    header->addStretch(1);
    if (!compact) {
        // Why Extract… is off for the selected member, beside it.
        extractStatus_ = new QLabel(this);
        extractStatus_->setObjectName(QStringLiteral("archiveExtractStatus"));
        extractStatus_->setTextFormat(Qt::PlainText);
        extractStatus_->setFont(caption);
        extractStatus_->setForegroundRole(QPalette::PlaceholderText);
        extractStatus_->hide();
        header->addWidget(extractStatus_, 0, Qt::AlignVCenter);
        extract_ = new QPushButton(QStringLiteral("Extract\u2026"), this);
        extract_->setObjectName(QStringLiteral("archiveExtract"));
        extract_->setAccessibleName(QStringLiteral("Extract\u2026"));
        connect(extract_, &QPushButton::clicked, this, &ArchiveViewer::extractSelected);
        header->addWidget(extract_, 0, Qt::AlignVCenter);
    }
    layout->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    layout->addWidget(divider);

    table_->setObjectName(QStringLiteral("archiveTable"));
    table_->setAccessibleName(QStringLiteral("Archive contents"));
    table_->setModel(tableModel_);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One Tab stop: Tab leaves the table for the next control, the arrows move inside it.
    table_->setTabKeyNavigation(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setIconSize(QSize(16, 16));
    table_->verticalHeader()->hide();
    // Row height is the font's height plus 8 pixels.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    // The name column takes the spare width; size and date start at 80 and 170, can be dragged,
    // and never go below 60.
    table_->horizontalHeader()->setSectionResizeMode(ArchiveTableModel::name, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(ArchiveTableModel::size,
                                                     QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(ArchiveTableModel::modified,
                                                     QHeaderView::Interactive);
    table_->horizontalHeader()->setMinimumSectionSize(60);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setColumnWidth(ArchiveTableModel::size, 80);
    table_->setColumnWidth(ArchiveTableModel::modified, 170);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, &ArchiveViewer::showContextMenu);
    // Each change of selection re-decides the button, its tooltip and the status label.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ArchiveViewer::updateExtractButton);
    layout->addWidget(table_, 1);
    setAccessibleName(item.name);
    // Focus given to the viewer goes to the table.
    setFocusProxy(table_);
    // With nothing selected yet, the button starts disabled.
    updateExtractButton();
}

std::optional<ZipEntry> ArchiveViewer::selectedEntry() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    // Only exactly one selected row gives an entry; none or several give nullopt, which keeps
    // Extract… off.
    if (rows.size() != 1)
        return std::nullopt;
    return tableModel_->entry(rows.first().row());
}

void ArchiveViewer::updateExtractButton() {
    if (!extract_)
        return;
    const std::optional<ZipEntry> entry = selectedEntry();
    extract_->setEnabled(entry && entry->canExtract());
    // Off for the one selected member: why, where the pointer and a screen reader find it.
    const QString why = entry ? whyNotExtractable(*entry) : QString();
    extract_->setToolTip(why.isEmpty() ? QStringLiteral("Save the selected file to this computer")
                                       : why);
    Announcement::setDescription(extract_, why);
    extractStatus_->setText(why);
    // The status label hides whenever there is no reason to show.
    extractStatus_->setVisible(!why.isEmpty());
}

void ArchiveViewer::extractSelected() {
    const std::optional<ZipEntry> entry = selectedEntry();
    // Checked again because the context menu reaches this as well.
    if (!entry || !entry->canExtract())
        return;
    // The viewer, the model or the loader may be deleted before the save dialog or the extraction
    // answers; each guarded pointer is checked before use.
    QPointer<ArchiveViewer> self(this);
    QPointer<AppModel> model(&model_);
    QPointer<PreviewLoader> loader = loader_;
    // Copies taken now, so the callbacks never read the viewer's members.
    const ZipEntry member = *entry;
    const QUuid accountID = item_.ref.accountID;
    model_.chooseSaveLocation(
        proposedName(member), [self, model, loader, member, accountID](const QUrl& url) {
            // With the model or the loader gone, the chosen location is dropped.
            if (!model || !loader)
                return;
            // Only a file name inside a folder; anything else is refused aloud.
            const std::optional<QString> target = model->checkedSaveTarget(url);
            if (!target)
                return;
            // The extraction runs on, and reports, even when the preview goes away.
            loader->extract(
                member, QUrl::fromLocalFile(*target),
                [self, model, accountID](TaskResult<std::monostate> result) {
                    // A failure is reported under the account of the archive's file.
                    if (!result.ok() && model)
                        model->report(result.error(), accountID);
                    // The signal goes out only if the viewer still exists.
                    if (self)
                        Q_EMIT self->extractionFinished(result.ok());
                },
                model);
        });
}

QList<QAction*> ArchiveViewer::contextActions(const QList<int>& rows) {
    QList<QAction*> actions;
    // Several rows get no actions, so showContextMenu opens no menu for them.
    if (rows.size() != 1)
        return actions;
    const int row = rows.first();
    // Parented to the viewer for now; showContextMenu moves it to the menu, which deletes it.
    auto* extract = new QAction(QStringLiteral("Extract\u2026"), this);
    extract->setObjectName(QStringLiteral("archiveExtractMenu"));
    // Offered for every member; off, saying why, for one that cannot be extracted.
    if (const QString why = whyNotExtractable(tableModel_->entry(row)); !why.isEmpty()) {
        extract->setEnabled(false);
        extract->setToolTip(why);
    }
    connect(extract, &QAction::triggered, this, [this, row] {
        // The row is selected alone first, so extractSelected's single-selection rule finds this
        // member.
        table_->selectionModel()->select(tableModel_->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect |
                                             QItemSelectionModel::Rows);
        extractSelected();
    });
    actions.append(extract);
    return actions;
}

void ArchiveViewer::showContextMenu(const QPoint& position) {
    // The position is in viewport coordinates, the same ones indexAt takes.
    const QModelIndex clicked = table_->indexAt(position);
    if (!clicked.isValid())
        return;
    QList<int> rows;
    // Right-clicking a selected row acts on the whole selection; right-clicking any other row acts
    // on that row alone and leaves the selection as it is. With three rows selected, a right-click
    // on one of them gives three rows and no menu.
    if (table_->selectionModel()->isRowSelected(clicked.row(), {})) {
        for (const QModelIndex& index : table_->selectionModel()->selectedRows())
            rows.append(index.row());
    } else {
        rows.append(clicked.row());
    }
    const QList<QAction*> actions = contextActions(rows);
    if (actions.isEmpty())
        return;
    auto* menu = new QMenu(this);
    // Closing the menu deletes it, together with the actions reparented to it below.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Lets a disabled action show its reason as a tooltip.
    menu->setToolTipsVisible(true);
    for (QAction* action : actions) {
        action->setParent(menu);
        menu->addAction(action);
    }
    // popup returns at once; the action's connection does the work when it is triggered.
    menu->popup(table_->viewport()->mapToGlobal(position));
}

} // namespace tw
