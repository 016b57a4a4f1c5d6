/*
 * Runs the quit sequence as a small state machine. A request takes the installed clean-up once and
 * runs it on its own thread while a single-shot limit timer runs. If the limit comes first, the
 * clean-up is cancelled and a grace timer moves on without it. The next step stops the receiver
 * and flushes documents on another thread, then calls the terminate hook. An attempt number and
 * the current state let late completions and timeouts see they are stale and do nothing.
 */
#include "App/Shell/QuitController.h"

#include "StorageCore/Persistence/BackgroundWriter.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace tw {
namespace {
Q_LOGGING_CATEGORY(lcQuit, "Quit")
}

QuitController::QuitController(Hooks hooks, Limits limits, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), limits_(limits) {
    // Empty hooks get defaults, so terminate() and stopReceiver() can call these two without
    // checking; stopReceiving alone stays optional.
    if (!hooks_.terminate)
        hooks_.terminate = [] { QCoreApplication::quit(); };
    if (!hooks_.flushDocuments) {
        hooks_.flushDocuments = [] {
            // The five seconds count from when the flush runs at quit, not from construction.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            if (!BackgroundWriter::flushAll(deadline))
                qCWarning(lcQuit)
                    << "documents or settings were still being written, or failed again, at quit";
        };
    }
    limitTimer_.setSingleShot(true);
    graceTimer_.setSingleShot(true);
    connect(&limitTimer_, &QTimer::timeout, this, &QuitController::cleanupLimitReached);
    // Proceeds as if the clean-up had ended; its real completion, if it ever comes, then finds the
    // state moved on and is ignored.
    connect(&graceTimer_, &QTimer::timeout, this, [this] {
        qCWarning(lcQuit) << "the clean-up did not end after it was cancelled; quitting without it";
        cleanupEnded(attempt_);
    });
}

void QuitController::setPrepareForQuit(Cleanup cleanup) {
    prepareForQuit_ = std::move(cleanup);
}

void QuitController::setState(State state) {
    // Setting the same state again emits nothing.
    if (state == state_)
        return;
    state_ = state;
    Q_EMIT stateChanged(state);
}

void QuitController::requestQuit() {
    if (state_ == State::terminated)
        return;
    if (!prepareForQuit_) {
        terminate();
        return;
    }
    // The clean-up is cleared explicitly after the move, so a second request during this one finds
    // none and terminates at once.
    Cleanup cleanup = std::move(prepareForQuit_);
    prepareForQuit_ = nullptr;
    // Each run gets a number that its completion carries, so cleanupEnded can ignore completions
    // from an earlier run.
    const quint64 attempt = ++attempt_;
    setState(State::cleaningUp);
    cleanupTask_ = runTask(
        this, [cleanup = std::move(cleanup)] { cleanup(); },
        [this, attempt](TaskResult<std::monostate>) { cleanupEnded(attempt); },
        TaskPool::ownThread);
    limitTimer_.start(limits_.cleanup);
}

void QuitController::cleanupLimitReached() {
    if (state_ != State::cleaningUp)
        return;
    qCInfo(lcQuit) << "the clean-up takes too long; cancelling it";
    cleanupTask_.cancel();
    graceTimer_.start(limits_.cancelGrace);
}

void QuitController::cleanupEnded(quint64 attempt) {
    // Late calls are ignored: a completion after the grace timer already moved on, or one arriving
    // once the quit has terminated.
    if (attempt != attempt_ || state_ != State::cleaningUp)
        return;
    limitTimer_.stop();
    graceTimer_.stop();
    cleanupTask_ = TaskHandle();
    stopReceiver();
}

void QuitController::stopReceiver() {
    // Copies are captured so the worker never reads the hooks through this object.
    const std::function<void()> stop = hooks_.stopReceiving;
    const std::function<void()> flush = hooks_.flushDocuments;
    if (stop)
        setState(State::stoppingReceiver);
    // Without a stop hook the state stays cleaningUp; either way the completion terminates only if
    // nothing else changed the state meanwhile, such as a second request that already terminated.
    const State during = state_;
    runTask(
        this,
        [stop, flush] {
            if (stop)
                stop();
            flush();
        },
        [this, during](TaskResult<std::monostate>) {
            if (state_ == during)
                terminate();
        },
        TaskPool::ownThread);
}

void QuitController::terminate() {
    limitTimer_.stop();
    graceTimer_.stop();
    setState(State::terminated);
    hooks_.terminate();
}

} // namespace tw
