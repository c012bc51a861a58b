#pragma once

#include "platform/network_routes.h"

namespace tobrel {

// NetworkRoutes from the kernel's own routing decision: a UDP socket connected to an address of
// the global unicast range (no packet leaves; connect() only picks the route and the source
// address) and the source address it was given. Asking the kernel rather than reading its
// tables follows policy rules and VPNs that cover the internet with two halves (::/1, 8000::/1)
// or with 2000::/3 instead of one default route. Four system calls, no thread.
class LinuxNetworkRoutes final : public NetworkRoutes {
  public:
    bool hasGlobalIPv6DefaultRoute() const override;
};

}  // namespace tobrel
