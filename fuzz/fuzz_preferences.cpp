// The stored preferences are text anyone can edit by hand: the indicator style and the advanced
// endpoint keys. Whatever they hold, reading them never crashes, and what the jobs are handed is
// always of the form they need: no ping target that ping could read as an option, no endpoint
// that is not https.

#include <map>
#include <optional>
#include <string>

#include "app/endpoint_settings.h"
#include "app/location_fallback.h"
#include "app/quality_style.h"
#include "app/refresh_interval.h"
#include "app/setting_keys.h"
#include "fuzz/invariant.h"
#include "platform/preferences_store.h"

namespace {

class MapStore : public tobrel::PreferencesStore {
  public:
    std::optional<std::string> string(const std::string& key) const override {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void set(const std::string& key, const std::string& value) override { values[key] = value; }
    void setAll(const std::vector<std::pair<std::string, std::string>>& pairs) override {
        for (const auto& [key, value] : pairs) {
            set(key, value);
        }
    }
    std::map<std::string, std::string> values;
};

bool onlyUrlBytes(const std::string& url) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '#' || c == '"' || c == '<' || c == '>') {
            return false;
        }
    }
    return true;
}

void requireHttps(const std::string& url) {
    using tobrel::fuzz::require;
    require(url.rfind("https://", 0) == 0);
    require(url.size() > 8);
    require(onlyUrlBytes(url));
    // No user information: the authority, up to the path or the query, holds no '@'.
    const std::string authority = url.substr(8, url.find_first_of("/?", 8) - 8);
    require(!authority.empty() && authority.find('@') == std::string::npos);
}

}  // namespace

// The input is split at its first two NUL bytes into the three endpoint keys; the whole input is
// also tried as the stored style, the refresh interval and the location fallback.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tobrel::fuzz::require;
    const std::string input(tobrel::fuzz::asText(data, size));

    if (const auto style = tobrel::qualityStyleFromRaw(input)) {
        require(tobrel::rawValue(*style) == input);
    }

    MapStore store;
    const auto first = input.find('\0');
    const auto second = first == std::string::npos ? first : input.find('\0', first + 1);
    store.values[tobrel::keyName(tobrel::SettingKey::pingTarget)] = input.substr(0, first);
    if (first != std::string::npos) {
        store.values[tobrel::keyName(tobrel::SettingKey::traceEndpoints)] =
            input.substr(first + 1, second - first - 1);
    }
    if (second != std::string::npos) {
        store.values[tobrel::keyName(tobrel::SettingKey::geolocationEndpoint)] =
            input.substr(second + 1);
    }

    const tobrel::Endpoints endpoints = tobrel::readEndpoints(store);
    if (endpoints.pingTarget) {
        const std::string& target = *endpoints.pingTarget;
        require(!target.empty() && target.front() != '-');
        require(onlyUrlBytes(target) && target.find('/') == std::string::npos);
    }
    if (endpoints.traceEndpoints) {
        require(!endpoints.traceEndpoints->empty());
        for (const std::string& url : *endpoints.traceEndpoints) {
            requireHttps(url);
        }
    }
    if (endpoints.geolocationEndpoint) {
        requireHttps(*endpoints.geolocationEndpoint);
    }

    MapStore whole;
    whole.values[tobrel::keyName(tobrel::SettingKey::refreshInterval)] = input;
    whole.values[tobrel::keyName(tobrel::SettingKey::locationFallback)] = input;
    const tobrel::RefreshIntervalSetting interval = tobrel::readRefreshInterval(whole);
    require(interval.interval >= tobrel::defaultRefreshInterval &&
            interval.interval <= tobrel::longestRefreshInterval);
    if (interval.complaint) {
        require(interval.interval == tobrel::defaultRefreshInterval);
    }
    const tobrel::LocationFallback::Setting fallback = tobrel::LocationFallback::read(whole);
    require(fallback.on == (input == "trace"));
    require(fallback.complaint.has_value() == (input != "trace" && input != "off"));
    return 0;
}
