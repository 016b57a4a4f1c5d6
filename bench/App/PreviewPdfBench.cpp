// A 500-page PDF in the preview window's PDF viewer: time until the first page is on screen;
// time to find a word that is on every page (to the first match and to all 500, counted and
// highlighted) with the main thread's longest stall meanwhile; and the longest stall while the
// whole document is scrolled through (goal: under 30 ms; pages are rendered a tile per turn of
// the event loop, only those on screen, in tiles, and pages are searched by tasks).
// A 200-page A4 document fitted and at the largest zoom: the main thread's longest stall
// (wall and CPU) while a word on every page (200 matches) or one on every line (8,600 matches)
// is found, with the time to find them all (goal: a few seconds), and while Next Page steps
// through pages (goal: under 50 ms), and the memory the largest zoom takes over the fitted
// view's (goal: at most 200 MB more). Beside it, the yardstick of Qt PDF alone on the main
// thread over the same file: every page's text searched for the word (the count only), and
// Qt's search model (every match with its outline).
#include "App/Preview/PDFController.h"
#include "App/Preview/PDFPageView.h"
#include "App/Preview/PDFViewer.h"
#include "bench/App/PreviewStallProbe.h"
#include "bench/Measure.h"
#include "bench/WidgetBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSearchModel>
#include <QPdfSelection>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace tw;
using tw::bench::StallProbe;

namespace {

constexpr int kPages = 500;

/// CPU time of the calling thread: a turn's own work, without the time the (shared) machine
/// gave to other processes meanwhile.
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

const QString& documentPath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("long.pdf"));
        QPdfWriter writer(file);
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(11);
        painter.setFont(font);
        for (int page = 0; page < kPages; ++page) {
            if (page > 0)
                writer.newPage();
            for (int line = 0; line < 40; ++line)
                painter.drawText(
                    QPointF(50, 60 + line * 16),
                    line == 20
                        ? QStringLiteral("Page %1 names Kelvanor once in its text.").arg(page + 1)
                        : QStringLiteral(
                              "Line %1 of page %2: some ordinary words to fill the page.")
                              .arg(line + 1)
                              .arg(page + 1));
        }
        painter.end();
        return file;
    }();
    return path;
}

/// Opened, laid out and the tiles on screen rendered.
bool settled(PDFViewer& viewer) {
    return viewer.pageView() && viewer.pageView()->renderCount() > 0 &&
           !viewer.pageView()->hasPendingRenders();
}

std::unique_ptr<PDFViewer> openViewer(PDFController& controller, bool settle = true) {
    auto viewer = std::make_unique<PDFViewer>(QUrl::fromLocalFile(documentPath()),
                                              QStringLiteral("long.pdf"), &controller, false);
    viewer->resize(900, 700);
    viewer->show();
    // Shown, laid out and its first pages rendered before anything is measured.
    if (settle)
        (void)QTest::qWaitFor([&] { return settled(*viewer); }, 10000);
    return viewer;
}

