#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel {

// The one walker over UTF-8 that everything else uses.

inline constexpr char32_t replacementCharacter = 0xFFFD;

// The code point that starts at byte `at` of `text` and how many bytes it takes. A sequence that
// is not well formed (a stray, overlong, surrogate or cut-off one) gives U+FFFD with the length
// of its maximal ill-formed subpart, as Unicode recommends: at least one byte, so a walk always
// moves on, and one replacement for each broken sequence.
struct Utf8Step {
    char32_t codePoint = replacementCharacter;
    std::size_t length = 1;
    bool wellFormed = false;
};
Utf8Step utf8Step(std::string_view text, std::size_t at);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no stray bytes.
bool isValidUtf8(std::string_view bytes);

// Length of the well-formed sequence that starts at byte `at` of `text` (1 to 4), or 0 when none
// does.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// Appends `codePoint` (a scalar value) in UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// `text` with each ill-formed sequence replaced by U+FFFD; well-formed text comes back as it is.
std::string wellFormedUtf8(std::string_view text);

}  // namespace tobrel
