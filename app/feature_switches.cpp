/*
 * Turns two stored texts into booleans through one shared reader, which adds a line to the
 * result's own complaint list for each value it can't use.
 */
#include "app/feature_switches.h"

#include "app/setting_keys.h"

namespace tobrel {

namespace {

bool readSwitch(const PreferencesStore& store, SettingKey key,
                std::vector<std::string>& complaints) {
    const std::optional<std::string> value = store.string(keyName(key));
    // A missing text doesn't prove the key is absent, so contains() is asked too before the
    // default of on applies. An empty optional equals neither literal below, so a key without text
    // ends at the complaint.
    if (!value && !store.contains(keyName(key))) {
        return true;
    }
    if (value == "true") {
        return true;
    }
    if (value == "false") {
        return false;
    }
    // A list, @Invalid() or a section of that name is no text: as wrong as a typo.
    complaints.push_back(keyName(key) + " = " + (value ? "\"" + *value + "\"" : "(no text)") +
                         " is neither true nor false; treated as false");
    return false;
}

}  // namespace

FeatureSwitches readFeatureSwitches(const PreferencesStore& store) {
    FeatureSwitches switches;
    switches.refreshOnNetworkChange =
        readSwitch(store, SettingKey::refreshOnNetworkChange, switches.complaints);
    switches.notifyOnCountryChange =
        readSwitch(store, SettingKey::notifyOnCountryChange, switches.complaints);
    return switches;
}

}  // namespace tobrel
