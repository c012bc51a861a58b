#include "app/feature_switches.h"

namespace tobrel {

namespace {

bool readSwitch(const PreferencesStore& store, const char* key,
                std::vector<std::string>& complaints) {
    const std::optional<std::string> value = store.string(key);
    if (!value || *value == "true") {
        return true;
    }
    if (*value == "false") {
        return false;
    }
    complaints.push_back(std::string("tobrel: ") + key + " = \"" + *value +
                         "\" is neither true nor false; treated as false");
    return false;
}

}  // namespace

FeatureSwitches readFeatureSwitches(const PreferencesStore& store) {
    FeatureSwitches switches;
    switches.refreshOnNetworkChange =
        readSwitch(store, refreshOnNetworkChangeKey, switches.complaints);
    switches.notifyOnCountryChange =
        readSwitch(store, notifyOnCountryChangeKey, switches.complaints);
    return switches;
}

}  // namespace tobrel
