#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace tobrel {

// How many calls each peer on the bus may make of one object: a bucket of calls per sender that
// holds `burst` and refills at `perSecond`. A panel or script makes a few calls per change and a
// few dozen when it starts; a peer that sends as fast as it can would otherwise have the program
// make answers faster than the bus takes them, and they would pile up in this process (QtDBus
// queues whatever it is given to send, and the bus reads a busy connection a couple of
// kilobytes at a time, no faster than it reads the peer's calls).
//
// A call over the budget is refused with an error, which tells a peer that merely overdid it
// why; but an error is as long as a call, so a second bucket bounds the refusals too, and past
// it calls are left unanswered. That costs this process nothing: the bus keeps count of the
// calls a peer waits on and refuses it further ones itself once there are too many
// (max_replies_per_connection).
//
// Kept for the senders seen lately only: a sender whose buckets have filled up again is as good
// as new, so it is dropped once there are many.
class CallBudget {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        double burst = 256;
        double perSecond = 128;
        double refusalBurst = 64;
        double refusalsPerSecond = 32;
    };

    enum class Verdict { serve, refuse, ignore };

    explicit CallBudget(Limits limits) : limits_(limits) {}
    CallBudget() : CallBudget(Limits{}) {}

    // Takes one call of `sender` at `now`.
    Verdict take(const std::string& sender, Clock::time_point now);

    // Gives every sender seen `calls` more, up to the burst: the object told its readers of a
    // change, and a host reads it again for each such signal. However quickly the program
    // changes, a panel that only follows its signals then never runs out, while a peer calling
    // on its own still gets no more than the budget.
    void grant(double calls);

    std::size_t sendersKept() const { return senders_.size(); }

    // How many senders are kept before those as good as new are dropped, and the most kept.
    static constexpr std::size_t keptSenders = 64;
    static constexpr std::size_t maxSenders = 1024;

  private:
    struct Bucket {
        double level = 0;
        Clock::time_point filledAt;
        // Refills up to `size` at `rate` until `now`; whether it then holds a whole one.
        bool refill(double size, double rate, Clock::time_point now);
    };
    struct Sender {
        Bucket calls;
        Bucket refusals;
    };

    bool asGoodAsNew(Sender& sender, Clock::time_point now) const;
    void dropSendersAsGoodAsNew(Clock::time_point now);

    Limits limits_;
    std::unordered_map<std::string, Sender> senders_;
};

}  // namespace tobrel
