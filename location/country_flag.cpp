#include "location/country_flag.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "location/unicode_case.h"

namespace tobrel {

namespace {

// The largest value whose shifted form still lies in the code space: 0xF0E5A + 0x1F1A5 is
// U+10FFFF. Every shifted value is at least 0x1F1A5, so none is a surrogate.
constexpr UChar32 largestShiftable = 0xF0E5A;
constexpr UChar32 shiftToRegionalIndicator = 0x1F1A5;  // 'A' + this is U+1F1E6

void appendUtf8(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string countryFlag(std::string_view countryCode) {
    const std::string upper = toUpperFull(countryCode);  // well-formed UTF-8
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(upper.data());
    const auto length = static_cast<std::int32_t>(upper.size());
    UChar32 produced[2] = {0, 0};
    int count = 0;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || c > largestShiftable) {
            continue;
        }
        if (count == 2) {
            return std::string(whiteFlag);  // a third one: no flag
        }
        produced[count++] = c + shiftToRegionalIndicator;
    }
    if (count != 2) {
        return std::string(whiteFlag);
    }
    std::string flag;
    appendUtf8(flag, produced[0]);
    appendUtf8(flag, produced[1]);
    return flag;
}

}  // namespace tobrel
