#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/preferences_store.h"

namespace tobrel {

// Where the jobs of one cycle go. An absent member means an override that is not usable: that
// job then fails, rather than quietly reaching the built-in service the user chose to avoid.
struct Endpoints {
    std::optional<std::string> pingTarget;
    std::optional<std::vector<std::string>> traceEndpoints;
    std::optional<std::string> geolocationEndpoint;
};

Endpoints readEndpoints(const PreferencesStore& store);

// "https://host[:port][/path]" with a host and nothing that is not allowed in a URL.
bool isAbsoluteHttpsUrl(std::string_view url);

// An IPv4 or IPv6 literal or a plain host name; never something ping would read as an option.
bool isValidPingTarget(std::string_view target);

}  // namespace tobrel
