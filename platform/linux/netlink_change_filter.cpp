/*
 * Follows rtnetlink messages and tells which ones change how this machine reaches other networks.
 * walk cuts a datagram into messages, take sends each to the handler for links, addresses or
 * default routes, and the answers are combined into one bool. The handlers share three records
 * (links, addresses, default routes), and a message is judged by its difference from them, so what
 * was taken before decides what counts now. learn fills the records from a dump without reporting,
 * apply updates them and reports, and forget empties them. Link and address changes count where
 * matters accepts the link: a tunnel, or one that carries a recorded default route.
 */
#include "platform/linux/netlink_change_filter.h"

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace tobrel {

namespace {

// The kernel's NLMSG_*, RTA_* and RTNH_* macros cast the C way; these walk the same layout by
// hand, checking every length against what is really there.
constexpr std::size_t align4(std::size_t length) {
    // Rounds up to a multiple of four, the padding netlink puts between headers, attributes and
    // messages: 5 gives 8, and 8 stays 8.
    return (length + 3) & ~std::size_t{3};
}

// Copies the bytes out instead of casting the pointer, so the buffer needs no particular
// alignment. Too few bytes give nullopt; extra ones are ignored.
template <class T>
std::optional<T> read(const char* data, std::size_t length) {
    if (length < sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Calls `each(type, value)` for every attribute in `data` from `offset` on.
template <class Each>
void forEachAttribute(const char* data, std::size_t length, std::size_t offset, Each each) {
    // Ends when too little is left for another attribute header, which also covers a last
    // attribute whose padding would reach past the end.
    while (offset + sizeof(rtattr) <= length) {
        const auto attribute = read<rtattr>(data + offset, length - offset);
        // A length below the header's size could keep the loop from advancing, and one beyond the
        // remaining bytes would read outside the buffer. Either ends the walk, and attributes
        // already passed on stay passed on.
        if (attribute->rta_len < sizeof(rtattr) || attribute->rta_len > length - offset) {
            return;
        }
        const std::size_t header = align4(sizeof(rtattr));
        const std::size_t valueLength =
            attribute->rta_len >= header ? attribute->rta_len - header : 0;
        // The top bits of the type are flags (nested, network byte order). They are masked off so
        // that a nested attribute still equals its plain constant.
        const auto type = static_cast<std::uint16_t>(attribute->rta_type & NLA_TYPE_MASK);
        each(type, std::string_view(data + offset + header, valueLength));
        // The length excludes the padding: an attribute of 7 bytes has a 3-byte value after its
        // 4-byte header, and the next one starts 8 bytes on.
        offset += align4(attribute->rta_len);
    }
}

std::optional<std::uint32_t> u32(std::string_view value) {
    return read<std::uint32_t>(value.data(), value.size());
}

// A string attribute without its terminating NUL.
std::string text(std::string_view value) {
    // Without a NUL, find returns npos and substr takes the whole value.
    const auto end = value.find('\0');
    return std::string(value.substr(0, end));
}

// Expects the raw address bytes in network order; a size that does not fit the family gives false.
bool isLinkLocal(std::uint8_t family, std::string_view address) {
    // char may be signed, and then 0xfe would read as -2 and never equal the constants below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(address[i]); };
    if (family == AF_INET && address.size() == 4) {
        return byte(0) == 169 && byte(1) == 254;
    }
    if (family == AF_INET6 && address.size() == 16) {
        // fe80::/10 fixes ten bits, so the second byte may be anything from 0x80 to 0xbf.
        return byte(0) == 0xfe && (byte(1) & 0xc0) == 0x80;
    }
    return false;
}

bool isTunnelType(std::uint16_t type) {
    switch (type) {
        case ARPHRD_NONE:  // tun, WireGuard, xfrm
        case ARPHRD_PPP:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case ARPHRD_IP6GRE:
            return true;
        default:
            return false;
    }
}

// Compares the whole name the kernel gives for the link's driver, not the interface name. isTunnel
// asks this as well as the hardware type, and either is enough.
bool isTunnelKind(std::string_view kind) {
    static constexpr std::array<std::string_view, 10> kinds{
        "wireguard", "ipip", "gre", "sit", "vti", "vti6", "ip6tnl", "ip6gre", "xfrm", "ppp"};
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

// The fields that identify a route's place in the tables, leaving out links and gateway. A
// replacement or a sparse deletion is matched by these.
bool NetlinkChangeFilter::DefaultRoute::sameSlot(const DefaultRoute& other) const {
    return family == other.family && table == other.table && priority == other.priority &&
           tos == other.tos;
}

bool NetlinkChangeFilter::apply(std::span<const char> datagram) {
    return walk(datagram, true);
}

void NetlinkChangeFilter::learn(std::span<const char> datagram) {
    walk(datagram, false);
}

// After this each link counts as down and each address as new, so a fresh dump has to go through
// learn before apply can tell changes from repeats.
void NetlinkChangeFilter::forget() {
    links.clear();
    defaultRoutes.clear();
    addresses.clear();
}

bool NetlinkChangeFilter::walk(std::span<const char> datagram, bool counts) {
    const std::size_t headerLength = align4(sizeof(nlmsghdr));
    const char* data = datagram.data();
    const std::size_t size = datagram.size();
    bool any = false;
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
        const auto header = read<nlmsghdr>(data + offset, size - offset);
        // A message cut short or with an impossible length ends the walk, since the start of the
        // next one can't be found. Earlier messages keep their effect and their answer.
        if (header->nlmsg_len < headerLength || header->nlmsg_len > size - offset) {
            break;
        }
        // Every message is taken, even after one that counts: each keeps the picture right.
        any = take(header->nlmsg_type, header->nlmsg_flags, data + offset + headerLength,
                   header->nlmsg_len - headerLength, counts) ||
              any;
        offset += align4(header->nlmsg_len);
    }
    return any;
}

bool NetlinkChangeFilter::take(std::uint16_t type, std::uint16_t flags, const char* payload,
                               std::size_t length, bool counts) {
    bool mattered = false;
    switch (type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
            mattered = takeLink(type, payload, length);
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            mattered = takeAddress(type, payload, length);
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            mattered = takeRoute(type, flags, payload, length);
            break;
        default:
            break;
    }
    // The handlers have updated the records by now; `counts` silences the answer, not the update.
    return counts && mattered;
}

bool NetlinkChangeFilter::takeLink(std::uint16_t type, const char* payload, std::size_t length) {
    const auto info = read<ifinfomsg>(payload, length);
    if (!info) {
        return false;
    }
    const int index = info->ifi_index;
    const auto known = links.find(index);
    // Up means both switched on and running. An unknown link counts as down, so the first message
    // about a running tunnel is a change.
    const bool wasUp = known != links.end() && known->second.adminUp && known->second.running;
    if (type == RTM_DELLINK) {
        // Must be asked before the routes and the link are dropped below: matters looks at both,
        // and would then find neither.
        const bool mattered = wasUp && matters(index);
        std::erase_if(addresses,
                      [index](const auto& entry) { return std::get<0>(entry.first) == index; });
        dropRoutesThrough(index);
        if (known != links.end()) {
            links.erase(known);
        }
        return mattered;
    }

    Link link;
    link.type = info->ifi_type;
    link.loopback = (info->ifi_flags & IFF_LOOPBACK) != 0 || info->ifi_type == ARPHRD_LOOPBACK;
    link.adminUp = (info->ifi_flags & IFF_UP) != 0;
    link.running = (info->ifi_flags & IFF_RUNNING) != 0;
    // A message without link info keeps the kind learned earlier; otherwise a tunnel known by its
    // kind alone would stop being one.
    if (known != links.end()) {
        link.kind = known->second.kind;
    }
    forEachAttribute(payload, length, align4(sizeof(ifinfomsg)),
                     [&](std::uint16_t attribute, std::string_view value) {
                         if (attribute != IFLA_LINKINFO) {
                             return;
                         }
                         forEachAttribute(value.data(), value.size(), 0,
                                          [&](std::uint16_t inner, std::string_view kind) {
                                              if (inner == IFLA_INFO_KIND) {
                                                  link.kind = text(kind);
                                              }
                                          });
                     });
    // Read before the assignment below overwrites the entry `known` points to.
    const bool wasAdminUp = known != links.end() && known->second.adminUp;
    const bool isUp = link.adminUp && link.running;
    links[index] = link;
    // Asked after the new link is stored, so that its type and kind are seen, and before its
    // routes are dropped, so that a link going down still counts as carrying them.
    const bool mattered = wasUp != isUp && matters(index);
    // Taking a link down removes its IPv4 routes without a word to anyone (IPv6 ones are
    // announced as deleted); they come back only when someone adds them again.
    if (wasAdminUp && !link.adminUp) {
        dropRoutesThrough(index);
    }
    return mattered;
}

bool NetlinkChangeFilter::takeAddress(std::uint16_t type, const char* payload, std::size_t length) {
    const auto info = read<ifaddrmsg>(payload, length);
    if (!info || (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)) {
        return false;
    }
    std::string_view address;
    std::string_view local;
    // The header has room for eight flag bits; IFA_FLAGS carries all 32 and takes precedence when
    // present.
    std::uint32_t flags = info->ifa_flags;
    forEachAttribute(payload, length, align4(sizeof(ifaddrmsg)),
                     [&](std::uint16_t attribute, std::string_view value) {
                         if (attribute == IFA_ADDRESS) {
                             address = value;
                         } else if (attribute == IFA_LOCAL) {
                             local = value;  // the own end of a point-to-point link
                         } else if (attribute == IFA_FLAGS) {
                             flags = u32(value).value_or(flags);
                         }
                     });
    const std::string_view own = local.empty() ? address : local;
    const int index = static_cast<int>(info->ifa_index);
    // Addresses that do not reach beyond the link or the host are neither recorded nor reported.
    if (own.empty() || info->ifa_scope != RT_SCOPE_UNIVERSE || isLinkLocal(info->ifa_family, own)) {
        return false;
    }
    if (const auto link = links.find(index); link != links.end() && link->second.loopback) {
        return false;
    }
    const AddressKey key{index, info->ifa_family, info->ifa_prefixlen, std::string(own)};
    if (type == RTM_DELADDR) {
        // Deleting an address that was never recorded is no change.
        return addresses.erase(key) > 0 && matters(index);
    }
    // Kept whether or not the link matters now: it may carry a default route later, and then
    // a lifetime refresh of this address must still be known as one.
    const auto [entry, added] = addresses.try_emplace(key, flags);
    // A repeat with the same flags is a lifetime refresh and does not count; a changed flag, such
    // as an address ceasing to be tentative, does.
    const bool changed = added || entry->second != flags;
    entry->second = flags;
    return changed && matters(index);
}

bool NetlinkChangeFilter::takeRoute(std::uint16_t type, std::uint16_t flags, const char* payload,
                                    std::size_t length) {
    const auto info = read<rtmsg>(payload, length);
    // A destination length of zero is what makes a route a default route. Those limited to a
    // source prefix, and types such as unreachable or blackhole, are passed over.
    if (!info || (info->rtm_family != AF_INET && info->rtm_family != AF_INET6) ||
        info->rtm_dst_len != 0 || info->rtm_src_len != 0 || info->rtm_type != RTN_UNICAST) {
        return false;
    }
    DefaultRoute route;
    route.family = info->rtm_family;
    route.table = info->rtm_table;
    route.tos = info->rtm_tos;
    forEachAttribute(
        payload, length, align4(sizeof(rtmsg)),
        [&](std::uint16_t attribute, std::string_view value) {
            switch (attribute) {
                case RTA_TABLE:
                    // The header's table field is one byte, so a table such as 1000 appears in
                    // this attribute alone.
                    route.table = u32(value).value_or(route.table);
                    break;
                case RTA_PRIORITY:
                    route.priority = u32(value).value_or(0);
                    break;
                case RTA_OIF:
                    if (const auto link = u32(value)) {
                        route.links.push_back(static_cast<int>(*link));
                    }
                    break;
                case RTA_GATEWAY:
                    route.gateway = std::string(value);
                    break;
                case RTA_MULTIPATH:
                    for (std::size_t at = 0; at + sizeof(rtnexthop) <= value.size();) {
                        const auto hop = read<rtnexthop>(value.data() + at, value.size() - at);
                        // Leaves the hop loop only; the hops read so far stay in the route.
                        if (hop->rtnh_len < sizeof(rtnexthop) ||
                            hop->rtnh_len > value.size() - at) {
                            break;
                        }
                        route.links.push_back(hop->rtnh_ifindex);
                        forEachAttribute(value.data() + at, hop->rtnh_len,
                                         align4(sizeof(rtnexthop)),
                                         [&](std::uint16_t inner, std::string_view gateway) {
                                             if (inner == RTA_GATEWAY) {
                                                 // The gateways of all hops are joined in message
                                                 // order, so a change of any one makes the string
                                                 // differ.
                                                 route.gateway += std::string(gateway);
                                             }
                                         });
                        at += align4(hop->rtnh_len);
                    }
                    break;
                default:
                    break;
            }
        });
    if (route.table == RT_TABLE_LOCAL) {
        return false;
    }
    // Sorted so that the order of hops does not matter when links are compared: 3, 2 and 2, 3 are
    // the same set.
    std::sort(route.links.begin(), route.links.end());
    // A route that names no link, or one not recorded yet, is not taken for a loopback route.
    const bool onlyLoopback =
        !route.links.empty() && std::all_of(route.links.begin(), route.links.end(), [&](int link) {
            const auto found = links.find(link);
            return found != links.end() && found->second.loopback;
        });
    if (onlyLoopback) {
        return false;
    }

    const auto same = std::find(defaultRoutes.begin(), defaultRoutes.end(), route);
    if (type == RTM_DELROUTE) {
        if (same != defaultRoutes.end()) {
            defaultRoutes.erase(same);
            return true;
        }
        // A deletion may name less than the route had: what it does name must agree.
        const auto slot =
            std::find_if(defaultRoutes.begin(), defaultRoutes.end(), [&](const DefaultRoute& r) {
                return r.sameSlot(route) && (route.links.empty() || r.links == route.links) &&
                       (route.gateway.empty() || r.gateway == route.gateway);
            });
        if (slot != defaultRoutes.end()) {
            defaultRoutes.erase(slot);
            return true;
        }
        return false;
    }
    if (same != defaultRoutes.end()) {
        return false;  // announced again as it was: a dump, or a refresh from a router
    }
    // A replacing route pushes out what held its slot. Without this the old gateway would stay
    // recorded beside the new one.
    if ((flags & NLM_F_REPLACE) != 0) {
        std::erase_if(defaultRoutes, [&](const DefaultRoute& r) { return r.sameSlot(route); });
    }
    defaultRoutes.push_back(std::move(route));
    return true;
}

bool NetlinkChangeFilter::carriesDefaultRoute(int link) const {
    return std::any_of(defaultRoutes.begin(), defaultRoutes.end(), [link](const DefaultRoute& r) {
        return std::find(r.links.begin(), r.links.end(), link) != r.links.end();
    });
}

bool NetlinkChangeFilter::isTunnel(const Link& link) const {
    return isTunnelType(link.type) || isTunnelKind(link.kind);
}

// Loopback never matters, even with a default route through it. A link not recorded yet can still
// matter through a route that names it.
bool NetlinkChangeFilter::matters(int index) const {
    const auto link = links.find(index);
    if (link != links.end() && link->second.loopback) {
        return false;
    }
    return (link != links.end() && isTunnel(link->second)) || carriesDefaultRoute(index);
}

void NetlinkChangeFilter::dropRoutesThrough(int link) {
    std::erase_if(defaultRoutes, [link](DefaultRoute& route) {
        // The predicate edits the route as it tests it: links 2, 3 lose 2 and the route stays,
        // while a route through 2 alone goes. One that named no link is untouched, because nothing
        // was erased from it.
        return std::erase(route.links, link) > 0 && route.links.empty();
    });
}

}  // namespace tobrel
