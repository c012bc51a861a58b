#pragma once

#include <optional>
#include <string_view>

namespace tobrel {

// The round-trip time that one run of the ping tool reports, from its exit status and the bytes
// of its standard output; nothing unless the status is 0 and the first "time=… ms" (or
// "time<… ms") holds a well-formed number.
std::optional<double> parsePingResult(int exitStatus, std::string_view output);

// Reads a text of digits and points as a decimal number: at least one digit, at most one point.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace tobrel
