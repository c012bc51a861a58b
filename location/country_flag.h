#pragma once

#include <string>
#include <string_view>

namespace tobrel {

// The white-flag glyph, U+1F3F3 U+FE0F: shown before any lookup succeeded and for codes that
// give no flag.
inline constexpr std::string_view whiteFlag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F";

// The pair of regional indicator symbols for a two-letter code (upper-cased first), or the white
// flag. Never empty.
std::string countryFlag(std::string_view countryCode);

}  // namespace tobrel
