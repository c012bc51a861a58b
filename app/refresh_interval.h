#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/preferences_store.h"

namespace tobrel {

// The time between two timer cycles (SettingKey::refreshInterval), for users who would rather
// spare the services: whole seconds, from 15 (the default, and the least) to 3600.
inline constexpr std::chrono::seconds defaultRefreshInterval{15};
inline constexpr std::chrono::seconds longestRefreshInterval{3600};

struct RefreshIntervalSetting {
    std::chrono::seconds interval = defaultRefreshInterval;
    std::optional<std::string> complaint;  // one notice, for a value that is not one
};

// Absent: the default, silently. Anything that is not a whole number in range (a list, text,
// @Invalid(), a number out of range) keeps the default and says so.
RefreshIntervalSetting readRefreshInterval(const PreferencesStore& store);

}  // namespace tobrel
