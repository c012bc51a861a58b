/*
 * Reads the refresh interval as text and accepts it only as plain digits within the permitted
 * range. Every other outcome returns the default interval, and a value that is present but
 * unusable also fills in the complaint.
 */
#include "app/refresh_interval.h"

#include <algorithm>
#include <string_view>

#include "app/setting_keys.h"

namespace tobrel {

namespace {

// Digits only, no sign, no spaces, no unit; whatever is too long to be in range is out of it.
std::optional<std::chrono::seconds> wholeSeconds(std::string_view text) {
    // Nine digits at most keep the result below 1,000,000,000, which fits even a 32-bit long.
    // Leading zeros count towards the length: "015" gives 15.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return std::chrono::seconds(value);
}

std::string complaint(const std::string& shown) {
    return keyName(SettingKey::refreshInterval) + shown +
           " is not a whole number of seconds from " +
           std::to_string(defaultRefreshInterval.count()) + " to " +
           std::to_string(longestRefreshInterval.count()) + "; " +
           std::to_string(defaultRefreshInterval.count()) + " is used";
}

}  // namespace

RefreshIntervalSetting readRefreshInterval(const PreferencesStore& store) {
    RefreshIntervalSetting setting;
    const std::string key = keyName(SettingKey::refreshInterval);
    const std::optional<std::string> value = store.string(key);
    if (!value) {
        // The store gave no string, so this tells a key that holds something else, which earns a
        // complaint, from an absent one, which stays silent.
        if (store.contains(key)) {
            setting.complaint = complaint(" = (no text)");  // a list, @Invalid(), a section
        }
        return setting;
    }
    const std::optional<std::chrono::seconds> seconds = wholeSeconds(*value);
    if (!seconds || *seconds < defaultRefreshInterval || *seconds > longestRefreshInterval) {
        setting.complaint = complaint(" = \"" + *value + "\"");
        return setting;
    }
    setting.interval = *seconds;
    return setting;
}

}  // namespace tobrel
