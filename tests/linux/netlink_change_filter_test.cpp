// Which rtnetlink messages count, with messages laid out byte for byte as the kernel sends them.
// The same rules against the real kernel are in netlink_monitor_test.cpp.

#include "platform/linux/netlink_change_filter.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

// Fills up with zero bytes to the next multiple of four: 5 bytes give (5 + 3) & ~3 = 8, while 8
// stay 8. Netlink aligns messages and attributes to four bytes, so whatever is appended after the
// result starts where a parser looks for the next header.
std::string padded(std::string bytes) {
    bytes.resize((bytes.size() + 3) & ~std::size_t{3}, '\0');
    return bytes;
}

// Copies the object's memory as it stands, in host byte order, which is how netlink headers
// travel. It suits only plain structs and integers. The callers value-initialize their headers
// with {}, so a field they do not set goes out as zero rather than as stack garbage.
template <class T>
std::string raw(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The value may itself be a run of attributes, which is how link() nests the kind.
std::string attribute(std::uint16_t type, const std::string& value) {
    rtattr header{};
    // The length covers the header and value but not the padding: a 5-byte value gives rta_len 9
    // in a string of 12 bytes. A parser needs the unpadded number to know where the value ends.
    header.rta_len = static_cast<unsigned short>(sizeof header + value.size());
    header.rta_type = type;
    return padded(raw(header) + value);
}

std::string u32(std::uint32_t value) {
    return raw(value);
}

// The result is a complete message, so datagrams with several messages are made by joining results
// with +. The sequence number and port id stay zero.
std::string message(std::uint16_t type, const std::string& body, std::uint16_t flags = 0) {
    nlmsghdr header{};
    // As with attributes, the padding is left out of the length: a 3-byte body gives 16 + 3 = 19,
    // in a string of 20 bytes.
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + body.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    return padded(raw(header) + body);
}

// Gives four bytes in network order. The length matters beyond the value: address() takes four
// bytes to mean AF_INET.
std::string ipv4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return raw(address);
}

// Gives sixteen bytes, the length by which route() recognises AF_INET6.
std::string ipv6(const char* text) {
    in6_addr address{};
    inet_pton(AF_INET6, text, &address);
    return raw(address);
}

// IFF_UP is the administrative state, IFF_RUNNING the operational one and IFF_LOWER_UP the
// carrier. The cases drop some of them to show a link that is up but not usable.
constexpr unsigned upRunning = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

// Builds an RTM_NEWLINK unless told otherwise; a removal passes RTM_DELLINK. Attributes already
// encoded go in through more and are appended last, as the wireless case does.
std::string link(int index, std::uint16_t hardware, unsigned flags, const std::string& kind = {},
                 std::uint16_t type = RTM_NEWLINK, const std::string& more = {}) {
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_type = hardware;
    info.ifi_index = index;
    info.ifi_flags = flags;
    // The terminating null is added as a character of the string, so it counts in the attribute's
    // length: "if2" takes 4 bytes and gives rta_len 8.
    std::string body = raw(info) + attribute(IFLA_IFNAME, "if" + std::to_string(index) + '\0');
    // An empty kind leaves IFLA_LINKINFO out altogether instead of sending an empty one, so a case
    // can check that a kind learnt earlier is remembered.
    if (!kind.empty()) {
        // NLA_F_NESTED is a flag bit within the type field, so a reader has to mask it off before
        // comparing with IFLA_LINKINFO. For "tun" the inner attribute is 4 + 4 = 8 bytes and the
        // outer one 12.
        body += attribute(IFLA_LINKINFO | NLA_F_NESTED, attribute(IFLA_INFO_KIND, kind + '\0'));
    }
    return message(type, body + more);
}

// Index 1 is the loopback's in each case that mentions it, and the link has to be taught before
// the steps that put addresses or routes on index 1.
std::string loopback() {
    return link(1, ARPHRD_LOOPBACK, upRunning | IFF_LOOPBACK);
}

