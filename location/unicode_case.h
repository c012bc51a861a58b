#pragma once

#include <string>
#include <string_view>

namespace tobrel {

// The Unicode default full upper-case mapping, independent of any locale (ß becomes SS, i never
// becomes İ). `text` is UTF-8; invalid sequences come back as U+FFFD.
std::string toUpperFull(std::string_view text);

}  // namespace tobrel
