#pragma once

#include <string>
#include <string_view>

#include "app/enum_table.h"
#include "location/location_service.h"
#include "probe/connection_probe.h"

namespace tobrel {

// Every key of the preferences store, in one table: what each is called, what it holds when
// absent, what it accepts and where the user reads about it. A test holds the README's and the
// man page's tables of advanced settings against it.
enum class SettingKey {
    lastFlag,
    lastCountry,
    lastIP,
    qualityStyle,
    pingTarget,
    traceEndpoints,
    geolocationEndpoint,
    refreshOnNetworkChange,
    notifyOnCountryChange,
    trayLabel,
    refreshInterval,
    locationFallback,
};

constexpr auto enumeratorsOf(SettingKey) {
    return listEnumerators<SettingKey>([](SettingKey key) {
        switch (key) {
            case SettingKey::lastFlag:
            case SettingKey::lastCountry:
            case SettingKey::lastIP:
            case SettingKey::qualityStyle:
            case SettingKey::pingTarget:
            case SettingKey::traceEndpoints:
            case SettingKey::geolocationEndpoint:
            case SettingKey::refreshOnNetworkChange:
            case SettingKey::notifyOnCountryChange:
            case SettingKey::trayLabel:
            case SettingKey::refreshInterval:
            case SettingKey::locationFallback:
                return true;
        }
        return false;
    });
}

// Where a key is explained to the user.
enum class KeyDocumentation {
    written,   // written by the program itself (the last location, the chosen style)
    advanced,  // edited by hand: a row in the README's and the man page's advanced settings
};

struct SettingKeyInfo {
    std::string_view name;
    std::string_view defaultValue;  // what an absent key means, as the documentation says it
    std::string_view accepts;       // in words
    KeyDocumentation documentation = KeyDocumentation::written;
};

inline constexpr EnumTable<SettingKey, SettingKeyInfo> settingKeys({
    {SettingKey::lastFlag, {"lastFlag", "🏳️", "the flag of the last successful lookup"}},
    {SettingKey::lastCountry,
     {"lastCountry", "Определяем страну…", "the country of the last successful lookup"}},
    {SettingKey::lastIP, {"lastIP", "—", "the address of the last successful lookup"}},
    {SettingKey::qualityStyle,
     {"qualityStyle", "Задержка", "Задержка, Цвет or Эмодзи, as chosen in the menu"}},
    {SettingKey::pingTarget,
     {"pingTarget", ConnectionProbe::defaultPingTarget,
      "an IPv4 or IPv6 address or a plain host name", KeyDocumentation::advanced}},
    {SettingKey::traceEndpoints,
     {"traceEndpoints",
      // The built-in list, joined by a space (a test holds it against the probe's own).
      "https://1.1.1.1/cdn-cgi/trace https://www.cloudflare.com/cdn-cgi/trace",
      "absolute https URLs separated by spaces", KeyDocumentation::advanced}},
    {SettingKey::geolocationEndpoint,
     {"geolocationEndpoint", LocationService::defaultEndpoint, "an absolute https URL",
      KeyDocumentation::advanced}},
    {SettingKey::refreshOnNetworkChange,
     {"refreshOnNetworkChange", "true", "true or false", KeyDocumentation::advanced}},
    {SettingKey::notifyOnCountryChange,
     {"notifyOnCountryChange", "true", "true or false", KeyDocumentation::advanced}},
    {SettingKey::trayLabel,
     {"trayLabel", "auto", "auto, label or icon", KeyDocumentation::advanced}},
    {SettingKey::refreshInterval,
     {"refreshInterval", "15", "whole seconds from 15 to 3600", KeyDocumentation::advanced}},
    {SettingKey::locationFallback,
     {"locationFallback", "off", "off or trace", KeyDocumentation::advanced}},
});

// The key's name as the store knows it.
inline std::string keyName(SettingKey key) {
    return std::string(settingKeys[key].name);
}

}  // namespace tobrel
