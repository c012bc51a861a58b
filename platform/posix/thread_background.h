#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/background.h"
#include "platform/main_thread.h"

namespace tobrel {

// One worker thread per priority kept for the whole run, asleep on a condition variable between
// jobs: making a thread per job cost more than the job's own work (and each new thread repeats
// OpenSSL's per-thread set-up). A job that finds every worker of its priority busy gets a thread
// of its own, so jobs still run side by side; that thread ends with its job when another worker
// of its priority is idle by then.
//
// shutdown() (also run by the destructor) asks every running job to stop, drops the jobs not yet
// begun and every continuation that has not run yet, and waits for the workers. It returns as
// soon as the jobs honour their stop tokens, so everything the jobs use (HTTP client, child
// processes) and the MainThread must outlive this object. Call it on the main thread.
class ThreadBackground final : public Background {
  public:
    explicit ThreadBackground(MainThread& mainThread);
    ~ThreadBackground() override;

    ThreadBackground(const ThreadBackground&) = delete;
    ThreadBackground& operator=(const ThreadBackground&) = delete;

    // Safe from any thread, jobs included. After shutdown() the job is dropped unrun.
    //
    // A utility job runs at nice 10 (Linux keeps the nice value per thread). A normal job runs at
    // the nice value of the thread that made this object.
    void start(Job job, JobPriority priority) override;

    void shutdown();

  private:
    struct Pool {
        std::deque<Job> queue;
        int idle = 0;  // workers waiting or not yet begun, none holding a job
        std::condition_variable wake;
    };
    struct Worker {
        std::thread thread;
        bool ended = false;
    };

    void work(Pool& pool, JobPriority priority, Worker& self);

    MainThread& mainThread_;
    const int normalNice_;
    std::shared_ptr<std::atomic<bool>> stopped_;
    std::stop_source stopSource_;
    std::mutex mutex_;
    bool stopping_ = false;      // guarded by mutex_
    Pool normal_;                // guarded by mutex_
    Pool utility_;               // guarded by mutex_
    std::list<Worker> workers_;  // guarded by mutex_
};

}  // namespace tobrel
