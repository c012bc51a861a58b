// The flag rule on arbitrary bytes: never empty, always well-formed, and either the white flag
// or exactly two shifted code points.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "invariant.h"
#include "location/country_flag.h"
#include "text/utf8.h"

using tobrel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string flag = tobrel::countryFlag(tobrel::fuzz::asText(data, size));
    require(!flag.empty());
    require(tobrel::isValidUtf8(flag));
    if (flag == tobrel::whiteFlag) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(flag.data());
    const auto length = static_cast<std::int32_t>(flag.size());
    int codePoints = 0;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        require(c >= 0x1F1A5 && c <= 0x10FFFF);
        ++codePoints;
    }
    require(codePoints == 2);
    return 0;
}
