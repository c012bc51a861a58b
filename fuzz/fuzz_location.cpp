// Location decoding and validation on arbitrary bodies: only LocationDecodingError may leave the
// decoder, and whatever validation accepts must be a record the refresh cycle can show.
#include <cstddef>
#include <cstdint>
#include <string>

#include "invariant.h"
#include "location/country_flag.h"
#include "location/location.h"
#include "location/location_validation.h"
#include "location/unicode_case.h"

using tobrel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tobrel::Location location;
    try {
        location = tobrel::decodeLocation(tobrel::fuzz::asText(data, size));
    } catch (const tobrel::LocationDecodingError&) {
        return 0;
    }
    if (!tobrel::isUsableLocation(location)) {
        return 0;
    }
    require(location.success);
    require(!location.ip.empty());
    require(!location.country.empty());

    const std::string code = tobrel::toUpperFull(location.country_code);
    require(code.size() == 2);
    for (const char c : code) {
        require(c >= 'A' && c <= 'Z');
    }

    // Two regional indicator symbols, U+1F1E6 to U+1F1FF: F0 9F 87 A6..BF each.
    const std::string flag = tobrel::countryFlag(location.country_code);
    require(flag.size() == 8);
    for (std::size_t i = 0; i < flag.size(); i += 4) {
        require(flag.compare(i, 3, "\xF0\x9F\x87") == 0);
        const auto last = static_cast<unsigned char>(flag[i + 3]);
        require(last >= 0xA6 && last <= 0xBF);
    }
    return 0;
}
