// A video playing in a preview window, the way the user opens it (the real window, the media
// source's loopback stream over the fake back end, the player on the media thread): what a
// window that is busy for a while costs in memory, and what playing costs in CPU. The videos
// (H.264 in MP4, 20 s of moving colour bars at 30 frames a second, 1280 x 720 and
// 1920 x 1080) are made by GStreamer's encoders when the benchmark starts.
//
// VideoStall: the 1080p video plays; 2 s in, the GUI thread is held for 2 s (as by a long
// layout or a slow disk), then served again. Reported, median and spread over the samples
// (TW_BENCH_SAMPLES, 5 by default):
//   - stall_rss_growth_MiB: the resident set once the video has played a second more after the
//     window got back (or ended), beside just before the hold (goal:
//     stall_rss_growth_goal_MiB): the frames the decoder made meanwhile must not wait for the
//     window;
//   - stall_peak_growth_MiB: the high-water mark over the same time, beside the same start;
//   - frames_on_return: frames handed to the picture when the window got back, before a mark
//     posted then (1: the newest frame only);
//   - played_during_hold_ms: how far the player got meanwhile, by the positions it reported
//     (near 2000 where the machine decodes as fast as the video plays).
// VideoPlaybackCpu/720 and /1080: the video opened in its window and played to its end (20 s of
// video); cpu_s is the process's CPU time (user and system, every thread) from the opening to
// the end, wall_s the time it took (more than 20 s where the machine decodes slower than the
// video plays: its player then drops late frames, and the CPU time is less than an idle
// machine's).
//
// The process starts as the application does (its allocator configured first thing in main()):
// blocks of 1 MiB and more are mappings of their own, so each decoded frame that GStreamer
// copies costs fresh pages, and a machine whose decoder then falls behind a 1080p video shows
// it in played_during_hold_ms. MALLOC_MMAP_THRESHOLD_=33554432 leaves the threshold to glibc.
// Offscreen by default; QT_QPA_PLATFORM=xcb on a display (an Xvfb with Mesa's OpenGL, say) for
// a picture drawn through OpenGL.
#include "App/Model/AppModel.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PlayerHost.h"
#include "App/Preview/PreviewContentView.h"
#include "App/Preview/PreviewWindow.h"
#include "App/Preview/PreviewWindowRegistry.h"
#include "StorageCore/Concurrency/ProcessMemory.h"
#include "StorageCore/Files/FolderListing.h"
#include "bench/App/BenchMedia.h"
#include "bench/App/BenchModelParts.h"
#include "bench/App/PreviewStallProbe.h"
#include "bench/Measure.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/FakeStorageProvider.h"

#include <QVideoSink>
#include <QVideoWidget>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace tw;
using tw::bench::StallProbe;

namespace {

constexpr double kStallGrowthGoalMiB = 30;
constexpr int kHoldMs = 2000;

/// The process's CPU time so far (user and system, every thread), in seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// 20 s of moving colour bars of `height` lines (16:9) in H.264 in MP4; empty when GStreamer
/// or its encoder is missing. Made once per process.
const QByteArray& video(int height) {
    static QTemporaryDir dir;
    static QHash<int, QByteArray> made;
    if (!made.contains(height)) {
        const QString bang = QStringLiteral("!");
        made[height] = bench::gstMedia(
            dir, QStringLiteral("%1p.mp4").arg(height),
            {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=600"),
             QStringLiteral("horizontal-speed=4"), bang,
             QStringLiteral("video/x-raw,width=%1,height=%2,framerate=30/1")
                 .arg(height * 16 / 9)
                 .arg(height),
             bang, QStringLiteral("videoconvert"), bang, QStringLiteral("x264enc"),
             QStringLiteral("speed-preset=veryfast"), bang, QStringLiteral("mp4mux")});
    }
    return made[height];
}

/// The model over a fake Drive that holds one video, with its preview windows.
class VideoSession {
public:
    explicit VideoSession(const QByteArray& content) {
        auto [account, store] = bench::driveAccountStore();
        auto drive = std::make_shared<test::FakeStorageProvider>();
        item_.ref = FileRef{account.id, QStringLiteral("video-1")};
        item_.name = QStringLiteral("Clip.mp4");
        item_.mimeType = QStringLiteral("video/mp4");
        item_.sizeBytes = content.size();
        item_.modifiedAt = QDateTime(QDate(2025, 3, 4), QTime(9, 41), Qt::UTC);
        drive->addItem(item_, content);
        model_ = std::make_unique<AppModel>(bench::modelParts(
            drive, std::make_shared<test::FakeStorageProvider>(), store, folder_));
        FolderListing* listing = model_->listing(account.id, std::nullopt);
        loaded_ = StallProbe::runUntil(
            [&] { return listing->phase().kind == FolderListing::Phase::Kind::loaded; });
        registry_ = std::make_unique<PreviewWindowRegistry>(*model_);
    }
    bool loaded() const { return loaded_; }

    /// Opens the video in its window and waits until it plays; its host, or null.
    PlayerHost* play() {
        open();
        PlayerHost* shown = nullptr;
        const bool playing = StallProbe::runUntil([&] {
            shown = host();
            return shown && shown->player() && shown->player()->position() > 0;
        });
        return playing ? shown : nullptr;
    }
    /// Opens the video in its window.
    void open() {
        target_ = PreviewTarget{item_.ref, std::nullopt, std::nullopt, std::nullopt};
        registry_->open(target_);
    }
    /// The host of the window's player, once it shows one.
    PlayerHost* host() const {
        PreviewWindow* window = registry_->window(target_);
        return window && window->contentView()
                   ? qobject_cast<PlayerHost*>(window->contentView()->currentView())
                   : nullptr;
    }
    /// Closes the window and waits until its player is gone.
    bool close() {
        if (PreviewWindow* window = registry_->window(target_))
            window->close();
        // Deleted on close: outside an event loop, only when asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        return StallProbe::runUntil(
            [&] { return registry_->count() == 0 && MediaPlayback::playersAlive() == 0; });
    }

private:
    QTemporaryDir folder_;
    FileItem item_;
    PreviewTarget target_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<PreviewWindowRegistry> registry_;
    bool loaded_ = false;
};

