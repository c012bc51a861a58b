// Whether IPv6 reaches the internet, asked of the kernel in a network namespace of its own
// (run-in-netns.sh) whose links, addresses and routes each case sets up with ip(8). The tun
// device has no reader, so nothing it routes could leave anyway: only the routing decision is
// looked at, as the program looks at it.

#include "platform/linux/linux_network_routes.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/linux/ip_commands.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::Command;

const Command kTun{"ip", "tuntap", "add", "dev", "tun7", "mode", "tun"};
const Command kTunUp{"ip", "link", "set", "tun7", "up"};

Command address(const std::string& cidr) {
    return {"ip", "-6", "address", "add", cidr, "dev", "tun7", "nodad"};
}

Command route(const std::vector<std::string>& what) {
    Command command{"ip", "-6", "route", "add"};
    command.insert(command.end(), what.begin(), what.end());
    return command;
}

struct RouteCase {
    const char* name;
    std::vector<Command> setUp;
    bool hasRoute;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class LinuxNetworkRoutesTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(LinuxNetworkRoutesTest, SaysWhetherIpv6WouldLeaveFromAGlobalAddress) {
    ASSERT_EQ(test::links(), std::vector<std::string>{"lo"})
        << "not in a fresh network namespace: run this through run-in-netns.sh";
    test::runAll(GetParam().setUp);
    EXPECT_EQ(LinuxNetworkRoutes().hasGlobalIPv6DefaultRoute(), GetParam().hasRoute);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, LinuxNetworkRoutesTest,
    ::testing::Values(
        RouteCase{"only_the_loopback", {}, false},
        RouteCase{
            "global_address_without_a_route_out", {kTun, kTunUp, address("2001:db8::2/64")}, false},
        RouteCase{"global_address_and_default_route",
                  {kTun, kTunUp, address("2001:db8::2/64"), route({"default", "dev", "tun7"})},
                  true},
        // OpenVPN's way of taking all of IPv6 without replacing the default route.
        RouteCase{"global_address_and_the_two_halves",
                  {kTun, kTunUp, address("2001:db8::2/64"), route({"::/1", "dev", "tun7"}),
                   route({"8000::/1", "dev", "tun7"})},
                  true},
        RouteCase{"global_address_and_the_global_range_only",
                  {kTun, kTunUp, address("2001:db8::2/64"), route({"2000::/3", "dev", "tun7"})},
                  true},
        // Common in containers and on networks without IPv6 upstream: a route, but from an
        // address that is no one's on the internet.
        RouteCase{"unique_local_address_and_default_route",
                  {kTun, kTunUp, address("fd00:9::2/64"), route({"default", "dev", "tun7"})},
                  false},
        RouteCase{"link_local_address_and_default_route",
                  {kTun, kTunUp, address("fe80::2/64"), route({"default", "dev", "tun7"})},
                  false},
        RouteCase{"unreachable_default_route",
                  {kTun, kTunUp, address("2001:db8::2/64"), route({"unreachable", "default"})},
                  false}),
    test::CaseName());

}  // namespace
}  // namespace tobrel
