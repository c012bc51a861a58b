#include "app/feature_switches.h"

#include <string_view>

#include "app/setting_keys.h"

namespace tobrel {

namespace {

bool readSwitch(const PreferencesStore& store, SettingKey key, bool absent,
                std::vector<std::string>& complaints, std::string_view on = "true",
                std::string_view off = "false") {
    const std::optional<std::string> value = store.string(keyName(key));
    if (!value && !store.contains(keyName(key))) {
        return absent;
    }
    if (value == on) {
        return true;
    }
    if (value == off) {
        return false;
    }
    // A list, @Invalid() or a section of that name is no text: as wrong as a typo.
    complaints.push_back(keyName(key) + " = " + (value ? "\"" + *value + "\"" : "(no text)") +
                         " is neither " + std::string(on) + " nor " + std::string(off) +
                         "; treated as " + std::string(off));
    return false;
}

}  // namespace

FeatureSwitches readFeatureSwitches(const PreferencesStore& store) {
    FeatureSwitches switches;
    switches.refreshOnNetworkChange =
        readSwitch(store, SettingKey::refreshOnNetworkChange, true, switches.complaints);
    switches.notifyOnCountryChange =
        readSwitch(store, SettingKey::notifyOnCountryChange, true, switches.complaints);
    switches.notifyOnAddressChange =
        readSwitch(store, SettingKey::notifyOnAddressChange, false, switches.complaints);
    switches.ipv6Lookup =
        readSwitch(store, SettingKey::ipv6Lookup, true, switches.complaints, "auto", "off");
    return switches;
}

}  // namespace tobrel
