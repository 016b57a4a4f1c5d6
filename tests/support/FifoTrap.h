// Runs code that must not wait on a FIFO, and frees it if it does, so that a test of "never
// blocks" fails instead of hanging.
#pragma once

#include <QFile>
#include <QString>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace tw::test {

/// Runs work on a thread of its own and waits (up to 30 s) for it to end; true when it ended
/// by itself. A thread that is held in open() or read() by the FIFO at fifo is then freed
/// (opening the FIFO for both ends wakes whoever waits in open(); closing it again ends their
/// reads) and joined, so the caller can fail the test.
inline bool endsWithoutWaitingOn(const QString& fifo, const std::function<void()>& work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([work, done] {
        work();
        *done = true;
    });
    const bool ended = QTest::qWaitFor([&] { return done->load(); }, 30'000);
    const QByteArray native = QFile::encodeName(fifo);
    for (int attempt = 0; !done->load() && attempt < 60; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        (void)QTest::qWaitFor([&] { return done->load(); }, 1000);
    }
    worker.join();
    return ended;
}

} // namespace tw::test
