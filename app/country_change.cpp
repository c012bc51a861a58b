#include "app/country_change.h"

#include <utility>

#include "text/display_text.h"

namespace tobrel {

CountryChange::CountryChange(std::optional<std::string> restoredFlag,
                             std::optional<std::string> restoredCountry)
    : previousFlag(std::move(restoredFlag)), previousCountry(std::move(restoredCountry)) {}

std::optional<CountryNotice> CountryChange::observe(const Location& location,
                                                    const std::string& newFlag) {
    // The store keeps the flag, not the code. A location that passed validation has a code of
    // two letters A to Z once upper-cased, and those map one to one onto flags, so comparing
    // flags compares codes, the restored one included.
    std::optional<CountryNotice> notice;
    if (previousFlag && *previousFlag != newFlag) {
        // A restored flag without its country name still says where we were.
        const std::string& before = previousCountry ? *previousCountry : *previousFlag;
        // Each part from outside by the menu's rule: a line break in a country must not add a
        // line of its own to the bubble.
        notice = CountryNotice{std::string(countryChangedHeadline),
                               displayText(before) + " \u2192 " + displayText(location.country) +
                                   ", IP: " + displayText(location.ip),
                               newFlag};
    }
    previousFlag = newFlag;
    previousCountry = location.country;
    return notice;
}

}  // namespace tobrel
