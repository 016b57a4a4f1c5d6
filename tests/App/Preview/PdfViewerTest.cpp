// The PDF viewer and its controller over PDFs written by the test: counters, find with
// highlights, rotation, zoom bounds, single-page mode, and an unreadable file after a good one;
// opening by a task, tiles that match the whole page, and renderings held within their bound;
// files locked with a password by qpdf.
#include "App/Preview/PDFViewer.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/DesignSystem.h"
#include "App/Preview/PDFController.h"
#include "App/Preview/PDFPageView.h"
#include "App/Preview/PDFPasswordView.h"
#include "App/Preview/PDFRenderer.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/Requirement.h"

#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfSelection>
#include <QPdfWriter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;

namespace {

/// Whether the widget draws in that colour (its text's solid pixels).
bool inkedIn(QWidget* widget, const QColor& ink) {
    // Grabs the widget as it is drawn and scans every pixel, returning at the first whose red,
    // green and blue each lie within 8 of the ink. Alpha is ignored. For ink (200, 40, 40), the
    // pixel (205, 35, 47) counts, but (210, 40, 40) does not, because its red is 10 away. Tests
    // use it to tell a label's colour from what it shows, not from its style settings.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor pixel = image.pixelColor(x, y);
                std::abs(pixel.red() - ink.red()) <= 8 &&
                std::abs(pixel.green() - ink.green()) <= 8 &&
                std::abs(pixel.blue() - ink.blue()) <= 8)
                return true;
    return false;
}

// Each test gets a fresh temporary directory for the PDFs it writes. The helpers below build PDFs
// in memory, write them there, show a viewer, and wait until it has loaded and rendered.
class PdfViewerTest : public ::testing::Test {
protected:
    // Writes the bytes to `dir` and returns the file's URL. A failed open is only a non-fatal
    // expectation, so the URL is returned anyway and the test fails later, when loading. WriteOnly
    // truncates, so writing the same name twice replaces the earlier file. The QFile closes when
    // it goes out of scope, so the bytes are on disk before the caller uses the URL.
    QUrl write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(dir.filePath(name));
    }
    /// A 12-page PDF with the word on pages 2, 5 and 9 (indexes 1, 4, 8) in two spellings.
    QUrl twelvePages() {
        // makePDF maps a page index to the text drawn on that page. Spelling the word three ways
        // means a search that ignores case finds exactly three matches.
        return write(QStringLiteral("twelve.pdf"), makePDF(12, {{1, QStringLiteral("Kelvanor")},
                                                                {4, QStringLiteral("KELVANOR")},
                                                                {8, QStringLiteral("kelvanor")}}));
    }
    /// A document of pages of `size` at 72 dpi without margins, painted by `paint` (1 unit: 1
    /// point; a new page through the writer's newPage()).
    static QByteArray pdfDocument(QPageSize::PageSizeId size,
                                  const std::function<void(QPdfWriter&, QPainter&)>& paint) {
        // The inner block matters: the painter is destroyed first, which ends painting and lets
        // the writer finish the PDF into the buffer. `bytes` is only a complete document after the
        // block closes.
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            writer.setPageSize(QPageSize(size));
            // With zero margins and 72 dots per inch, one painter unit is one PDF point measured
            // from the page corner. For example, QRectF(0, 0, 120, 90) covers the top-left 120 by
            // 90 points.
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setResolution(72);
            QPainter painter(&writer);
            paint(writer, painter);
        }
        return bytes;
    }
    /// One A5 page, painted by `paint`.
    static QByteArray a5Page(const std::function<void(QPainter&)>& paint) {
        // Adapts a one-page painter to pdfDocument. The writer is ignored because a single page
        // never needs newPage().
        return pdfDocument(QPageSize::A5,
                           [&paint](QPdfWriter&, QPainter& painter) { paint(painter); });
    }
    /// Shows a viewer in a window of the size and lets it render.
    std::unique_ptr<PDFViewer> shown(const QUrl& url, PDFController* controller,
                                     bool compact = false, QSize size = QSize(700, 600)) {
        // Builds the viewer, sizes it and shows it. It then waits for the window to be exposed, up
        // to 10 s for loading to end, and, when a page view exists, up to 5 s for pending renders.
        // A page view is absent for unreadable or locked files. Every wait is a non-fatal
        // expectation, so a viewer is always returned.
        auto viewer = std::make_unique<PDFViewer>(url, url.fileName(), controller, compact);
        viewer->resize(size);
        viewer->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer->isLoading(); }, 10000));
        if (viewer->pageView()) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return !viewer->pageView()->hasPendingRenders(); }, 5000));
        }
        return viewer;
    }
    /// Finds and waits until every page has been searched.
    static void find(PDFController& controller, const QString& text) {
        // controller.find() can return while later pages are still being searched. Waiting until
        // isSearching() is false makes the counts the test reads final.
        controller.find(text);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller.isSearching(); }, 10000));
    }
    // The directory and every file in it are removed when the fixture is destroyed after each
    // test.
    QTemporaryDir dir;
};

// Counters are ready as soon as the viewer has shown. matchCount() has no value before any find,
// which tests keep distinct from a search that found zero.
TEST_F(PdfViewerTest, OpensWithItsCountersAtOnce) {
    PDFController controller;
    auto viewer = shown(twelvePages(), &controller);
    ASSERT_NE(viewer->pageView(), nullptr);
    EXPECT_EQ(controller.pageCount(), 12);
    EXPECT_EQ(controller.pageIndex(), 0);
    EXPECT_FALSE(controller.matchCount().has_value());
    EXPECT_EQ(viewer->pageView()->displayMode(), PDFPageView::DisplayMode::continuous);
    EXPECT_TRUE(viewer->pageView()->autoScales());
}

