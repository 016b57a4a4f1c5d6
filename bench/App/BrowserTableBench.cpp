// The storage browser's folder view over a Drive folder of 100,000 items (and of 300,000: the
// argument), the way a user gets
// there: the real content view (listing, table model, table) opens the folder, fills its
// first 2,000 items by itself, and every further page comes only when the user scrolls to the
// last row (here: the table is scrolled to its end, the view asks for the next page, the
// benchmark waits for it). Pages of 1,000 items are Drive answers decoded as the back end
// decodes them, so every item holds its own strings, dates and links.
//   - stall_max_ms / stall_max_cpu_ms: the main thread's longest stall over the whole load
//     of the folder, from the view shown to the last page painted (after a small folder was
//     shown once, as in a running application, so that the process's first table paint, which
//     loads fonts and icons, is not counted): the longest gap between
//     two turns of a 2 ms timer, in wall time and in the main thread's own CPU time, so the
//     longest single step of the load (goal: CPU under 16 ms at either size, the per-item
//     stores' growth steps included; the wall figure beside it shows what a busy machine
//     added);
//   - listing_step_max_cpu_ms: the main thread's CPU time in the longest of the listing's own
//     steps after the first page (a page's answer taken in, checked against the listed items and merged, up to its
//     announcement; its per-item stores grow there), so the figure the folder's size could
//     make grow without the table's paints and a busy machine's noise around it (goal: under
//     16 ms at either size);
//   - first_rows_ms: main-thread time from the first page's answer to its rows painted
//     (goal: as today, about 20 ms); page_first_ms / page_last_ms: the same for pages 2 to 6
//     and for the last five pages, page_ratio = last ÷ first (goal: under 1.5);
//   - rss_per_item: resident set growth from before the folder was opened to after the last
//     page, per item (goal: at most 600); bytes_per_item beside it (heap in use);
//   - filter_ms: the longest switch of the category filter on the full folder as the user
//     sees it: the filter set, the events that follow processed and the table's frame
//     painted (goal: about 5 ms), filter_cpu_ms its main-thread CPU; filter_frames: the
//     table's paints in that span (one);
//   - frame_max_ms / frame_p99_ms / frame_mean_ms: scrolling the full table from top to
//     bottom a screen at a time, each step a synchronous repaint (goal: longest under 16 ms),
//     frame_max_cpu_ms the most main-thread CPU time of one step.
// Each figure is reported as median with its spread (_min, _max) over the iterations
// (TW_BENCH_SAMPLES, by default 3 at 100,000 items and 1 at 300,000); TW_BENCH_VERBOSE=1
// lists slow frames, listing steps and stalls (with the folder's size when they ended).
#include "App/Browser/FolderContentView.h"
#include "App/Browser/FolderTableModel.h"
#include "App/Browser/FolderTableView.h"
#include "App/Model/AppModel.h"
#include "App/Preview/QuickLook.h"
#include "StorageCore/Files/FolderListing.h"
#include "bench/App/BenchModelParts.h"
#include "bench/App/PreviewStallProbe.h"
#include "bench/DriveFolderPages.h"
#include "bench/Measure.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/FakeStorageProvider.h"
#include "tests/support/InMemoryKeyValueStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tw;

namespace {

constexpr int kPageSize = 1'000;

double mean(const QList<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.isEmpty() ? 0 : sum / double(values.size());
}

/// Runs the event loop until `done` holds; it is checked again after each of the signals.
template <typename Sender, typename... Signals>
void waitFor(Sender* sender, const std::function<bool()>& done, Signals... signals) {
    QEventLoop loop;
    (QObject::connect(sender, signals, &loop,
                      [&] {
                          if (done())
                              loop.quit();
                      }),
     ...);
    if (!done())
        loop.exec();
}

/// Counts the paint events a widget gets while it lives.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~PaintCount() override { widget_->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint)
            ++count;
        return false;
    }

    int count = 0;

private:
    QWidget* widget_;
};

struct Figures {
    bench::Samples stallMax, stallMaxCpu, listingStepMaxCpu, firstRows, pageFirst, pageLast, pageRatio, bytesPerItem,
        rssPerItem, filter, filterCpu, filterFrames, frameMax, frameMaxCpu, frameP99, frameMean;
};

