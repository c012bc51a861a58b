#pragma once

#include <string>
#include <vector>

#include "platform/preferences_store.h"

namespace tobrel {

// The advanced on/off keys. Each is on when absent; "true" and "false" set it; anything else (a
// list or section of that name included) turns it off, so a typo never enables what the user
// meant to disable, and adds a complaint.
struct FeatureSwitches {
    bool refreshOnNetworkChange = true;
    bool notifyOnCountryChange = true;
    std::vector<std::string> complaints;  // one line each, for stderr
};

FeatureSwitches readFeatureSwitches(const PreferencesStore& store);

}  // namespace tobrel
