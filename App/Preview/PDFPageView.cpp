#include "App/Preview/PDFPageView.h"

#include "App/Preview/PDFRenderer.h"
#include "StorageCore/Concurrency/Cancellation.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tw {

// Mixes every field of the tile key, so tiles of one page at another pixel size or another turn
// are separate cache entries.
size_t qHash(const PDFPageView::TileKey& key, size_t seed) {
    return qHashMulti(seed, key.page, key.rotation, key.pagePixels.width(), key.pagePixels.height(),
                      key.column, key.row);
}

// Page sizes are read from the renderer once, here; with no renderer there are no pages, and
// renderNext() then does nothing.
PDFPageView::PDFPageView(std::shared_ptr<PDFRenderer> renderer, DisplayMode mode, QWidget* parent)
    : QAbstractScrollArea(parent), renderer_(std::move(renderer)),
      pageSizes_(renderer_ ? renderer_->pageSizes() : QList<QSizeF>()), mode_(mode) {
    setObjectName(QStringLiteral("pdfPageView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    // A single-shot, zero-interval timer runs renderNext() once the pending events are handled, so
    // many scheduleRender() calls in one turn lead to a single run.
    renderTimer_.setSingleShot(true);
    renderTimer_.setInterval(0);
    connect(&renderTimer_, &QTimer::timeout, this, &PDFPageView::renderNext);
    // Computes the scale and content size before the view is first shown.
    relayout();
}

PDFPageView::~PDFPageView() {
    // A tile under way finishes unheard.
    renderTask_.cancel();
}

int PDFPageView::pageCount() const {
    return int(pageSizes_.size());
}

// Gives the page's size in points as it is shown: a page turned 90 or 270 degrees swaps width and
// height. A page index out of range gives an empty size.
QSizeF PDFPageView::rotatedPointSize(int page) const {
    const QSizeF size = pageSizes_.value(page);
    return pageRotation(page) % 180 == 0 ? size : size.transposed();
}

// Example: a 612×792 point page at scale 1.5 gives 918×1188 pixels. The minimum of 1 keeps a
// degenerate page from getting an empty rectangle.
QSize PDFPageView::targetPixelSize(int page) const {
    const QSizeF points = rotatedPointSize(page) * scale_;
    return QSize(std::max(1, qRound(points.width())), std::max(1, qRound(points.height())));
}

// Does nothing unless automatic scaling is on. In continuous mode the widest page fills the
// available width; in single page mode the current page must fit both the width and the height, so
// the smaller of the two ratios wins.
void PDFPageView::applyAutoScale() {
    const int count = pageCount();
    if (!autoScales_ || count == 0)
        return;
    // maximumViewportSize() excludes the scroll bars, so room for the vertical bar is subtracted
    // separately below.
    const QSize area = maximumViewportSize();
    const qreal width = std::max(40, area.width() - 2 * pageSpacing);
    qreal scale = 1.0;
    if (mode_ == DisplayMode::continuous) {
        qreal widest = 1;
        // Fitting the widest page keeps every page inside the view.
        for (int page = 0; page < count; ++page)
            widest = std::max(widest, rotatedPointSize(page).width());
        scale = width / widest;
        // Leave room for the vertical scroll bar that a long document shows.
        if (count > 1 || rotatedPointSize(0).height() * scale > area.height()) {
            const int bar = verticalScrollBar()->sizeHint().width();
            scale = std::max<qreal>(40, width - bar) / widest;
        }
    } else {
        const QSizeF page = rotatedPointSize(std::clamp(current_, 0, count - 1));
        const qreal height = std::max(40, area.height() - 2 * pageSpacing);
        scale = std::min(width / page.width(), height / page.height());
    }
    // Emits scaleChanged() only on a real change, so a relayout that keeps the scale does not set
    // off listeners.
    scale = std::clamp(scale, minimumScale, maximumScale);
    if (!qFuzzyCompare(scale, scale_)) {
        scale_ = scale;
        Q_EMIT scaleChanged();
    }
}

// The scale comes first because every page's pixel size depends on it. Example in continuous mode:
// with spacing s and pages 100 and 200 pixels high, the tops are s and 100+2s and the content
// height is 300+3s.
void PDFPageView::relayout() {
    applyAutoScale();
    const int count = pageCount();
    pageTops_.clear();
    contentWidth_ = 0;
    contentHeight_ = 0;
    if (mode_ == DisplayMode::continuous) {
        int y = pageSpacing;
        for (int page = 0; page < count; ++page) {
            const QSize size = targetPixelSize(page);
            pageTops_.append(y);
            y += size.height() + pageSpacing;
            contentWidth_ = std::max(contentWidth_, size.width());
        }
        contentWidth_ += 2 * pageSpacing;
        contentHeight_ = y;
    } else if (count > 0) {
        const QSize size = targetPixelSize(current_);
        contentWidth_ = size.width() + 2 * pageSpacing;
        contentHeight_ = size.height() + 2 * pageSpacing;
    }
    // The scroll bar ranges depend on the content size just computed, so they are set after it.
    updateScrollBars();
    viewport()->update();
}

// In single page mode the vertical bar counts pages rather than pixels: its range is 0 to count−1
// with steps of 1, and its value is the current page.
void PDFPageView::updateScrollBars() {
    const QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth_ - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setSingleStep(20);
    // Changing the range can clamp the value and call scrollContentsBy(); the flag keeps that from
    // being taken as the user turning pages.
    suppressPageTracking_ = true;
    if (mode_ == DisplayMode::continuous) {
        verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - area.height()));
        verticalScrollBar()->setPageStep(area.height());
        verticalScrollBar()->setSingleStep(20);
    } else {
        verticalScrollBar()->setRange(0, std::max(0, pageCount() - 1));
        verticalScrollBar()->setPageStep(1);
        verticalScrollBar()->setSingleStep(1);
        verticalScrollBar()->setValue(current_);
    }
    suppressPageTracking_ = false;
}

