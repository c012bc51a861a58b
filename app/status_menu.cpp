/*
 * Builds the menu and the summary texts from the shown state, keeping nothing between calls. The
 * same line functions serve buildMenu and buildSummary, so both word the state alike. The IPv6
 * rows come and go, which ties three places together: the rows buildMenu adds, the number
 * ipv6MenuLines reports and the shift menuIndex applies must agree, or an index points at the
 * wrong entry.
 */
#include "app/status_menu.h"

#include <utility>
#include <vector>

#include "text/display_text.h"

namespace tobrel {

namespace {

// A row to read, not to click: it is disabled and is given no action.
MenuEntry infoLine(std::string title) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.enabled = false;
    return entry;
}

MenuEntry actionItem(std::string title, MenuAction action, std::string keyEquivalent = {}) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.action = action;
    entry.keyEquivalent = std::move(keyEquivalent);
    return entry;
}

}  // namespace

std::string locationLine(const std::string& flag, const std::string& country,
                         bool locationIsStale) {
    std::string line = displayText(flag) + "  " + displayText(country);
    if (locationIsStale) {
        line += " · последние данные";  // U+00B7 between ordinary spaces
    }
    return line;
}

// The tests run from least known to most, and their order matters: an unreachable check reads as
// no connection whether or not it carries a measurement.
std::string connectionLine(const std::optional<ConnectionCheck>& connection) {
    if (!connection) {
        return "Проверка соединения…";
    }
    if (!connection->isReachable) {
        return "Нет соединения";
    }
    if (!connection->measurement) {
        return "Соединение активно";
    }
    const LatencyMeasurement& measurement = *connection->measurement;
    const char* label = measurement.source == LatencyMeasurement::Source::https ? "Задержка HTTPS"
                                                                                : "Задержка ICMP";
    // An ICMP measurement of 42.5 ms ends in "Задержка ICMP: 42 мс", since wholeMilliseconds
    // rounds an exact half to even.
    return std::string("Соединение активно · ") + label + ": " +
           wholeMilliseconds(measurement.milliseconds) + " мс";
}

std::vector<MenuEntry> buildMenu(const MenuInputs& inputs) {
    std::vector<MenuEntry> menu;
    menu.reserve(menuRowCount + ipv6MenuLines(inputs));
    menu.push_back(infoLine(locationLine(inputs.flag, inputs.country, inputs.locationIsStale)));
    menu.push_back(infoLine("IP: " + displayText(inputs.ip)));
    if (inputs.ipv6) {
        menu.push_back(infoLine("IPv6: " + displayText(inputs.ipv6->ip)));
    }
    // An empty text means no mismatch, and then no row is added, in step with ipv6MenuLines.
    if (std::string warning = ipv6MismatchLine(inputs); !warning.empty()) {
        menu.push_back(infoLine(std::move(warning)));
    }
    menu.push_back(infoLine(connectionLine(inputs.connection)));
    menu.push_back(MenuEntry::separator());

    MenuEntry styles;
    styles.title = "Индикатор качества";
    for (const QualityStyle style : allQualityStyles) {
        MenuEntry item = actionItem(std::string(rawValue(style)), MenuAction::selectStyle);
        item.toggle = MenuToggle::radio;
        item.state = style == inputs.style;
        // Carries the raw value, which qualityStyleFromRaw can turn back into the style.
        item.representedObject = std::string(rawValue(style));
        styles.submenu.push_back(std::move(item));
    }
    menu.push_back(std::move(styles));

    // While a refresh runs the row stays in place, reworded and disabled, so the rows after it
    // keep their indexes.
    MenuEntry refresh = actionItem(inputs.isRefreshing ? "Обновление…" : "Обновить сейчас",
                                   MenuAction::refreshClicked, "r");
    refresh.enabled = !inputs.isRefreshing;
    menu.push_back(std::move(refresh));

    MenuEntry login = actionItem("Запускать при входе в систему", MenuAction::toggleLaunchAtLogin);
    login.toggle = MenuToggle::checkmark;
    login.state = inputs.launchesAtLogin;
    menu.push_back(std::move(login));

    menu.push_back(MenuEntry::separator());
    menu.push_back(actionItem("Завершить Tobrel", MenuAction::quit, "q"));
    return menu;
}

StatusSummary buildSummary(const MenuInputs& inputs) {
    return StatusSummary{locationLine(inputs.flag, inputs.country, inputs.locationIsStale),
                         connectionLine(inputs.connection),
                         ipv6MismatchLine(inputs),
                         {}};
}

// Counts the address row and, on a mismatch, the warning below it. A change to the conditional
// rows in buildMenu has to be repeated here.
std::size_t ipv6MenuLines(const ShownState& state) {
    if (!state.ipv6) {
        return 0;
    }
    return ipv6Mismatch(state.flag, state.locationIsStale, state.ipv6) ? 2 : 1;
}

// The optional rows come right after the address, so only later rows move: the connection line has
// index 2 without IPv6, 3 with an IPv6 address and 4 when the warning is there too.
std::size_t menuIndex(MenuRow row, const ShownState& state) {
    return row <= addressRow ? row : row + ipv6MenuLines(state);
}

std::string ipv6MismatchLine(const ShownState& state) {
    // The dereferences below rely on ipv6Mismatch being false when there is no IPv6 location.
    if (!ipv6Mismatch(state.flag, state.locationIsStale, state.ipv6)) {
        return {};
    }
    // U+26A0 U+FE0F, then a space; the flag and the country two spaces apart, as in the first
    // line.
    return "⚠️ IPv6 — другая страна: " + displayText(state.ipv6->flag) + "  " +
           displayText(state.ipv6->country);
}

}  // namespace tobrel
