// An 8000×6000 JPEG in the image viewer: decoding it with QImageReader alone; opening it in a
// window-sized pane until it is on screen, with the main thread's longest stall meanwhile
// (goal: under 50 ms) and the memory it took; zooming it to its actual size and panning to
// its far corner until what is in view is sharp, with the longest stall and the memory taken
// above the fitted view's (goal: the detail held within the view's bound, 64 MiB); and
// zooming in step by step from fit to 16×, each step until it is sharp, with the longest
// stall and the highest peak of memory above the fitted view's over all steps (goal: 64 MiB).
#include "App/Preview/ImageController.h"
#include "App/Preview/ImageViewer.h"
#include "bench/App/PreviewStallProbe.h"
#include "bench/Measure.h"
#include "bench/WidgetBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tw;
using tw::bench::Samples;
using tw::bench::StallProbe;

namespace {

constexpr int kSide = 8000; // wide
constexpr int kHeight = 6000;
constexpr double kStallGoalMs = 50;

const QString& photoPath() {
    // The directory and the path are function-local statics, so the photo is drawn and written
    // once, on the first call, and stays on disk for the whole run; each benchmark calls this
    // before timing starts so that this one-off cost is not measured.
    static QTemporaryDir dir;
    static const QString path = [] {
        QImage image(kSide, kHeight, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, kSide, kHeight);
        gradient.setColorAt(0, QColor(20, 90, 200));
        gradient.setColorAt(1, QColor(240, 180, 40));
        painter.fillRect(image.rect(), gradient);
        // Scatters 600 small rectangles of changing hue at positions stepped by the two
        // multipliers and wrapped into the image; for example, i = 9 lands at x = 8973 mod 8000 =
        // 973 and y = 5517.
        for (int i = 0; i < 600; ++i)
            painter.fillRect(QRect((i * 997) % kSide, (i * 613) % kHeight, 120, 80),
                             QColor::fromHsv((i * 37) % 360, 200, 220));
        painter.end();
        const QString file = dir.filePath(QStringLiteral("photo.jpg"));
        QImageWriter writer(file, "jpeg");
        writer.setQuality(88);
        writer.write(image);
        return file;
    }();
    return path;
}

qint64 readerAloneNs() {
    QElapsedTimer clock;
    clock.start();
    QImageReader reader(photoPath());
    reader.setAutoTransform(true);
    // The limit is in megabytes and applies to the whole process, so later readers in the viewer
    // get it too; the decoded image needs 8000 × 6000 × 4 bytes, about 183 MiB.
    QImageReader::setAllocationLimit(1024);
    const QImage image = reader.read();
    // Uses the result so that the decode cannot be optimised away.
    benchmark::DoNotOptimize(image.width());
    return clock.nsecsElapsed();
}

void ImageReaderAlone(benchmark::State& state) {
    photoPath();
    for (auto _ : state)
        state.SetIterationTime(readerAloneNs() / 1e9);
}
// Manual time: each iteration reports only the decode that readerAloneNs measured.
BENCHMARK(ImageReaderAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Before the viewer has built its image view, imageView() can be null, so that is checked first.
bool imageShown(const ImageViewer& viewer) {
    return viewer.imageView() && viewer.imageView()->hasImage();
}

/// The photo shown fitted in a window-sized pane, with the resident memory it then holds (the
/// peak reset there), as the zoom benchmarks start from.
struct FittedViewer {
    // Waits until the image is shown, then paints synchronously. Only after that are the peak and
    // the resident figure taken, so the zoom benchmarks measure memory above a fully painted
    // fitted view.
    FittedViewer() {
        viewer->resize(960, 660);
        viewer->show();
        StallProbe::runUntil([&] { return imageShown(*viewer); });
        viewer->repaint();
        StallProbe::resetPeak();
        fittedMiB = StallProbe::residentMiB();
    }
    void close() {
        // Frees the viewer and then delivers pending deferred deletes, so objects released with
        // deleteLater are gone before the next iteration reads memory.
        viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared before the viewer, so it exists when the viewer gets its address and outlives the
    // viewer on destruction.
    ImageController controller;
    std::unique_ptr<ImageViewer> viewer =
        std::make_unique<ImageViewer>(QUrl::fromLocalFile(photoPath()),
                                      QStringLiteral("photo.jpg"), &controller);
    double fittedMiB = 0;
};

void ImageViewerOpen(benchmark::State& state) {
    photoPath();
    Samples shownMs, stallMs, stallCpuMs, residentMiB, peakMiB;
    for (auto _ : state) {
        // The peak is reset and the baseline read before the probe, the controller and the viewer
        // are made, so their construction counts toward both the stall and the memory growth.
        StallProbe::resetPeak();
        const double before = StallProbe::residentMiB();
        StallProbe probe;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        ImageController controller;
        auto viewer = std::make_unique<ImageViewer>(QUrl::fromLocalFile(photoPath()),
                                                    QStringLiteral("photo.jpg"), &controller);
        viewer->resize(960, 660);
        viewer->show();
        // A timeout only marks the benchmark as failed; the iteration still finishes and records
        // its figures.
        if (!StallProbe::runUntil([&] { return imageShown(*viewer); }))
            state.SkipWithError("the image never showed");
        // A synchronous repaint, so the shown time includes the first paint of the viewport.
        viewer->imageView()->viewport()->repaint();
        const qint64 elapsed = clock.nsecsElapsed();
        probe.stop();
        state.SetIterationTime(elapsed / 1e9);
        shownMs.add(elapsed / 1e6);
        stallMs.add(probe.longestStallMs());
        stallCpuMs.add(probe.longestStallCpuMs());
        residentMiB.add(StallProbe::residentMiB() - before);
        // Compares the highest resident size since the reset with the same baseline, so this is
        // never below the growth that remains.
        peakMiB.add(StallProbe::peakResidentMiB() - before);
        viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    shownMs.report(state, "shown_ms");
    stallMs.report(state, "longest_stall_ms");
    stallCpuMs.report(state, "longest_stall_cpu_ms");
    state.counters["stall_goal_ms"] = kStallGoalMs;
    residentMiB.report(state, "rss_growth_MiB");
    peakMiB.report(state, "peak_rss_growth_MiB");
}
BENCHMARK(ImageViewerOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void ImageViewerZoomToActualSizeAndPan(benchmark::State& state) {
    photoPath();
    Samples stallMs, stallCpuMs, peakMiB, residentMiB, detailMiB;
    for (auto _ : state) {
        // Building the fitted view is left out of the timing; only the zoom and the pan are timed.
        state.PauseTiming();
        FittedViewer shown;
        ImageController& controller = shown.controller;
        MagnifyingImageView* view = shown.viewer->imageView();
        const double fitted = shown.fittedMiB;
        state.ResumeTiming();
        StallProbe probe;
        probe.start();
        controller.actualSize();
        if (!StallProbe::runUntil([&] { return view->isSharp(); }))
            state.SkipWithError("the image never showed sharp at its actual size");
        view->viewport()->repaint();
        // Centres on the last pixel, which forces the view to render the far corner at actual
        // size.
        view->centerOn(kSide - 1, kHeight - 1);
        if (!StallProbe::runUntil([&] { return view->isSharp(); }))
            state.SkipWithError("the far corner never showed sharp");
        view->viewport()->repaint();
        probe.stop();
        state.PauseTiming();
        stallMs.add(probe.longestStallMs());
        stallCpuMs.add(probe.longestStallCpuMs());
        peakMiB.add(StallProbe::peakResidentMiB() - fitted);
        residentMiB.add(StallProbe::residentMiB() - fitted);
        const QSize detail = view->detailSize();
        // Four bytes per pixel of the detail image in MiB; for example, a 1920 × 1080 detail gives
        // 8,294,400 bytes, about 7.9 MiB.
        detailMiB.add(double(detail.width()) * detail.height() * 4 / (1024.0 * 1024.0));
        shown.close();
        state.ResumeTiming();
    }
    stallMs.report(state, "longest_stall_ms");
    stallCpuMs.report(state, "longest_stall_cpu_ms");
    state.counters["stall_goal_ms"] = kStallGoalMs;
    peakMiB.report(state, "peak_rss_above_fitted_MiB");
    residentMiB.report(state, "rss_above_fitted_MiB");
    detailMiB.report(state, "detail_MiB");
    state.counters["detail_goal_MiB"] =
        double(MagnifyingImageView::detailByteLimit) / (1024.0 * 1024.0);
    // The size of the whole decoded photo for comparison: 192,000,000 bytes, about 183.1 MiB.
    state.counters["full_image_MiB"] = double(kSide) * kHeight * 4 / (1024.0 * 1024.0);
}
BENCHMARK(ImageViewerZoomToActualSizeAndPan)->Unit(benchmark::kMillisecond)->Iterations(3);

void ImageViewerZoomStepsFromFitTo16x(benchmark::State& state) {
    photoPath();
    Samples stallMs, stallCpuMs, peakMiB, steps;
    for (auto _ : state) {
        state.PauseTiming();
        FittedViewer shown;
        ImageController& controller = shown.controller;
        MagnifyingImageView* view = shown.viewer->imageView();
        const double fitted = shown.fittedMiB;
        double highest = 0;
        int count = 0;
        state.ResumeTiming();
        StallProbe probe;
        probe.start();
        // The 0.999 factor lets the loop stop when floating-point steps land just under the
        // maximum, instead of asking for one more zoom step.
        while (view->magnification() < MagnifyingImageView::maximumMagnification * 0.999) {
            controller.zoomIn();
            ++count;
            if (!StallProbe::runUntil([&] { return view->isSharp(); }))
                state.SkipWithError("a zoom step never showed sharp");
            view->viewport()->repaint();
            // The peak is not reset between steps, so each reading is already the highest so far;
            // the max keeps the value from ever dropping.
            highest = std::max(highest, StallProbe::peakResidentMiB() - fitted);
        }
        probe.stop();
        state.PauseTiming();
        stallMs.add(probe.longestStallMs());
        stallCpuMs.add(probe.longestStallCpuMs());
        peakMiB.add(highest);
        steps.add(count);
        shown.close();
        state.ResumeTiming();
    }
    stallMs.report(state, "longest_stall_ms");
    stallCpuMs.report(state, "longest_stall_cpu_ms");
    state.counters["stall_goal_ms"] = kStallGoalMs;
    peakMiB.report(state, "peak_rss_above_fitted_MiB");
    state.counters["above_fitted_goal_MiB"] = 64;
    steps.report(state, "zoom_steps");
}
BENCHMARK(ImageViewerZoomStepsFromFitTo16x)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// Hands the arguments to the shared widget-benchmark runner, which runs the benchmarks registered
// above.
int main(int argc, char** argv) {
    return tw::bench::runWidgetBenchmarks(argc, argv);
}
