/*
 * Holds the jobs given before release() and starts them detached, in the order they were given,
 * once released. After that, jobs start at once, and later releases do nothing.
 */
#include "App/Model/StartupWork.h"

#include "StorageCore/Concurrency/TaskRunner.h"

namespace tw {

void StartupWork::run(Job job, TaskPool where) {
    if (released_)
        runDetached(std::move(job), where);
    else
        held_.emplace_back(std::move(job), where);
}

void StartupWork::release() {
    if (released_)
        return;
    released_ = true;
    std::vector<std::pair<Job, TaskPool>> jobs = std::move(held_);
    held_.clear();
    for (auto& [job, where] : jobs)
        runDetached(std::move(job), where);
}

} // namespace tw
