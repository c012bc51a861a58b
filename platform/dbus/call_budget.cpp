/*
 * Meters calls with two token buckets per sender, refilled from the time passed whenever they are
 * looked at, so no timer is needed. take() charges the refusals bucket only when the calls bucket
 * holds less than one whole call. Nothing here locks; BusThreadObject makes its calls under its
 * own mutex.
 */
#include "platform/dbus/call_budget.h"

#include <algorithm>
#include <iterator>

namespace tobrel {

bool CallBudget::Bucket::refill(double size, double rate, Clock::time_point now) {
    const double seconds =
        std::chrono::duration<double>(std::max(now - filledAt, Clock::duration::zero())).count();
    // With the default limits, an empty calls bucket holds 64 after half a second and stops at 256
    // from two seconds on.
    level = std::min(size, level + seconds * rate);
    filledAt = now;
    return level >= 1;
}

CallBudget::Verdict CallBudget::take(const std::string& sender, Clock::time_point now) {
    auto found = senders_.find(sender);
    if (found == senders_.end()) {
        // Swept before the insertion, because a new sender starts with full buckets and would be
        // dropped at once.
        if (senders_.size() >= keptSenders) {
            dropSendersAsGoodAsNew(now);
        }
        const Sender fresh{{limits_.burst, now}, {limits_.refusalBurst, now}};
        found = senders_.emplace(sender, fresh).first;
    }
    Sender& bucket = found->second;
    if (bucket.calls.refill(limits_.burst, limits_.perSecond, now)) {
        bucket.calls.level -= 1;
        return Verdict::serve;
    }
    if (bucket.refusals.refill(limits_.refusalBurst, limits_.refusalsPerSecond, now)) {
        bucket.refusals.level -= 1;
        return Verdict::refuse;
    }
    return Verdict::ignore;
}

void CallBudget::grant(double calls) {
    // filledAt stays as it is, so the time since the last refill is still credited on the next
    // take().
    for (auto& [name, sender] : senders_) {
        sender.calls.level = std::min(limits_.burst, sender.calls.level + calls);
    }
}

bool CallBudget::asGoodAsNew(Sender& sender, Clock::time_point now) const {
    sender.calls.refill(limits_.burst, limits_.perSecond, now);
    sender.refusals.refill(limits_.refusalBurst, limits_.refusalsPerSecond, now);
    // Exact comparison works because refill() caps the level at precisely this size.
    return sender.calls.level >= limits_.burst && sender.refusals.level >= limits_.refusalBurst;
}

void CallBudget::dropSendersAsGoodAsNew(Clock::time_point now) {
    for (auto it = senders_.begin(); it != senders_.end();) {
        it = asGoodAsNew(it->second, now) ? senders_.erase(it) : std::next(it);
    }
    // A thousand busy senders at once are one peer with many connections, not a desktop;
    // starting over keeps the memory bounded at the cost of one more burst for each.
    if (senders_.size() >= maxSenders) {
        senders_.clear();
    }
}

}  // namespace tobrel