TEST_F(PdfViewerTest, FindCyclesThroughMatchesInEveryCapitalisation) {
    PDFController controller;
    auto viewer = shown(twelvePages(), &controller);
    struct Step {
        QString text;
        int page;
        int index;
    };
    // The same word in any capitalisation continues the cycle, and wraps at the end.
    const QList<Step> steps{{QStringLiteral("kelvanor"), 1, 0},
                            {QStringLiteral("KELVANOR"), 4, 1},
                            {QStringLiteral("Kelvanor"), 8, 2},
                            {QStringLiteral("kelvanor"), 1, 0}};
    // Traced through the steps: the first query selects index 0 on page 1. Each later query for
    // the same word, in any case, advances to index 1 on page 4, then index 2 on page 8. The
    // fourth wraps back to index 0 on page 1. All three highlights stay in place at every step.
    for (const Step& step : steps) {
        find(controller, step.text);
        ASSERT_EQ(controller.matchCount(), 3) << step.text.toStdString();
        EXPECT_EQ(controller.matchIndex(), step.index);
        EXPECT_EQ(controller.matches().at(step.index).page, step.page);
        EXPECT_EQ(controller.pageIndex(), step.page) << "the current match's page is shown";
        EXPECT_EQ(viewer->pageView()->currentHighlight(), step.index);
        EXPECT_EQ(viewer->pageView()->highlights().size(), 3);
    }
    // A longer word that starts the same is a new search, at its first match.
    find(controller, QStringLiteral("kelvanor stands"));
    EXPECT_EQ(controller.matchCount(), 3);
    EXPECT_EQ(controller.matchIndex(), 0);
    // A word that is nowhere: zero matches, present, nothing highlighted.
    find(controller, QStringLiteral("absent"));
    // A search that finds nothing gives a count of 0 that is present, not absent. The current
    // highlight becomes -1.
    EXPECT_EQ(controller.matchCount(), 0);
    EXPECT_TRUE(viewer->pageView()->highlights().isEmpty());
    EXPECT_EQ(viewer->pageView()->currentHighlight(), -1);
    // The empty text ends the search.
    find(controller, QStringLiteral("kelvanor"));
    // No wait follows this call: clearing is expected to take effect before find() returns,
    // leaving the count with no value.
    controller.find(QString());
    EXPECT_FALSE(controller.matchCount().has_value());
    EXPECT_TRUE(viewer->pageView()->highlights().isEmpty());
}

TEST_F(PdfViewerTest, ALongDocumentIsSearchedAFewPagesAtATime) {
    // The word is on all 200 pages, so a finished search must count exactly 200.
    QHash<int, QString> everywhere;
    for (int page = 0; page < 200; ++page)
        everywhere.insert(page, QStringLiteral("Kelvanor"));
    PDFController controller;
    auto viewer = shown(write(QStringLiteral("long.pdf"), makePDF(200, everywhere)), &controller);
    QSignalSpy changes(&controller, &PDFController::changed);
    controller.find(QStringLiteral("kelvanor"));
    // find() came back before the whole document was searched; the first match is selected
    // when it is found.
    EXPECT_TRUE(controller.isSearching());
    ASSERT_TRUE(controller.matchCount().has_value());
    EXPECT_LT(*controller.matchCount(), 200);
    // An empty std::optional compares less than any int, so this wait holds only once a count
    // exists and is above zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.matchCount() > 0; }, 20000));
    EXPECT_EQ(viewer->pageView()->currentHighlight(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isSearching(); }, 20000));
    EXPECT_EQ(controller.matchCount(), 200);
    // Two or more `changed` signals show that the count was published in several steps rather than
    // once at the end.
    EXPECT_GE(changes.size(), 2) << "the count grew as pages were searched";
    // Ending the search midway stops it.
    controller.find(QStringLiteral("page"));
    controller.find(QString());
    EXPECT_FALSE(controller.isSearching());
    EXPECT_FALSE(controller.matchCount().has_value());
}

