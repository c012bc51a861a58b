/*
 * Turns a two-letter country code into ICU's canonical territory code and its English name. The
 * input is checked and upper-cased by hand, resolved to a region, named in UTF-16 and converted to
 * UTF-8; a failure at any step gives nullopt.
 */
#include "location/country_name.h"

#include <unicode/uloc.h>
#include <unicode/uregion.h>
#include <unicode/ustring.h>

#include <array>

namespace tobrel {

std::optional<NamedCountry> englishCountryName(std::string_view code) {
    if (code.size() != 2) {
        return std::nullopt;
    }
    std::string upper;
    for (const char c : code) {
        const char capital = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (capital < 'A' || capital > 'Z') {
            return std::nullopt;
        }
        upper += capital;
    }
    UErrorCode status = U_ZERO_ERROR;
    const URegion* region = uregion_getRegionFromCode(upper.c_str(), &status);
    // ICU also knows regions that are not territories, such as groupings; the type check drops
    // them.
    if (U_FAILURE(status) || !region || uregion_getType(region) != URGN_TERRITORY) {
        return std::nullopt;
    }
    // An alias (UK) resolves to the territory's own code (GB), which is what the flag needs.
    const std::string canonical = uregion_getRegionCode(region);
    // A locale ID with an empty language part, such as "_GB", names just the country.
    const std::string localeId = "_" + canonical;
    std::array<UChar, 128> name{};
    const std::int32_t length = uloc_getDisplayCountry(
        localeId.c_str(), "en", name.data(), static_cast<std::int32_t>(name.size()), &status);
    // Without a name of its own ICU echoes the code, with a warning.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 ||
        length >= static_cast<std::int32_t>(name.size())) {
        return std::nullopt;
    }
    // Roomy enough: at most 127 UTF-16 units get here, and each takes no more than 3 bytes, 381 in
    // all.
    std::array<char, 512> utf8{};
    std::int32_t bytes = 0;
    u_strToUTF8(utf8.data(), static_cast<std::int32_t>(utf8.size()), &bytes, name.data(), length,
                &status);
    if (U_FAILURE(status) || bytes <= 0 || bytes >= static_cast<std::int32_t>(utf8.size())) {
        return std::nullopt;
    }
    return NamedCountry{canonical, std::string(utf8.data(), static_cast<std::size_t>(bytes))};
}

}  // namespace tobrel
