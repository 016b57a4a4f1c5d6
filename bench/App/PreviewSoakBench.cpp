// Previews opened and closed round after round, as a long session does. Each round shows
// thirteen kinds of file that users preview (large JPEG and PNG photos, an animated GIF, HEIC
// and AVIF photos, an SVG drawing, a PDF, a Shift_JIS text, a CSV table, a ZIP archive, an
// H.264 video in MP4, Vorbis audio in Ogg and an MP3), each in a preview window (all windows at
// once, each waited for until it shows its content, a video or a sound until it plays) and then
// one after the other in the quick-look panel, as a user steps through a folder with it (each
// until its content shows, a video or a sound until its player has loaded it); then every
// window and the panel are closed, the players waited for until they are gone, the trim that
// follows the closes (ProcessMemory) waited for, and the process's resident set read. The
// HEIC, AVIF and media files are made here by heif-enc and GStreamer's encoders; a kind whose
// encoder is missing is left out (files_per_round says how many were made). The process starts
// as the application does (its allocator configured first thing in main()).
//
// Each round's resident set is printed beside the first round's (with the anonymous part, the
// heap in use, the threads and the widgets alive), and the benchmark reports:
//   - rss_first_round_MiB, rss_last_round_MiB: after the first and the last round (20 rounds;
//     60 with TW_BENCH_FULL=1; TW_SOAK_ROUNDS=n for another count);
//   - rss_growth_MiB: the last round's over the first's (goal: within rss_growth_goal_MiB),
//     rss_highest_round_MiB the highest after any round;
//   - rss_slope_KiB_per_preview: the least-squares slope of the resident set over the rounds
//     after the first, per preview (what each preview leaves behind on average);
//   - heap_growth_MiB: the growth of the heap in use (what the allocator has handed out and not
//     taken back) from the first round to the last: objects that accumulate show there, memory
//     the allocator keeps does not;
//   - anon_first_round_MiB / anon_growth_MiB: the same for the anonymous part of the resident
//     set (the heap and the threads' stacks, without code and mapped files, whose pages come in
//     as more of the libraries is used);
//   - rss_after_idle_MiB: after the last round and 20 s with nothing open;
//   - peak_rss_MiB: the process's high-water mark.
// What a session keeps is found with a heap profiler over two runs of different lengths, each
// ended at once after the idle time (TW_SOAK_EXIT_AFTER_IDLE=1: nothing is freed on the way
// out, so whatever is alive then is reported as leaked), then compared:
//   TW_SOAK_ROUNDS=10 TW_SOAK_EXIT_AFTER_IDLE=1 heaptrack -o short PreviewSoakBench
//   TW_SOAK_ROUNDS=30 TW_SOAK_EXIT_AFTER_IDLE=1 heaptrack -o long PreviewSoakBench
//   heaptrack_print -f long.zst -d short.zst --print-leaks 1 --merge-backtraces 0
#include "App/Model/AppModel.h"
#include "App/Preview/ArchiveViewer.h"
#include "App/Preview/ImageController.h"
#include "App/Preview/ImageViewer.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/PDFPageView.h"
#include "App/Preview/PDFViewer.h"
#include "App/Preview/PlayerHost.h"
#include "App/Preview/PreviewContentView.h"
#include "App/Preview/PreviewWindow.h"
#include "App/Preview/PreviewWindowRegistry.h"
#include "App/Preview/QuickLookPanel.h"
#include "App/Preview/QuickLookViewer.h"
#include "StorageCore/Concurrency/ProcessMemory.h"
#include "StorageCore/Files/FolderListing.h"
#include "StorageCore/Persistence/SettingsStore.h"
#include "StorageCore/Preview/PreviewCache.h"
#include "StorageCore/Preview/PreviewLoader.h"
#include "bench/App/BenchMedia.h"
#include "bench/App/BenchModelParts.h"
#include "bench/App/PreviewStallProbe.h"
#include "bench/Measure.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/FakeStorageProvider.h"
#include "tests/support/GIFWriter.h"
#include "tests/support/IconvText.h"
#include "tests/support/InMemoryKeyValueStore.h"
#include "tests/support/ZipBuilder.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QJsonArray>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace tw;
using tw::bench::StallProbe;

namespace {

constexpr double kGrowthGoalMiB = 10;
constexpr int kIdleSeconds = 20;

QImage soakPicture(QSize size, int seed) {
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
    return image;
}

QByteArray soakPhoto(QSize size, const char* format, int seed) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(85);
    writer.write(soakPicture(size, seed));
    return bytes;
}