bool openAndScroll(AppModel& model, const StorageAccount& account,
                   bench::DriveFolderPages& provider, const QString& folder, int itemCount,
                   Figures& figures) {
    const qint64 heapBefore = bench::heapInUse();
    const double rssBefore = bench::residentMiB();

    bench::NoQuickLook quickLook;
    FolderListing* listing = model.listing(account.id, folder);
    QList<double> pages;
    FolderTableView* table = nullptr;
    // Every turn of the main thread from the view shown to the last page is watched: the
    // answers taken in, the rows inserted, the table painted, the scrolls that ask for the
    // next page.
    bench::StallProbe stalls;
    if (qEnvironmentVariableIsSet("TW_BENCH_VERBOSE"))
        stalls.reportStallsOver(12, [&](double wall, double cpu) {
            std::fprintf(stderr, "stall at %lld items: %.1f ms, %.1f ms CPU\n",
                         qlonglong(listing->items().size()), wall, cpu);
        });
    double listingStepCpuMax = 0;
    // Connected before the view: the view's table is painted after its model took the page,
    // and what the turn has cost when the listing announces the page is the listing's own
    // step (the page's answer taken in, checked and merged).
    QObject::connect(listing, &FolderListing::itemsChanged, listing, [&] {
        if (!table)
            return;
        // The first page has a figure of its own (first_rows_ms).
        const double step = pages.isEmpty() ? 0 : stalls.cpuSinceLastTurnMs();
        listingStepCpuMax = std::max(listingStepCpuMax, step);
        if (qEnvironmentVariableIsSet("TW_BENCH_VERBOSE") && step > 8)
            std::fprintf(stderr, "listing step to %lld items: %.1f ms CPU\n",
                         qlonglong(listing->items().size()), step);
        table->viewport()->repaint();
        pages.append(double(provider.clock.nsecsElapsed() - provider.answeredAt.load()) / 1e6);
    });
    bool firstLoadDone = false;
    QObject::connect(listing, &FolderListing::loadFinished, listing, [&] { firstLoadDone = true; });
    FolderContentView view(model, account, listing, quickLook, [](const PreviewTarget&) {});
    table = view.findChild<FolderTableView*>();
    view.resize(900, 700);
    view.show();
    stalls.start();

    // The first load fills the first 2,000 items by itself.
    waitFor(
        listing, [&] { return firstLoadDone; }, &FolderListing::loadFinished);
    if (listing->phase().kind != FolderListing::Phase::Kind::loaded ||
        listing->items().size() != FolderListing::backgroundLoadLimit) {
        std::fprintf(stderr, "after the first load: phase %d, %lld items\n",
                     int(listing->phase().kind), qlonglong(listing->items().size()));
        return false;
    }

    // Then a page per scroll to the end.
    while (listing->hasMore()) {
        const qsizetype before = listing->items().size();
        table->scrollToBottom();
        waitFor(
            listing, [&] { return listing->items().size() > before && !listing->isLoadingMore(); },
            &FolderListing::itemsChanged, &FolderListing::isLoadingMoreChanged);
    }
    QCoreApplication::processEvents();
    stalls.stop();
    figures.stallMax.add(stalls.longestStallMs());
    figures.stallMaxCpu.add(stalls.longestStallCpuMs());
    figures.listingStepMaxCpu.add(listingStepCpuMax);
    if (qEnvironmentVariableIsSet("TW_BENCH_VERBOSE"))
        std::fprintf(stderr, "longest stall over the load: %.1f ms, %.1f ms CPU\n",
                     stalls.longestStallMs(), stalls.longestStallCpuMs());
    auto* tableModel = qobject_cast<FolderTableModel*>(table->model());
    if (listing->items().size() != itemCount || tableModel->rowCount() != itemCount) {
        std::fprintf(stderr, "after scrolling: %lld items, %d rows\n",
                     qlonglong(listing->items().size()), tableModel->rowCount());
        return false;
    }
    figures.bytesPerItem.add(double(bench::heapInUse() - heapBefore) / itemCount);
    figures.rssPerItem.add((bench::residentMiB() - rssBefore) * 1024 * 1024 / itemCount);

    figures.firstRows.add(pages.first());
    const double first = mean(pages.mid(1, 5));
    const double last = mean(pages.mid(pages.size() - 5));
    figures.pageFirst.add(first);
    figures.pageLast.add(last);
    figures.pageRatio.add(first > 0 ? last / first : 0);

    // A switch as the user sees it: the filter set, then the events that follow (the view's
    // layout, the pager's look, the update) processed until a turn paints nothing more. The
    // table's frames are counted: the result must be painted inside the timed span, and one
    // frame is all a switch should cost.
    double filterMax = 0, filterCpuMax = 0;
    int filterFrames = 0;
    for (std::optional<FileCategory> filter :
         {std::optional<FileCategory>(FileCategory::photos),
          std::optional<FileCategory>(FileCategory::documents), std::optional<FileCategory>()}) {
        PaintCount frames(table->viewport());
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = bench::threadCpuMs();
        view.setFilter(filter);
        int before = 0;
        do {
            before = frames.count;
            QCoreApplication::processEvents();
        } while (frames.count != before);
        filterMax = std::max(filterMax, double(timer.nsecsElapsed()) / 1e6);
        filterCpuMax = std::max(filterCpuMax, bench::threadCpuMs() - cpuBefore);
        if (frames.count == 0) {
            std::fprintf(stderr, "the filter switch painted no frame\n");
            return false;
        }
        filterFrames = std::max(filterFrames, frames.count);
    }
    figures.filter.add(filterMax);
    figures.filterCpu.add(filterCpuMax);
    figures.filterFrames.add(filterFrames);

    QList<double> frames;
    double frameCpuMax = 0;
    QScrollBar* bar = table->verticalScrollBar();
    bar->setValue(0);
    QCoreApplication::processEvents();
    while (bar->value() < bar->maximum()) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = bench::threadCpuMs();
        bar->setValue(bar->value() + table->viewport()->height());
        table->viewport()->repaint();
        frames.append(double(timer.nsecsElapsed()) / 1e6);
        frameCpuMax = std::max(frameCpuMax, bench::threadCpuMs() - cpuBefore);
        if (qEnvironmentVariableIsSet("TW_BENCH_VERBOSE") && frames.last() > 16)
            std::fprintf(stderr, "frame %lld at %d: %.1f ms\n", qlonglong(frames.size()),
                         bar->value(), frames.last());
    }
    std::sort(frames.begin(), frames.end());
    figures.frameMax.add(frames.last());
    figures.frameMaxCpu.add(frameCpuMax);
    // On a shared machine a single frame can be stalled by others' work: the 99th
    // percentile beside the maximum tells a slow table from a busy machine.
    figures.frameP99.add(frames[qsizetype(double(frames.size() - 1) * 0.99)]);
    figures.frameMean.add(mean(frames));
    return true;
}