TEST_F(PdfViewerTest, AFindOfAWordOnEveryLineOfALongDocumentEndsAndANewQueryReplacesIt) {
    // 60 A4 pages of 60 lines over a hatched background (1,500 strokes a page, which make
    // reading a page cost more), each line naming "page" once and "ordinary" twice: 7,200
    // matches. Reading a page again for each match takes well over a minute; reading each page
    // once, a second or two.
    constexpr int pages = 60;
    // Each line holds one "Page" and two "ordinary". So the query "page" (case ignored) has 3,600
    // matches, and "ORDINARY" has 60 × 60 × 2 = 7,200.
    constexpr int lines = 60;
    constexpr int perLine = 2;
#if defined(__SANITIZE_THREAD__)
    // These macros are defined when building with the thread or address sanitizer, so the end of
    // the find gets a longer limit there.
    constexpr int endsWithinMs = 240'000; // everything runs many times slower
#elif defined(__SANITIZE_ADDRESS__)
    constexpr int endsWithinMs = 90'000;
#else
    constexpr int endsWithinMs = 30'000;
#endif
    const QByteArray bytes = pdfDocument(QPageSize::A4, [&](QPdfWriter& writer, QPainter& painter) {
        QFont font = painter.font();
        font.setPointSize(9);
        painter.setFont(font);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            painter.setPen(QColor(220, 220, 230));
            for (int stroke = 0; stroke < 1500; ++stroke) {
                // The hatching is 30 rows of 50 short strokes, 11 points apart across and 27 down.
                // For example, stroke 51 starts at (20 + 1·11, 20 + 1·27) = (31, 47).
                const QPointF at(20 + (stroke % 50) * 11, 20 + (stroke / 50) * 27);
                painter.drawLine(at, at + QPointF(4, 2));
            }
            painter.setPen(Qt::black);
            // Lines are 12 points apart from y = 50. The last one sits at 50 + 59·12 = 758, inside
            // the A4 page's height of about 842 points.
            for (int line = 0; line < lines; ++line)
                painter.drawText(QPointF(40, 50 + line * 12),
                                 QStringLiteral("Page %1, line %2: an ordinary word in an "
                                                "ordinary report.")
                                     .arg(page + 1)
                                     .arg(line + 1));
        }
    });
    const QUrl url = write(QStringLiteral("lines.pdf"), bytes);
    PDFController controller;
    auto viewer = shown(url, &controller);
    // The "page" search is started and asserted to be still running. This is so that the next
    // query cancels it midway rather than after it has finished.
    controller.find(QStringLiteral("page"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.matchCount() > 0; }, 20000));
    ASSERT_TRUE(controller.isSearching()) << "the test needs a search under way";
    // A new query replaces the one under way: none of its matches stay or come later.
    controller.find(QStringLiteral("ORDINARY"));
    EXPECT_EQ(controller.matchCount(), 0);
    EXPECT_TRUE(viewer->pageView()->highlights().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isSearching(); }, endsWithinMs))
        << "the find ends; found so far: " << controller.matchCount().value_or(-1);
    // Any late match from the cancelled "page" search would push the count past 7,200, or fail the
    // text check below.
    ASSERT_EQ(controller.matchCount(), pages * lines * perLine);
    EXPECT_EQ(viewer->pageView()->highlights().size(), pages * lines * perLine);
    int lastPage = 0;
    for (const PDFMatch& match : controller.matches()) {
        // Each match keeps the query as typed, "ORDINARY", not the lower-case spelling in the
        // document.
        ASSERT_EQ(match.text, QStringLiteral("ORDINARY"));
        ASSERT_FALSE(match.bounds.isEmpty());
        // Pages never decrease from one match to the next, so matches arrive in page order even
        // though pages are searched in batches.
        ASSERT_GE(match.page, lastPage) << "in page order";
        lastPage = match.page;
    }
    EXPECT_EQ(viewer->pageView()->currentHighlight(), 0) << "the first match stays selected";
    // Each outline is where Qt PDF's own selection of that text lies.
    QPdfDocument document;
    ASSERT_EQ(document.load(url.toLocalFile()), QPdfDocument::Error::None);
    for (int page : {0, 7, pages - 1}) {
        const QString text = document.getAllText(page).text();
        const qsizetype at = text.indexOf(QStringLiteral("ordinary"));
        ASSERT_GE(at, 0);
        const QRectF expected = document.getSelectionAtIndex(page, int(at), 8).boundingRectangle();
        const auto first = std::find_if(controller.matches().begin(), controller.matches().end(),
                                        [page](const PDFMatch& m) { return m.page == page; });
        ASSERT_NE(first, controller.matches().end()) << page;
        QRectF outline;
        for (const QPolygonF& polygon : first->bounds)
            outline = outline.united(polygon.boundingRect());
        EXPECT_NEAR(outline.left(), expected.left(), 1.0) << page;
        EXPECT_NEAR(outline.top(), expected.top(), 1.0) << page;
        EXPECT_NEAR(outline.right(), expected.right(), 1.0) << page;
        EXPECT_NEAR(outline.bottom(), expected.bottom(), 1.0) << page;
    }
}

TEST_F(PdfViewerTest, PagesAreSearchedOffTheMainThreadWhileTheWindowGoesOn) {
    PDFController controller;
    auto viewer = shown(twelvePages(), &controller);
    // Each page's search waits until the test lets it go; the main thread must never be the
    // one that searches.
    std::mutex mutex;
    std::condition_variable wake;
    int allowed = 0;
    QList<int> searched;
    bool onMainThread = false;
    QThread* mainThread = QThread::currentThread();
    // The observer runs once per page on whatever thread searches it. It records the page and
    // whether that thread is the main one, then blocks until at most `allowed` pages have entered.
    // With `allowed` at 0, the first page stops here. The 20 s limit keeps a stuck search from
    // hanging the run.
    PDFRenderer::setSearchObserver([&](int page) {
        std::unique_lock lock(mutex);
        onMainThread = onMainThread || QThread::currentThread() == mainThread;
        searched.append(page);
        wake.wait_for(lock, std::chrono::seconds(20), [&] { return searched.size() <= allowed; });
    });
    // Sets the allowance under the mutex and wakes every waiter, so each blocked page checks its
    // predicate again.
    const auto allow = [&](int pages) {
        const std::lock_guard lock(mutex);
        allowed = pages;
        wake.notify_all();
    };
    // Whatever happens, no search waits on this test once it ends.
    const auto release = qScopeGuard([&] {
        PDFRenderer::setSearchObserver(nullptr);
        allow(1 << 20);
        threadPool(TaskPool::general)->waitForDone(20000);
    });
    controller.find(QStringLiteral("kelvanor"));
    EXPECT_TRUE(controller.isSearching());
    // The window keeps serving events while the first page waits to be searched.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(mutex);
            return !searched.isEmpty();
        },
        10000));
    // With the search blocked, zooming emits exactly one scaleChanged and paging moves to page 1
    // at once. No match has been found yet.
    QSignalSpy scaled(viewer->pageView(), &PDFPageView::scaleChanged);
    controller.zoomIn();
    controller.nextPage();
    EXPECT_EQ(scaled.size(), 1);
    EXPECT_EQ(controller.pageIndex(), 1);
    EXPECT_EQ(controller.matchCount(), 0) << "nothing found before the pages are searched";
    allow(12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isSearching(); }, 20000));
    EXPECT_EQ(controller.matchCount(), 3);
    // This stays false only if no observer call, across all twelve pages, came from the test's
    // main thread.
    EXPECT_FALSE(onMainThread);
    // The lock is taken again because search tasks could still touch `searched`. Twelve entries
    // means each page was searched once and none twice.
    const std::lock_guard lock(mutex);
    EXPECT_EQ(searched.size(), 12) << "each page once";
}

