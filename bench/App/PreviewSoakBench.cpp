// Preview windows opened and closed round after round, as a long session does: each round opens
// a window for each of several kinds of file at once (large JPEG and PNG photos, a PDF, a text
// and a CSV file, a ZIP archive), waits until every one shows its content, and closes them all;
// then the memory the allocator gives back after a preview closes is waited for (the trim that
// follows the close) and the process's resident set is read. The process starts as the
// application does (its allocator configured first thing in main()).
//   - rss_first_round_MiB: resident set after the first round;
//   - rss_last_round_MiB: after the last (20 rounds; 60 with TW_BENCH_FULL=1);
//   - rss_growth_MiB: the last round's over the first's (goal: a few MB, under
//     rss_growth_goal_MiB), rss_highest_round_MiB the highest after any round;
//   - anon_first_round_MiB / anon_growth_MiB: the same for the anonymous part of the resident
//     set (the heap and the threads' stacks, without code and mapped files, whose pages come in
//     as more of the libraries is used): what the allocator keeps shows there;
//   - peak_rss_MiB: the process's high-water mark.
#include "App/Model/AppModel.h"
#include "App/Preview/ImageController.h"
#include "App/Preview/ImageViewer.h"
#include "App/Preview/PDFPageView.h"
#include "App/Preview/PDFViewer.h"
#include "App/Preview/PreviewContentView.h"
#include "App/Preview/PreviewWindow.h"
#include "App/Preview/PreviewWindowRegistry.h"
#include "StorageCore/Concurrency/ProcessMemory.h"
#include "StorageCore/Files/FolderListing.h"
#include "StorageCore/Preview/PreviewCache.h"
#include "StorageCore/Preview/PreviewLoader.h"
#include "bench/App/BenchModelParts.h"
#include "bench/App/PreviewStallProbe.h"
#include "bench/Measure.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/FakeStorageProvider.h"
#include "tests/support/InMemoryKeyValueStore.h"
#include "tests/support/ZipBuilder.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QJsonArray>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tw;
using tw::bench::StallProbe;

namespace {

constexpr double kGrowthGoalMiB = 8;

QByteArray soakPhoto(QSize size, const char* format, int seed) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 180, 200));
    gradient.setColorAt(1, QColor::fromHsv((seed * 91 + 120) % 360, 200, 230));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 200; ++i)
        painter.fillRect(QRect((i * 997 + seed) % size.width(), (i * 613) % size.height(), 90, 60),
                         QColor::fromHsv((i * 37 + seed) % 360, 200, 220));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(85);
    writer.write(image);
    return bytes;
}

QByteArray soakDocument(int pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < 40; ++line)
            painter.drawText(QPointF(50, 60 + line * 16),
                             QStringLiteral("Line %1 of page %2 of a document previewed again and "
                                            "again.")
                                 .arg(line + 1)
                                 .arg(page + 1));
    }
    painter.end();
    return bytes;
}

