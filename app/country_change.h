#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "location/location.h"

namespace tobrel {

inline constexpr std::string_view countryChangedHeadline = "Страна изменилась";

struct CountryNotice {
    std::string headline;
    std::string body;
    std::string iconFlag;

    bool operator==(const CountryNotice&) const = default;
};

// Remembers the country of the last successful lookup and tells when a new one differs. The
// location restored at start counts as the last one; before any is known, nothing is told.
class CountryChange {
  public:
    // The texts restored at start (lastFlag, lastCountry), each absent when not stored.
    CountryChange(std::optional<std::string> restoredFlag,
                  std::optional<std::string> restoredCountry);

    // Called with each successful lookup and the flag it gives. Failed lookups are not passed
    // in: they neither notify nor move the reference.
    std::optional<CountryNotice> observe(const Location& location, const std::string& newFlag);

  private:
    std::optional<std::string> previousFlag;
    std::optional<std::string> previousCountry;
};

}  // namespace tobrel