/// The session over the video of `height` lines; null once the benchmark is ended with the
/// reason why there is none.
std::unique_ptr<VideoSession> videoSession(benchmark::State& state, int height) {
    const QByteArray& content = video(height);
    if (content.isEmpty()) {
        state.SkipWithError("GStreamer's encoders (gst-launch-1.0, x264enc) are missing");
        return nullptr;
    }
    auto session = std::make_unique<VideoSession>(content);
    if (!session->loaded()) {
        state.SkipWithError("the folder never loaded");
        return nullptr;
    }
    return session;
}

/// Ends the benchmark with `why` (kept: the benchmark reads the message when it reports).
void skip(benchmark::State& state, const QString& why) {
    static std::string message;
    message = why.toStdString();
    state.SkipWithError(message.c_str());
}

/// Where the host's player is, for a message.
QString playerState(PlayerHost* host) {
    const MediaPlayback* player = host->player();
    if (!player)
        return QStringLiteral("no player");
    return QStringLiteral("at %1 ms, status %2, state %3, error \"%4\"")
        .arg(player->position())
        .arg(int(player->mediaStatus()))
        .arg(int(player->playbackState()))
        .arg(player->errorString());
}

/// Whether the host's player has ended the video.
bool ended(PlayerHost* host) {
    return host && host->player() && host->player()->mediaStatus() == QMediaPlayer::EndOfMedia;
}

/// Plays on until the player reports `position` (ms) or later, or the end.
bool playUntil(PlayerHost* host, qint64 position) {
    return StallProbe::runUntil(
               [&] {
                   return !host->player() || host->player()->position() >= position || ended(host);
               },
               120'000) &&
           host->player();
}

void VideoStall(benchmark::State& state) {
    const std::unique_ptr<VideoSession> made = videoSession(state, 1080);
    if (!made)
        return;
    VideoSession& session = *made;
    bench::Samples growth, peakGrowth, onReturn, playedMeanwhile;
    for (auto _ : state) {
        for (int sample = 0; sample < bench::sampleCount(); ++sample) {
            PlayerHost* host = session.play();
            if (!host || !playUntil(host, 2000) || ended(host)) {
                state.SkipWithError("the video never played");
                return;
            }
            QVideoSink* picture = host->mediaViewer()->videoWidget()->videoSink();
            int framesShown = 0;
            const QMetaObject::Connection counting =
                QObject::connect(picture, &QVideoSink::videoFrameChanged, [&] { ++framesShown; });
            const double before = StallProbe::residentMiB();
            const qint64 positionBefore = host->player()->position();
            StallProbe::resetPeak();
            std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
            // Back: the frames handed over while it was held arrive before this mark.
            bool marked = false;
            int framesOnReturn = 0;
            qint64 positionOnReturn = 0;
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    marked = true;
                    framesOnReturn = framesShown;
                    positionOnReturn = host->player() ? host->player()->position() : 0;
                },
                Qt::QueuedConnection);
            const qint64 back = host->player()->position();
            if (!StallProbe::runUntil([&] { return marked; }) ||
                !playUntil(host, std::max(back, host->player()->position()) + 1000)) {
                skip(state,
                     QStringLiteral("the video stopped after the hold: ") + playerState(host));
                return;
            }
            QObject::disconnect(counting);
            growth.add(StallProbe::residentMiB() - before);
            peakGrowth.add(StallProbe::peakResidentMiB() - before);
            onReturn.add(framesOnReturn);
            playedMeanwhile.add(double(positionOnReturn - positionBefore));
            if (!session.close()) {
                state.SkipWithError("the player never went");
                return;
            }
        }
    }
    growth.report(state, "stall_rss_growth_MiB");
    state.counters["stall_rss_growth_goal_MiB"] = kStallGrowthGoalMiB;
    peakGrowth.report(state, "stall_peak_growth_MiB");
    onReturn.report(state, "frames_on_return");
    playedMeanwhile.report(state, "played_during_hold_ms");
}
BENCHMARK(VideoStall)->Unit(benchmark::kMillisecond)->Iterations(1);

void VideoPlaybackCpu(benchmark::State& state) {
    const std::unique_ptr<VideoSession> made = videoSession(state, int(state.range(0)));
    if (!made)
        return;
    VideoSession& session = *made;
    bench::Samples cpu, wall;
    for (auto _ : state) {
        for (int sample = 0; sample < bench::sampleCount(); ++sample) {
            const double cpuFrom = processCpuSeconds();
            QElapsedTimer clock;
            clock.start();
            session.open();
            if (!StallProbe::runUntil(
                    [&] {
                        PlayerHost* host = session.host();
                        return ended(host) || (host && host->failureView());
                    },
                    300'000) ||
                !ended(session.host())) {
                state.SkipWithError("the video never played to its end");
                return;
            }
            cpu.add(processCpuSeconds() - cpuFrom);
            wall.add(double(clock.elapsed()) / 1000.0);
            if (!session.close()) {
                state.SkipWithError("the player never went");
                return;
            }
        }
    }
    cpu.report(state, "cpu_s");
    wall.report(state, "wall_s");
}
BENCHMARK(VideoPlaybackCpu)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // As the application starts: before any thread does.
    ProcessMemory::configureAllocator();
    return tw::bench::runWidgetBenchmarks(argc, argv);
}
