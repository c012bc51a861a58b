#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel {

// A line fit for a terminal or a log: well-formed UTF-8 stays (Russian texts read as they are),
// while every control character (C0 with ESC, line breaks and tabs, DEL, C1), the line and
// paragraph separators, the direction controls and every ill-formed sequence become '?', so no
// text inside the line can start another line, recolour the terminal or reorder what follows.
// A line longer than `limit` bytes is cut at a character boundary and ends in "…".
inline constexpr std::size_t consoleLineLimit = 1000;
std::string consoleLine(std::string_view line, std::size_t limit = consoleLineLimit);

}  // namespace tobrel
