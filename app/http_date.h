#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel {

// HTTP's date format, IMF-fixdate, exactly: "Sun, 06 Nov 1994 08:49:37 GMT". The day name must
// be the date's own, the date must exist, and nothing may stand before or after. The two
// obsolete forms HTTP once allowed are not taken: for a peer's Retry-After, the caller's default
// is the safe reading of anything unusual.
std::optional<std::chrono::sys_seconds> parseImfFixdate(std::string_view text);

// "2026-12-19 15:03:07 UTC", for the log.
std::string utcText(std::chrono::sys_seconds time);

}  // namespace tobrel