// Returns the page's rectangle in content coordinates, or an empty rectangle for an index out of
// range. Pages are centred across the wider of the content and the view, at least pageSpacing from
// the left; in single page mode the page is also centred vertically.
QRect PDFPageView::pageRect(int page) const {
    if (page < 0 || page >= pageCount())
        return {};
    const QSize size = targetPixelSize(page);
    if (mode_ == DisplayMode::continuous) {
        const int left = std::max(
            pageSpacing, (std::max(contentWidth_, viewport()->width()) - size.width()) / 2);
        return QRect(QPoint(left, pageTops_.value(page)), size);
    }
    const int left =
        std::max(pageSpacing, (std::max(contentWidth_, viewport()->width()) - size.width()) / 2);
    const int top = std::max(pageSpacing, (viewport()->height() - size.height()) / 2);
    return QRect(QPoint(left, top), size);
}

// In single page mode the vertical bar holds a page index, not pixels, so it adds no vertical
// offset.
QPoint PDFPageView::contentOffset() const {
    const int x = horizontalScrollBar()->value();
    return mode_ == DisplayMode::continuous ? QPoint(x, verticalScrollBar()->value())
                                            : QPoint(x, 0);
}

QList<int> PDFPageView::visiblePages() const {
    QList<int> pages;
    const int count = pageCount();
    if (count == 0)
        return pages;
    if (mode_ == DisplayMode::singlePage) {
        pages.append(current_);
        return pages;
    }
    const QRect visible(contentOffset(), viewport()->size());
    // Pages are stacked in order: find the first one reaching into the view.
    auto first = std::upper_bound(pageTops_.begin(), pageTops_.end(), visible.top());
    // upper_bound finds the first page whose top lies below the view's top; the page before it may
    // still reach into the view, hence the −1. Example: tops 10, 1020, 2030 and view top 1500 give
    // page 1 as the first candidate.
    int page = std::max(0, int(first - pageTops_.begin()) - 1);
    // Stops at the first page whose top lies below the view's bottom, since the pages further on
    // are lower still.
    for (; page < count && pageTops_[page] <= visible.bottom(); ++page) {
        if (pageRect(page).intersects(visible))
            pages.append(page);
    }
    return pages;
}

