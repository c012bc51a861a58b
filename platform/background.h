#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "platform/main_thread.h"

namespace tobrel {

enum class JobPriority { normal, utility };

// Work off the main thread. start() is safe from any thread; a job runs on a worker and only
// what it returns runs on the main thread.
class Background {
  public:
    // Runs on a worker; what it returns is then posted to the main thread.
    using Job = std::function<std::function<void()>(std::stop_token)>;

    virtual ~Background() = default;

    // Starts `job` on another thread, at lowered priority for `utility`. The stop token is
    // requested when the program is shutting down; the continuation is then dropped.
    virtual void start(Job job, JobPriority priority) = 0;
};

// Runs `work` in the background and hands its value to `done` on the main thread.
template <class Work, class Done>
void runInBackground(Background& background, JobPriority priority, Work work, Done done) {
    background.start(
        [work = std::move(work), done = std::move(done)](std::stop_token stop) mutable {
            auto value = std::make_shared<decltype(work(stop))>(work(stop));
            return std::function<void()>(
                [done = std::move(done), value]() mutable { done(std::move(*value)); });
        },
        priority);
}

}  // namespace tobrel
