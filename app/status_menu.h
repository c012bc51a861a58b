#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipv6_exit.h"
#include "app/quality_style.h"
#include "platform/menu_entry.h"
#include "platform/status_item.h"
#include "probe/latency_measurement.h"
#include "text/display_text.h"

namespace tobrel {

// What the tray knows of the location and the connection, and whether a check is running: the
// delegate's own state, shown in the menu and looked at by tests.
struct ShownState {
    std::string flag;
    std::string country;
    std::string ip;
    bool locationIsStale = true;
    std::optional<ConnectionCheck> connection;
    bool isRefreshing = false;
    std::optional<Ipv6Exit> ipv6;  // the last cycle's IPv6 lookup, when it ran and succeeded
};

// Everything the menu shows, and nothing else.
struct MenuInputs : ShownState {
    QualityStyle style = QualityStyle::latency;
    bool launchesAtLogin = false;
};

// The rows of the menu buildMenu() makes, top to bottom; each is its index in that menu as long
// as no IPv6 line shows. The IPv6 lines (ipv6MenuLines) come right after the address row and
// move every later row down; menuIndex() gives a row's index in any menu.
enum MenuRow : std::size_t {
    locationRow,
    addressRow,
    connectionRow,
    firstSeparatorRow,
    styleRow,  // the submenu of styles, one radio entry each
    refreshRow,
    loginRow,
    secondSeparatorRow,
    quitRow,
    menuRowCount
};

// The whole menu, top to bottom.
std::vector<MenuEntry> buildMenu(const MenuInputs& inputs);

// How many IPv6 lines the menu for `state` has after the address: the IPv6 address when the
// lookup over IPv6 succeeded, and the warning when its country is not IPv4's. 0, 1 or 2.
std::size_t ipv6MenuLines(const ShownState& state);

// Where `row` stands in the menu built for `state`.
std::size_t menuIndex(MenuRow row, const ShownState& state);

// The line that warns that IPv6 leaves from another country; empty without a mismatch.
std::string ipv6MismatchLine(const ShownState& state);

// The location and connection rows of that menu, for a host's tooltip.
StatusSummary buildSummary(const MenuInputs& inputs);

// The first and third lines, also used by hosts that show a tooltip. The flag and the country
// are shown through displayText().
std::string locationLine(const std::string& flag, const std::string& country, bool locationIsStale);
std::string connectionLine(const std::optional<ConnectionCheck>& connection);

}  // namespace tobrel
