#pragma once

// A local file whose reads fail while it stays the same file, as one on a removable disk that
// went away, a failing disk or a network folder whose server is gone: the descriptor a reader
// holds is replaced by one of the same file opened for writing only, so that fstat() still
// describes the file and every read through it fails (EBADF), with no device or mount needed.

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tw::test {

/// The descriptors this process holds open on the file at `path` (as /proc/self/fd names them).
inline std::vector<int> descriptorsOpenOn(const QString& path) {
    std::vector<int> found;
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        ADD_FAILURE() << "no file at " << path.toStdString();
        return found;
    }
    const QByteArray wanted(resolved);
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) {
        ADD_FAILURE() << "/proc/self/fd cannot be listed";
        return found;
    }
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        bool number = false;
        const int descriptor = QByteArray(entry->d_name).toInt(&number);
        if (!number || descriptor == own)
            continue;
        char target[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length) == wanted)
            found.push_back(descriptor);
    }
    ::closedir(folder);
    return found;
}

/// Makes every later read through `descriptor`, open on the file at `path`, fail while it still
/// names that file (same device, inode, size and times).
inline void makeReadsFail(int descriptor, const QString& path) {
    const int writeOnly = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0) << path.toStdString();
    ASSERT_EQ(::dup3(writeOnly, descriptor, O_CLOEXEC), descriptor);
    ::close(writeOnly);
    char byte;
    ASSERT_EQ(::pread(descriptor, &byte, 1, 0), -1) << "the descriptor still reads";
}

/// makeReadsFail() on the one descriptor this process holds open on the file at `path`.
inline void makeTheOpenFileUnreadable(const QString& path) {
    const std::vector<int> open = descriptorsOpenOn(path);
    ASSERT_EQ(open.size(), 1u) << "descriptors open on " << path.toStdString();
    makeReadsFail(open.front(), path);
}

} // namespace tw::test
