#pragma once

#include <chrono>

#include "platform/clock.h"

namespace tobrel {

// Clock over std::chrono::steady_clock, which never jumps with changes of the wall clock.
class SteadyClock final : public Clock {
  public:
    double seconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace tobrel
