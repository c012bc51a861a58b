/*
 * Checks the status menu as plain data. buildMenu turns a MenuInputs value into a list of
 * MenuEntry values; one test compares the whole list, and others pick entries by position, so a
 * new entry in the middle shifts the indexes they use. startup and afterLookup give the two
 * starting states, and line, item and styleItem build the expected entries. locationLine and
 * connectionLine are also tested directly, through tables of inputs and exact texts.
 */
#include "app/status_menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "location/country_flag.h"
#include "test_support.h"

namespace tobrel {

// The names are indexed by the enumerator's value, so they must follow the enum's order and grow
// with it. The printers stand outside the unnamed namespace because gtest finds them by
// argument-dependent lookup in tobrel.
void PrintTo(QualityStyle style, std::ostream* os) {
    static const char* const names[] = {"latency", "color", "emoji"};
    *os << names[static_cast<int>(style)];
}

void PrintTo(MenuAction action, std::ostream* os) {
    static const char* const names[] = {"none", "selectStyle", "refreshClicked",
                                        "toggleLaunchAtLogin", "quit"};
    *os << names[static_cast<int>(action)];
}

// Printing the submenu comes back to this function for each child entry and ends at entries whose
// submenu is empty.
void PrintTo(const MenuEntry& e, std::ostream* os) {
    if (e.isSeparator) {
        *os << "{separator}";
        return;
    }
    *os << "{" << testing::PrintToString(e.title) << ", " << testing::PrintToString(e.action)
        << ", key=" << testing::PrintToString(e.keyEquivalent) << ", enabled=" << e.enabled
        << ", state=" << e.state << ", represented=" << testing::PrintToString(e.representedObject)
        << ", submenu=" << testing::PrintToString(e.submenu) << "}";
}

namespace {

using test::bytes;
using Source = LatencyMeasurement::Source;

const std::string germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
// Starts with a space of its own, which adds to the two after the flag when the country is empty.
const std::string staleSuffix = bytes(u8" \u00B7 последние данные");

// Leaves the other inputs at their defaults. The full-menu test relies on these meaning a stale
// location, no check yet, the latency style, no refresh under way and no start at login.
MenuInputs startup() {
    MenuInputs inputs;
    inputs.flag = std::string(whiteFlag);
    inputs.country = bytes(u8"Определяем страну\u2026");
    inputs.ip = bytes(u8"\u2014");
    return inputs;
}

MenuInputs afterLookup() {
    MenuInputs inputs;
    inputs.flag = germany;
    inputs.country = "Germany";
    inputs.ip = "203.0.113.7";
    // Has to be cleared, since a new MenuInputs counts as stale.
    inputs.locationIsStale = false;
    inputs.connection = ConnectionCheck{true, LatencyMeasurement{23.4, Source::icmp}};
    return inputs;
}

// Entries start out enabled, as item relies on, so a line that just informs has to be switched
// off.
MenuEntry line(std::string title) {
    MenuEntry e;
    e.title = std::move(title);
    e.enabled = false;
    return e;
}

MenuEntry item(std::string title, MenuAction action, std::string key = {}) {
    MenuEntry e;
    e.title = std::move(title);
    e.action = action;
    e.keyEquivalent = std::move(key);
    return e;
}

// The raw value is both the visible title and the attached object, so the two change together.
MenuEntry styleItem(std::u8string_view raw, bool checked) {
    MenuEntry e = item(bytes(raw), MenuAction::selectStyle);
    e.state = checked;
    e.representedObject = bytes(raw);
    return e;
}

// Written out entry by entry, so that every title, flag, key and attached value is compared.
TEST(StatusMenu, AtStartupIsExactlyTheFullMenu) {
    // The parent entry has no action or key; its children carry selectStyle.
    MenuEntry styles;
    styles.title = bytes(u8"Индикатор качества");
    styles.submenu = {styleItem(u8"Задержка", true), styleItem(u8"Цвет", false),
                      styleItem(u8"Эмодзи", false)};
    const std::vector<MenuEntry> expected = {
        line("\xF0\x9F\x8F\xB3\xEF\xB8\x8F  " + bytes(u8"Определяем страну\u2026") +
             bytes(u8" \u00B7 последние данные")),
        line(bytes(u8"IP: \u2014")),
        line(bytes(u8"Проверка соединения\u2026")),
        MenuEntry::separator(),
        styles,
        item(bytes(u8"Обновить сейчас"), MenuAction::refreshClicked, "r"),
        item(bytes(u8"Запускать при входе в систему"), MenuAction::toggleLaunchAtLogin),
        MenuEntry::separator(),
        item(bytes(u8"Завершить Tobrel"), MenuAction::quit, "q"),
    };
    EXPECT_EQ(buildMenu(startup()), expected);
}

// Style, login and refresh flags are moved off their startup values, so equality is checked for
// more than a default menu.
TEST(StatusMenu, TwoBuildsFromOneStateAreEqual) {
    MenuInputs inputs = afterLookup();
    inputs.style = QualityStyle::emoji;
    inputs.launchesAtLogin = true;
    inputs.isRefreshing = true;
    EXPECT_EQ(buildMenu(inputs), buildMenu(inputs));
}

TEST(StatusMenu, ShowsTheStateItIsGiven) {
    const std::vector<MenuEntry> menu = buildMenu(afterLookup());
    ASSERT_EQ(menu.size(), 9u);
    EXPECT_EQ(menu[0].title, germany + "  Germany");
    EXPECT_EQ(menu[1].title, "IP: 203.0.113.7");
    EXPECT_EQ(menu[2].title, bytes(u8"Соединение активно \u00B7 Задержка ICMP: 23 мс"));
}

struct RefreshCase {
    const char* name;
    bool isRefreshing;
    std::string title;
    bool enabled;

