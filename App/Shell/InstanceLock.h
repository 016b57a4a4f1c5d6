#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace tw {

/// One running application per data folder. The holder keeps an exclusive flock() on
/// "instance.lock" in the data folder, which the kernel drops when the process ends in any way
/// (a kill -9 never leaves a lock behind), and listens on a Unix socket for the activations of
/// later starts; the lock file says where (activationSocketPath()). Plain POSIX calls: nothing
/// here needs an application object, so a second start decides before building one.
///
/// The lock file must be our own regular file (mode 0600 whatever the umask, one name).
/// Anything else at its path (a symbolic link, a folder, a pipe, another user's file, a file
/// its owner may not read and write) is set aside as "instance.lock.unusable-<time>" and
/// replaced, under a flock() on the data folder so that two starts mending it at once end with
/// one lock file; where it cannot be set aside (a folder of another user, a file that refuses to
/// move) the start is blocked and problem() names the file. A lock file of ours that became odd
/// while its holder runs (a changed mode, a second name) is not set aside: its lock is held
/// elsewhere, and the start hands over. Only an error of open() that describes the entry makes
/// it odd: a system short of descriptors, memory or space blocks the start and moves nothing.
/// Only a data folder we cannot write at all (read-only media) runs without the lock.
class InstanceLock {
public:
    enum class State {
        /// This process holds the data folder.
        held,
        /// Another process holds it.
        heldElsewhere,
        /// No lock could be taken (no data folder, a read-only one): nothing is guarded.
        unavailable,
        /// The lock path holds something that is not our lock file and cannot be set aside, or
        /// the system lacks what opening the lock file takes (descriptors, memory, space):
        /// running would leave the folder unguarded. problem() says what to do.
        blocked,
    };

    /// The folder that holds the lock of dataFolder: dataFolder itself (made when missing);
    /// where it cannot be made or written (a file in the way, a read-only home), a private
    /// folder keyed by it in $XDG_RUNTIME_DIR, else one named by user and key in the temporary
    /// folder when that is a private folder of ours, so that starts over the same data folder
    /// still meet. Empty when there is none.
    static QString lockFolder(const QString& dataFolder);

    /// Tries once, without blocking: creates the folder (mode 0700) when missing, then takes
    /// the lock. When held and `listen` is true, also binds the activation socket (a stale
    /// socket file of a dead holder is replaced) and records its path in the lock file.
    static InstanceLock tryAcquire(const QString& dataFolder, bool listen = true);

    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    /// Releases the lock and removes the socket file (and its private folder).
    ~InstanceLock();

    State state() const { return state_; }
    /// While blocked: a sentence for the user naming the lock path and what is wrong with it.
    QString problem() const { return problem_; }
    /// The listening socket (non-blocking, close-on-exec) while held and listening; -1
    /// otherwise. Served by ActivationListener, which does not take it over.
    int listenerHandle() const { return listener_; }
    /// Where this holder listens; empty when it does not.
    QByteArray socketPath() const { return socketPath_; }

    /// Where the holder of dataFolder listens, as its lock file says: "instance.socket" in the
    /// folder, or, when that path is too long for a socket address, the folder is no private
    /// folder of ours or the socket cannot be bound there, a name keyed by the folder in
    /// $XDG_RUNTIME_DIR (when that is a private folder of ours), else "instance.socket" in a
    /// private folder (mode 0700) that the holder made in the temporary folder: the holder
    /// listens only where handOver() trusts the socket. Empty when the lock file says nothing
    /// (no holder, or one still starting) or is not a regular file of ours.
    static QByteArray activationSocketPath(const QString& dataFolder);

    /// The message a later start sends: "activate" and the start-up token of the desktop
    /// (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID) when it has one.
    static QByteArray activationMessage();

    /// A later start hands its activation to the holder: connects, sends message and waits
    /// for the holder's acknowledgement, at most `limit` (nothing here blocks: a holder whose
    /// queue of connections is full fails at once). True once acknowledged. A socket
    /// outside a private folder of ours, or one whose listener is another user's (SO_PEERCRED),
    /// is never sent anything.
    static bool handOver(const QString& dataFolder, const QByteArray& message,
                         std::chrono::milliseconds limit);

    enum class Start { primary, handedOver, unguarded, unanswered, blocked };
    /// What main() does before anything touches the data folder: take the lock (primary), or
    /// hand the activation to the holder (handedOver). A holder that is still starting (its
    /// socket not there yet) or that just died is tried again until `limit`; unanswered when
    /// a holder kept the lock but never answered; blocked when the lock path is unusable (the
    /// lock's problem() says why).
    static Start claim(const QString& dataFolder, InstanceLock& lock,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void release();
    void startListening(const QString& dataFolder);

    State state_ = State::unavailable;
    int lockFd_ = -1;
    int listener_ = -1;
    QByteArray socketPath_;
    /// The private folder made for the socket in the temporary folder; empty when none.
    QByteArray privateFolder_;
    QString problem_;
};

} // namespace tw
