#include "platform/posix/thread_background.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

namespace tobrel {

namespace {

constexpr int kUtilityNice = 10;

int niceOfThisThread() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno == 0 ? nice : 0;
}

// Lowers only: a thread already nicer than that stays as it is (raising needs privileges).
void lowerPriorityOfThisThread() {
    if (niceOfThisThread() < kUtilityNice) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kUtilityNice);
    }
}

}  // namespace

ThreadBackground::ThreadBackground(MainThread& mainThread)
    : mainThread_(mainThread),
      normalNice_(niceOfThisThread()),
      stopped_(std::make_shared<std::atomic<bool>>(false)) {}

ThreadBackground::~ThreadBackground() {
    shutdown();
}

void ThreadBackground::start(Job job, JobPriority priority) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    // Threads that ended with their job have returned or are about to: joining is quick.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->ended) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    Pool& pool = priority == JobPriority::utility ? utility_ : normal_;
    pool.queue.push_back(std::move(job));
    if (static_cast<int>(pool.queue.size()) > pool.idle) {
        ++pool.idle;
        Worker& worker = workers_.emplace_back();
        worker.thread =
            std::thread([this, &pool, priority, &worker] { work(pool, priority, worker); });
    } else {
        pool.wake.notify_one();
    }
}

void ThreadBackground::work(Pool& pool, JobPriority priority, Worker& self) {
    // Named for whoever looks at the threads (top -H, /proc/PID/task/*/comm).
    pthread_setname_np(pthread_self(),
                       priority == JobPriority::utility ? "utility worker" : "worker");
    if (priority == JobPriority::utility) {
        lowerPriorityOfThisThread();
    } else if (niceOfThisThread() != normalNice_) {
        // Started from a utility job, this thread inherited its nice value. Going back up may
        // need privileges; without them it stays nicer.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), normalNice_);
    }
    const std::stop_token stop = stopSource_.get_token();
    std::unique_lock lock(mutex_);
    while (true) {
        pool.wake.wait(lock, [&] { return stopping_ || !pool.queue.empty(); });
        if (stopping_) {
            return;
        }
        Job job = std::move(pool.queue.front());
        pool.queue.pop_front();
        --pool.idle;
        lock.unlock();

        std::function<void()> continuation = job(stop);
        // What the job holds goes before the worker sleeps, not when the next job comes.
        job = nullptr;
        // Idle again before the value reaches the main thread, so that a job started there in
        // answer finds this worker instead of making another. One idle worker is enough.
        lock.lock();
        const bool keep = pool.idle == 0;
        if (keep) {
            ++pool.idle;
        } else {
            self.ended = true;
        }
        lock.unlock();
        if (continuation && !stop.stop_requested()) {
            mainThread_.post([stopped = stopped_, continuation = std::move(continuation)] {
                if (!stopped->load()) {
                    continuation();
                }
            });
        }
        continuation = nullptr;
        if (!keep) {
            return;
        }
        lock.lock();
    }
}

void ThreadBackground::shutdown() {
    assert(mainThread_.isCurrent() && "the workers are shut down off the main thread");
    std::list<Worker> workers;
    std::deque<Job> notBegun;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopped_->store(true);
        workers.swap(workers_);
        for (Pool* pool : {&normal_, &utility_}) {
            for (Job& job : pool->queue) {
                notBegun.push_back(std::move(job));
            }
            pool->queue.clear();
            pool->wake.notify_all();
        }
    }
    stopSource_.request_stop();
    // Joined outside the lock: a job that starts another one while stopping must not wait on us.
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

}  // namespace tobrel