// Emits currentPageChanged() only when the page actually changes.
void PDFPageView::setCurrent(int page) {
    if (page == current_)
        return;
    current_ = page;
    Q_EMIT currentPageChanged(page);
}

// The current page is the last one whose top lies at or above the view's vertical middle. Example:
// tops 10 and 1020, scroll value 800 and view height 600 give a middle of 1100, so page 1.
void PDFPageView::updateCurrentPage() {
    const int count = pageCount();
    if (count == 0 || mode_ == DisplayMode::singlePage || suppressPageTracking_)
        return;
    QScrollBar* bar = verticalScrollBar();
    // At the very bottom the last page becomes current even when it is too short to reach the
    // middle.
    if (bar->maximum() > 0 && bar->value() == bar->maximum()) {
        setCurrent(count - 1);
        return;
    }
    const int middle = bar->value() + viewport()->height() / 2;
    auto after = std::upper_bound(pageTops_.begin(), pageTops_.end(), middle);
    setCurrent(std::clamp(int(after - pageTops_.begin()) - 1, 0, count - 1));
}

// Clamps the page into range. In single page mode relayout() is needed because the content size
// follows the current page; in continuous mode the page's top spacing is scrolled to the view's
// top.
void PDFPageView::goToPage(int page) {
    const int count = pageCount();
    if (count == 0)
        return;
    page = std::clamp(page, 0, count - 1);
    if (mode_ == DisplayMode::singlePage) {
        if (page == current_)
            return;
        current_ = page;
        relayout();
        Q_EMIT currentPageChanged(page);
        scheduleRender();
        return;
    }
    // Tracking is held off so the scroll does not recompute the page from the view's middle; the
    // requested page is then set directly.
    suppressPageTracking_ = true;
    verticalScrollBar()->setValue(pageTops_.value(page) - pageSpacing);
    suppressPageTracking_ = false;
    setCurrent(page);
    scheduleRender();
}

void PDFPageView::goToPreviousPage() {
    goToPage(current_ - 1);
}
void PDFPageView::goToNextPage() {
    goToPage(current_ + 1);
}

// Any explicit scale ends automatic scaling. The early return only applies when scaling was
// already manual: coming from automatic scaling at the same scale, the steps below still run.
void PDFPageView::setScaleFactor(qreal scale) {
    scale = std::clamp(scale, minimumScale, maximumScale);
    const bool wasAuto = autoScales_;
    autoScales_ = false;
    if (qFuzzyCompare(scale, scale_) && !wasAuto)
        return;
    // Keep the current page at the same place relative to the view's top.
    const int page = current_;
    // How far the view's top lies into the current page before the relayout. Example: 150 pixels
    // into the page, and a zoom from 1.0 to 2.0, put the top 300 pixels into the page afterwards.
    const int intoPage =
        mode_ == DisplayMode::continuous ? verticalScrollBar()->value() - pageTops_.value(page) : 0;
    const qreal ratio = scale / scale_;
    scale_ = scale;
    relayout();
    if (mode_ == DisplayMode::continuous && pageCount() > 0) {
        suppressPageTracking_ = true;
        verticalScrollBar()->setValue(pageTops_.value(page) + qRound(intoPage * ratio));
        suppressPageTracking_ = false;
    }
    Q_EMIT scaleChanged();
    scheduleRender();
}

// Turning automatic scaling on refits the pages and scrolls to the current page's top; turning it
// off only clears the flag and keeps the present scale.
void PDFPageView::setAutoScales(bool on) {
    if (on == autoScales_)
        return;
    autoScales_ = on;
    if (on) {
        const int page = current_;
        relayout();
        if (mode_ == DisplayMode::continuous && pageCount() > 0) {
            suppressPageTracking_ = true;
            verticalScrollBar()->setValue(pageTops_.value(page) - pageSpacing);
            suppressPageTracking_ = false;
        }
        scheduleRender();
    }
}