    friend void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }
};

class RefreshEntry : public testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshEntry, FollowsTheRunningCycle) {
    const RefreshCase& c = GetParam();
    MenuInputs inputs = afterLookup();
    inputs.isRefreshing = c.isRefreshing;
    // Index 5 follows three lines, a separator and the style entry. at throws on a shorter menu
    // instead of reading past it, and the entry is copied because buildMenu's result is gone after
    // this statement.
    const MenuEntry refresh = buildMenu(inputs).at(5);
    EXPECT_EQ(refresh.title, c.title);
    EXPECT_EQ(refresh.enabled, c.enabled);
    // During a refresh the title and the enabled flag change, while action and key stay.
    EXPECT_EQ(refresh.action, MenuAction::refreshClicked);
    EXPECT_EQ(refresh.keyEquivalent, "r");
}

INSTANTIATE_TEST_SUITE_P(
    States, RefreshEntry,
    testing::Values(RefreshCase{"idle", false, bytes(u8"Обновить сейчас"), true},
                    RefreshCase{"refreshing", true, bytes(u8"Обновление\u2026"), false}),
    test::CaseName{});

TEST(StatusMenu, LoginEntryIsCheckedExactlyWhenRegistered) {
    for (const bool registered : {false, true}) {
        MenuInputs inputs = afterLookup();
        inputs.launchesAtLogin = registered;
        const MenuEntry login = buildMenu(inputs).at(6);
        EXPECT_EQ(login.state, registered);
        EXPECT_TRUE(login.enabled);
    }
}

class StyleSubmenu : public testing::TestWithParam<QualityStyle> {};

TEST_P(StyleSubmenu, ChecksOnlyTheCurrentStyle) {
    MenuInputs inputs = afterLookup();
    inputs.style = GetParam();
    const std::vector<MenuEntry> submenu = buildMenu(inputs).at(4).submenu;
    // The loop reads both lists with one index, so unequal lengths have to stop the test first.
    ASSERT_EQ(submenu.size(), allQualityStyles.size());
    for (std::size_t i = 0; i < submenu.size(); ++i) {
        EXPECT_EQ(submenu[i].title, rawValue(allQualityStyles[i]));
        EXPECT_EQ(submenu[i].representedObject, std::string(rawValue(allQualityStyles[i])));
        EXPECT_EQ(submenu[i].state, allQualityStyles[i] == GetParam()) << submenu[i].title;
    }
}