void PdfOpenToFirstPage(benchmark::State& state) {
    documentPath();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        PDFController controller;
        auto viewer = openViewer(controller, false);
        if (!QTest::qWaitFor([&] { return settled(*viewer); }, 10000))
            state.SkipWithError("first page never rendered");
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        benchmark::DoNotOptimize(controller.pageCount());
    }
}
BENCHMARK(PdfOpenToFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void PdfFindOnEveryPage(benchmark::State& state) {
    PDFController controller;
    auto viewer = openViewer(controller);
    int matches = 0;
    qint64 longest = 0;
    qint64 longestCpu = 0;
    double firstMatchMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // The search runs a few pages per turn of the event loop; each turn is timed.
        QElapsedTimer turn;
        turn.start();
        qint64 cpu = threadCpuNs();
        controller.find(QStringLiteral("kelvanor"));
        longest = std::max(longest, turn.elapsed());
        longestCpu = std::max(longestCpu, threadCpuNs() - cpu);
        firstMatchMs += clock.nsecsElapsed() / 1e6;
        while (controller.isSearching()) {
            turn.restart();
            cpu = threadCpuNs();
            QCoreApplication::processEvents();
            longest = std::max(longest, turn.elapsed());
            longestCpu = std::max(longestCpu, threadCpuNs() - cpu);
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        matches = controller.matchCount().value_or(0);
        state.PauseTiming();
        controller.find(QString());
        // A new document each time: nothing is kept between viewers.
        viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        viewer = openViewer(controller);
        state.ResumeTiming();
    }
    if (matches != kPages)
        state.SkipWithError("not every page matched");
    state.counters["matches"] = matches;
    state.counters["first_match_ms"] = firstMatchMs / double(state.iterations());
    state.counters["longest_stall_ms"] = double(longest);
    state.counters["longest_stall_cpu_ms"] = double(longestCpu) / 1e6;
    state.counters["stall_goal_ms"] = 30;
}
BENCHMARK(PdfFindOnEveryPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void PdfScrollWholeDocument(benchmark::State& state) {
    PDFController controller;
    auto viewer = openViewer(controller);
    PDFPageView* view = viewer->pageView();
    qint64 longest = 0;
    qint64 longestCpu = 0;
    int mostRenders = 0;
    int rendered = view->renderCount();
    for (auto _ : state) {
        QScrollBar* bar = view->verticalScrollBar();
        bar->setValue(0);
        QCoreApplication::processEvents();
        // A wheel-like step per turn of the event loop, as a user scrolling fast would.
        for (int value = 0; value <= bar->maximum(); value += 240) {
            QElapsedTimer turn;
            turn.start();
            const qint64 cpu = threadCpuNs();
            bar->setValue(value);
            view->viewport()->repaint();
            QCoreApplication::processEvents();
            longest = std::max(longest, turn.elapsed());
            longestCpu = std::max(longestCpu, threadCpuNs() - cpu);
            mostRenders = std::max(mostRenders, view->renderCount() - rendered);
            rendered = view->renderCount();
        }
    }
    state.counters["most_renders_per_turn"] = mostRenders;
    state.counters["longest_stall_ms"] = double(longest);
    state.counters["longest_stall_cpu_ms"] = double(longestCpu) / 1e6;
    state.counters["tiles_rendered"] = view->renderCount();
    state.counters["stall_goal_ms"] = 30;
}
BENCHMARK(PdfScrollWholeDocument)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr int kA4Pages = 200;
constexpr int kPagedThrough = 30;

const QString& a4DocumentPath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("a4.pdf"));
        QPdfWriter writer(file);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(10);
        painter.setFont(font);
        for (int page = 0; page < kA4Pages; ++page) {
            if (page > 0)
                writer.newPage();
            painter.fillRect(QRectF(40, 40, 515, 140), QColor::fromHsv(page * 25 % 360, 120, 230));
            for (int line = 0; line < 44; ++line)
                painter.drawText(QPointF(40, 210 + line * 14),
                                 line == 22
                                     ? QStringLiteral("Page %1 names Kelvanor once.").arg(page + 1)
                                     : QStringLiteral("Page %1, line %2: words to fill an "
                                                      "A4 page of an ordinary report.")
                                           .arg(page + 1)
                                           .arg(line + 1));
        }
        painter.end();
        return file;
    }();
    return path;
}

/// The words searched in the A4 document: one on every page, one on every line but one.
struct A4Word {
    QString text;
    int matches;
};
A4Word a4Word(int64_t which) {
    return which == 0 ? A4Word{QStringLiteral("kelvanor"), kA4Pages}
                      : A4Word{QStringLiteral("report"), kA4Pages * 43};
}

