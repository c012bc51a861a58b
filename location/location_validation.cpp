/*
 * Tests a decoded answer field by field and returns at the first failure, so the reason names one
 * fault even when several fields are bad.
 */
#include "location/location_validation.h"

#include "location/unicode_case.h"
#include "platform/diagnostics.h"

namespace tobrel {

Result<void> checkUsableLocation(const Location& location) {
    if (!location.success) {
        return Failure{"success is false"};
    }
    if (location.ip.empty()) {
        return Failure{"ip is empty"};
    }
    if (location.country.empty()) {
        return Failure{"country is empty"};
    }
    // Only the test looks at the upper-case form; the record keeps the code as sent.
    const std::string code = toUpperFull(location.country_code);
    // This counts UTF-8 bytes, not characters: a lone "é" becomes É, bytes C3 89, which passes
    // here and fails the range test in the loop.
    bool twoLetters = code.size() == 2;
    for (const char c : code) {
        const auto byte = static_cast<unsigned char>(c);
        twoLetters = twoLetters && byte >= 'A' && byte <= 'Z';
    }
    if (!twoLetters) {
        // Quotes the code as sent, not the upper-case form that was tested.
        return Failure{"country_code \"" + excerptForLog(location.country_code, 16) +
                       "\" is not two letters A to Z"};
    }
    return {};
}

}  // namespace tobrel
