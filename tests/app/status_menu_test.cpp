/*
 * Checks the menu as a list of plain entries built from a MenuInputs value, without a real menu on
 * screen. The tests fill the inputs, call buildMenu and compare the result as a whole list or row
 * by row through the named row constants. The functions behind single lines are also tested alone
 * with tables of inputs, and buildSummary must repeat the menu's own lines. Texts from outside get
 * the most cases, because they end up inside the program's own lines.
 */
#include "app/status_menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "location/country_flag.h"
#include "tests/support/test_support.h"

namespace tobrel {

// These printers stand outside the unnamed namespace because GoogleTest finds them through the
// namespace of the printed type; inside it they would not be found.
void PrintTo(QualityStyle style, std::ostream* os) {
    // Indexed by the enumerator's number, so the names must follow the order of the enumeration,
    // and a new style needs a name here or the read runs past the end.
    static const char* const names[] = {"latency", "color", "emoji"};
    *os << names[static_cast<int>(style)];
}

void PrintTo(MenuAction action, std::ostream* os) {
    static const char* const names[] = {"none", "selectStyle", "refreshClicked",
                                        "toggleLaunchAtLogin", "quit"};
    *os << names[static_cast<int>(action)];
}

// Prints the fields so that a mismatch in a long list can be read. A submenu is a list of entries,
// so its rows come back through this function.
void PrintTo(const MenuEntry& e, std::ostream* os) {
    if (e.isSeparator) {
        *os << "{separator}";
        return;
    }
    *os << "{" << testing::PrintToString(e.title) << ", " << testing::PrintToString(e.action)
        << ", key=" << testing::PrintToString(e.keyEquivalent) << ", enabled=" << e.enabled
        << ", toggle=" << static_cast<int>(e.toggle) << ", state=" << e.state
        << ", represented=" << testing::PrintToString(e.representedObject)
        << ", submenu=" << testing::PrintToString(e.submenu) << "}";
}

namespace {

using test::bytes;
using Source = LatencyMeasurement::Source;

const std::string germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string staleSuffix = bytes(u8" \u00B7 последние данные");

// The fields not set here keep their defaults, and the test of the full menu relies on them: stale
// location, latency style, no check yet and no refresh running.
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
    // Has to be cleared by hand, since the default marks the location as stale.
    inputs.locationIsStale = false;
    inputs.connection = ConnectionCheck{true, LatencyMeasurement{23.4, Source::icmp}};
    return inputs;
}

// A row that only shows text: it is disabled and keeps the default action.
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

// The raw word is both the visible title and the attached value, so the entry names its style
// without anyone having to read the title.
MenuEntry styleItem(std::u8string_view raw, bool checked) {
    MenuEntry e = item(bytes(raw), MenuAction::selectStyle);
    e.toggle = MenuToggle::radio;
    e.state = checked;
    e.representedObject = bytes(raw);
    return e;
}

MenuEntry checkmarkItem(std::string title, MenuAction action) {
    MenuEntry e = item(std::move(title), action);
    e.toggle = MenuToggle::checkmark;
    return e;
}

// Written out entry by entry, so that every title, flag, key and attached value is compared.
TEST(StatusMenu, AtStartupIsExactlyTheFullMenu) {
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
        checkmarkItem(bytes(u8"Запускать при входе в систему"), MenuAction::toggleLaunchAtLogin),
        MenuEntry::separator(),
        item(bytes(u8"Завершить Tobrel"), MenuAction::quit, "q"),
    };
    EXPECT_EQ(buildMenu(startup()), expected);
    // Ties menuRowCount to the list above, so a row added to the menu needs both changed.
    EXPECT_EQ(expected.size(), menuRowCount);
}

TEST(StatusMenu, TwoBuildsFromOneStateAreEqual) {
    MenuInputs inputs = afterLookup();
    inputs.style = QualityStyle::emoji;
    inputs.launchesAtLogin = true;
    inputs.isRefreshing = true;
    // A build must depend on its inputs alone; a counter or a clock in it would make equal states
    // look like a change.
    EXPECT_EQ(buildMenu(inputs), buildMenu(inputs));
}

