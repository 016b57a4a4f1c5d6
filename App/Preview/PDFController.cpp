#include "App/Preview/PDFController.h"

#include "App/Preview/PDFPageView.h"

#include "App/Preview/PDFRenderer.h"
#include <QElapsedTimer>

#include <algorithm>

namespace tw {

PDFController::PDFController(QObject* parent) : PDFControls(parent) {}

PDFPageView* PDFController::view() const {
    return view_;
}

void PDFController::setView(PDFPageView* view) {
    if (!view) {
        // No view, no counters: a viewer that goes (a preview window's content view goes a
        // moment after the next file's shows) leaves none of its document's behind.
        reset();
        return;
    }
    if (view_ == view)
        return;
    if (view_)
        view_->disconnect(this);
    view_ = view;
    stopSearch();
    matches_.clear();
    matchIndex_ = 0;
    const bool hadCount = matchCount_.has_value();
    matchCount_.reset();
    if (view_)
        connect(view_, &PDFPageView::currentPageChanged, this, &PDFController::update);
    if (hadCount)
        Q_EMIT changed();
    update();
}

void PDFController::reset() {
    if (view_)
        view_->disconnect(this);
    view_ = nullptr;
    stopSearch();
    const bool changedAny =
        pageIndex_ != 0 || pageCount_ != 0 || matchCount_ || !matches_.isEmpty();
    pageIndex_ = 0;
    pageCount_ = 0;
    matchCount_.reset();
    matches_.clear();
    matchIndex_ = 0;
    if (changedAny)
        Q_EMIT changed();
}

void PDFController::setCounters(int pageIndex, int pageCount) {
    if (pageIndex == pageIndex_ && pageCount == pageCount_)
        return;
    pageIndex_ = pageIndex;
    pageCount_ = pageCount;
    Q_EMIT changed();
}

void PDFController::update() {
    if (!view_ || view_->pageCount() == 0)
        return;
    setCounters(view_->currentPage(), view_->pageCount());
}

void PDFController::stopSearch() {
    searchTask_.cancel();
    ++searchSerial_; // a task under way is not heard
    nextSearchPage_ = -1;
    searchText_.clear();
}

void PDFController::clearMatches() {
    stopSearch();
    matches_.clear();
    if (view_)
        view_->setHighlights({});
    if (matchCount_) {
        matchCount_.reset();
        Q_EMIT changed();
    }
}

void PDFController::find(const QString& text) {
    if (!view_ || view_->pageCount() == 0)
        return;
    if (text.isEmpty()) {
        clearMatches();
        return;
    }
    const QString running = matches_.isEmpty() ? searchText_ : matches_.first().text;
    const bool sameSearch = !running.isEmpty() && running.compare(text, Qt::CaseInsensitive) == 0;
    if (sameSearch && !matches_.isEmpty()) {
        matchIndex_ = (matchIndex_ + 1) % std::max<qsizetype>(1, matches_.size());
        showMatches();
        Q_EMIT changed();
        return;
    }
    if (sameSearch && isSearching())
        return; // no match yet: the search under way goes on
    stopSearch();
    matches_.clear();
    matchIndex_ = 0;
    searchText_ = text;
    matchCount_ = 0;
    view_->setHighlights({});
    nextSearchPage_ = 0;
    searchNext();
    Q_EMIT changed();
}

void PDFController::searchNext() {
    if (!view_ || nextSearchPage_ < 0)
        return;
    const quint64 serial = searchSerial_;
    struct Slice {
        QList<PDFMatch> matches;
        int next = -1;
    };
    searchTask_ = runTask(
        this,
        [renderer = view_->renderer(), text = searchText_, from = nextSearchPage_] {
            Slice slice;
            QElapsedTimer clock;
            clock.start();
            int page = from;
            const int pages = renderer->pageCount();
            // At least one page per task, more while the slice's time lasts.
            do {
                for (QList<QRectF>& lines : renderer->findOnPage(page, text)) {
                    QList<QPolygonF> bounds;
                    for (const QRectF& line : std::as_const(lines))
                        bounds.append(QPolygonF(line));
                    slice.matches.append(PDFMatch{page, text, bounds});
                }
                ++page;
                Cancellation::checkpoint();
            } while (page < pages && clock.elapsed() < searchSliceMs);
            slice.next = page < pages ? page : -1;
            return slice;
        },
        [this, serial](TaskResult<Slice> result) {
            if (serial != searchSerial_ || !view_)
                return; // ended or replaced meanwhile
            if (!result.ok()) {
                nextSearchPage_ = -1; // what was found stays
                Q_EMIT changed();
                return;
            }
            nextSearchPage_ = result.value().next;
            addMatches(result.value().matches);
            if (isSearching())
                searchNext();
        });
}

void PDFController::addMatches(const QList<PDFMatch>& found) {
    const bool hadMatches = !matches_.isEmpty();
    matches_.append(found);
    matchCount_ = int(matches_.size());
    if (!found.isEmpty()) {
        // Only the new ones go to the view: a search of thousands of matches hands each over
        // once, not all of them again with every slice.
        QList<PDFPageView::Highlight> highlights;
        highlights.reserve(found.size());
        for (const PDFMatch& match : found)
            highlights.append(PDFPageView::Highlight{match.page, match.bounds});
        view_->addHighlights(highlights);
        // The first match is selected when it is found; a later slice keeps the selection.
        if (!hadMatches)
            view_->setCurrentHighlight(matchIndex_);
    }
    Q_EMIT changed();
}

void PDFController::showMatches() {
    // The view holds the matches already, unless it was given others meanwhile.
    if (view_->highlights().size() != matches_.size()) {
        QList<PDFPageView::Highlight> highlights;
        highlights.reserve(matches_.size());
        for (const PDFMatch& match : std::as_const(matches_))
            highlights.append(PDFPageView::Highlight{match.page, match.bounds});
        view_->setHighlights(highlights);
    }
    if (matchIndex_ >= 0 && matchIndex_ < matches_.size())
        view_->setCurrentHighlight(matchIndex_);
}

void PDFController::rotate() {
    if (!view_ || view_->pageCount() == 0)
        return;
    const int page = view_->currentPage();
    view_->setPageRotation(page, (view_->pageRotation(page) + 90) % 360);
}

void PDFController::previousPage() {
    if (view_)
        view_->goToPreviousPage();
}

void PDFController::nextPage() {
    if (view_)
        view_->goToNextPage();
}

void PDFController::zoomIn() {
    if (view_)
        view_->zoomIn();
}

void PDFController::zoomOut() {
    if (view_)
        view_->zoomOut();
}

void PDFController::zoomToFit() {
    if (view_)
        view_->setAutoScales(true);
}

} // namespace tw