/// Shows a folder's first rows once and closes it, as a running application has done before a
/// large folder is opened: the fonts, icons and style pieces a table's first paint loads stay
/// loaded for the process, and are not a step of the load measured next.
bool warmUp(AppModel& model, const StorageAccount& account) {
    bench::NoQuickLook quickLook;
    FolderListing* listing = model.listing(account.id, QStringLiteral("warm-up"));
    bool loaded = false;
    QObject::connect(listing, &FolderListing::loadFinished, listing, [&] { loaded = true; });
    FolderContentView view(model, account, listing, quickLook, [](const PreviewTarget&) {});
    view.resize(900, 700);
    view.show();
    waitFor(
        listing, [&] { return loaded; }, &FolderListing::loadFinished);
    view.repaint();
    QCoreApplication::processEvents();
    return listing->phase().kind == FolderListing::Phase::Kind::loaded;
}

void BrowserTable(benchmark::State& state) {
    auto [account, store] = bench::driveAccountStore();
    const int items = int(state.range(0));
    auto provider = std::make_shared<bench::DriveFolderPages>(account.id, items, kPageSize);
    QTemporaryDir settings;
    AppModel model(bench::modelParts(provider, std::make_shared<test::FakeStorageProvider>(), store,
                                     settings));

    Figures figures;
    int folder = 0;
    if (!warmUp(model, account)) {
        state.SkipWithError("the warm-up folder did not load");
        return;
    }
    for (auto _ : state) {
        const int samples = qEnvironmentVariableIsSet("TW_BENCH_SAMPLES") ? bench::sampleCount()
                            : items > 100'000                           ? 1
                                                                        : 3;
        for (int i = 0; i < samples; ++i) {
            if (!openAndScroll(model, account, *provider, QStringLiteral("folder-%1").arg(folder++),
                               items, figures)) {
                state.SkipWithError("the folder did not page as the view asks");
                return;
            }
        }
    }
    state.counters["items"] = items;
    figures.stallMax.report(state, "stall_max_ms");
    figures.stallMaxCpu.report(state, "stall_max_cpu_ms");
    state.counters["stall_max_cpu_ms_goal"] = 16;
    figures.listingStepMaxCpu.report(state, "listing_step_max_cpu_ms");
    state.counters["listing_step_max_cpu_ms_goal"] = 16;
    figures.firstRows.report(state, "first_rows_ms");
    state.counters["first_rows_ms_goal"] = 20;
    figures.pageFirst.report(state, "page_first_ms");
    figures.pageLast.report(state, "page_last_ms");
    figures.pageRatio.report(state, "page_ratio");
    figures.rssPerItem.report(state, "rss_per_item");
    state.counters["rss_per_item_goal"] = 600;
    figures.bytesPerItem.report(state, "bytes_per_item");
    figures.filter.report(state, "filter_ms");
    state.counters["filter_ms_goal"] = 5;
    figures.filterCpu.report(state, "filter_cpu_ms");
    figures.filterFrames.report(state, "filter_frames");
    figures.frameMax.report(state, "frame_max_ms");
    figures.frameMaxCpu.report(state, "frame_max_cpu_ms");
    figures.frameP99.report(state, "frame_p99_ms");
    figures.frameMean.report(state, "frame_mean_ms");
}
BENCHMARK(BrowserTable)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runWidgetBenchmarks(argc, argv);
}
