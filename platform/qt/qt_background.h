#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/background.h"
#include "platform/main_thread.h"

namespace tobrel {

// One thread per job: there are only a few every refresh, and most of their time is spent
// waiting on the network or a child process.
//
// shutdown() (also run by the destructor) asks every running job to stop, drops every
// continuation that has not run yet and waits for the workers. It returns as soon as the jobs
// honour their stop tokens, so everything the jobs use (HTTP client, child processes) and the
// MainThread must outlive this object. Call it on the main thread.
class QtBackground final : public Background {
  public:
    explicit QtBackground(MainThread& mainThread);
    ~QtBackground() override;

    QtBackground(const QtBackground&) = delete;
    QtBackground& operator=(const QtBackground&) = delete;

    // Safe from any thread, jobs included. After shutdown() the job is dropped unrun.
    //
    // A utility job runs at nice 10 (Linux keeps the nice value per thread). A normal job keeps
    // the nice value of the thread that called start().
    void start(Job job, JobPriority priority) override;

    void shutdown();

  private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    MainThread& mainThread_;
    std::shared_ptr<std::atomic<bool>> stopped_;
    std::mutex mutex_;
    std::list<Worker> workers_;  // guarded by mutex_
};

}  // namespace tobrel