TEST_F(PdfViewerTest, TheCurrentMatchIsHighlightedOnScreen) {
    PDFController controller;
    auto viewer = shown(twelvePages(), &controller);
    find(controller, QStringLiteral("KELVANOR"));
    PDFPageView* view = viewer->pageView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->hasPendingRenders(); }, 5000));
    // highlightRect is in content coordinates. Subtracting contentOffset gives viewport
    // coordinates, and the assert below shows the view scrolled the current match into sight.
    const QRectF match =
        view->highlightRect(view->highlights().at(0)).translated(-view->contentOffset());
    ASSERT_TRUE(QRectF(view->viewport()->rect()).contains(match)) << "scrolled into view";
    const QImage shot = view->viewport()->grab().toImage();
    // The word sits under an orange wash: its middle row has orange pixels.
    int orange = 0;
    // The grabbed image is in device pixels, so logical coordinates are scaled by its ratio. At
    // ratio 2, logical x = 100 samples pixel 200.
    const int y = qRound(match.center().y() * shot.devicePixelRatio());
    for (int x = qRound(match.left()); x < qRound(match.right()); ++x) {
        const QColor c = shot.pixelColor(qRound(x * shot.devicePixelRatio()), y);
        // Orange here means red above 200, green from 121 to 229, and blue below 160. White paper
        // and black glyph pixels fail this. More than five such pixels along the word's middle row
        // are required.
        if (c.red() > 200 && c.green() > 120 && c.green() < 230 && c.blue() < 160)
            ++orange;
    }
    EXPECT_GT(orange, 5);
}

TEST_F(PdfViewerTest, RotationTurnsOnlyTheCurrentPage) {
    PDFController controller;
    auto viewer = shown(twelvePages(), &controller);
    controller.nextPage();
    controller.nextPage();
    ASSERT_EQ(controller.pageIndex(), 2);
    // Page 2's size before turning, compared with its size after three quarter turns.
    const QSize before = viewer->pageView()->pageRect(2).size();
    controller.rotate();
    EXPECT_EQ(viewer->pageView()->pageRotation(2), 90);
    controller.rotate();
    EXPECT_EQ(viewer->pageView()->pageRotation(2), 180);
    for (int page : {0, 1, 3, 11})
        EXPECT_EQ(viewer->pageView()->pageRotation(page), 0) << page;
    controller.rotate();
    const QSize turned = viewer->pageView()->pageRect(2).size();
    // After three turns (270 degrees), width over height equals the old height over width within
    // 0.02. For example, a 400 by 566 page shows 566 by 400: 1.415 against 566 / 400 = 1.415.
    EXPECT_NEAR(double(turned.width()) / turned.height(), double(before.height()) / before.width(),
                0.02);
    controller.rotate();
    // A fourth turn brings the page back to 0.
    EXPECT_EQ(viewer->pageView()->pageRotation(2), 0);
}

TEST_F(PdfViewerTest, ScrollingMovesThePageCounterAndPagingStopsAtTheEnds) {
    PDFController controller;
    auto viewer = shown(twelvePages(), &controller);
    QScrollBar* bar = viewer->pageView()->verticalScrollBar();
    // Scrolling to the top of page 6 updates the controller's page at once, with no wait.
    bar->setValue(viewer->pageView()->pageRect(6).top());
    EXPECT_EQ(controller.pageIndex(), 6);
    bar->setValue(bar->maximum());
    EXPECT_EQ(controller.pageIndex(), 11);
    // On the last page, nextPage stays at 11. After goToPage(0), previousPage stays at 0.
    controller.nextPage();
    EXPECT_EQ(controller.pageIndex(), 11);
    viewer->pageView()->goToPage(0);
    controller.previousPage();
    EXPECT_EQ(controller.pageIndex(), 0);
}

TEST_F(PdfViewerTest, ZoomStaysWithinItsLimitsAndFitReturns) {
    PDFController controller;
    auto viewer = shown(twelvePages(), &controller);
    PDFPageView* view = viewer->pageView();
    const qreal fitted = view->scaleFactor();
    // Forty steps are more than the range needs, so the scale stops exactly at maximumScale. Any
    // manual zoom also turns fit-to-window off.
    for (int i = 0; i < 40; ++i)
        controller.zoomIn();
    EXPECT_DOUBLE_EQ(view->scaleFactor(), PDFPageView::maximumScale);
    EXPECT_FALSE(view->autoScales());
    for (int i = 0; i < 60; ++i)
        controller.zoomOut();
    EXPECT_DOUBLE_EQ(view->scaleFactor(), PDFPageView::minimumScale);
    // Fitting again gives the scale measured at the start, within 1e-9, because the window size
    // has not changed.
    controller.zoomToFit();
    EXPECT_TRUE(view->autoScales());
    EXPECT_NEAR(view->scaleFactor(), fitted, 1e-9);
}

