#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/quality_style.h"
#include "platform/menu_entry.h"
#include "probe/latency_measurement.h"

namespace tobrel {

// Everything the menu shows, and nothing else.
struct MenuInputs {
    std::string flag;
    std::string country;
    std::string ip;
    bool locationIsStale = true;
    std::optional<ConnectionCheck> connection;
    bool isRefreshing = false;
    QualityStyle style = QualityStyle::latency;
    bool launchesAtLogin = false;
};

// The whole menu, top to bottom.
std::vector<MenuEntry> buildMenu(const MenuInputs& inputs);

// The first and third lines, also used by hosts that show a tooltip.
std::string locationLine(const std::string& flag, const std::string& country, bool locationIsStale);
std::string connectionLine(const std::optional<ConnectionCheck>& connection);

}  // namespace tobrel
