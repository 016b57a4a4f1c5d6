// A sound server of the test process's own, for the media players' audio output: PulseAudio
// with one null sink, on a socket in a private folder, ended when the process ends. An audio
// output with no server to play through falls back to a sink that keeps no time of its own,
// where faults of a real output (its clock, its buffering) never show.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>
#include <sys/types.h>

namespace tw::test {

class SoundServer {
public:
    /// Starts the server once for the process and points the media stack at it (PULSE_SERVER),
    /// before anything of it connects. False where PulseAudio is not installed or did not start.
    static bool ensure() {
        static const std::unique_ptr<SoundServer> server = start();
        return server != nullptr;
    }

    ~SoundServer() {
        QFile pid(folder_.filePath(QStringLiteral("run/pulse/pid")));
        if (pid.open(QIODevice::ReadOnly)) {
            const pid_t daemon = pid_t(pid.readAll().trimmed().toInt());
            if (daemon > 0)
                ::kill(daemon, SIGTERM);
        }
    }

private:
    static std::unique_ptr<SoundServer> start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty())
            return nullptr;
        auto server = std::unique_ptr<SoundServer>(new SoundServer);
        if (!server->folder_.isValid() ||
            !QDir(server->folder_.path()).mkpath(QStringLiteral("run")))
            return nullptr;
        const QString socket = server->folder_.filePath(QStringLiteral("native"));
        QProcess daemon;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           server->folder_.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("HOME"), server->folder_.path());
        daemon.setProcessEnvironment(environment);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Daemonized, the command returns once the server is ready (or failed to start). The
        // players' audio outputs and Qt's device list stay connected while the process lives;
        // one left behind by a process that crashed ends once no client is left.
        daemon.start(
            program,
            {QStringLiteral("--daemonize=yes"), QStringLiteral("-n"),
             QStringLiteral("--exit-idle-time=30"), QStringLiteral("--log-level=error"),
             QStringLiteral("--load=module-null-sink"),
             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") +
                 socket});
        if (!daemon.waitForFinished(60000) || daemon.exitStatus() != QProcess::NormalExit ||
            daemon.exitCode() != 0)
            return nullptr;
        qputenv("PULSE_SERVER", QByteArray("unix:") + QFile::encodeName(socket));
        return server;
    }

    SoundServer() = default;

    QTemporaryDir folder_;
};

} // namespace tw::test