// The result is clamped to the allowed range by setScaleFactor().
void PDFPageView::zoomIn() {
    setScaleFactor(scale_ * zoomStep);
}
void PDFPageView::zoomOut() {
    setScaleFactor(scale_ / zoomStep);
}

// Ignores pages out of range. The angle is normalised to 0, 90, 180 or 270 and rounded down to a
// quarter turn: −90 becomes 270 and 135 becomes 90. The turned page is scrolled into view; its old
// tiles no longer match because the tile key holds the turn.
void PDFPageView::setPageRotation(int page, int degrees) {
    if (page < 0 || page >= pageCount())
        return;
    degrees = ((degrees % 360) + 360) % 360 / 90 * 90;
    if (pageRotation(page) == degrees)
        return;
    rotations_.insert(page, degrees);
    relayout();
    if (mode_ == DisplayMode::continuous) {
        suppressPageTracking_ = true;
        verticalScrollBar()->setValue(pageTops_.value(page) - pageSpacing);
        suppressPageTracking_ = false;
    }
    scheduleRender();
}

// Replaces every highlight and clears the selected one, whose index would refer to the old list.
void PDFPageView::setHighlights(const QList<Highlight>& highlights) {
    highlights_ = highlights;
    currentHighlight_ = -1;
    viewport()->update();
}

// New highlights go at the end, so the selected index stays valid.
void PDFPageView::addHighlights(const QList<Highlight>& more) {
    if (more.isEmpty())
        return;
    highlights_.append(more);
    // Drawn again only when some are on the pages on screen.
    const QList<int> pages = visiblePages();
    if (std::any_of(more.begin(), more.end(),
                    [&pages](const Highlight& h) { return pages.contains(h.page); }))
        viewport()->update();
}

// An index out of range clears the selection. In continuous mode the view only scrolls when the
// match's box is not wholly on screen, and then the box is centred in the view.
void PDFPageView::setCurrentHighlight(int index, bool scrollTo) {
    currentHighlight_ = index >= 0 && index < highlights_.size() ? index : -1;
    if (currentHighlight_ >= 0 && scrollTo) {
        const Highlight& h = highlights_[currentHighlight_];
        if (mode_ == DisplayMode::singlePage) {
            goToPage(h.page);
        } else {
            const QRectF area = highlightRect(h);
            const QRect visible(contentOffset(), viewport()->size());
            if (!visible.contains(area.toAlignedRect())) {
                suppressPageTracking_ = true;
                verticalScrollBar()->setValue(
                    qRound(area.center().y() - viewport()->height() / 2.0));
                horizontalScrollBar()->setValue(
                    qRound(area.center().x() - viewport()->width() / 2.0));
                suppressPageTracking_ = false;
            }
            // The page the match is on becomes the current page.
            setCurrent(h.page);
            scheduleRender();
        }
    }
    viewport()->update();
}

// Maps a point, measured in points from the unturned page's top-left corner, to content pixels.
// Example: on a 612×792 page turned 90 degrees, (100, 50) becomes (742, 100) before it is scaled
// and moved to the page's rectangle.
QPointF PDFPageView::mapFromPage(int page, const QPointF& point) const {
    const QSizeF size = pageSizes_.value(page);
    QPointF turned;
    switch (pageRotation(page)) {
    case 90:
        turned = QPointF(size.height() - point.y(), point.x());
        break;
    case 180:
        turned = QPointF(size.width() - point.x(), size.height() - point.y());
        break;
    case 270:
        turned = QPointF(point.y(), size.width() - point.x());
        break;
    default:
        turned = point;
    }
    return pageRect(page).topLeft() + turned * scale_;
}

