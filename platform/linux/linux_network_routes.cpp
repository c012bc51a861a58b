#include "platform/linux/linux_network_routes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/posix/unique_fd.h"

namespace tobrel {

namespace {

// Any address of 2000::/3 does: nothing is sent to it. One that no site routes on its own.
constexpr const char* internetAddress = "2000::1";

bool isGlobalUnicast(const in6_addr& address) {
    return (address.s6_addr[0] & 0xE0) == 0x20;  // 2000::/3
}

}  // namespace

bool LinuxNetworkRoutes::hasGlobalIPv6DefaultRoute() const {
    const UniqueFd socket(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return false;  // no IPv6 in this kernel, or no sockets left
    }
    sockaddr_in6 remote{};
    remote.sin6_family = AF_INET6;
    remote.sin6_port = htons(443);
    if (::inet_pton(AF_INET6, internetAddress, &remote.sin6_addr) != 1) {
        return false;
    }
    // ENETUNREACH without a route (or with an unreachable one); EADDRNOTAVAIL without an
    // address to leave from.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        return false;
    }
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin6_family != AF_INET6) {
        return false;
    }
    // A route that would leave from a unique-local (fd00::/8) or link-local address does not
    // reach the internet's services as itself; their lookup would only wait out its limits.
    return isGlobalUnicast(local.sin6_addr);
}

}  // namespace tobrel
