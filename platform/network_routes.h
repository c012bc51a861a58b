#pragma once

namespace tobrel {

// What the kernel's routing says about leaving the machine. Main thread; cheap enough to ask at
// the start of every cycle.
class NetworkRoutes {
  public:
    virtual ~NetworkRoutes() = default;

    // Whether traffic to the internet would leave over IPv6 now: a route to the global unicast
    // range exists and the address it would leave from is a global one (not link-local, not
    // unique-local). False when there is no way to tell.
    virtual bool hasGlobalIPv6DefaultRoute() const = 0;
};

}  // namespace tobrel
