#pragma once

namespace tobrel {

class Clock {
  public:
    virtual ~Clock() = default;

    // Monotonic seconds from an arbitrary origin; only differences mean anything.
    virtual double seconds() const = 0;
};

}  // namespace tobrel