// gtest allows ASCII letters, digits and underscores in test names, so the raw values, which are
// Cyrillic, can't serve here.
std::string styleName(const testing::TestParamInfo<QualityStyle>& param) {
    switch (param.param) {
        case QualityStyle::color:
            return "color";
        case QualityStyle::emoji:
            return "emoji";
        // Leaves the switch for the return at the end, which also covers a value outside the
        // enumerators. Without a default label a compiler can warn when a new enumerator isn't
        // handled.
        case QualityStyle::latency:
            break;
    }
    return "latency";
}

INSTANTIATE_TEST_SUITE_P(EachStyle, StyleSubmenu, testing::ValuesIn(allQualityStyles), styleName);

struct LocationLineCase {
    const char* name;
    std::string flag;
    std::string country;
    bool stale;
    std::string expected;

    friend void PrintTo(const LocationLineCase& c, std::ostream* os) { *os << c.name; }
};

class LocationLine : public testing::TestWithParam<LocationLineCase> {};

TEST_P(LocationLine, IsFlagTwoSpacesCountryAndStaleMark) {
    const LocationLineCase& c = GetParam();
    EXPECT_EQ(locationLine(c.flag, c.country, c.stale), c.expected);
}

// The country is passed through unchanged: its own leading space after the two fixed ones makes
// three. An empty country with the stale mark also gives three spaces, two fixed and one from
// staleSuffix.
INSTANTIATE_TEST_SUITE_P(
    Lines, LocationLine,
    testing::Values(
        LocationLineCase{"fresh", germany, "Germany", false, germany + "  Germany"},
        LocationLineCase{"stale", germany, "Germany", true, germany + "  Germany" + staleSuffix},
        LocationLineCase{"country_as_received", germany, bytes(u8" Deutschland & Co_ "), false,
                         germany + bytes(u8"   Deutschland & Co_ ")},
        LocationLineCase{"empty_country_stale", germany, "", true, germany + "  " + staleSuffix}),
    test::CaseName{});

struct ConnectionLineCase {
    const char* name;
    std::optional<ConnectionCheck> connection;
    std::string expected;

    friend void PrintTo(const ConnectionLineCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionLine : public testing::TestWithParam<ConnectionLineCase> {};

TEST_P(ConnectionLine, DescribesTheLastCheck) {
    const ConnectionLineCase& c = GetParam();
    EXPECT_EQ(connectionLine(c.connection), c.expected);
}

ConnectionCheck measured(double milliseconds, Source source) {
    return ConnectionCheck{true, LatencyMeasurement{milliseconds, source}};
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ConnectionLine,
    testing::Values(
        ConnectionLineCase{"before_first_check", std::nullopt,
                           bytes(u8"Проверка соединения\u2026")},
        ConnectionLineCase{"unreachable", ConnectionCheck{false, std::nullopt},
                           bytes(u8"Нет соединения")},
        ConnectionLineCase{"unreachable_measurement_not_shown",
                           ConnectionCheck{false, LatencyMeasurement{12, Source::icmp}},
                           bytes(u8"Нет соединения")},
        ConnectionLineCase{"reachable_without_measurement", ConnectionCheck{true, std::nullopt},
                           bytes(u8"Соединение активно")},
        ConnectionLineCase{"icmp_rounds_down", measured(23.4, Source::icmp),
                           bytes(u8"Соединение активно \u00B7 Задержка ICMP: 23 мс")},
        ConnectionLineCase{"https_rounds_up", measured(187.6, Source::https),
                           bytes(u8"Соединение активно \u00B7 Задержка HTTPS: 188 мс")},
        ConnectionLineCase{"below_one", measured(0.4, Source::icmp),
                           bytes(u8"Соединение активно \u00B7 Задержка ICMP: 0 мс")},
        ConnectionLineCase{"no_grouping", measured(1234567.8, Source::https),
                           bytes(u8"Соединение активно \u00B7 Задержка HTTPS: 1234568 мс")}),
    test::CaseName{});

}  // namespace
}  // namespace tobrel
