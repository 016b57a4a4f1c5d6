// Files dropped on a Drive folder shown in the main window (sidebar, folder table, status bar,
// uploads button), uploaded to a back end that answers at once, so that what is measured is the
// main thread's own work per file: the queue, its observers and each completion's follow-ups.
// For 250, 1,000 and 4,000 files dropped at once:
//   - cpu_per_file_ms: the main thread's CPU time from the drop until the last job is done,
//     per file (goal: flat, the same at 4,000 files as at 250);
//   - longest_stall_ms / longest_stall_cpu_ms: the main thread's longest stall meanwhile, the
//     longest gap between two turns of a 2 ms timer in wall time and in its own CPU time
//     (goal: under 50 ms);
//   - drop_cpu_ms: the main thread's CPU time in the drop's own step (the files looked at and
//     queued), which the longest stall includes;
//   - wall_per_file_ms beside them.
#include "App/Model/AppModel.h"
#include "App/Shell/MainWindow.h"
#include "StorageCore/Files/FolderListing.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "bench/App/BenchModelParts.h"
#include "bench/App/PreviewStallProbe.h"
#include "bench/Measure.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/FakeStorageProvider.h"
#include "tests/support/InMemoryKeyValueStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tw;

namespace {

constexpr double kStallGoalMs = 50;

void UploadDrop(benchmark::State& state) {
    const int count = int(state.range(0));
    auto [account, store] = bench::driveAccountStore();

    QTemporaryDir files;
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i) {
        const QString path = files.filePath(QStringLiteral("dropped-%1.txt").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(100 + i % 900, 'x')) < 0) {
            state.SkipWithError("could not write the files to drop");
            return;
        }
        urls.append(QUrl::fromLocalFile(path));
    }

    bench::Samples cpuPerFile, wallPerFile, stallMs, stallCpuMs, dropCpuMs;
    for (auto _ : state) {
        // A model and window of its own per sample: the folder starts empty each time.
        QTemporaryDir settings;
        auto drive = std::make_shared<test::FakeStorageProvider>();
        AppModel model(bench::modelParts(drive, std::make_shared<test::FakeStorageProvider>(),
                                         store, settings));
        bench::NoQuickLook quickLook;
        MainWindow window(model, quickLook, [](const PreviewTarget&) {});
        window.resize(1100, 700);
        window.show();
        model.setSelection(SidebarItem::storage(account.id));
        const FolderListing* listing = model.listing(account.id, std::nullopt);
        if (!bench::StallProbe::runUntil([&] {
                return listing && listing->phase().kind == FolderListing::Phase::Kind::loaded;
            })) {
            state.SkipWithError("the folder never loaded");
            return;
        }
        const UploadManager* uploads = model.uploads();

        bench::StallProbe probe;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = bench::threadCpuMs();
        model.upload(urls, UploadDestination{account.id, std::nullopt, QStringLiteral("Drive")});
        dropCpuMs.add(bench::threadCpuMs() - cpuBefore);
        const bool done = bench::StallProbe::runUntil(
            [&] {
                return uploads->jobs().size() == count && !uploads->hasActiveUploads() &&
                       uploads->runningTransfers() == 0;
            },
            600'000);
        const double cpu = bench::threadCpuMs() - cpuBefore;
        const double wall = double(clock.nsecsElapsed()) / 1e6;
        probe.stop();
        if (!done || listing->items().size() != count) {
            state.SkipWithError("not every file was uploaded into the folder");
            return;
        }
        state.SetIterationTime(wall / 1e3);
        cpuPerFile.add(cpu / count);
        wallPerFile.add(wall / count);
        stallMs.add(probe.longestStallMs());
        stallCpuMs.add(probe.longestStallCpuMs());
    }
    state.counters["files"] = count;
    cpuPerFile.report(state, "cpu_per_file_ms");
    wallPerFile.report(state, "wall_per_file_ms");
    stallMs.report(state, "longest_stall_ms");
    stallCpuMs.report(state, "longest_stall_cpu_ms");
    dropCpuMs.report(state, "drop_cpu_ms");
    state.counters["stall_goal_ms"] = kStallGoalMs;
}
BENCHMARK(UploadDrop)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runWidgetBenchmarks(argc, argv);
}
