#pragma once

#include <optional>
#include <string_view>

#include "platform/result.h"

namespace tobrel {

// Whether a trace endpoint's answer counts as a working connection: an HTTP response, status
// exactly 200, a final URL whose scheme is "https", a UTF-8 body and a qualifying "ip=" line.
bool isAcceptedTraceAnswer(bool isHttp, long status, std::string_view finalUrl,
                           std::string_view body);

// The same, saying which of those an answer that does not count failed.
Result<void> checkTraceAnswer(bool isHttp, long status, std::string_view finalUrl,
                              std::string_view body);

// The line rule alone: lines split at line feeds (a CR LF pair is one character and does not
// split), empty lines dropped, and some line that starts with "ip=" and is longer than three
// user-perceived characters. `body` must be valid UTF-8.
bool hasQualifyingIpLine(std::string_view body);

// The value of the first line "key=value" of a trace answer (lines split at line feeds, a
// carriage return before one dropped), or nothing when no line starts with "key=".
std::optional<std::string_view> traceAnswerValue(std::string_view body, std::string_view key);

// The scheme of an absolute URL ("https" of "https://x/"), or empty when there is none.
std::string_view urlScheme(std::string_view url);

}  // namespace tobrel
