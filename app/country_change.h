#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "location/location.h"

namespace tobrel {

inline constexpr std::string_view countryChangedHeadline = "Страна изменилась";
inline constexpr std::string_view addressChangedHeadline = "Адрес изменился";

// One notification's texts. The kind says what it tells, for the switch that allows it.
struct CountryNotice {
    enum class Kind { country, address, ipv6Exit };

    std::string headline;
    std::string body;
    std::string iconFlag;
    Kind kind = Kind::country;

    bool operator==(const CountryNotice&) const = default;
};

// Remembers the country and the address of the last successful lookup and tells when a new one
// differs: another country, or the same country from another address. The location restored at
// start counts as the last one; before any is known, nothing is told. The texts from the service
// are shown by the display rule (displayText).
class CountryChange {
  public:
    // The texts restored at start (lastFlag, lastCountry, lastIP), each absent when not stored.
    CountryChange(std::optional<std::string> restoredFlag,
                  std::optional<std::string> restoredCountry,
                  std::optional<std::string> restoredIP = std::nullopt);

    // Called with each successful lookup and the flag it gives. Failed lookups are not passed
    // in: they neither notify nor move the reference. A new country is the notice of kind
    // country; a new address in the same country, of kind address.
    std::optional<CountryNotice> observe(const Location& location, const std::string& newFlag);

  private:
    std::optional<std::string> previousFlag;
    std::optional<std::string> previousCountry;
    std::optional<std::string> previousIP;
};

}  // namespace tobrel