// Unites the bounding boxes of the match's mapped polygons; a match without polygons gives an
// empty rectangle.
QRectF PDFPageView::highlightRect(const Highlight& highlight) const {
    QRectF area;
    for (const QPolygonF& polygon : highlight.bounds) {
        QPolygonF mapped;
        for (const QPointF& point : polygon)
            mapped.append(mapFromPage(highlight.page, point));
        area = area.united(mapped.boundingRect());
    }
    return area;
}

// The page's size in device pixels: on a screen with ratio 2 a 918×1188 page is rendered at
// 1836×2376.
QSize PDFPageView::pagePixels(int page) const {
    return (QSizeF(targetPixelSize(page)) * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
}

// The tile's device-pixel rectangle is clipped at the page's right and bottom edges, then scaled
// back to the page's logical rectangle. With ratio 2, sx is 0.5, so column 1 starts half a tile
// size right of the page's left edge.
QRectF PDFPageView::tileArea(const TileKey& key) const {
    const QRect page = pageRect(key.page);
    const QRect tile = QRect(key.column * PDFRenderer::tileSize, key.row * PDFRenderer::tileSize,
                             PDFRenderer::tileSize, PDFRenderer::tileSize) &
                       QRect(QPoint(0, 0), key.pagePixels);
    const qreal sx = qreal(page.width()) / key.pagePixels.width();
    const qreal sy = qreal(page.height()) / key.pagePixels.height();
    return QRectF(page.left() + tile.left() * sx, page.top() + tile.top() * sy, tile.width() * sx,
                  tile.height() * sy);
}

QList<PDFPageView::TileKey> PDFPageView::visibleTiles() const {
    QList<TileKey> keys;
    const QRect visible(contentOffset(), viewport()->size());
    QList<int> pages = visiblePages();
    // The current page first, then the others on screen in order.
    std::stable_sort(pages.begin(), pages.end(),
                     [this](int a, int b) { return (a == current_) > (b == current_); });
    for (int page : pages) {
        const QRect rect = pageRect(page);
        const QRect shown = rect & visible;
        if (shown.isEmpty())
            continue;
        const QSize pixels = pagePixels(page);
        const qreal sx = pixels.width() / qreal(rect.width());
        const qreal sy = pixels.height() / qreal(rect.height());
        const int size = PDFRenderer::tileSize;
        const int lastColumn = (pixels.width() - 1) / size;
        const int lastRow = (pixels.height() - 1) / size;
        // The shown part's left edge is turned into device pixels and divided by the tile size. On
        // the right side the ceiling of the pixel just past the edge, less one, includes the tile
        // of a partly covered last pixel. The clamps keep indices inside the page's grid.
        const int left = std::clamp(int((shown.left() - rect.left()) * sx) / size, 0, lastColumn);
        const int right = std::clamp(
            int(std::ceil((shown.right() + 1 - rect.left()) * sx) - 1) / size, 0, lastColumn);
        const int top = std::clamp(int((shown.top() - rect.top()) * sy) / size, 0, lastRow);
        const int bottom = std::clamp(
            int(std::ceil((shown.bottom() + 1 - rect.top()) * sy) - 1) / size, 0, lastRow);
        for (int row = top; row <= bottom; ++row) {
            for (int column = left; column <= right; ++column)
                keys.append(TileKey{page, pageRotation(page), pixels, column, row});
        }
    }
    return keys;
}

// The painter is translated so everything below is drawn in content coordinates; the exposed
// rectangle is moved the same way.
void PDFPageView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QPoint offset = contentOffset();
    painter.translate(-offset);
    const QRect exposed = event->rect().translated(offset);
    const QList<int> pages = visiblePages();
    for (int page : pages) {
        const QRect rect = pageRect(page);
        if (!rect.intersects(exposed))
            continue;
        // A faint offset shadow, then a white page, so pages show before any tile arrives.
        painter.fillRect(rect.adjusted(1, 1, 2, 2), QColor(0, 0, 0, 40));
        painter.fillRect(rect, Qt::white);
    }
    // A tile not rendered yet shows its stand-in (made from renderings at another scale by a
    // task) until it comes; both are drawn pixel for pixel, so painting never scales an image.
    bool missing = false;
    for (const TileKey& key : visibleTiles()) {
        const QRectF area = tileArea(key);
        const auto found = tiles_.find(key);
        if (found == tiles_.end()) {
            missing = true;
            const auto standIn = standIns_.constFind(key);
            if (standIn != standIns_.constEnd() && area.intersects(exposed))
                painter.drawImage(area.topLeft(), *standIn);
            continue;
        }
        // Stamps the tile as just used; trimCache() evicts the oldest stamps first.
        found->lastUse = ++useClock_;
        // A tile whose render failed holds a null image, so its part of the page stays white.
        if (!found->image.isNull() && area.intersects(exposed))
            painter.drawImage(area.topLeft(), found->image); // pixel for pixel
    }
    if (!highlights_.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < highlights_.size(); ++i) {
            const Highlight& h = highlights_[i];
            if (!pages.contains(h.page))
                continue;
            const bool current = i == currentHighlight_;
            // The glyphs' outlines merge into one shape per match.
            QPainterPath shape;
            for (const QPolygonF& polygon : h.bounds) {
                QPolygonF mapped;
                for (const QPointF& point : polygon)
                    mapped.append(mapFromPage(h.page, point));
                shape.addPolygon(mapped);
                shape.closeSubpath();
            }
            // Merging the overlapping glyph boxes keeps their overlaps from doubling the
            // translucent fill.
            shape = shape.simplified();
            // The selected match gets an outline and a stronger fill than the others.
            painter.setPen(current ? QPen(QColor(0xE0, 0x7A, 0x00), 1.5) : Qt::NoPen);
            painter.setBrush(current ? QColor(255, 149, 0, 130) : QColor(255, 214, 10, 110));
            painter.drawPath(shape);
        }
    }
    // Asks for rendering after painting, so missing tiles follow.
    if (missing)
        scheduleRender();
}

