// What the media tests share: the end of their players, a player they script, and a fixture
// that serves media files made by GStreamer's encoders.
#pragma once

#include "App/Preview/MediaPlayback.h"
#include "App/Preview/PlayerHost.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/Requirement.h"

#include <QCoreApplication>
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

/// PreviewFixture for media files that GStreamer's encoders make in a folder of their own,
/// served by ranged reads that each take `readDelay`, as from a remote service. Each test ends
/// once every player it made is gone.
class MediaFixture : public PreviewFixture {
protected:
    explicit MediaFixture(std::chrono::milliseconds readDelay) : readDelay_(readDelay) {}

    void SetUp() override {
        TW_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty(),
                   "gst-launch-1.0 (GStreamer's tools) makes the media files");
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