// Passing 0 for the flags means a link that is down. It never carries a kind, so nothing marks it
// as a tunnel.
std::string ethernet(int index, unsigned flags = upRunning) {
    return link(index, ARPHRD_ETHER, flags);
}

// The family follows from the number of bytes, so callers never state it. The prefix length
// defaults to 24, which is why IPv6 callers that care pass 64.
std::string address(std::uint16_t type, int index, const std::string& bytes,
                    std::uint8_t scope = RT_SCOPE_UNIVERSE, std::uint32_t flags = IFA_F_PERMANENT,
                    std::uint8_t prefix = 24) {
    ifaddrmsg info{};
    info.ifa_family = bytes.size() == 4 ? AF_INET : AF_INET6;
    info.ifa_prefixlen = prefix;
    // The header has room for eight flag bits only; the full 32 go in IFA_FLAGS below. The flags
    // used in these cases fit in both places, so the two agree.
    info.ifa_flags = static_cast<std::uint8_t>(flags);
    info.ifa_scope = scope;
    info.ifa_index = static_cast<std::uint32_t>(index);
    std::string body = raw(info) + attribute(IFA_ADDRESS, bytes);
    // For IPv4, IFA_LOCAL is the interface's own address, and IFA_ADDRESS is the peer's on a
    // point-to-point link. Here both hold the same bytes.
    if (info.ifa_family == AF_INET) {
        body += attribute(IFA_LOCAL, bytes);
    }
    return message(type, body + attribute(IFA_FLAGS, u32(flags)));
}

// Left as it is, this is an IPv4 default route through link 2 in the main table, so route({}) is
// the route in kDefaultLink. The cases override fields with designated initializers, which must
// follow the declaration order: moving a field can stop them compiling.
struct Route {
    std::uint16_t type = RTM_NEWROUTE;
    std::string gateway = ipv4("192.0.2.1");
    std::vector<int> links{2};
    // Zero makes it a default route; any other length makes route() add a destination.
    std::uint8_t dstLength = 0;
    // Wider than the one-byte field in the header, so that tables such as 51820 can be expressed.
    std::uint32_t table = RT_TABLE_MAIN;
    std::uint8_t kind = RTN_UNICAST;
    std::uint32_t priority = 0;
    std::uint16_t flags = 0;
    bool multipath = false;
};

// The gateway's length decides the family: sixteen bytes make it an IPv6 route, anything else
// IPv4.
std::string route(const Route& r) {
    rtmsg info{};
    info.rtm_family = r.gateway.size() == 16 ? AF_INET6 : AF_INET;
    info.rtm_dst_len = r.dstLength;
    // The main table, 254, fits in the byte. 51820 does not, so the byte says RT_TABLE_UNSPEC and
    // only the RTA_TABLE attribute has the real number; a reader that looked at the byte alone
    // would miss it.
    info.rtm_table = static_cast<std::uint8_t>(r.table < 256 ? r.table : RT_TABLE_UNSPEC);
    info.rtm_protocol = RTPROT_BOOT;
    info.rtm_scope = RT_SCOPE_UNIVERSE;
    info.rtm_type = r.kind;
    std::string body = raw(info) + attribute(RTA_TABLE, u32(r.table));
    // A metric of zero is expressed by leaving the attribute out.
    if (r.priority != 0) {
        body += attribute(RTA_PRIORITY, u32(r.priority));
    }
    if (r.dstLength != 0) {
        body += attribute(RTA_DST, r.gateway);
    }
    // A multipath route names its links and gateways only inside RTA_MULTIPATH, with no RTA_OIF of
    // its own, so a filter has to look in there to find them.
    if (r.multipath) {
        std::string hops;
        for (int index : r.links) {
            const std::string inner = attribute(RTA_GATEWAY, r.gateway);
            rtnexthop hop{};
            // Each hop's length includes its nested attributes, and a reader steps by it to the
            // next hop. For IPv4 that is 8 + 8 = 16, already aligned because attribute() pads.
            hop.rtnh_len = static_cast<unsigned short>(sizeof hop + inner.size());
            hop.rtnh_ifindex = index;
            hops += raw(hop) + inner;
        }
        body += attribute(RTA_MULTIPATH, hops);
    } else {
        body += attribute(RTA_GATEWAY, r.gateway);
        // The cases without multipath name a single link, so one RTA_OIF is written.
        for (int index : r.links) {
            body += attribute(RTA_OIF, u32(static_cast<std::uint32_t>(index)));
        }
    }
    return message(r.type, body, r.flags);
}