bool PDFPageView::hasPendingRenders() const {
    const QList<TileKey> keys = visibleTiles();
    return std::any_of(keys.begin(), keys.end(),
                       [this](const TileKey& key) { return !tiles_.contains(key); });
}

// Does not restart a running timer and does not start while a task runs; each task's result
// handler schedules again itself.
void PDFPageView::scheduleRender() {
    if (!renderTimer_.isActive() && !rendering_)
        renderTimer_.start();
}

// The tile's rectangle in device pixels, clipped to the page, so the last column and row are
// narrower when the page's size is not a multiple of the tile size.
QRect PDFPageView::tilePixels(const TileKey& key) {
    return QRect(key.column * PDFRenderer::tileSize, key.row * PDFRenderer::tileSize,
                 PDFRenderer::tileSize, PDFRenderer::tileSize) &
           QRect(QPoint(0, 0), key.pagePixels);
}

// Finds, for each missing tile not tried before, cached tiles of the same page and turn at another
// pixel size that overlap it once scaled. Returns true when it started a task, so that
// renderNext() starts no real render in the same turn.
bool PDFPageView::makeStandIns(const QList<TileKey>& missing) {
    // Renderings of the same pages, in the same turn, at another size.
    struct Source {
        TileKey key;
        QImage image;
    };
    QList<TileKey> wanted;
    QList<Source> sources;
    for (const TileKey& key : missing) {
        if (standIns_.contains(key) || standInsTried_.contains(key))
            continue;
        // Marked as tried even when no source is found, so the tile is not scanned again until
        // every tile on screen has been rendered.
        standInsTried_.insert(key);
        bool any = false;
        for (auto it = tiles_.constBegin(); it != tiles_.constEnd(); ++it) {
            const TileKey& from = it.key();
            if (from.page != key.page || from.rotation != key.rotation ||
                from.pagePixels == key.pagePixels || it->image.isNull())
                continue;
            // Scales the source tile's rectangle into the target's pixel space. Example: a source
            // page 1000 pixels wide and a target 2000 wide give sx = 2, so a source tile from 0 to
            // t covers 0 to 2t.
            const qreal sx = qreal(key.pagePixels.width()) / from.pagePixels.width();
            const qreal sy = qreal(key.pagePixels.height()) / from.pagePixels.height();
            const QRectF at(tilePixels(from).left() * sx, tilePixels(from).top() * sy,
                            tilePixels(from).width() * sx, tilePixels(from).height() * sy);
            if (!at.intersects(QRectF(tilePixels(key))))
                continue;
            any = true;
            if (std::none_of(sources.begin(), sources.end(),
                             [&](const Source& s) { return s.key == from; }))
                sources.append(Source{from, it->image});
        }
        if (any)
            wanted.append(key);
    }
    if (wanted.isEmpty())
        return false;
    rendering_ = true;
    const qreal ratio = devicePixelRatioF();
    // The task captures the keys, the sources and the ratio by value, so it reads no member of the
    // view while it runs.
    renderTask_ = runTask(
        this,
        [wanted, sources, ratio] {
            QList<std::pair<TileKey, QImage>> made;
            for (const TileKey& key : wanted) {
                // Lets the cancellation in the destructor stop the task between tiles.
                Cancellation::checkpoint();
                const QRect target = tilePixels(key);
                QImage image(target.size(), QImage::Format_ARGB32_Premultiplied);
                // Parts that no source covers stay transparent, so the white page shows through.
                image.fill(Qt::transparent);
                QPainter painter(&image);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                for (const Source& source : sources) {
                    if (source.key.page != key.page || source.key.rotation != key.rotation)
                        continue;
                    const qreal sx = qreal(key.pagePixels.width()) / source.key.pagePixels.width();
                    const qreal sy =
                        qreal(key.pagePixels.height()) / source.key.pagePixels.height();
                    const QRect from = tilePixels(source.key);
                    // Places the source relative to the target tile's own origin, since the image
                    // only covers that tile.
                    const QRectF at(from.left() * sx - target.left(),
                                    from.top() * sy - target.top(), from.width() * sx,
                                    from.height() * sy);
                    if (at.intersects(QRectF(image.rect())))
                        painter.drawImage(at, source.image);
                }
                painter.end();
                // With the device pixel ratio set, the image is drawn at its logical size, pixel
                // for pixel.
                image.setDevicePixelRatio(ratio);
                made.append({key, std::move(image)});
            }
            return made;
        },
        [this](TaskResult<QList<std::pair<TileKey, QImage>>> result) {
            rendering_ = false;
            if (result.ok()) {
                for (auto& [key, image] : result.value()) {
                    if (!tiles_.contains(key)) {
                        standIns_.insert(key, image);
                        // Repaints only that tile's area, moved from content to viewport
                        // coordinates.
                        viewport()->update(
                            tileArea(key).toAlignedRect().translated(-contentOffset()));
                    }
                }
            }
            if (hasPendingRenders())
                scheduleRender();
        });
    return true;
}