TEST_F(PdfViewerTest, CompactModeShowsOnePageAtATimeWithoutAController) {
    // Compact mode with no controller: pages are shown one at a time, each scaled to fit the 400
    // by 300 window whole.
    auto viewer = shown(twelvePages(), nullptr, true, QSize(400, 300));
    PDFPageView* view = viewer->pageView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->displayMode(), PDFPageView::DisplayMode::singlePage);
    const QRect page = view->pageRect(0);
    EXPECT_LE(page.height(), view->viewport()->height()) << "the whole page fits";
    // In single-page mode, scroll value 3 selects page 3, so the bar steps through pages.
    view->verticalScrollBar()->setValue(3);
    EXPECT_EQ(view->currentPage(), 3);
}

TEST_F(PdfViewerTest, TheFileIsOpenedBehindABusyIndicatorAndAViewerClosedMeanwhileHearsNothing) {
    PDFController controller;
    {
        // A first viewer loads, searches and is destroyed, so the controller has counters that the
        // next viewer must clear.
        auto good = shown(twelvePages(), &controller);
        find(controller, QStringLiteral("kelvanor"));
        ASSERT_EQ(controller.pageCount(), 12);
    }
    // A pipe holds the opening task until the test writes to it.
    const QString gated = dir.filePath(QStringLiteral("gated.pdf"));
    // Opening a FIFO for reading blocks until a writer opens it. This holds the loading task while
    // the test checks the busy state.
    ASSERT_EQ(::mkfifo(QFile::encodeName(gated).constData(), 0600), 0);
    auto viewer = std::make_unique<PDFViewer>(QUrl::fromLocalFile(gated),
                                              QStringLiteral("gated.pdf"), &controller, false);
    viewer->resize(700, 600);
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    // While the file opens, only the busy indicator is shown. The controller has already dropped
    // the earlier document's page count and matches.
    EXPECT_TRUE(viewer->isLoading());
    ASSERT_NE(viewer->busyIndicator(), nullptr);
    EXPECT_TRUE(viewer->busyIndicator()->isVisible());
    EXPECT_EQ(viewer->pageView(), nullptr);
    EXPECT_EQ(controller.pageCount(), 0) << "the last document's counters went at once";
    EXPECT_FALSE(controller.matchCount().has_value());
    int fd = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Opening a FIFO write-only and non-blocking fails while no reader has it open. A
            // successful open therefore shows the loading task has opened the file, and it also
            // releases that task's open.
            fd = ::open(QFile::encodeName(gated).constData(), O_WRONLY | O_NONBLOCK);
            return fd >= 0;
        },
        5000))
        << "the task opened the file";
    // The viewer is destroyed while its task still reads. Closing the write end then gives the
    // reader end of file. Waiting for the pool and processing events delivers any queued result,
    // which must not attach to the controller.
    viewer.reset();
    ::close(fd);
    threadPool(TaskPool::general)->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.view(), nullptr);
    EXPECT_EQ(controller.pageCount(), 0);
}

TEST_F(PdfViewerTest, TilesShowTheSamePixelsAsTheWholePageInEveryTurn) {
    // Blocks of colour in three corners and a frame: any shift or scale shows.
    const QByteArray bytes = a5Page([](QPainter& painter) {
        painter.fillRect(QRectF(0, 0, 120, 90), Qt::red);
        painter.fillRect(QRectF(300, 500, 110, 90), Qt::blue);
        painter.fillRect(QRectF(0, 480, 60, 100), Qt::darkGreen);
        painter.setPen(QPen(Qt::black, 3));
        painter.drawRect(QRectF(20, 20, 370, 550));
    });
    const QString path = write(QStringLiteral("blocks.pdf"), bytes).toLocalFile();
    // The renderer under test draws tiles, and a plain QPdfDocument draws the whole page as the
    // reference.
    const std::shared_ptr<PDFRenderer> renderer = PDFRenderer::open(path).renderer;
    ASSERT_TRUE(renderer);
    QPdfDocument document;
    ASSERT_EQ(document.load(path), QPdfDocument::Error::None);
    const QSizeF points = renderer->pageSizes().at(0);
    for (int rotation : {0, 90, 180, 270}) {
        // For 90 and 270 degrees, width and height swap. At 2.5 pixels per point, an A5 page
        // (about 419.5 by 595.3 points) becomes 1049 by 1488 pixels, or 1488 by 1049 when turned.
        const QSizeF turned = rotation % 180 == 0 ? points : points.transposed();
        const QSize pixels = (turned * 2.5).toSize();
        QPdfDocumentRenderOptions options;
        options.setRotation(rotation == 90    ? QPdfDocumentRenderOptions::Rotation::Clockwise90
                            : rotation == 180 ? QPdfDocumentRenderOptions::Rotation::Clockwise180
                            : rotation == 270 ? QPdfDocumentRenderOptions::Rotation::Clockwise270
                                              : QPdfDocumentRenderOptions::Rotation::None);
        const QImage whole = document.render(0, pixels, options);
        ASSERT_EQ(whole.size(), pixels);
        const int size = PDFRenderer::tileSize;
        for (int y = 0; y < pixels.height(); y += size) {
            for (int x = 0; x < pixels.width(); x += size) {
                // Tiles step by tileSize from the origin. Intersecting with the page rectangle
                // trims the last column and row to whatever width and height remain.
                const QRect tile = QRect(x, y, size, size) & QRect(QPoint(0, 0), pixels);
                const QImage part = renderer->renderTile(0, rotation, pixels, tile);
                ASSERT_EQ(part.size(), tile.size()) << rotation;
                // Edges may differ by anti-aliasing; a shifted block differs everywhere.
                qint64 differing = 0;
                for (int row = 0; row < tile.height(); ++row) {
                    for (int column = 0; column < tile.width(); ++column) {
                        const QColor a = part.pixelColor(column, row);
                        const QColor b = whole.pixelColor(tile.left() + column, tile.top() + row);
                        // A pixel differs when its four channel differences sum to more than 60.
                        // Each tile may have fewer than twice its width plus height of these,
                        // enough for anti-aliased edges, while a shifted block would exceed it.
                        if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                std::abs(a.blue() - b.blue()) + std::abs(a.alpha() - b.alpha()) >
                            60)
                            ++differing;
                    }
                }
                EXPECT_LT(differing, qint64(tile.width() + tile.height()) * 2)
                    << "turn " << rotation << " tile " << x << "," << y;
            }
        }
    }
}

