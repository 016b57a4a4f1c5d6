#include "StorageCore/Concurrency/ProcessMemory.h"

#include "StorageCore/Concurrency/TaskRunner.h"

#include <QTimer>

#include <malloc.h>

#include <atomic>

namespace tw::ProcessMemory {

namespace {

std::atomic<quint64> releasesEnded{0};
std::atomic<bool> releaseRunning{false};

void releaseNow() {
    if (releaseRunning.exchange(true))
        return; // one is walking the arenas already
    runDetached([] {
        ::malloc_trim(0);
        releaseRunning.store(false);
        releasesEnded.fetch_add(1);
    });
}

} // namespace

void configureAllocator() {
    if (qEnvironmentVariableIsEmpty("MALLOC_ARENA_MAX"))
        ::mallopt(M_ARENA_MAX, arenaLimit);
    if (qEnvironmentVariableIsEmpty("MALLOC_MMAP_THRESHOLD_"))
        ::mallopt(M_MMAP_THRESHOLD, mappedBlockThreshold);
}

void releaseFreedMemorySoon() {
    // One timer for the whole process, on the main thread: each request moves the trim later.
    static QTimer* const timer = [] {
        auto* created = new QTimer;
        created->setSingleShot(true);
        created->setInterval(releaseDelay);
        QObject::connect(created, &QTimer::timeout, created, &releaseNow);
        return created;
    }();
    timer->start();
}

quint64 releasesDone() {
    return releasesEnded.load();
}

} // namespace tw::ProcessMemory
