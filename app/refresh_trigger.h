#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/main_thread.h"

namespace tobrel {

// Turns news of a change (the network watcher's, the wake watcher's) into refreshes that the
// services can live with. A change waits for a quiet spell, so a burst gives one refresh;
// refreshes come at most once per `spacing`; and a change that came after the last refresh
// always gets one more, so the last change is always seen. A stream of changes that never
// pauses still gives one refresh per `spacing`. Main thread only.
class RefreshTrigger {
  public:
    // `refresh` starts a cycle and says whether it did. When it did not (a cycle was running,
    // which may have begun before the change), it is asked again after another quiet spell.
    RefreshTrigger(MainThread& mainThread, std::function<bool()> refresh,
                   std::chrono::milliseconds quiet = std::chrono::seconds(1),
                   std::chrono::milliseconds spacing = std::chrono::seconds(10));

    RefreshTrigger(const RefreshTrigger&) = delete;
    RefreshTrigger& operator=(const RefreshTrigger&) = delete;

    // Something that may have moved the public address happened just now.
    void changed();

  private:
    using Step = void (RefreshTrigger::*)();

    // A timer that runs `step` once, `delay` from now; dropping the handle cancels it.
    std::unique_ptr<RepeatingTimer> after(std::chrono::milliseconds delay, Step step);
    void quietOver();
    void burstOver();
    void holdOver();
    void settle();
    void fire();

    MainThread& mainThread;
    std::function<bool()> refresh;
    const std::chrono::milliseconds quiet;
    const std::chrono::milliseconds spacing;

    bool pending = false;                        // a change not yet followed by a refresh
    std::unique_ptr<RepeatingTimer> quietTimer;  // running: a change within the last `quiet`
    std::unique_ptr<RepeatingTimer> burstTimer;  // running: the pending changes began lately
    std::unique_ptr<RepeatingTimer> holdTimer;   // running: a refresh within the last `spacing`
};

}  // namespace tobrel