TEST_F(PdfViewerTest, AtTheLargestZoomOnlyTilesOnScreenAreRenderedAndTheCacheKeepsItsBound) {
    PDFController controller;
    auto viewer = shown(twelvePages(), &controller);
    PDFPageView* view = viewer->pageView();
    while (view->scaleFactor() < PDFPageView::maximumScale)
        controller.zoomIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->hasPendingRenders(); }, 10000));
    // The whole page's bytes at 4 per pixel, which must exceed 90 MB at the largest scale. This
    // shows that holding whole pages would break the bound.
    const qint64 wholePage = qint64(view->pageRect(0).width()) * view->pageRect(0).height() * 4;
    const qint64 tile = qint64(PDFRenderer::tileSize) * PDFRenderer::tileSize * 4;
    EXPECT_GT(wholePage, 90'000'000) << "an A5 page at this scale";
    const qint64 onScreen = tile * 3 * 3; // a 700×600 view meets at most 3×3 tiles
    // Rendered bytes stay within the cache bound plus the tiles a 700 by 600 viewport can meet at
    // once.
    EXPECT_LE(view->renderedBytes(), PDFPageView::cacheBytes + onScreen);
    // Scrolling through whole pages at this scale renders far more than the bound.
    QScrollBar* bar = view->verticalScrollBar();
    const int end = view->pageRect(4).bottom();
    qint64 most = 0;
    // Scrolls one viewport height at a time from the current position to the bottom of page 4. It
    // waits for renders at each step and checks the bound every time.
    for (int y = bar->value(); y < end; y += view->viewport()->height()) {
        bar->setValue(y);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->hasPendingRenders(); }, 10000)) << y;
        EXPECT_LE(view->renderedBytes(), PDFPageView::cacheBytes + onScreen) << y;
        most = std::max(most, view->renderedBytes());
    }
    // The peak comes within two tiles of the cache bound. This shows the bound held because old
    // tiles were dropped, not because little was rendered.
    EXPECT_GT(most, PDFPageView::cacheBytes - 2 * tile) << "the bound was reached";
    // The page counter followed, and the tiles on screen are all there.
    EXPECT_EQ(controller.pageIndex(), 4);
    EXPECT_FALSE(view->hasPendingRenders());
}

TEST_F(PdfViewerTest, WhileAZoomedPageRendersItsFormerRenderingStandsInScaled) {
    // A red block in the top-left corner of a white page.
    const QByteArray bytes =
        a5Page([](QPainter& painter) { painter.fillRect(QRectF(0, 0, 120, 90), Qt::red); });
    PDFController controller;
    auto viewer = shown(write(QStringLiteral("block.pdf"), bytes), &controller);
    PDFPageView* view = viewer->pageView();
    ASSERT_NE(view, nullptr);
    // Renders wait until the test lets them go.
    std::mutex mutex;
    std::condition_variable wake;
    bool hold = true;
    // Every render blocks here until `hold` is cleared, so no tile at the new scale can finish
    // while the test looks.
    PDFRenderer::setRenderObserver([&] {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(20), [&] { return !hold; });
    });
    // On any exit it removes the observer, frees the blocked renders, and waits for the pool
    // before the mutex and flag it declares after go away.
    const auto release = qScopeGuard([&] {
        PDFRenderer::setRenderObserver(nullptr);
        {
            const std::lock_guard lock(mutex);
            hold = false;
        }
        wake.notify_all();
        threadPool(TaskPool::general)->waitForDone(20000);
    });
    const int rendered = view->renderCount();
    controller.zoomIn();
    controller.zoomIn();
    // Maps a point on the PDF page to a viewport pixel: page top-left + points × scale −
    // contentOffset, then times the device ratio. At scale 2 with the page at (10, 0) and no
    // offset, (110, 80) lands at (230, 160).
    const auto colourAt = [&](QPointF points) {
        const QPointF at = view->pageRect(0).topLeft() + points * view->scaleFactor() -
                           QPointF(view->contentOffset());
        const QImage shot = view->viewport()->grab().toImage();
        return shot.pixelColor((at * shot.devicePixelRatio()).toPoint());
    };
    // Inside the block, near its far corner, and beyond it: where the zoomed page has them.
    const auto red = [](QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; };
    // (110, 80) is inside the 120 by 90 block near its far corner, so it is red only if the
    // earlier picture is drawn at the new size. (135, 105) and (60, 110) lie beyond the block and
    // must not be red, so it is not drawn too large either.
    EXPECT_TRUE(QTest::qWaitFor([&] { return red(colourAt(QPointF(110, 80))); }, 10000))
        << "the stand-in shows before any tile of the new size";
    EXPECT_TRUE(red(colourAt(QPointF(10, 10))));
    EXPECT_FALSE(red(colourAt(QPointF(135, 105))));
    EXPECT_FALSE(red(colourAt(QPointF(60, 110))));
    // The render count is unchanged and renders are still pending. The red therefore came from the
    // earlier rendering, not a new one.
    EXPECT_EQ(view->renderCount(), rendered);
    EXPECT_TRUE(view->hasPendingRenders());
}

