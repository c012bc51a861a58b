#include "platform/qt/qt_background.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tobrel {

namespace {

constexpr int kUtilityNice = 10;

// Lowers only: a thread already nicer than that stays as it is (raising needs privileges).
void lowerPriorityOfThisThread() {
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current >= kUtilityNice) {
        return;
    }
    setpriority(PRIO_PROCESS, thread, kUtilityNice);
}

}  // namespace

QtBackground::QtBackground(MainThread& mainThread)
    : mainThread_(mainThread), stopped_(std::make_shared<std::atomic<bool>>(false)) {}

QtBackground::~QtBackground() {
    shutdown();
}

void QtBackground::start(Job job, JobPriority priority) {
    std::lock_guard lock(mutex_);
    if (stopped_->load()) {
        return;
    }
    // Joining finished workers here keeps the list as short as the number of running jobs.
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });

    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread(
        [this, job = std::move(job), priority, finished, stopped = stopped_](std::stop_token stop) {
            if (priority == JobPriority::utility) {
                lowerPriorityOfThisThread();
            }
            std::function<void()> continuation = job(stop);
            if (continuation && !stop.stop_requested()) {
                mainThread_.post([stopped, continuation = std::move(continuation)] {
                    if (!stopped->load()) {
                        continuation();
                    }
                });
            }
            finished->store(true);
        });
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
}

void QtBackground::shutdown() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopped_->store(true);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) {
        worker.thread.request_stop();
    }
    // Joined outside the lock: a job that starts another one while stopping must not wait on us.
    workers.clear();
}

}  // namespace tobrel
