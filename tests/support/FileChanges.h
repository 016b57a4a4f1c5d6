#pragma once

// The ways a local file can change while it is uploaded, for the upload tests of every back
// end: changes of its status alone, after which its bytes are those that were sent, and
// changes of its content, some of which leave its size and modification time as they were.

#include "tests/support/FileChangeClock.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tw::test {

struct FileChange {
    const char* name;
    /// Whether the file's bytes, size or modification time change (the upload must fail)
    /// or only its status (the upload must complete).
    bool changesContent;
    /// Applies the change to the file at the path. Every change moves the file's change time:
    /// the file system's clock is first let pass the one the file has.
    std::function<void(const QString& path)> apply;
};

/// Whether the file system of `folder` takes user extended attributes (tmpfs before Linux 6.6
/// and some others refuse them).
inline bool userExtendedAttributesWork(const QString& folder) {
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/xattr-probe"));
    const int descriptor =
        ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const bool works = ::fsetxattr(descriptor, "user.kelvanor.probe", "1", 1, 0) == 0;
    ::close(descriptor);
    ::unlink(probe.constData());
    return works;
}

namespace filechange {

inline struct stat statusOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

inline bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/// Every byte of the file replaced by another, the size kept, then its access and modification
/// times put back as they were (what `cp -p` or `rsync --inplace` leave).
inline void rewriteKeepingSizeAndTimes(const QString& path) {
    const struct stat before = statusOf(path);
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    QByteArray bytes(qsizetype(before.st_size), '\0');
    ASSERT_EQ(::pread(descriptor, bytes.data(), size_t(bytes.size()), 0), bytes.size());
    for (char& byte : bytes)
        byte = char(~byte);
    ASSERT_EQ(::pwrite(descriptor, bytes.constData(), size_t(bytes.size()), 0), bytes.size());
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(descriptor, times), 0);
    ::close(descriptor);
    const struct stat after = statusOf(path);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_TRUE(sameTime(after.st_mtim, before.st_mtim));
}

} // namespace filechange

/// The changes, each preceded by a wait for the change clock (its probe file goes into
/// `scratchFolder`). The extended attribute is left out where `withExtendedAttribute` is false.
inline std::vector<FileChange> fileChangesDuringUpload(const QString& scratchFolder,
                                                       bool withExtendedAttribute) {
    using namespace filechange;
    std::vector<FileChange> changes{
        {"its mode changed (chmod)", false,
         [](const QString& path) {
             const struct stat info = statusOf(path);
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), (info.st_mode & 07777) ^ 0040),
                       0);
         }},
        {"its access time set (touch -a)", false,
         [](const QString& path) {
             const struct timespec times[2] = {{1'000'000'000, 0}, {0, UTIME_OMIT}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         }},
        {"a user extended attribute set", false,
         [](const QString& path) {
             ASSERT_EQ(
                 ::setxattr(QFile::encodeName(path).constData(), "user.kelvanor.tag", "blue", 4, 0),
                 0);
         }},
        {"a new hard link to it", false,
         [](const QString& path) {
             ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                              QFile::encodeName(path + QStringLiteral(".link")).constData()),
                       0);
         }},
        {"grown", true,
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             ASSERT_EQ(file.write("more"), 4);
         }},
        {"its modification time moved", true,
         [](const QString& path) {
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         }},
        {"rewritten with its size and modification time kept (cp -p)", true,
         [](const QString& path) { rewriteKeepingSizeAndTimes(path); }},
        {"rewritten so, then moved away", true,
         [](const QString& path) {
             rewriteKeepingSizeAndTimes(path);
             ASSERT_EQ(::rename(QFile::encodeName(path).constData(),
                                QFile::encodeName(path + QStringLiteral(".moved")).constData()),
                       0);
         }},
    };
    if (!withExtendedAttribute)
        std::erase_if(changes, [](const FileChange& change) {
            return QByteArray(change.name).contains("extended attribute");
        });
    for (FileChange& change : changes) {
        change.apply = [scratchFolder, content = change.changesContent,
                        apply = std::move(change.apply)](const QString& path) {
            waitForTheChangeClockToPass(path, scratchFolder + QStringLiteral("/clock-probe"));
            const struct stat before = statusOf(path);
            apply(path);
            if (!content) {
                // Only the status changed: the case is about a moved change time.
                const struct stat after = statusOf(path);
                ASSERT_FALSE(sameTime(after.st_ctim, before.st_ctim));
                ASSERT_EQ(after.st_size, before.st_size);
                ASSERT_TRUE(sameTime(after.st_mtim, before.st_mtim));
            }
        };
    }
    return changes;
}

} // namespace tw::test