TEST_F(PdfViewerTest, AnUnreadableFileAfterAGoodOneResetsTheCountersAndSaysSo) {
    PDFController controller;
    {
        auto good = shown(twelvePages(), &controller);
        controller.nextPage();
        find(controller, QStringLiteral("kelvanor"));
        ASSERT_EQ(controller.pageCount(), 12);
        ASSERT_EQ(controller.matchCount(), 3);
    }
    // A viewer that goes leaves none of its document's counters behind.
    EXPECT_EQ(controller.pageCount(), 0);
    EXPECT_FALSE(controller.matchCount().has_value());
    // The file starts with a PDF header but holds no readable document, so the viewer shows its
    // unavailable view.
    auto bad = shown(write(QStringLiteral("bad.pdf"), QByteArray("%PDF-1.4 this is not a PDF")),
                     &controller);
    EXPECT_EQ(bad->pageView(), nullptr);
    ASSERT_NE(bad->unavailableView(), nullptr);
    EXPECT_EQ(bad->unavailableView()->title(), QStringLiteral("This file couldn't be displayed."));
    EXPECT_EQ(controller.pageCount(), 0);
    EXPECT_EQ(controller.pageIndex(), 0);
    EXPECT_FALSE(controller.matchCount().has_value());
    EXPECT_TRUE(controller.matches().isEmpty());
    // Every operation quietly does nothing without a view.
    controller.nextPage();
    controller.rotate();
    controller.find(QStringLiteral("kelvanor"));
    EXPECT_FALSE(controller.matchCount().has_value());
}

/// A page with a red block in its top-left corner, locked by qpdf with the password.
QByteArray lockedRedPage(const QString& password, int bits) {
    // Builds the same A5 page with a red block that a5Page makes. The fixture's helpers are
    // protected members, out of reach of this free function. It then locks the page with the
    // password at the given key size.
    QByteArray plain;
    {
        QBuffer buffer(&plain);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, 120, 90), Qt::red);
    }
    return lockedPDF(plain, password, bits);
}