TEST(StatusMenu, ShowsTheStateItIsGiven) {
    const std::vector<MenuEntry> menu = buildMenu(afterLookup());
    // Stops here on a wrong size, since the indexing below is not range checked.
    ASSERT_EQ(menu.size(), 9u);
    EXPECT_EQ(menu[locationRow].title, germany + "  Germany");
    EXPECT_EQ(menu[addressRow].title, "IP: 203.0.113.7");
    EXPECT_EQ(menu[connectionRow].title, bytes(u8"Соединение активно \u00B7 Задержка ICMP: 23 мс"));
    // The summary a host shows beside the icon is those two lines, as they are.
    const StatusSummary summary = buildSummary(afterLookup());
    EXPECT_EQ(summary.location, menu[locationRow].title);
    EXPECT_EQ(summary.connection, menu[connectionRow].title);
    const StatusSummary first = buildSummary(startup());
    EXPECT_EQ(first.location,
              "\xF0\x9F\x8F\xB3\xEF\xB8\x8F  " + bytes(u8"Определяем страну\u2026") + staleSuffix);
    EXPECT_EQ(first.connection, bytes(u8"Проверка соединения\u2026"));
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
    // Copies the entry out; a reference would outlive the temporary list that buildMenu returns.
    const MenuEntry refresh = buildMenu(inputs).at(refreshRow);
    EXPECT_EQ(refresh.title, c.title);
    EXPECT_EQ(refresh.enabled, c.enabled);
    // The action and the key stay while a cycle runs; only the title and the enabled flag change.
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
        const MenuEntry login = buildMenu(inputs).at(loginRow);
        EXPECT_EQ(login.state, registered);
        // The row stays enabled when it is checked, or the registration could not be undone from
        // the menu.
        EXPECT_TRUE(login.enabled);
    }
}

class StyleSubmenu : public testing::TestWithParam<QualityStyle> {};

TEST_P(StyleSubmenu, ChecksOnlyTheCurrentStyle) {
    MenuInputs inputs = afterLookup();
    inputs.style = GetParam();
    const std::vector<MenuEntry> submenu = buildMenu(inputs).at(styleRow).submenu;
    // Rows are matched with allQualityStyles by index, so the submenu must have the same length
    // and order.
    ASSERT_EQ(submenu.size(), allQualityStyles.size());
    for (std::size_t i = 0; i < submenu.size(); ++i) {
        EXPECT_EQ(submenu[i].title, rawValue(allQualityStyles[i]));
        EXPECT_EQ(submenu[i].representedObject, std::string(rawValue(allQualityStyles[i])));
        // The state is compared in every row and not just in the chosen one, so a second checked
        // row fails too.
        EXPECT_EQ(submenu[i].state, allQualityStyles[i] == GetParam()) << submenu[i].title;
    }
}

