#include "location/location_validation.h"

#include "location/unicode_case.h"

namespace tobrel {

bool isUsableLocation(const Location& location) {
    if (!location.success || location.ip.empty() || location.country.empty()) {
        return false;
    }
    // Only the test looks at the upper-case form; the record keeps the code as sent.
    const std::string code = toUpperFull(location.country_code);
    if (code.size() != 2) {
        return false;
    }
    for (const char c : code) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 'A' || byte > 'Z') {
            return false;
        }
    }
    return true;
}

}  // namespace tobrel
