// What the media tests share: the end of their players, a player they script, and a fixture
// that serves media files made by GStreamer's encoders.
#pragma once

#include "App/Preview/MediaPlayback.h"
#include "App/Preview/PlayerHost.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/Requirement.h"
#include "tests/support/SoundServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tw::test {

/// Waits until every player taken down on the media thread is gone, then runs what the
/// teardowns left to the GUI thread (the pictures kept until then).
inline void waitForPlayersGone() {
    EXPECT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 30000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// A playback whose reports a test writes: the player's side scripted, in the order chosen
/// (a player that goes nowhere it is told, as one that refuses every seek).
class ScriptedMediaPlayback : public MediaPlayback {
public:
    ScriptedMediaPlayback() : MediaPlayback(Scripted{}, nullptr) {}
    using MediaPlayback::reportDuration;
    using MediaPlayback::reportMediaStatus;
    using MediaPlayback::reportPlaybackState;
    using MediaPlayback::reportPosition;
};

/// A media file of one format, 4.5 s long, as GStreamer's test sources and an encoder make it.
struct EncodedFormat {
    QString name; // the file's name; its extension names the format
    QString mime;
    bool isAudio;
    QStringList pipeline; // source and encoder, as gst-launch-1.0 takes them (no sink)
    QString encoder;      // the element the file needs
    bool streamed = true; // streamed from the media source, else played from a downloaded copy
};

/// The length of every file of encodedFormats().
constexpr qint64 encodedFormatLength = 4500;

/// A file in each format the previews play, of encodedFormatLength. Ogg files (Vorbis, Opus,
/// Theora) are played from a downloaded copy, the others streamed from the media source.
inline QList<EncodedFormat> encodedFormats() {
    const QString bang = QStringLiteral("!");
    // 194 buffers of 1,024 samples at 44.1 kHz.
    const auto tone = [&](const QStringList& encoder) {
        return QStringList{QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=194"), bang,
                           QStringLiteral("audioconvert"), bang} +
               encoder;
    };
    // 135 frames at 30 a second.
    const auto clip = [&](const QStringList& encoder) {
        return QStringList{QStringLiteral("videotestsrc"),
                           QStringLiteral("num-buffers=135"),
                           bang,
                           QStringLiteral("video/x-raw,width=160,height=120,framerate=30/1"),
                           bang,
                           QStringLiteral("videoconvert"),
                           bang} +
               encoder;
    };
    return {
        {QStringLiteral("tone.wav"), QStringLiteral("audio/wav"), true,
         tone({QStringLiteral("wavenc")}), QStringLiteral("wavenc")},
        {QStringLiteral("tone.flac"), QStringLiteral("audio/flac"), true,
         tone({QStringLiteral("flacenc")}), QStringLiteral("flacenc")},
        {QStringLiteral("tone.mp3"), QStringLiteral("audio/mpeg"), true,
         tone({QStringLiteral("lamemp3enc")}), QStringLiteral("lamemp3enc")},
        {QStringLiteral("tone.m4a"), QStringLiteral("audio/mp4"), true,
         tone({QStringLiteral("avenc_aac"), bang, QStringLiteral("mp4mux")}),
         QStringLiteral("avenc_aac")},
        // H.264 in MP4 with its index at the end (as mp4mux writes it).
        {QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), false,
         clip({QStringLiteral("x264enc"), bang, QStringLiteral("mp4mux")}),
         QStringLiteral("x264enc")},
        {QStringLiteral("tone.ogg"), QStringLiteral("audio/ogg"), true,
         tone({QStringLiteral("vorbisenc"), bang, QStringLiteral("oggmux")}),
         QStringLiteral("vorbisenc"), false},
        // Opus at its own rate (a resampler ahead of it ends 0.36 s short): 211 x 1024 samples.
        {QStringLiteral("tone.opus"),
         QStringLiteral("audio/ogg"),
         true,
         {QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=211"), bang,
          QStringLiteral("audio/x-raw,rate=48000"), bang, QStringLiteral("audioconvert"), bang,
          QStringLiteral("opusenc"), bang, QStringLiteral("oggmux")},
         QStringLiteral("opusenc"),
         false},
        {QStringLiteral("clip.ogv"), QStringLiteral("video/ogg"), false,
         clip({QStringLiteral("theoraenc"), bang, QStringLiteral("oggmux")}),
         QStringLiteral("theoraenc"), false},
    };
}

/// PreviewFixture for media files that GStreamer's encoders make in a folder of their own,
/// served by ranged reads that each take `readDelay`, as from a remote service, played through
/// a sound server of the process's own (SoundServer). Each test ends once every player it made
/// is gone.
class MediaFixture : public PreviewFixture {
protected:
    explicit MediaFixture(std::chrono::milliseconds readDelay) : readDelay_(readDelay) {}

    void SetUp() override {
        TW_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty(),
                   "gst-launch-1.0 (GStreamer's tools) makes the media files");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The players play through a sound server, as on a desktop (not in the sanitizer
        // builds, whose reports the sound server's client library would add to).
        TW_REQUIRE(SoundServer::ensure(), "PulseAudio (a sound server for the players' audio)");
#endif
        PreviewFixture::SetUp();
        ASSERT_TRUE(media.isValid());
        build();
        drive->setDelay(FakeStorageProvider::Op::read, readDelay_);
    }
    void TearDown() override {
        waitForPlayersGone();
        PreviewFixture::TearDown();
    }

    /// A media file made by GStreamer's test sources and encoders, added to the back end.
    FileItem makeMedia(const QString& name, const QString& mime, const QStringList& pipeline) {
        return addEncoded(media, name, mime, pipeline);
    }
    /// The formats of encodedFormats() whose encoders GStreamer has here. A missing one fails
    /// the test in CI, where the set-up installs them all.
    static QList<EncodedFormat> formatsAtHand() {
        QList<EncodedFormat> found;
        QStringList missing;
        for (const EncodedFormat& format : encodedFormats()) {
            if (QProcess::execute(QStringLiteral("gst-inspect-1.0"),
                                  {QStringLiteral("--exists"), format.encoder}) == 0)
                found.append(format);
            else
                missing.append(format.encoder);
        }
        if (!missing.isEmpty() && inCI())
            ADD_FAILURE() << "encoders missing in CI: "
                          << missing.join(QLatin1Char(' ')).toStdString();
        return found;
    }
    /// The player of the item (loaded first), shown in a host of a preview window's size.
    std::unique_ptr<PlayerHost> host(const FileItem& item, bool isAudio, bool compact) {
        PreviewLoader* loader = readyLoader(item);
        EXPECT_TRUE(loader->phase().isReady());
        auto h = std::make_unique<PlayerHost>(*model, item, *loader->phase().content(), isAudio,
                                              compact);
        h->resize(640, 400);
        h->show();
        return h;
    }

    QTemporaryDir media;

private:
    std::chrono::milliseconds readDelay_;
};

} // namespace tw::test
