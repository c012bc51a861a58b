#pragma once

namespace tobrel {

// A monotonic time source. Safe to call from any thread: the probes read it on workers.
class Clock {
  public:
    virtual ~Clock() = default;

    // Monotonic seconds from an arbitrary origin; only differences mean anything.
    virtual double seconds() const = 0;
};

}  // namespace tobrel
