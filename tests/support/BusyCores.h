// Two busy cores, for the tests whose faults come and go with the machine's load.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace tw::test {

/// Two threads that spin, each held on a processor of its own, with every thread of this process
/// held on those two processors while alive: a machine of two cores, both busy, as the media
/// previews' faults that come and go need (they showed with two busy loops on the cores the
/// previews ran on). Threads started meanwhile inherit the two; at the end every thread gets
/// back the processors the process had.
class BusyCores {
public:
    BusyCores() {
        CPU_ZERO(&allowed_);
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0)
            return;
        // Two neighbours among the processors allowed, a pair chosen by the process id, so that
        // test programs run side by side on a larger machine load different pairs.
        std::vector<int> usable;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed_))
                usable.push_back(cpu);
        if (usable.empty())
            return;
        const std::size_t pairs = std::max<std::size_t>(1, usable.size() / 2);
        const std::size_t first = std::size_t(getpid()) % pairs * 2;
        cpu_set_t two;
        CPU_ZERO(&two);
        std::vector<int> cores;
        for (std::size_t i = first; i < usable.size() && cores.size() < 2; ++i) {
            cores.push_back(usable[i]);
            CPU_SET(usable[i], &two);
        }
        holdEveryThread(two);
        held_ = true;
        for (const int cpu : cores)
            spinners_.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one); // this thread only
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (std::thread& spinner : spinners_)
            spinner.join();
        if (held_)
            holdEveryThread(allowed_);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    static void holdEveryThread(const cpu_set_t& cpus) {
        const QStringList threads =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& thread : threads)
            sched_setaffinity(pid_t(thread.toInt()), sizeof cpus, &cpus);
    }

    cpu_set_t allowed_;
    bool held_ = false;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

} // namespace tw::test
