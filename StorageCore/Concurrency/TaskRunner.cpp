#include "StorageCore/Concurrency/TaskRunner.h"

#include <QLoggingCategory>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <QEvent>

#include <deque>
#include <mutex>
#endif

namespace tw {

QThreadPool* threadPool(TaskPool pool) {
    if (pool == TaskPool::ownThread)
        return nullptr;
    // Created once and never destroyed: nothing joins a worker that is parked on a remote
    // answer when the process exits.
    static QThreadPool* const general = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("tw-general"));
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    static QThreadPool* const transfers = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("tw-transfers"));
        p->setMaxThreadCount(16);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return pool == TaskPool::transfers ? transfers : general;
}

namespace detail {
namespace {

Q_LOGGING_CATEGORY(lcTasks, "Tasks")

/// The jobs running on threads of their own (waitForOwnThreads()).
struct OwnThreads {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;

    void ended() {
        {
            std::lock_guard lock(mutex);
            --running;
        }
        idle.notify_all();
    }
};

OwnThreads& ownThreads() {
    static OwnThreads* const threads = new OwnThreads; // never destroyed: threads are detached
    return *threads;
}

/// Runs the job held in slot and destroys it, with all it captured, before the job counts as
/// ended: a wait for idle threads returns only once nothing of the job is left.
void runCounted(std::function<void()>& slot, OwnThreads& threads) {
    std::function<void()> job;
    job.swap(slot);
    job();
    job = nullptr;
    threads.ended();
}

/// Starts job on a detached thread of its own ("tw-own"); when the system refuses a thread,
/// on the general pool rather than never. The job itself is never copied, so the thread that
/// runs it is the one that destroys what it captured.
void startOwnThread(std::function<void()> job) {
    OwnThreads& threads = ownThreads();
    {
        std::lock_guard lock(threads.mutex);
        ++threads.running;
    }
    auto slot = std::make_shared<std::function<void()>>(std::move(job));
    try {
        std::thread([slot, &threads] {
            pthread_setname_np(pthread_self(), "tw-own");
            runCounted(*slot, threads);
        }).detach();
    } catch (const std::system_error& error) {
        qCWarning(lcTasks) << "no thread of its own for a task:" << error.what();
        threadPool(TaskPool::general)->start([slot, &threads] { runCounted(*slot, threads); });
    }
}

// The application that results are posted to. Workers are never joined, so a task may end
// while the application is being destroyed: the pointer is forgotten, under the lock, as the
// first step of that destruction (a post routine), and posting holds the lock shared.
std::shared_mutex& applicationMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

QCoreApplication* g_application = nullptr;

void forgetApplication() {
    std::unique_lock lock(applicationMutex());
    g_application = nullptr;
}

void trackApplication() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    {
        std::shared_lock lock(applicationMutex());
        if (g_application == app)
            return;
    }
    std::unique_lock lock(applicationMutex());
    if (g_application == app)
        return;
    g_application = app;
    qAddPostRoutine(forgetApplication);
}

/// Calls post(application) while the application is alive; drops the call otherwise.
template <typename Post> bool withApplication(Post post) {
    std::shared_lock lock(applicationMutex());
    if (!g_application)
        return false;
    post(g_application);
    return true;
}

} // namespace

bool waitForOwnThreads(std::chrono::milliseconds timeout) {
    OwnThreads& threads = ownThreads();
    std::unique_lock lock(threads.mutex);
    return threads.idle.wait_for(lock, timeout, [&threads] { return threads.running == 0; });
}

#if defined(__SANITIZE_THREAD__)
// Qt hands jobs and events between threads under futex-based locks that ThreadSanitizer
// cannot see, so every value a task passes over would be reported as a race. Under TSan the
// hand-over goes through a std::mutex as well: jobs take it once before they run, and
// results travel to the main thread in a queue under it, announced by a plain event whose
// receiver takes the mutex before it touches anything. Not compiled into other builds.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace {

std::mutex& handOffMutex() {
    static std::mutex mutex;
    return mutex;
}

class MainThreadQueue : public QObject {
public:
    static constexpr QEvent::Type drainEvent = QEvent::Type(QEvent::User + 731);

    void post(std::function<void()> fn) {
        // The event itself is made unseen: application-wide event filters on the main thread
        // read it (its type) before its receiver takes the mutex, and what orders that read
        // after this write is Qt's own posting lock.
        __tsan_ignore_thread_begin();
        QEvent* event = new QEvent(drainEvent);
        __tsan_ignore_thread_end();
        {
            std::lock_guard lock(handOffMutex());
            queue_.push_back(std::move(fn));
        }
        QCoreApplication::postEvent(this, event);
    }

    bool event(QEvent* event) override {
        std::function<void()> fn;
        bool drain = false;
        {
            std::lock_guard lock(handOffMutex());
            drain = event->type() == drainEvent;
            if (drain && !queue_.empty()) {
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (!drain)
            return QObject::event(event);
        if (fn)
            fn();
        return true;
    }

private:
    std::deque<std::function<void()>> queue_;
};

MainThreadQueue* mainThreadQueue(QCoreApplication* app) {
    static MainThreadQueue* const queue = [app] {
        auto* q = new MainThreadQueue;
        q->moveToThread(app->thread());
        return q;
    }();
    return queue;
}

} // namespace

void startOnPool(TaskPool pool, std::function<void()> job) {
    std::function<void()> locked = [job = std::move(job)]() mutable {
        { std::lock_guard lock(handOffMutex()); }
        job();
    };
    { std::lock_guard lock(handOffMutex()); } // everything written so far is handed over
    trackApplication();
    if (pool == TaskPool::ownThread)
        startOwnThread(std::move(locked));
    else
        threadPool(pool)->start(std::move(locked));
}

bool postToMainThread(std::function<void()> fn) {
    return withApplication([&](QCoreApplication* app) { mainThreadQueue(app)->post(std::move(fn)); });
}

#else

void startOnPool(TaskPool pool, std::function<void()> job) {
    trackApplication();
    if (pool == TaskPool::ownThread)
        startOwnThread(std::move(job));
    else
        threadPool(pool)->start(std::move(job));
}

bool postToMainThread(std::function<void()> fn) {
    return withApplication([&](QCoreApplication* app) {
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    });
}

#endif

} // namespace detail

void detail::queueOn(QObject* context, std::function<void()> fn) {
#if defined(__SANITIZE_THREAD__)
    auto* order = new char(0);
    __tsan_release(order);
    __tsan_ignore_thread_begin(); // the queued call's own making, ordered by Qt's lock
    QMetaObject::invokeMethod(
        context,
        [order, fn = std::move(fn)] {
            __tsan_acquire(order);
            delete order;
            fn();
        },
        Qt::QueuedConnection);
    __tsan_ignore_thread_end();
#else
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
#endif
}

} // namespace tw
