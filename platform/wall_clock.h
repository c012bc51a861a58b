#pragma once

#include <chrono>

namespace tobrel {

// The calendar time, for what a peer names as a date (an HTTP Retry-After) and for saying when
// something will be. Not monotonic: the user or NTP may set it, and it runs on while the machine
// sleeps. Safe to call from any thread.
class WallClock {
  public:
    virtual ~WallClock() = default;

    virtual std::chrono::system_clock::time_point now() const = 0;
};

}  // namespace tobrel
