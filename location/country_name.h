#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tobrel {

struct NamedCountry {
    std::string code;  // two capital letters, as ICU spells the territory (GB for UK)
    std::string name;  // in English, as ICU names it

    bool operator==(const NamedCountry&) const = default;
};

// The country ICU knows under the two-letter `code` (any case), with its English name. Nothing
// for a code ICU does not know as a territory: no such code (XX, AA, T1 for Tor), a grouping or
// continent (EU, UN, QO), one no longer in use (SU) or the unknown region ZZ.
std::optional<NamedCountry> englishCountryName(std::string_view code);

}  // namespace tobrel
