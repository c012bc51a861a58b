#include "app/refresh_trigger.h"

#include <cassert>
#include <utility>

namespace tobrel {

RefreshTrigger::RefreshTrigger(MainThread& main, std::function<bool()> startRefresh,
                               std::chrono::milliseconds quietSpell,
                               std::chrono::milliseconds minimumSpacing)
    : mainThread(main),
      refresh(std::move(startRefresh)),
      quiet(quietSpell),
      spacing(minimumSpacing) {}

std::unique_ptr<RepeatingTimer> RefreshTrigger::after(std::chrono::milliseconds delay, Step step) {
    // A repeating timer whose first tick drops it: the port has no other kind, and destroying a
    // timer from inside its own tick is allowed.
    return mainThread.scheduleRepeating(delay, [this, step] { (this->*step)(); });
}

void RefreshTrigger::changed() {
    assert(mainThread.isCurrent() && "a change reported off the main thread");
    pending = true;
    quietTimer = after(quiet, &RefreshTrigger::quietOver);  // restarts the quiet spell
    if (!burstTimer) {
        burstTimer = after(spacing, &RefreshTrigger::burstOver);
    }
}

void RefreshTrigger::quietOver() {
    quietTimer.reset();
    settle();
}

// The changes have gone on for a whole `spacing` without a pause: refresh all the same.
void RefreshTrigger::burstOver() {
    burstTimer.reset();
    settle();
}

void RefreshTrigger::holdOver() {
    holdTimer.reset();
    // Changes that came during the hold and have since gone quiet (or gone on for too long) get
    // their refresh now; ones still arriving wait for their quiet spell.
    if (!quietTimer || !burstTimer) {
        settle();
    }
}

void RefreshTrigger::settle() {
    if (pending && !holdTimer) {
        fire();
    }
}

void RefreshTrigger::fire() {
    quietTimer.reset();
    burstTimer.reset();
    if (!refresh()) {
        quietTimer = after(quiet, &RefreshTrigger::quietOver);
        return;
    }
    pending = false;
    holdTimer = after(spacing, &RefreshTrigger::holdOver);
}

}  // namespace tobrel
