#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel {

// A text that came from outside (a service's answer, a hand-edited file) as it may be shown in
// one line of the menu, tooltip or label. Well-formed UTF-8 without controls, direction
// controls or more than displayTextLimit characters comes back unchanged; otherwise:
// - every C0 and C1 control, DEL, NUL and the Unicode line and paragraph separators become
//   U+FFFD, so the text cannot start a line of its own, and invalid UTF-8 does too;
// - a text longer than displayTextLimit code points is cut at a character boundary before
//   that and ends in "…";
// - a text holding direction overrides, embeddings or isolates is closed in an isolate
//   (FSI … PDI) with its own controls balanced, so it cannot reorder what follows it.
inline constexpr std::size_t displayTextLimit = 256;
std::string displayText(std::string_view outside);

// The characters that rule replaces: C0 and C1 controls, DEL, the line and paragraph separators.
// U+FFFD stands for them all: it is in practically every font, readers know it as "something
// was here", and unlike control pictures (which C1 lacks) one sign covers them all.
bool isShownAsReplacement(char32_t c);

// Direction overrides, embeddings and isolates.
bool isDirectionControl(char32_t c);

}  // namespace tobrel