/// An animated GIF of `frames` frames of `size`, in bands of the colour table's colours that
/// move on a band each frame, 80 ms each, looping for ever.
QByteArray soakAnimation(QSize size, int frames) {
    std::array<QColor, 256> table;
    for (int i = 0; i < 256; ++i)
        table[i] = QColor::fromHsv((i * 29) % 360, 200, 220);
    return test::writeGIF(size, table, frames, 80, 0,
                          [width = size.width()](int frame, qint64 pixel) {
                              return (frame + int(pixel / width / 16)) % 256;
                          });
}

/// A drawing of a few hundred shapes and some text.
QByteArray soakDrawing() {
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"1200\" "
                     "viewBox=\"0 0 1600 1200\"><rect width=\"1600\" height=\"1200\" "
                     "fill=\"#f4f1ea\"/>";
    for (int i = 0; i < 400; ++i) {
        const QColor c = QColor::fromHsv((i * 37) % 360, 160, 210);
        svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\" "
                              "fill-opacity=\"0.6\"/>")
                   .arg((i * 997) % 1600)
                   .arg((i * 613) % 1200)
                   .arg(10 + i % 60)
                   .arg(c.name())
                   .toUtf8();
    }
    svg += "<text x=\"80\" y=\"1120\" font-size=\"64\" fill=\"#202040\">Site plan, level 2</text>";
    svg += "</svg>";
    return svg;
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

