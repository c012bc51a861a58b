#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tobrel {

// Stops its timer when destroyed.
class RepeatingTimer {
  public:
    virtual ~RepeatingTimer() = default;
};

// The thread that owns all application state. post() and isCurrent() are safe from any thread;
// scheduleRepeating() belongs to the main thread.
class MainThread {
  public:
    virtual ~MainThread() = default;

    // Runs `task` on the main thread on a later turn of its loop, never inside this call.
    // Safe to call from any thread. Tasks posted after the loop has ended are dropped.
    virtual void post(std::function<void()> task) = 0;

    // Calls `tick` on the main thread every `interval`, the first time one interval from now,
    // until the returned timer is destroyed. Main thread only.
    virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                              std::function<void()> tick) = 0;

    // Whether the caller runs on the main thread.
    virtual bool isCurrent() const = 0;
};

}  // namespace tobrel