// One datagram and what apply() should return for it. With learnOnly set the datagram goes to
// learn() instead, and counts is not looked at.
struct Step {
    std::string datagram;
    bool counts;
    bool learnOnly = false;  // a dump's answer
};

// The false is only a filler, since the test checks nothing for a learnt datagram.
Step learn(std::string datagram) {
    return Step{std::move(datagram), false, true};
}

// The order of the steps is part of the case: they all go through one filter, and each result
// depends on what came before.
struct FilterCase {
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the struct's
// raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class NetlinkChangeFilterTest : public ::testing::TestWithParam<FilterCase> {};

// A fresh filter per case keeps cases independent, while its state carries over from step to step.
// A wrong answer does not stop the case, so later failures may follow from the first. The step
// number includes the dump: after kDefaultLink's three datagrams, a case's own first step is step
// 3.
TEST_P(NetlinkChangeFilterTest, EachDatagramCountsOrNot) {
    NetlinkChangeFilter filter;
    const FilterCase& c = GetParam();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const std::span<const char> bytes(step.datagram.data(), step.datagram.size());
        if (step.learnOnly) {
            filter.learn(bytes);
        } else {
            EXPECT_EQ(filter.apply(bytes), step.counts) << "step " << i;
        }
    }
}

// Kept as bytes so that a case can announce an address and later withdraw exactly the same one.
const std::string kGlobal4 = ipv4("198.51.100.7");
const std::string kGlobal6 = ipv6("2001:db8:5::7");
// A link (index 2) with a default route through it, as a dump at start shows it.
const std::vector<Step> kDefaultLink{learn(loopback()), learn(ethernet(2)), learn(route({}))};

// Takes its first list by value, so kDefaultLink is copied and each case extends its own copy.
std::vector<Step> with(std::vector<Step> first, std::initializer_list<Step> then) {
    first.insert(first.end(), then);
    return first;
}

