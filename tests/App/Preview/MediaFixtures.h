// What the media tests share: the end of their players, and a player they script.
#pragma once

#include "App/Preview/MediaPlayback.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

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

} // namespace tw::test