QByteArray soakTable() {
    QByteArray text = "Date,Account,Description,Amount,Balance\n";
    for (int line = 0; line < 20'000; ++line)
        text += "2025-03-" + QByteArray::number(1 + line % 28) + ",Current,Payment " +
                QByteArray::number(line) + "," + QByteArray::number(line % 997) + ".25," +
                QByteArray::number(line * 3) + ".50\n";
    return text;
}

/// Japanese prose in Shift_JIS (as older Windows programs and mail still write it), through
/// glibc's iconv.
QByteArray soakLegacyText() {
    QString text;
    for (int line = 0; line < 3000; ++line)
        text += QStringLiteral(
                    "第%1行：吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。\n")
                    .arg(line + 1);
    return test::iconvEncoded(text, "SHIFT_JIS").value_or(QByteArray());
}

QByteArray soakArchive() {
    test::ZipBuilder zip;
    for (int i = 0; i < 400; ++i)
        zip.addFile(QStringLiteral("folder-%1/member-%2.txt").arg(i % 20).arg(i),
                    QByteArray(2000 + i, char('a' + i % 26)));
    return zip.bytes();
}

/// A photo encoded by heif-enc (`options`: none for HEIC, -A for AVIF); empty without it.
QByteArray heifPhoto(const QTemporaryDir& dir, const QString& name, const QStringList& options) {
    const QString encoder = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
    if (encoder.isEmpty())
        return {};
    const QString png = dir.filePath(name + QStringLiteral(".png"));
    if (!soakPicture({2000, 1500}, 4).save(png, "png"))
        return {};
    QProcess process;
    process.start(encoder, options + QStringList{QStringLiteral("-q"), QStringLiteral("70"),
                                                 QStringLiteral("-o"), dir.filePath(name), png});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {};
    QFile file(dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct SoakFile {
    QString name;
    QString mimeType;
    QByteArray content;
};

QList<SoakFile> soakFiles(const QTemporaryDir& dir) {
    const QString bang = QStringLiteral("!");
    const auto tone = [&](const QStringList& tail) {
        // Three seconds of tone.
        return QStringList{QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=130"), bang,
                           QStringLiteral("audioconvert"), bang} +
               tail;
    };
    const QList<SoakFile> all{
        {QStringLiteral("Harbour.jpg"), QStringLiteral("image/jpeg"),
         soakPhoto({4000, 3000}, "jpeg", 1)},
        {QStringLiteral("Plan.png"), QStringLiteral("image/png"),
         soakPhoto({2400, 1800}, "png", 3)},
        {QStringLiteral("Waves.gif"), QStringLiteral("image/gif"), soakAnimation({480, 320}, 12)},
        {QStringLiteral("IMG_0001.HEIC"), QStringLiteral("image/heic"),
         heifPhoto(dir, QStringLiteral("IMG_0001.HEIC"), {})},
        {QStringLiteral("Garden.avif"), QStringLiteral("image/avif"),
         heifPhoto(dir, QStringLiteral("Garden.avif"), {QStringLiteral("-A")})},
        {QStringLiteral("Site.svg"), QStringLiteral("image/svg+xml"), soakDrawing()},
        {QStringLiteral("Report.pdf"), QStringLiteral("application/pdf"), soakDocument(30)},
        {QStringLiteral("Letter.txt"), QStringLiteral("text/plain"), soakLegacyText()},
        {QStringLiteral("Budget.csv"), QStringLiteral("text/csv"), soakTable()},
        {QStringLiteral("Sources.zip"), QStringLiteral("application/zip"), soakArchive()},
        // Two seconds of H.264 in MP4 (streamed from the media source).
        {QStringLiteral("Clip.mp4"), QStringLiteral("video/mp4"),
         bench::gstMedia(dir, QStringLiteral("Clip.mp4"),
                         {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=60"), bang,
                          QStringLiteral("video/x-raw,width=640,height=360,framerate=30/1"), bang,
                          QStringLiteral("videoconvert"), bang, QStringLiteral("x264enc"), bang,
                          QStringLiteral("mp4mux")})},
        // Vorbis in Ogg (played from a copy on the disk) and an MP3 (streamed).
        {QStringLiteral("Tone.ogg"), QStringLiteral("audio/ogg"),
         bench::gstMedia(dir, QStringLiteral("Tone.ogg"),
                         tone({QStringLiteral("vorbisenc"), bang, QStringLiteral("oggmux")}))},
        {QStringLiteral("Tone.mp3"), QStringLiteral("audio/mpeg"),
         bench::gstMedia(dir, QStringLiteral("Tone.mp3"), tone({QStringLiteral("lamemp3enc")}))},
    };
    QList<SoakFile> made;
    for (const SoakFile& file : all) {
        if (file.content.isEmpty())
            std::fprintf(stderr, "%s left out: its encoder is missing\n", qPrintable(file.name));
        else
            made.append(file);
    }
    return made;
}

/// The file is on screen: its viewer made and, for a picture or a PDF, drawn, for a text
/// filled in, for a sound or a video loaded by its player (and playing, where it starts so).
bool contentShown(PreviewContentView* content, bool playing) {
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
    if (auto* text = qobject_cast<QuickLookViewer*>(view))
        return !text->isLoading();
    if (auto* host = qobject_cast<PlayerHost*>(view)) {
        const MediaPlayback* player = host->player();
        if (!player)
            return false;
        const QMediaPlayer::MediaStatus status = player->mediaStatus();
        if (status == QMediaPlayer::EndOfMedia)
            return true;
        if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia &&
            status != QMediaPlayer::BufferingMedia)
            return false;
        return !playing || player->playbackState() == QMediaPlayer::PlayingState;
    }
    return qobject_cast<ArchiveViewer*>(view) != nullptr;
}

/// Which of the contents is not shown (for the error when one never is).
QString notShown(const QList<PreviewContentView*>& contents, bool playing) {
    QStringList names;
    for (PreviewContentView* content : contents)
        if (!contentShown(content, playing))
            names.append(content ? content->item().name : QStringLiteral("(no view)"));
    return names.join(QStringLiteral(", "));
}

/// The slope of the least-squares line through (i, values[i]).
double slope(const std::vector<double>& values) {
    const double n = double(values.size());
    if (n < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        sx += double(i);
        sy += values[i];
        sxx += double(i) * double(i);
        sxy += double(i) * values[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

/// Ends the benchmark with `why` (kept: the benchmark reads the message when it reports).
void skip(benchmark::State& state, const QString& why) {
    static std::string message;
    message = why.toStdString();
    state.SkipWithError(message.c_str());
}

double heapMiB() {
    return double(bench::heapInUse()) / (1024.0 * 1024.0);
}

int soakRounds() {
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("TW_SOAK_ROUNDS", &ok);
    if (ok && asked >= 2)
        return asked;
    return bench::fullSizes() ? 60 : 20;
}

void PreviewSoak(benchmark::State& state) {
    const int rounds = soakRounds();
    auto [account, store] = bench::driveAccountStore();

    QTemporaryDir made;
    auto drive = std::make_shared<test::FakeStorageProvider>();
    QList<FileItem> items;
    int id = 0;
    for (const SoakFile& file : soakFiles(made)) {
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
    QuickLookPanel panel(std::make_shared<SettingsStore>(
        folder.filePath(QStringLiteral("panel.ini")), QSettings::IniFormat));

    bench::Samples first, last, growth, highest, slopes, heapGrowth, anonymousFirst,
        anonymousGrowth, afterIdle;
    const double before = StallProbe::residentMiB();
    const int previewsPerRound = 2 * int(items.size());
    for (auto _ : state) {
        StallProbe::resetPeak();
        std::vector<double> resident, heap, anonymous;
        for (int round = 0; round < rounds; ++round) {
            // Every file in a window of its own, all at once.
            QList<PreviewTarget> targets;
            for (const FileItem& item : std::as_const(items)) {
                targets.append(PreviewTarget{item.ref, std::nullopt, std::nullopt, std::nullopt});
                registry.open(targets.last());
            }
            const auto windowContents = [&] {
                QList<PreviewContentView*> contents;
                for (const PreviewTarget& target : std::as_const(targets)) {
                    PreviewWindow* window = registry.window(target);
                    contents.append(window ? window->contentView() : nullptr);
                }
                return contents;
            };
            if (!StallProbe::runUntil([&] {
                    const QList<PreviewContentView*> contents = windowContents();
                    return std::all_of(contents.cbegin(), contents.cend(),
                                       [](auto* content) { return contentShown(content, true); });
                })) {
                skip(state, QStringLiteral("a window never showed its file: ") +
                                notShown(windowContents(), true));
                return;
            }
            quint64 released = ProcessMemory::releasesDone();
            for (const PreviewTarget& target : std::as_const(targets))
                registry.window(target)->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            // Then each file in the quick-look panel, one after the other.
            for (const FileItem& item : std::as_const(items)) {
                panel.show(item, model, {});
                if (!StallProbe::runUntil([&] {
                        return panel.view() && contentShown(panel.view()->content(), false);
                    })) {
                    skip(state, QStringLiteral("quick look never showed ") + item.name);
                    return;
                }
            }
            panel.close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            // The players taken down, then the trim that follows the closes, once the workers'
            // buffers are freed too.
            if (!StallProbe::runUntil(
                    [&] {
                        return registry.count() == 0 && MediaPlayback::playersAlive() == 0 &&
                               ProcessMemory::releasesDone() > released;
                    },
                    30'000)) {
                state.SkipWithError("the previews never closed, or the memory they freed was "
                                    "never given back");
                return;
            }
            // A trim that began before the last player was gone may have missed what it freed.
            released = ProcessMemory::releasesDone();
            ProcessMemory::releaseFreedMemorySoon();
            if (!StallProbe::runUntil([&] { return ProcessMemory::releasesDone() > released; },
                                      30'000)) {
                state.SkipWithError("the memory freed by the closed previews was never given "
                                    "back");
                return;
            }
            resident.push_back(StallProbe::residentMiB());
            heap.push_back(heapMiB());
            anonymous.push_back(StallProbe::anonymousResidentMiB());
            std::fprintf(stderr,
                         "round %2d: %6.1f MiB resident (%+5.1f beside round 1), %5.1f MiB "
                         "anonymous (%+5.1f), %5.1f MiB of heap in use (%+5.1f), %d threads, "
                         "%d widgets\n",
                         round + 1, resident.back(), resident.back() - resident.front(),
                         anonymous.back(), anonymous.back() - anonymous.front(), heap.back(),
                         heap.back() - heap.front(), StallProbe::threadCount(),
                         int(QApplication::allWidgets().size()));
        }
        // Nothing open for a while: what grows now grows without a preview.
        QEventLoop idle;
        QTimer::singleShot(kIdleSeconds * 1000, &idle, &QEventLoop::quit);
        idle.exec();
        const double idleResident = StallProbe::residentMiB();
        std::fprintf(stderr, "after %d s idle: %6.1f MiB resident (%+5.1f beside round 1)\n",
                     kIdleSeconds, idleResident, idleResident - resident.front());
        if (qEnvironmentVariableIsSet("TW_SOAK_EXIT_AFTER_IDLE"))
            std::_Exit(0); // what is alive now shows as leaked to a heap profiler

        first.add(resident.front());
        last.add(resident.back());
        growth.add(resident.back() - resident.front());
        highest.add(*std::max_element(resident.cbegin(), resident.cend()));
        slopes.add(slope(std::vector<double>(resident.cbegin() + 1, resident.cend())) * 1024.0 /
                   previewsPerRound);
        heapGrowth.add(heap.back() - heap.front());
        anonymousFirst.add(anonymous.front());
        anonymousGrowth.add(anonymous.back() - anonymous.front());
        afterIdle.add(idleResident);
    }
    state.counters["rounds"] = rounds;
    state.counters["files_per_round"] = double(items.size());
    state.counters["previews_per_round"] = previewsPerRound;
    state.counters["rss_before_MiB"] = before;
    first.report(state, "rss_first_round_MiB");
    last.report(state, "rss_last_round_MiB");
    growth.report(state, "rss_growth_MiB");
    state.counters["rss_growth_goal_MiB"] = kGrowthGoalMiB;
    highest.report(state, "rss_highest_round_MiB");
    slopes.report(state, "rss_slope_KiB_per_preview");
    heapGrowth.report(state, "heap_growth_MiB");
    anonymousFirst.report(state, "anon_first_round_MiB");
    anonymousGrowth.report(state, "anon_growth_MiB");
    afterIdle.report(state, "rss_after_idle_MiB");
    state.counters["peak_rss_MiB"] = StallProbe::peakResidentMiB();
}
BENCHMARK(PreviewSoak)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // As the application starts: before any thread does.
    ProcessMemory::configureAllocator();
    return tw::bench::runWidgetBenchmarks(argc, argv);
}
