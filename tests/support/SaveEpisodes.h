// Counts the save-failure episodes that SaveFailureMonitor reports on the main thread (a
// worker's report arrives there posted, as the window gets it).
#pragma once

#include "StorageCore/Persistence/SaveFailureMonitor.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>

namespace tw::test {

class SaveEpisodes {
public:
    SaveEpisodes() {
        // What earlier tests reported is delivered before counting starts.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QObject::connect(&SaveFailureMonitor::instance(), &SaveFailureMonitor::episodeStarted,
                         &context_,
                         [this](SaveFailureMonitor::Reason reason) { reasons.append(reason); });
        QObject::connect(&SaveFailureMonitor::instance(), &SaveFailureMonitor::episodeEnded,
                         &context_, [this] { ++ended; });
    }
    /// Delivers what was reported so far (call after the writes were waited for).
    void deliver() { QCoreApplication::processEvents(); }
    int started() const { return int(reasons.size()); }

    /// The reason of each episode started, in order.
    QList<SaveFailureMonitor::Reason> reasons;
    int ended = 0;

private:
    QObject context_;
};

} // namespace tw::test