/// Types the text into the widget a key at a time, letters beyond ASCII too (as an input
/// method hands them over: key events with their text).
void type(QWidget* widget, const QString& text) {
    // Each character goes as a key click with no key code and the character as its text, so the
    // field inserts it from the text alone.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// One way to lock: the cipher's label for failure messages, the key size passed to lockedPDF, and
// the password that opens the file.
struct Lock {
    const char* cipher;
    int bits;
    QString password;
};
// A 256-bit lock whose password has letters beyond ASCII, and a 128-bit lock whose password
// contains a space.
const QList<Lock> locks{{"AES-256", 256, QStringLiteral("p\u00e4ssw\u00f6rd")},
                        {"RC4-128", 128, QStringLiteral("open sesame")}};

TEST_F(PdfViewerTest, OpeningTellsALockedFileFromAnUnreadableOne) {
    TW_REQUIRE(hasQpdf(), "qpdf locks the test's PDFs");
    for (const Lock& lock : locks) {
        const QString path =
            write(QStringLiteral("locked.pdf"), lockedRedPage(lock.password, lock.bits))
                .toLocalFile();
        // With no password or a wrong one, no renderer comes back, but needsPassword is set. This
        // is what tells a locked file from a damaged one.
        for (const QString& wrong : {QString(), QStringLiteral("password")}) {
            const PDFRenderer::Opened opened = PDFRenderer::open(path, wrong);
            EXPECT_FALSE(opened.renderer) << lock.cipher;
            EXPECT_TRUE(opened.needsPassword) << lock.cipher;
        }
        const PDFRenderer::Opened opened = PDFRenderer::open(path, lock.password);
        ASSERT_TRUE(opened.renderer) << lock.cipher;
        EXPECT_EQ(opened.renderer->pageCount(), 1);
        EXPECT_FALSE(opened.needsPassword);
    }
    // A damaged file also gives no renderer, but with needsPassword false.
    const PDFRenderer::Opened unreadable = PDFRenderer::open(
        write(QStringLiteral("bad.pdf"), QByteArray("%PDF-1.4 not a PDF")).toLocalFile());
    EXPECT_FALSE(unreadable.renderer);
    EXPECT_FALSE(unreadable.needsPassword);
    // A file locked only against changes (no user password) opens without asking.
    const PDFRenderer::Opened restricted = PDFRenderer::open(
        write(QStringLiteral("restricted.pdf"), lockedPDF(makePDF(2), QString())).toLocalFile());
    ASSERT_TRUE(restricted.renderer);
    EXPECT_EQ(restricted.renderer->pageCount(), 2);
}

// Each cipher: the viewer asks for the password with the keyboard in its field; a wrong one
// is said and asked again with the field emptied and the keyboard kept there; the right one,
// given with Unlock reached by Tab, shows the page as it was written.
TEST_F(PdfViewerTest, ALockedFileAsksForItsPasswordUntilTheRightOneShowsThePage) {
    TW_REQUIRE(hasQpdf(), "qpdf locks the test's PDFs");
    for (const Lock& lock : locks) {
        // Labels every failure inside this loop iteration with the cipher.
        SCOPED_TRACE(lock.cipher);
        const QUrl url = write(QStringLiteral("locked-%1.pdf").arg(lock.bits),
                               lockedRedPage(lock.password, lock.bits));
        PDFController controller;
        auto viewer = std::make_unique<PDFViewer>(url, url.fileName(), &controller, false);
        viewer->resize(700, 600);
        viewer->show();
        // The window must be active before the focus checks below mean anything.
        viewer->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
        viewer->setFocus(); // as the preview window gives its content the keyboard
        ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->isLoading(); }, 10000));

        PDFPasswordView* asking = viewer->passwordView();
        ASSERT_NE(asking, nullptr);
        EXPECT_EQ(viewer->unavailableView(), nullptr) << "not taken for a damaged file";
        EXPECT_EQ(viewer->pageView(), nullptr);
        EXPECT_EQ(controller.pageCount(), 0);
        QLineEdit* field = asking->field();
        // The viewer passes the keyboard on to the password field as soon as it asks.
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(asking->unlockButton()->isEnabled()) << "nothing typed yet";
        // The message label is found by its object name, and its colour is read from its pixels.
        auto* said = asking->findChild<QLabel*>(QStringLiteral("pdfPasswordMessage"));
        ASSERT_NE(said, nullptr);
        EXPECT_FALSE(inkedIn(said, DS::failureColor())) << "the prompt is no failure";

        // For each wrong answer: Return submits, and the field empties at once. Once checking
        // ends, the refusal is shown in the failure colour, in the same password view, with the
        // field still editable and focused.
        for (const QString& wrong : {QStringLiteral("guess"), QStringLiteral("guess again")}) {
            type(field, wrong);
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_TRUE(field->text().isEmpty()) << "taken out of the field";
            ASSERT_TRUE(QTest::qWaitFor([&] { return !asking->isChecking(); }, 10000));
            EXPECT_EQ(asking->message(), QStringLiteral("The password is incorrect. Try again."));
            // Said as a refused answer is, not in the grey of the prompt.
            EXPECT_TRUE(inkedIn(said, DS::failureColor()));
            EXPECT_EQ(viewer->passwordView(), asking);
            EXPECT_TRUE(field->text().isEmpty());
            EXPECT_FALSE(field->isReadOnly());
            EXPECT_EQ(QApplication::focusWidget(), field);
        }

        // The right password is typed. Tab reaches Unlock, now enabled because the field has text,
        // and Space presses it.
        type(field, lock.password);
        QTest::keyClick(field, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), asking->unlockButton());
        QTest::keyClick(asking->unlockButton(), Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->pageView() != nullptr; }, 10000));
        PDFPageView* view = viewer->pageView();
        EXPECT_EQ(controller.pageCount(), 1);
        // Focus moves on to the page view, and the password view is gone within 2 s.
        EXPECT_EQ(QApplication::focusWidget(), view) << "the keyboard went on to the page";
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->passwordView() == nullptr; }, 2000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view->renderCount() > 0 && !view->hasPendingRenders(); }, 10000));
        // (20, 20) points lies inside the 120 by 90 red block, so a red pixel there shows the page
        // was decrypted and drawn in place.
        const QPointF at = view->pageRect(0).topLeft() + QPointF(20, 20) * view->scaleFactor() -
                           QPointF(view->contentOffset());
        const QImage shot = view->viewport()->grab().toImage();
        const QColor c = shot.pixelColor((at * shot.devicePixelRatio()).toPoint());
        EXPECT_TRUE(c.red() > 200 && c.green() < 80 && c.blue() < 80) << c.name().toStdString();
    }
}

TEST_F(PdfViewerTest, TheQuickLookPanelSaysAFileIsLockedAndWhereToOpenIt) {
    TW_REQUIRE(hasQpdf(), "qpdf locks the test's PDFs");
    // In compact mode the locked file is never offered a password field. It is shown as
    // unavailable instead.
    auto viewer =
        shown(write(QStringLiteral("locked.pdf"), lockedRedPage(QStringLiteral("secret"), 256)),
              nullptr, true, QSize(400, 300));
    EXPECT_EQ(viewer->pageView(), nullptr);
    EXPECT_EQ(viewer->passwordView(), nullptr) << "the panel never takes the keyboard";
    ContentUnavailableView* locked = viewer->unavailableView();
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(locked->symbol(), QStringLiteral("lock"));
    EXPECT_EQ(locked->title(), QStringLiteral("This PDF is protected by a password."));
    EXPECT_EQ(locked->description(), QStringLiteral("Choose Open Preview to enter its password."));
    // Screen readers get the title as the view's name.
    EXPECT_EQ(locked->accessibleName(), locked->title());
}

} // namespace
