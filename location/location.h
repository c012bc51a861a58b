#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tobrel {

// The geolocation service's answer, reduced to what the program uses.
struct Location {
    std::string country_code;  // as sent: not tested or normalised here
    std::string country;       // as sent
    std::string ip;            // as sent; never parsed
    bool success = false;

    bool operator==(const Location&) const = default;
};

// Decodes a response body: a JSON object with the string members "country_code", "country",
// "ip" and the boolean "success"; every other member is ignored. A body that is not one fails
// with the first fault found (malformed JSON, or the member that is missing or of another type).
Result<Location> decodeLocation(std::string_view body);

}  // namespace tobrel