void PDFPageView::renderNext() {
    if (rendering_ || !renderer_)
        return;
    const QList<TileKey> shown = visibleTiles();
    // Stand-ins no longer on screen go; those missing are made first, all in one task.
    for (auto it = standIns_.begin(); it != standIns_.end();) {
        if (shown.contains(it.key()))
            ++it;
        else
            it = standIns_.erase(it);
    }
    QList<TileKey> missing;
    for (const TileKey& key : shown) {
        if (!tiles_.contains(key))
            missing.append(key);
    }
    if (missing.isEmpty()) {
        standInsTried_.clear();
        return;
    }
    if (makeStandIns(missing))
        return;
    {
        // visibleTiles() lists the current page first, so its first shown tile is rendered before
        // those of other pages.
        const TileKey key = missing.first();
        rendering_ = true;
        const QRect tile = tilePixels(key);
        renderTask_ = runTask(
            this,
            [renderer = renderer_, key, tile] {
                return renderer->renderTile(key.page, key.rotation, key.pagePixels, tile);
            },
            [this, key](TaskResult<QImage> result) {
                rendering_ = false;
                // A tile that fails stays blank rather than being asked for again and again.
                QImage image = result.ok() ? std::move(result.value()) : QImage();
                image.setDevicePixelRatio(devicePixelRatioF());
                // tileBytes_ keeps the cache's total image size for trimCache().
                tileBytes_ += image.sizeInBytes();
                tiles_.insert(key, Tile{std::move(image), ++useClock_});
                standIns_.remove(key);
                ++renderCount_;
                // Trimming runs after the insert, and tiles on screen are never evicted.
                trimCache();
                viewport()->update(tileArea(key).toAlignedRect().translated(-contentOffset()));
                // One tile per turn: scrolling and input are served in between.
                if (hasPendingRenders())
                    scheduleRender();
            });
    }
}

