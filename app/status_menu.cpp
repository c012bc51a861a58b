#include "app/status_menu.h"

#include <cstdio>
#include <utility>

namespace tobrel {

namespace {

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

std::string formatWholeMilliseconds(double milliseconds) {
    // "%.0f" prints no decimal point, so the C library's locale cannot change the text.
    char number[400];  // enough for the 309 digits of the largest double
    std::snprintf(number, sizeof number, "%.0f", milliseconds);
    return number;
}

}  // namespace

std::string locationLine(const std::string& flag, const std::string& country,
                         bool locationIsStale) {
    std::string line = flag + "  " + country;
    if (locationIsStale) {
        line += " · последние данные";  // U+00B7 between ordinary spaces
    }
    return line;
}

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
    return std::string("Соединение активно · ") + label + ": " +
           formatWholeMilliseconds(measurement.milliseconds) + " мс";
}

std::vector<MenuEntry> buildMenu(const MenuInputs& inputs) {
    std::vector<MenuEntry> menu;
    menu.reserve(9);
    menu.push_back(infoLine(locationLine(inputs.flag, inputs.country, inputs.locationIsStale)));
    menu.push_back(infoLine("IP: " + inputs.ip));
    menu.push_back(infoLine(connectionLine(inputs.connection)));
    menu.push_back(MenuEntry::separator());

    MenuEntry styles;
    styles.title = "Индикатор качества";
    for (const QualityStyle style : allQualityStyles) {
        MenuEntry item = actionItem(std::string(rawValue(style)), MenuAction::selectStyle);
        item.state = style == inputs.style;
        item.representedObject = std::string(rawValue(style));
        styles.submenu.push_back(std::move(item));
    }
    menu.push_back(std::move(styles));

    MenuEntry refresh = actionItem(inputs.isRefreshing ? "Обновление…" : "Обновить сейчас",
                                   MenuAction::refreshClicked, "r");
    refresh.enabled = !inputs.isRefreshing;
    menu.push_back(std::move(refresh));

    MenuEntry login = actionItem("Запускать при входе в систему", MenuAction::toggleLaunchAtLogin);
    login.state = inputs.launchesAtLogin;
    menu.push_back(std::move(login));

    menu.push_back(MenuEntry::separator());
    menu.push_back(actionItem("Завершить Tobrel", MenuAction::quit, "q"));
    return menu;
}

}  // namespace tobrel
