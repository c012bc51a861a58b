#pragma once

#include <chrono>

namespace tobrel {

// The calendar time, for what is shown or handed out with a date (the history's time stamps).
// Only for that: durations and limits use the monotonic Clock, which never jumps. Safe from any
// thread.
class WallClock {
  public:
    virtual ~WallClock() = default;

    virtual std::chrono::system_clock::time_point now() const = 0;
};

}  // namespace tobrel
