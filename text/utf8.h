#pragma once

#include <cstddef>
#include <string_view>

namespace tobrel {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no stray bytes.
bool isValidUtf8(std::string_view bytes);

// Length of the well-formed sequence that starts at byte `at` of `text` (1 to 4), or 0 when none
// does (a stray, overlong, surrogate or cut-off sequence).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace tobrel
