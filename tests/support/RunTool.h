// Runs a command-line tool to its end without QProcess, for fixtures made by outside tools
// (zip, qpdf) in suites that also run under ThreadSanitizer: after QProcess has started a
// child, GCC 12's ThreadSanitizer loses the ordering that the task hand-over gives a worker
// thread started earlier and reports the next job's reads as races. A child started by
// posix_spawn leaves it intact.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace tw::test {

/// Runs `program` (looked up on PATH) with `args`, in `workingDirectory` when given, and waits
/// for it. True when it ran and exited with status 0.
inline bool runTool(const QString& program, const QStringList& args,
                    const QString& workingDirectory = {}) {
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString& arg : args)
        words.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray directory = workingDirectory.toLocal8Bit();
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace tw::test
