#include "location/country_flag.h"

#include "location/unicode_case.h"
#include "text/utf8.h"

namespace tobrel {

namespace {

// The largest value whose shifted form still lies in the code space: 0xF0E5A + 0x1F1A5 is
// U+10FFFF. Every shifted value is at least 0x1F1A5, so none is a surrogate.
constexpr char32_t largestShiftable = 0xF0E5A;
constexpr char32_t shiftToRegionalIndicator = 0x1F1A5;  // 'A' + this is U+1F1E6

}  // namespace

std::string countryFlag(std::string_view countryCode) {
    const std::string upper = toUpperFull(countryCode);  // well-formed UTF-8
    char32_t produced[2] = {0, 0};
    int count = 0;
    for (std::size_t i = 0; i < upper.size();) {
        const Utf8Step step = utf8Step(upper, i);
        i += step.length;
        const char32_t c = step.codePoint;
        if (!step.wellFormed || c > largestShiftable) {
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