/// A 200-page A4 document fitted (0) or at the largest zoom (1), a word on every page (0) or
/// on every line (1): the main thread's longest stall (wall and CPU) while the word is found,
/// the time to find every match, and the longest stall while Next Page steps through 30 pages,
/// each until its tiles are on screen (goal: under 50 ms each); and, at the largest zoom, the
/// memory taken over the fitted view's (goal: at most 200 MB more).
void PdfA4FindAndPage(benchmark::State& state) {
    a4DocumentPath();
    const bool largest = state.range(0) == 1;
    const A4Word word = a4Word(state.range(1));
    tw::bench::Samples findStallMs, findStallCpuMs, pageStallMs, pageStallCpuMs, findMs,
        overFittedMiB;
    for (auto _ : state) {
        state.PauseTiming();
        PDFController controller;
        auto viewer = std::make_unique<PDFViewer>(QUrl::fromLocalFile(a4DocumentPath()),
                                                  QStringLiteral("a4.pdf"), &controller, false);
        viewer->resize(900, 700);
        viewer->show();
        if (!StallProbe::runUntil([&] { return settled(*viewer); }))
            state.SkipWithError("the first page never rendered");
        StallProbe::resetPeak();
        const double fitted = StallProbe::residentMiB();
        if (largest) {
            while (viewer->pageView()->scaleFactor() < PDFPageView::maximumScale)
                controller.zoomIn();
            StallProbe::runUntil([&] { return settled(*viewer); });
        }
        state.ResumeTiming();

        StallProbe probe;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        controller.find(word.text);
        if (!StallProbe::runUntil([&] { return !controller.isSearching() && settled(*viewer); },
                                  120000))
            state.SkipWithError("the search never ended");
        findMs.add(clock.nsecsElapsed() / 1e6);
        probe.stop();
        findStallMs.add(probe.longestStallMs());
        findStallCpuMs.add(probe.longestStallCpuMs());
        if (controller.matchCount() != word.matches)
            state.SkipWithError("not every match was found");

        probe.start();
        for (int page = 0; page < kPagedThrough; ++page) {
            controller.nextPage();
            if (!StallProbe::runUntil([&] { return settled(*viewer); }, 60000))
                state.SkipWithError("a page never rendered");
        }
        probe.stop();
        pageStallMs.add(probe.longestStallMs());
        pageStallCpuMs.add(probe.longestStallCpuMs());
        overFittedMiB.add(StallProbe::peakResidentMiB() - fitted);
        state.PauseTiming();
        viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["matches"] = word.matches;
    findMs.report(state, "find_all_ms");
    findStallMs.report(state, "find_longest_stall_ms");
    findStallCpuMs.report(state, "find_longest_stall_cpu_ms");
    pageStallMs.report(state, "paging_longest_stall_ms");
    pageStallCpuMs.report(state, "paging_longest_stall_cpu_ms");
    state.counters["stall_goal_ms"] = 50;
    overFittedMiB.report(state, "peak_over_fitted_MiB");
    state.counters["over_fitted_goal_MiB"] = 200 * 1e6 / (1024.0 * 1024.0);
}
BENCHMARK(PdfA4FindAndPage)
    ->ArgNames({"largest_zoom", "every_line"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

/// The yardstick: Qt PDF alone, on the main thread, over the same A4 file and word (0: on
/// every page, 1: on every line): every page's text searched for the word (the matches
/// counted, no outlines), and Qt's search model over every page (each match with its
/// outline); each in milliseconds and per match.
void PdfA4QtAloneYardstick(benchmark::State& state) {
    const A4Word word = a4Word(state.range(0));
    QPdfDocument document;
    if (document.load(a4DocumentPath()) != QPdfDocument::Error::None) {
        state.SkipWithError("the document did not open");
        return;
    }
    tw::bench::Samples textMs, modelMs;
    int counted = 0;
    int outlined = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        counted = 0;
        for (int page = 0; page < document.pageCount(); ++page) {
            const QString text = document.getAllText(page).text();
            for (qsizetype at = text.indexOf(word.text, 0, Qt::CaseInsensitive); at >= 0;
                 at = text.indexOf(word.text, at + word.text.size(), Qt::CaseInsensitive))
                ++counted;
        }
        textMs.add(clock.nsecsElapsed() / 1e6);
        clock.restart();
        QPdfSearchModel model;
        model.setDocument(&document);
        model.setSearchString(word.text);
        outlined = 0;
        for (int page = 0; page < document.pageCount(); ++page)
            outlined += int(model.resultsOnPage(page).size());
        modelMs.add(clock.nsecsElapsed() / 1e6);
    }
    if (counted != word.matches || outlined != word.matches)
        state.SkipWithError("Qt PDF found another number of matches");
    state.counters["matches"] = word.matches;
    textMs.report(state, "page_text_count_ms");
    modelMs.report(state, "search_model_ms");
    state.counters["page_text_ms_per_match"] = textMs.median() / word.matches;
    state.counters["search_model_ms_per_match"] = modelMs.median() / word.matches;
}
BENCHMARK(PdfA4QtAloneYardstick)
    ->ArgName("every_line")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runWidgetBenchmarks(argc, argv);
}
