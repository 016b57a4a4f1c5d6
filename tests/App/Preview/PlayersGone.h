// What a test that played media does before the next test begins.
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

} // namespace tw::test