// Changes only the message type, so the deletion names the same gateway, links, table and metric
// as the route it was made from.
Route deleted(Route r) {
    r.type = RTM_DELROUTE;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, NetlinkChangeFilterTest,
    ::testing::Values(
        FilterCase{"LoopbackAddressesNeverCount",
                   with(kDefaultLink,
                        {{address(RTM_NEWADDR, 1, ipv4("10.0.0.1"), RT_SCOPE_UNIVERSE), false},
                         {address(RTM_DELADDR, 1, ipv4("10.0.0.1"), RT_SCOPE_UNIVERSE), false},
                         {address(RTM_NEWADDR, 1, ipv6("::2")), false},
                         {link(1, ARPHRD_LOOPBACK, IFF_LOOPBACK), false}})},
        FilterCase{
            "AGlobalAddressOnTheDefaultRouteLink",
            with(kDefaultLink, {{address(RTM_NEWADDR, 2, kGlobal4), true},
                                {address(RTM_NEWADDR, 2, kGlobal6, RT_SCOPE_UNIVERSE, 0, 64), true},
                                {address(RTM_DELADDR, 2, kGlobal4), true},
                                {address(RTM_DELADDR, 2, kGlobal4), false}})},
        FilterCase{
            "AnAddressAnnouncedAgainCountsOnlyWithOtherFlags",
            with(kDefaultLink,
                 {{address(RTM_NEWADDR, 2, kGlobal6, RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE, 64), true},
                  {address(RTM_NEWADDR, 2, kGlobal6, RT_SCOPE_UNIVERSE, 0, 64), true},
                  {address(RTM_NEWADDR, 2, kGlobal6, RT_SCOPE_UNIVERSE, 0, 64), false},
                  {address(RTM_NEWADDR, 2, kGlobal6, RT_SCOPE_UNIVERSE, 0, 64), false},
                  {address(RTM_NEWADDR, 2, kGlobal6, RT_SCOPE_UNIVERSE, IFA_F_DEPRECATED, 64),
                   true}})},
        FilterCase{
            "LinkLocalAndHostScopeAddressesDoNotCount",
            with(kDefaultLink,
                 {{address(RTM_NEWADDR, 2, ipv6("fe80::5"), RT_SCOPE_LINK, 0, 64), false},
                  {address(RTM_NEWADDR, 2, ipv6("fe80::6"), RT_SCOPE_UNIVERSE, 0, 64), false},
                  {address(RTM_NEWADDR, 2, ipv4("169.254.3.3"), RT_SCOPE_UNIVERSE), false},
                  {address(RTM_NEWADDR, 2, ipv4("10.9.9.9"), RT_SCOPE_HOST), false},
                  {address(RTM_DELADDR, 2, ipv4("10.9.9.9"), RT_SCOPE_HOST), false}})},
        FilterCase{
            "ALinkWithoutADefaultRouteDoesNotCountUntilItHasOne",
            with(kDefaultLink, {{ethernet(3, 0), false},
                                {ethernet(3), false},
                                {address(RTM_NEWADDR, 3, ipv4("172.17.0.1")), false},
                                {ethernet(3, 0), false},
                                {ethernet(3), false},
                                {route({.links = {3}, .priority = 100}), true},
                                // known from before the route came: a lifetime refresh, not news
                                {address(RTM_NEWADDR, 3, ipv4("172.17.0.1")), false},
                                {address(RTM_NEWADDR, 3, ipv4("172.17.0.2")), true}})},
        FilterCase{
            "ATunnelCountsByItsTypeWithoutARoute",
            with(kDefaultLink,
                 {{link(4, ARPHRD_NONE, IFF_POINTOPOINT, "tun"), false},
                  {address(RTM_NEWADDR, 4, ipv4("10.66.0.2")), true},
                  {link(4, ARPHRD_NONE, IFF_POINTOPOINT | upRunning, "tun"), true},
                  {link(4, ARPHRD_NONE, IFF_POINTOPOINT | upRunning, "tun"), false},
                  {link(4, ARPHRD_NONE, IFF_POINTOPOINT | IFF_UP, "tun"), true},
                  {link(5, ARPHRD_PPP, IFF_POINTOPOINT), false},
                  {link(5, ARPHRD_PPP, IFF_POINTOPOINT | upRunning), true},
                  {link(5, ARPHRD_PPP, IFF_POINTOPOINT | upRunning, "", RTM_DELLINK), true}})},
        FilterCase{"ATunnelCountsByItsKind",
                   with(kDefaultLink, {{link(6, ARPHRD_ETHER, 0, "wireguard"), false},
                                       {link(6, ARPHRD_ETHER, upRunning, "wireguard"), true},
                                       // the kind is not repeated in every message
                                       {link(6, ARPHRD_ETHER, 0), true}})},
        FilterCase{"ATapDeviceIsNoTunnel",
                   with(kDefaultLink, {{link(7, ARPHRD_ETHER, 0, "tun"), false},
                                       {link(7, ARPHRD_ETHER, upRunning, "tun"), false},
                                       {address(RTM_NEWADDR, 7, ipv4("10.77.0.1")), false}})},
        FilterCase{"ADefaultRouteAppearsChangesAndGoes",
                   with(kDefaultLink,
                        {{route({}), false},
                         {route({.gateway = ipv4("192.0.2.9"), .flags = NLM_F_REPLACE}), true},
                         {route(deleted({})), false},
                         {route(deleted({.gateway = ipv4("192.0.2.9")})), true},
                         {address(RTM_NEWADDR, 2, kGlobal4), false},
                         {route({.gateway = ipv6("fe80::1")}), true},
                         {route({.gateway = ipv6("fe80::1")}), false},
                         {route({.gateway = ipv6("fe80::2"), .priority = 1024}), true},
                         {route(deleted({.gateway = ipv6("fe80::1")})), true},
                         {route({.links = {2}, .table = 51820}), true}})},
        FilterCase{
            "OtherRoutesDoNotCount",
            with(kDefaultLink,
                 {{route({.gateway = ipv4("10.20.0.0"), .dstLength = 24}), false},
                  {route({.type = RTM_DELROUTE, .gateway = ipv4("10.20.0.0"), .dstLength = 24}),
                   false},
                  {route({.table = RT_TABLE_LOCAL}), false},
                  {route({.kind = RTN_UNREACHABLE, .priority = 5}), false},
                  {route({.links = {1}, .priority = 7}), false}})},
        FilterCase{"TheDefaultRouteLinkGoingDownCountsAndTakesTheRouteWithIt",
                   with(kDefaultLink, {{ethernet(2, IFF_UP | IFF_LOWER_UP), true},  // carrier lost
                                       {ethernet(2), true},                         // and back
                                       {ethernet(2, 0), true},                      // taken down
                                       {address(RTM_NEWADDR, 2, kGlobal4), false},
                                       {ethernet(2), false}})},
        FilterCase{"StatisticsAndWirelessNewsDoNotCount",
                   with(kDefaultLink, {{ethernet(2), false},
                                       {link(2, ARPHRD_ETHER, upRunning, "", RTM_NEWLINK,
                                             attribute(IFLA_WIRELESS, std::string(8, '\0'))),
                                        false},
                                       {link(2, ARPHRD_ETHER, upRunning | IFF_PROMISC), false}})},
        FilterCase{"AMultipathRouteCarriesEachOfItsLinks",
                   {learn(loopback()),
                    learn(ethernet(2)),
                    learn(ethernet(3)),
                    learn(route({.links = {2, 3}, .multipath = true})),
                    {address(RTM_NEWADDR, 3, kGlobal4), true},
                    {ethernet(2, 0), true},
                    {address(RTM_NEWADDR, 3, ipv4("198.51.100.8")), true}}},
        FilterCase{"ARemovedLinkTakesItsAddressesAndRoutes",
                   with(kDefaultLink, {{address(RTM_NEWADDR, 2, kGlobal4), true},
                                       {link(2, ARPHRD_ETHER, upRunning, "", RTM_DELLINK), true},
                                       {ethernet(2), false},
                                       {address(RTM_NEWADDR, 2, kGlobal4), false}})},
        FilterCase{"ADumpOnlyTeaches",
                   {learn(loopback()),
                    learn(ethernet(2)),
                    learn(route({}) + address(RTM_NEWADDR, 2, kGlobal4)),
                    {route({}), false},
                    {address(RTM_NEWADDR, 2, kGlobal4), false},
                    {address(RTM_NEWADDR, 2, ipv4("198.51.100.9")), true}}},
        FilterCase{"EveryMessageOfADatagramIsTaken",
                   with(kDefaultLink, {{address(RTM_NEWADDR, 1, ipv4("10.0.0.1")) +
                                            address(RTM_NEWADDR, 2, kGlobal4) + ethernet(3) +
                                            route({.links = {3}, .priority = 50}),
                                        true},
                                       {address(RTM_NEWADDR, 3, ipv4("172.18.0.1")), true}})},
        FilterCase{
            "MalformedMessagesAreSkipped",
            with(kDefaultLink,
                 {{route({.priority = 9}).substr(0, 20), false},
                  {message(RTM_NEWADDR, std::string(3, '\0')), false},
                  {message(RTM_NEWLINK, raw(ifinfomsg{}) + std::string("\xff\xff\x03\x00", 4)),
                   false},
                  {std::string(), false},
                  {address(RTM_NEWADDR, 2, kGlobal4), true}})}),
    test::CaseName());

}  // namespace
}  // namespace tobrel