QByteArray soakText() {
    QByteArray text;
    for (int line = 0; line < 20'000; ++line)
        text += "Line " + QByteArray::number(line) + " of a long text file, read in full.\n";
    return text;
}

QByteArray soakArchive() {
    test::ZipBuilder zip;
    for (int i = 0; i < 400; ++i)
        zip.addFile(QStringLiteral("folder-%1/member-%2.txt").arg(i % 20).arg(i),
                    QByteArray(2000 + i, char('a' + i % 26)));
    return zip.bytes();
}

struct SoakFile {
    QString name;
    QString mimeType;
    QByteArray content;
};

QList<SoakFile> soakFiles() {
    return {
        {QStringLiteral("Harbour.jpg"), QStringLiteral("image/jpeg"),
         soakPhoto({4000, 3000}, "jpeg", 1)},
        {QStringLiteral("Ridge.jpg"), QStringLiteral("image/jpeg"),
         soakPhoto({3000, 4000}, "jpeg", 2)},
        {QStringLiteral("Plan.png"), QStringLiteral("image/png"), soakPhoto({2400, 1800}, "png", 3)},
        {QStringLiteral("Budget.csv"), QStringLiteral("text/csv"), soakText().replace(' ', ',')},
        {QStringLiteral("Report.pdf"), QStringLiteral("application/pdf"), soakDocument(30)},
        {QStringLiteral("Notes.txt"), QStringLiteral("text/plain"), soakText()},
        {QStringLiteral("Sources.zip"), QStringLiteral("application/zip"), soakArchive()},
    };
}

/// The window's file is on screen: its viewer made and, for a picture or a PDF, drawn.
bool previewShown(PreviewWindow* window) {
    PreviewContentView* content = window ? window->contentView() : nullptr;
    if (!content || !content->loader() || !content->loader()->phase().isReady())
        return false;
    QWidget* view = content->currentView();
    if (!view || view->objectName() == QStringLiteral("previewProgress"))
        return false;
    if (auto* image = qobject_cast<ImageViewer*>(view))
        return image->imageView() && image->imageView()->hasImage();
    if (auto* pdf = qobject_cast<PDFViewer*>(view))
        return pdf->pageView() && pdf->pageView()->renderCount() > 0 &&
               !pdf->pageView()->hasPendingRenders();
    return true;
}

void PreviewSoak(benchmark::State& state) {
    const int rounds = bench::fullSizes() ? 60 : 20;
    auto [account, store] = bench::driveAccountStore();

    auto drive = std::make_shared<test::FakeStorageProvider>();
    QList<FileItem> items;
    int id = 0;
    for (const SoakFile& file : soakFiles()) {
        FileItem item;
        item.ref = FileRef{account.id, QStringLiteral("soak-%1").arg(++id)};
        item.name = file.name;
        item.mimeType = file.mimeType;
        item.sizeBytes = file.content.size();
        item.modifiedAt = QDateTime(QDate(2025, 3, 4), QTime(9, 41), Qt::UTC);
        drive->addItem(item, file.content);
        items.append(item);
    }

    QTemporaryDir folder;
    AppModel::Parts parts =
        bench::modelParts(drive, std::make_shared<test::FakeStorageProvider>(), store, folder);
    // Room for every file in the preview cache: each round shows the cached copies again, as
    // a session that comes back to its files does.
    parts.previewCache =
        std::make_shared<PreviewCache>(folder.filePath(QStringLiteral("p")), qint64(1) << 30, 60);
    AppModel model(std::move(parts));
    FolderListing* listing = model.listing(account.id, std::nullopt);
    if (!StallProbe::runUntil(
            [&] { return listing->phase().kind == FolderListing::Phase::Kind::loaded; })) {
        state.SkipWithError("the folder never loaded");
        return;
    }
    PreviewWindowRegistry registry(model);

    bench::Samples first, last, growth, highest, anonymousFirst, anonymousGrowth;
    const double before = StallProbe::residentMiB();
    for (auto _ : state) {
        StallProbe::resetPeak();
        double afterFirst = 0, afterLast = 0, top = 0;
        double anonymousAfterFirst = 0, anonymousAfterLast = 0;
        for (int round = 0; round < rounds; ++round) {
            QList<PreviewTarget> targets;
            for (const FileItem& item : std::as_const(items)) {
                targets.append(PreviewTarget{item.ref, std::nullopt, std::nullopt, std::nullopt});
                registry.open(targets.last());
            }
            if (!StallProbe::runUntil([&] {
                    return std::all_of(targets.cbegin(), targets.cend(), [&](const auto& target) {
                        return previewShown(registry.window(target));
                    });
                })) {
                state.SkipWithError("a preview never showed its file");
                return;
            }
            const quint64 released = ProcessMemory::releasesDone();
            for (const PreviewTarget& target : std::as_const(targets))
                registry.window(target)->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The trim that follows the closes, once the workers' buffers are freed too.
            if (!StallProbe::runUntil(
                    [&] {
                        return registry.count() == 0 && ProcessMemory::releasesDone() > released;
                    },
                    20'000)) {
                state.SkipWithError("the memory freed by the closed previews was never given "
                                    "back");
                return;
            }
            const double resident = StallProbe::residentMiB();
            const double anonymous = StallProbe::anonymousResidentMiB();
            if (round == 0) {
                afterFirst = resident;
                anonymousAfterFirst = anonymous;
            }
            afterLast = resident;
            anonymousAfterLast = anonymous;
            top = std::max(top, resident);
            if (qEnvironmentVariableIsSet("TW_BENCH_VERBOSE"))
                std::fprintf(stderr,
                             "round %d: %.1f MiB resident (%.1f MiB anonymous), %.1f MiB of "
                             "heap in use, %d threads\n",
                             round + 1, resident, StallProbe::anonymousResidentMiB(),
                             double(bench::heapInUse()) / (1024.0 * 1024.0),
                             StallProbe::threadCount());
        }
        first.add(afterFirst);
        last.add(afterLast);
        growth.add(afterLast - afterFirst);
        anonymousFirst.add(anonymousAfterFirst);
        anonymousGrowth.add(anonymousAfterLast - anonymousAfterFirst);
        highest.add(top);
    }
    state.counters["rounds"] = rounds;
    state.counters["previews_per_round"] = double(items.size());
    state.counters["rss_before_MiB"] = before;
    first.report(state, "rss_first_round_MiB");
    last.report(state, "rss_last_round_MiB");
    growth.report(state, "rss_growth_MiB");
    state.counters["rss_growth_goal_MiB"] = kGrowthGoalMiB;
    highest.report(state, "rss_highest_round_MiB");
    anonymousFirst.report(state, "anon_first_round_MiB");
    anonymousGrowth.report(state, "anon_growth_MiB");
    state.counters["peak_rss_MiB"] = StallProbe::peakResidentMiB();
}
BENCHMARK(PreviewSoak)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // As the application starts: before any thread does.
    ProcessMemory::configureAllocator();
    return tw::bench::runWidgetBenchmarks(argc, argv);
}