// Evicts the least recently used tiles that are off screen until the total is within cacheBytes.
// Tiles on screen are never evicted, so the total can stay above the limit.
void PDFPageView::trimCache() {
    if (tileBytes_ <= cacheBytes)
        return;
    const QList<TileKey> shown = visibleTiles();
    QList<std::pair<quint64, TileKey>> candidates;
    for (auto it = tiles_.constBegin(); it != tiles_.constEnd(); ++it) {
        if (!shown.contains(it.key()))
            candidates.append({it->lastUse, it.key()});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& candidate : std::as_const(candidates)) {
        if (tileBytes_ <= cacheBytes)
            break;
        const auto found = tiles_.find(candidate.second);
        tileBytes_ -= found->image.sizeInBytes();
        tiles_.erase(found);
    }
}

// relayout() refits the scale to the new size. Under automatic scaling in continuous mode the page
// tops move, so the view scrolls back to the current page's top; page 0 is left where it is.
void PDFPageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int page = current_;
    const bool wasAuto = autoScales_;
    relayout();
    if (wasAuto && mode_ == DisplayMode::continuous && pageCount() > 0 && page > 0) {
        suppressPageTracking_ = true;
        verticalScrollBar()->setValue(pageTops_.value(page) - pageSpacing);
        suppressPageTracking_ = false;
    }
    scheduleRender();
}

// The deltas are unused because painting reads the scroll bar values through contentOffset(). In
// single page mode the vertical bar's value is the page index, so moving the bar turns the page.
void PDFPageView::scrollContentsBy(int, int) {
    if (mode_ == DisplayMode::singlePage && !suppressPageTracking_) {
        const int page = verticalScrollBar()->value();
        if (page != current_) {
            current_ = page;
            relayout();
            Q_EMIT currentPageChanged(page);
        }
    } else {
        updateCurrentPage();
    }
    viewport()->update();
    scheduleRender();
}

// In single page mode the wheel turns pages. Deltas accumulate and every 120 units turns one page,
// the remainder carrying over, so small high-resolution steps still add up: three events of 40
// turn one page back.
void PDFPageView::wheelEvent(QWheelEvent* event) {
    if (mode_ != DisplayMode::singlePage) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    wheelRemainder_ += event->angleDelta().y();
    while (wheelRemainder_ >= 120) {
        wheelRemainder_ -= 120;
        goToPreviousPage();
    }
    while (wheelRemainder_ <= -120) {
        wheelRemainder_ += 120;
        goToNextPage();
    }
    event->accept();
}

// Page Up and Page Down turn pages in single page mode and scroll one screen in continuous mode.
// Home and End go to the first and last page; with no pages goToPage() returns at once.
void PDFPageView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_PageDown:
        if (mode_ == DisplayMode::singlePage)
            goToNextPage();
        else
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    case Qt::Key_PageUp:
        if (mode_ == DisplayMode::singlePage)
            goToPreviousPage();
        else
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    case Qt::Key_Home:
        goToPage(0);
        return;
    case Qt::Key_End:
        goToPage(pageCount() - 1);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace tw
