#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::test {

/// Waits until the file system's clock has moved past the change time (st_ctime) the file at
/// `path` has now, by touching `scratch` until its change time differs: a change made
/// afterwards then gets a change time of its own however coarse the clock is.
inline void waitForTheChangeClockToPass(const QString& path, const QString& scratch) {
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    const QByteArray probe = QFile::encodeName(scratch);
    for (int i = 0; i < 10'000'000; ++i) {
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        struct stat now {};
        ASSERT_EQ(::stat(probe.constData(), &now), 0);
        if (now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
            now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            return;
    }
    FAIL() << "the change time never moved";
}

} // namespace tw::test