// A plain enumerator has no name field like the case structs, so the suffix of the test name is
// made here; latency leaves the switch and takes the last return.
std::string styleName(const testing::TestParamInfo<QualityStyle>& param) {
    switch (param.param) {
        case QualityStyle::color:
            return "color";
        case QualityStyle::emoji:
            return "emoji";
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

// Nothing is trimmed or merged: a country with a leading space follows the two fixed ones, which
// makes three, and an empty country leaves those two before the suffix, which begins with its own.
INSTANTIATE_TEST_SUITE_P(
    Lines, LocationLine,
    testing::Values(
        LocationLineCase{"fresh", germany, "Germany", false, germany + "  Germany"},
        LocationLineCase{"stale", germany, "Germany", true, germany + "  Germany" + staleSuffix},
        LocationLineCase{"country_as_received", germany, bytes(u8" Deutschland & Co_ "), false,
                         germany + bytes(u8"   Deutschland & Co_ ")},
        LocationLineCase{"empty_country_stale", germany, "", true, germany + "  " + staleSuffix}),
    test::CaseName{});

struct DisplayTextCase {
    const char* name;
    std::string outside;
    std::string shown;

    friend void PrintTo(const DisplayTextCase& c, std::ostream* os) { *os << c.name; }
};

class DisplayText : public testing::TestWithParam<DisplayTextCase> {};

// A tab, line break or other such control becomes one U+FFFD, and so does an invalid byte, so a
// carriage return with a line feed gives two. A text with direction controls is wrapped in fsi and
// pdi; a closing mark without an opener is dropped because it would end that wrapper early, and an
// unclosed opener gets its own closing mark, which is why that text ends in two pdi.
TEST_P(DisplayText, ShowsOutsideTextOnOneSafeLine) {
    const DisplayTextCase& c = GetParam();
    EXPECT_EQ(displayText(c.outside), c.shown);
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

const std::string replacement = bytes(u8"\uFFFD");
const std::string ellipsis = bytes(u8"\u2026");
// Opens an isolate that takes its direction from its content; pdi closes it, so what lies between
// cannot reorder the text around it.
const std::string fsi = bytes(u8"\u2068");
const std::string pdi = bytes(u8"\u2069");
// Forces right-to-left display until it is closed; left open, it would also turn the text that
// follows in the line.
const std::string rlo = bytes(u8"\u202E");
// 190 letters and ten more characters make 200, under the limit of 256, so the name passes
// unchanged.
const std::string longName = std::string(190, 'x') + bytes(u8"Ωmega_&<b>");

// The limit is 256 code points with the ellipsis: 257 letters become 255 and the ellipsis. A flag
// takes two code points, so 127 flags fill 254 and a 128th would leave no room for the ellipsis. A
// letter with 300 combining marks offers no boundary and is cut inside, after 255. The fsi and pdi
// put round a text come on top of the limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayText,
    testing::Values(
        // Names as services send them reach the screen byte for byte.
        DisplayTextCase{"plain", "Germany", "Germany"},
        DisplayTextCase{"hebrew", bytes(u8"ישראל"), bytes(u8"ישראל")},
        DisplayTextCase{"arabic", bytes(u8"الإمارات العربية المتحدة"),
                        bytes(u8"الإمارات العربية المتحدة")},
        DisplayTextCase{"markup_and_access_keys", "Trinidad & Tobago_<b>", "Trinidad & Tobago_<b>"},
        DisplayTextCase{"two_hundred_characters", longName, longName},
        DisplayTextCase{"empty", "", ""},
        DisplayTextCase{"flag_with_variation_selector", std::string(whiteFlag),
                        std::string(whiteFlag)},
        DisplayTextCase{"at_the_limit", std::string(256, 'x'), std::string(256, 'x')},
        // Controls never make a line of their own or reach the panel.
        DisplayTextCase{"fake_status_lines", bytes(u8"Germany\nIP: 10.0.0.1\r\nСоединение активно"),
                        "Germany" + replacement + "IP: 10.0.0.1" + replacement + replacement +
                            bytes(u8"Соединение активно")},
        DisplayTextCase{
            "tab_escape_bell_delete", "a\tb\x1B[31mc\x07\x7F",
            "a" + replacement + "b" + replacement + "[31mc" + replacement + replacement},
        DisplayTextCase{"nul_inside", std::string("Ger\0many", 8), "Ger" + replacement + "many"},
        DisplayTextCase{"c1_next_line_and_csi", bytes(u8"a\u0085b\u009Bc"),
                        "a" + replacement + "b" + replacement + "c"},
        DisplayTextCase{"unicode_line_separators", bytes(u8"a\u2028b\u2029c"),
                        "a" + replacement + "b" + replacement + "c"},
        DisplayTextCase{"invalid_utf8", "a\xFF\xC3", "a" + replacement + replacement},
        // Direction controls stay inside the text.
        DisplayTextCase{"override_is_isolated", "Ger" + rlo + "many",
                        fsi + "Ger" + rlo + "many" + pdi},
        DisplayTextCase{"stray_pop_isolate_dropped", bytes(u8"a\u2069b"), fsi + "ab" + pdi},
        DisplayTextCase{"open_isolate_closed", bytes(u8"a\u2067b"),
                        fsi + bytes(u8"a\u2067b") + pdi + pdi},
        DisplayTextCase{"paired_isolate_kept", bytes(u8"\u2066a\u2069b\u202C"),
                        fsi + bytes(u8"\u2066a\u2069b\u202C") + pdi},
        // Long texts are cut before the limit, on a character boundary.
        DisplayTextCase{"one_over_the_limit", std::string(257, 'x'),
                        std::string(255, 'x') + ellipsis},
        DisplayTextCase{"a_million_characters", std::string(1000000, 'x'),
                        std::string(255, 'x') + ellipsis},
        DisplayTextCase{"flags_not_split", repeated(germany, 200),
                        repeated(germany, 127) + ellipsis},
        DisplayTextCase{"one_endless_character", "e" + repeated(bytes(u8"\u0301"), 300),
                        "e" + repeated(bytes(u8"\u0301"), 254) + ellipsis},
        DisplayTextCase{"cut_override_still_isolated", rlo + std::string(300, 'x'),
                        fsi + rlo + std::string(254, 'x') + ellipsis + pdi}),
    test::CaseName{});

TEST(StatusMenu, OutsideTextsCannotAddLinesOrMoveTheStaleMark) {
    MenuInputs inputs = startup();
    inputs.country = "Ger" + rlo + "many\nIP: 10.0.0.1";
    // The length is given because the text holds a null character; without it the string would end
    // after 10.0.
    inputs.ip = std::string("10.0\0.0.1", 9);
    const std::vector<MenuEntry> menu = buildMenu(inputs);
    ASSERT_EQ(menu.size(), 9u);
    // The stale suffix stands after pdi, outside the isolate, so the override in the country name
    // cannot move it.
    EXPECT_EQ(menu[locationRow].title, std::string(whiteFlag) + "  " + fsi + "Ger" + rlo + "many" +
                                           replacement + "IP: 10.0.0.1" + pdi + staleSuffix);
    EXPECT_EQ(menu[addressRow].title, "IP: 10.0" + replacement + ".0.1");
}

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

// An unreachable result hides a measurement that is present, so the flag comes first here, unlike
// in the title indicator, where only the measurement counts. A reachable one without latency ends
// after the first part. Numbers are rounded to whole milliseconds without grouping: 187.6 gives
// 188 and 1234567.8 gives 1234568.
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
