/*
 * Checks how the XDG lookups turn environment variables into paths and names. The lookups take no
 * arguments, so each case feeds them through ScopedEnv and compares the result with a written-out
 * value. The two directory lookups run over parameterised case tables, while the desktop list
 * loops inside a single test.
 */
#include "platform/xdg/xdg_dirs.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::ScopedEnv;

struct ConfigHomeCase {
    std::string name;
    // Nullopt and an empty string are separate inputs, though both must give the same fallback
    // under HOME.
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
    std::string expected;
};

void PrintTo(const ConfigHomeCase& c, std::ostream* os) {
    *os << c.name;
}

class XdgConfigHomeTest : public ::testing::TestWithParam<ConfigHomeCase> {};

TEST_P(XdgConfigHomeTest, FollowsTheBaseDirectoryRules) {
    const ConfigHomeCase& c = GetParam();
    // Both guards are named so that they live until the body ends; a temporary would be destroyed
    // before the lookup runs.
    ScopedEnv configHome("XDG_CONFIG_HOME", c.xdgConfigHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(xdgConfigHome(), c.expected);
}

// With HOME as / the expected value is /.config, so joining must not double the slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, XdgConfigHomeTest,
    ::testing::Values(ConfigHomeCase{"Absolute", "/x/conf", "/home/u", "/x/conf"},
                      ConfigHomeCase{"TrailingSlash", "/x/conf/", "/home/u", "/x/conf"},
                      ConfigHomeCase{"Unset", std::nullopt, "/home/u", "/home/u/.config"},
                      ConfigHomeCase{"Empty", "", "/home/u", "/home/u/.config"},
                      ConfigHomeCase{"RelativeIsIgnored", "conf", "/home/u", "/home/u/.config"},
                      ConfigHomeCase{"HomeWithTrailingSlash", std::nullopt, "/home/u/",
                                     "/home/u/.config"},
                      ConfigHomeCase{"HomeIsRoot", std::nullopt, "/", "/.config"}),
    test::CaseName());

struct ConfigDirsCase {
    std::string name;
    std::optional<std::string> xdgConfigDirs;
    std::vector<std::string> expected;
};

void PrintTo(const ConfigDirsCase& c, std::ostream* os) {
    *os << c.name;
}

class XdgConfigDirsTest : public ::testing::TestWithParam<ConfigDirsCase> {};

TEST_P(XdgConfigDirsTest, FollowsTheBaseDirectoryRules) {
    const ConfigDirsCase& c = GetParam();
    ScopedEnv dirs("XDG_CONFIG_DIRS", c.xdgConfigDirs);
    EXPECT_EQ(xdgConfigDirs(), c.expected);
}

// The list :rel:/a::/b: has six parts, of which only /a and /b are absolute. When no part
// qualifies, as in rel:other, the default /etc/xdg is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, XdgConfigDirsTest,
    ::testing::Values(ConfigDirsCase{"Unset", std::nullopt, {"/etc/xdg"}},
                      ConfigDirsCase{"Empty", "", {"/etc/xdg"}},
                      ConfigDirsCase{"InOrder", "/a:/b/", {"/a", "/b"}},
                      ConfigDirsCase{"SkipsEmptyAndRelative", ":rel:/a::/b:", {"/a", "/b"}},
                      ConfigDirsCase{"OnlyRelative", "rel:other", {"/etc/xdg"}}),
    test::CaseName());

// The first entry spells out the pair type, since the list's element type cannot be deduced from
// bare braces.
TEST(XdgCurrentDesktopsTest, SplitsTheListInOrder) {
    for (const auto& [value, expected] :
         {std::pair<std::optional<std::string>, std::vector<std::string>>{std::nullopt, {}},
          {"", {}},
          {"XFCE", {"XFCE"}},
          {"ubuntu:GNOME", {"ubuntu", "GNOME"}},
          {":KDE::", {"KDE"}}}) {
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", value);
        EXPECT_EQ(xdgCurrentDesktops(), expected) << value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace tobrel
