/*
 * Reads the system's wall time afresh at each call; the time can jump when the clock is set.
 */
#pragma once

#include <chrono>

#include "platform/wall_clock.h"

namespace tobrel {

// WallClock over std::chrono::system_clock (CLOCK_REALTIME).
class SystemWallClock final : public WallClock {
  public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace tobrel
