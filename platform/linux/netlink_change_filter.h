#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace tobrel {

// Tells, of the kernel's rtnetlink messages, the few that can move the public address from the
// many that cannot. What counts:
// - a default route (IPv4 or IPv6, any table but the local one) appearing, going or changing;
// - a global address appearing or going on a link that carries a default route, or on a tunnel
//   (told by the link's hardware type or kind: tun, WireGuard, PPP, IP-in-IP, GRE, SIT ...);
// - such a link going up or down (administratively or by its carrier).
// What does not: the loopback link, link-local and host-scope addresses, links with no default
// route (container bridges, veths), an address announced again with the same flags (an IPv6
// lifetime refresh), statistics and wireless events. To tell these apart it keeps the links, the
// default routes and the addresses it has seen; start it with a dump of all three.
class NetlinkChangeFilter {
  public:
    // Takes every message of one datagram from the kernel, in order; whether any of them counts.
    // Malformed or truncated messages are skipped.
    bool apply(std::span<const char> datagram);

    // Takes the answers to a dump: they say what is there now and count for nothing.
    void learn(std::span<const char> datagram);

    // Drops all that is known, before a fresh dump (after the kernel dropped messages for us).
    void forget();

  private:
    struct Link {
        std::uint16_t type = 0;  // ARPHRD_*
        std::string kind;        // IFLA_INFO_KIND, empty when none
        bool loopback = false;
        bool adminUp = false;
        bool running = false;
    };
    // Routes of the same table, metric and TOS replace one another.
    struct DefaultRoute {
        std::uint8_t family = 0;
        std::uint32_t table = 0;
        std::uint32_t priority = 0;
        std::uint8_t tos = 0;
        std::string gateway;     // raw bytes, empty when none
        std::vector<int> links;  // output interfaces, multipath included

        bool sameSlot(const DefaultRoute& other) const;
        bool operator==(const DefaultRoute& other) const = default;
    };
    // link index, family, prefix length, address bytes
    using AddressKey = std::tuple<int, std::uint8_t, std::uint8_t, std::string>;

    bool take(std::uint16_t type, std::uint16_t flags, const char* payload, std::size_t length,
              bool counts);
    bool takeLink(std::uint16_t type, const char* payload, std::size_t length);
    bool takeAddress(std::uint16_t type, const char* payload, std::size_t length);
    bool takeRoute(std::uint16_t type, std::uint16_t flags, const char* payload,
                   std::size_t length);
    bool carriesDefaultRoute(int link) const;
    bool isTunnel(const Link& link) const;
    bool matters(int link) const;
    void dropRoutesThrough(int link);
    bool walk(std::span<const char> datagram, bool counts);

    std::map<int, Link> links;
    std::vector<DefaultRoute> defaultRoutes;
    std::map<AddressKey, std::uint32_t> addresses;  // global addresses and their flags
};

}  // namespace tobrel
