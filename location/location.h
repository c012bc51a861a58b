#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tobrel {

// The geolocation service's answer, reduced to what the program uses.
struct Location {
    std::string country_code;  // as sent: not tested or normalised here
    std::string country;       // as sent
    std::string ip;            // as sent; never parsed
    bool success = false;

    bool operator==(const Location&) const = default;
};

struct LocationDecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decodes a response body: a JSON object with the string members "country_code", "country",
// "ip" and the boolean "success"; every other member is ignored. Throws LocationDecodingError.
Location decodeLocation(std::string_view body);

}  // namespace tobrel
