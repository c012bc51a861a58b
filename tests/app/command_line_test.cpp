#include "app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using Action = CommandLine::Action;

struct ArgumentsCase {
    const char* name;
    std::vector<std::string_view> arguments;
    Action action;
    WatchFormat format = WatchFormat::plain;
    std::string error = {};
    bool verbose = false;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseCommandLine : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ParseCommandLine, GivesTheActionOrOneLineSayingWhy) {
    const ArgumentsCase& c = GetParam();
    const CommandLine command = parseCommandLine(c.arguments);
    EXPECT_EQ(command.action, c.action);
    if (c.action == Action::watch) {
        EXPECT_EQ(command.format, c.format);
    }
    EXPECT_EQ(command.error, c.error);
    EXPECT_EQ(command.verbose, c.verbose);
    EXPECT_EQ(command.error.find('\n'), std::string::npos);
}

const std::string seeHelp = " (см. tobrel --help)";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLine,
    ::testing::Values(
        ArgumentsCase{"none", {}, Action::startTray},
        ArgumentsCase{"help", {"--help"}, Action::showHelp},
        ArgumentsCase{"short_help", {"-h"}, Action::showHelp},
        ArgumentsCase{"version", {"--version"}, Action::showVersion},
        ArgumentsCase{"help_wins_over_a_later_watch", {"--help", "--watch", "x"}, Action::showHelp},
        ArgumentsCase{"watch_waybar", {"--watch", "waybar"}, Action::watch, WatchFormat::waybar},
        ArgumentsCase{"watch_i3bar_joined", {"--watch=i3bar"}, Action::watch, WatchFormat::i3bar},
        ArgumentsCase{"watch_plain", {"--watch", "plain"}, Action::watch, WatchFormat::plain},
        ArgumentsCase{"watch_then_version", {"--watch", "plain", "--version"}, Action::showVersion},
        ArgumentsCase{
            "verbose_tray", {"--verbose"}, Action::startTray, WatchFormat::plain, {}, true},
        ArgumentsCase{"verbose_twice",
                      {"--verbose", "--verbose"},
                      Action::startTray,
                      WatchFormat::plain,
                      {},
                      true},
        ArgumentsCase{"verbose_with_watch",
                      {"--watch", "plain", "--verbose"},
                      Action::watch,
                      WatchFormat::plain,
                      {},
                      true},
        ArgumentsCase{"unknown_option",
                      {"--verbosity"},
                      Action::fail,
                      WatchFormat::plain,
                      "неизвестный параметр «--verbosity»" + seeHelp},
        ArgumentsCase{"verbose_then_unknown",
                      {"--verbose", "--quiet"},
                      Action::fail,
                      WatchFormat::plain,
                      "неизвестный параметр «--quiet»" + seeHelp},
        ArgumentsCase{"qt_option",
                      {"-platform", "offscreen"},
                      Action::fail,
                      WatchFormat::plain,
                      "неизвестный параметр «-platform»" + seeHelp},
        ArgumentsCase{"stray_word",
                      {"waybar"},
                      Action::fail,
                      WatchFormat::plain,
                      "неизвестный параметр «waybar»" + seeHelp},
        ArgumentsCase{"watch_without_format",
                      {"--watch"},
                      Action::fail,
                      WatchFormat::plain,
                      "для --watch нужен формат: waybar, i3bar или plain" + seeHelp},
        ArgumentsCase{"format_in_another_case",
                      {"--watch", "Waybar"},
                      Action::fail,
                      WatchFormat::plain,
                      "неизвестный формат «Waybar»; доступны waybar, i3bar или plain" + seeHelp},
        ArgumentsCase{"empty_joined_format",
                      {"--watch="},
                      Action::fail,
                      WatchFormat::plain,
                      "неизвестный формат «»; доступны waybar, i3bar или plain" + seeHelp},
        ArgumentsCase{"watch_twice",
                      {"--watch", "plain", "--watch", "i3bar"},
                      Action::fail,
                      WatchFormat::plain,
                      "--watch указан дважды" + seeHelp},
        ArgumentsCase{"junk_after_watch",
                      {"--watch", "plain", "extra"},
                      Action::fail,
                      WatchFormat::plain,
                      "неизвестный параметр «extra»" + seeHelp},
        ArgumentsCase{"ip", {"--ip"}, Action::printAddresses},
        ArgumentsCase{"ip_verbose",
                      {"--verbose", "--ip"},
                      Action::printAddresses,
                      WatchFormat::plain,
                      {},
                      true},
        ArgumentsCase{"ip_then_watch",
                      {"--ip", "--watch", "plain"},
                      Action::fail,
                      WatchFormat::plain,
                      "--ip не сочетается с --watch" + seeHelp},
        ArgumentsCase{"watch_then_ip",
                      {"--watch", "plain", "--ip"},
                      Action::fail,
                      WatchFormat::plain,
                      "--ip не сочетается с --watch" + seeHelp},
        ArgumentsCase{"ip_with_a_value",
                      {"--ip=4"},
                      Action::fail,
                      WatchFormat::plain,
                      "неизвестный параметр «--ip=4»" + seeHelp}),
    test::CaseName{});

TEST(CommandLineTexts, HelpNamesEveryOptionAndVersionIsOneLine) {
    const std::string help = helpText();
    for (const char* option : {"--watch", "waybar", "i3bar", "plain", "--ip", "-h, --help",
                               "--version", "--verbose", "org.tobrel.Tobrel1", "man tobrel"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(versionText("1.2.3"), "tobrel 1.2.3\n");
}

}  // namespace
}  // namespace tobrel
