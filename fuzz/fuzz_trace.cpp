// The trace endpoint's answer. The first two bytes pick the response's kind, status and final
// URL; the rest is the body. Besides never crashing, the line rule is checked against a plain
// byte-level reading that holds for the simple cases, and a location read from the answer's
// loc= and ip= lines must be one a lookup could have given.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "app/location_fallback.h"
#include "invariant.h"
#include "location/location_validation.h"
#include "probe/trace_answer.h"
#include "text/utf8.h"

using tobrel::fuzz::require;

namespace {

constexpr long statuses[] = {200, 200, 200, 200, 204, 301, 404, 500};
constexpr std::string_view urls[] = {
    "https://1.1.1.1/cdn-cgi/trace", "https://www.cloudflare.com/cdn-cgi/trace",
    "http://1.1.1.1/cdn-cgi/trace",  "HTTPS://1.1.1.1/cdn-cgi/trace",
    "1.1.1.1/cdn-cgi/trace",         ""};

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "ip=" at the start of the body or right after a line feed that is not part of CR LF,
// followed by a letter or digit: such a line qualifies whatever else the body holds.
bool hasPlainIpLine(std::string_view body) {
    for (std::size_t at = body.find("ip="); at != std::string_view::npos;
         at = body.find("ip=", at + 1)) {
        const bool lineStart =
            at == 0 || (body[at - 1] == '\n' && (at < 2 || body[at - 2] != '\r'));
        if (lineStart && at + 3 < body.size() && isAsciiAlnum(body[at + 3])) {
            return true;
        }
    }
    return false;
}

// Some line, as far as bytes tell, starts with "ip=" and has something after it.
bool hasIpPrefixedLine(std::string_view body) {
    for (std::size_t at = body.find("ip="); at != std::string_view::npos;
         at = body.find("ip=", at + 1)) {
        if ((at == 0 || body[at - 1] == '\n') && at + 3 < body.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool isHttp = (data[0] & 1) != 0;
    const long status = statuses[(data[0] >> 1) % std::size(statuses)];
    const std::string_view url = urls[data[1] % std::size(urls)];
    const auto body = tobrel::fuzz::asText(data + 2, size - 2);

    const bool accepted = tobrel::isAcceptedTraceAnswer(isHttp, status, url, body);
    if (accepted) {
        require(isHttp && status == 200);
        require(url.substr(0, 6) == "https:");
        require(tobrel::isValidUtf8(body));
        require(body.find("ip=") != std::string_view::npos);
    }
    if (tobrel::isValidUtf8(body)) {
        const bool qualifies = tobrel::hasQualifyingIpLine(body);
        if (qualifies) {
            require(hasIpPrefixedLine(body));
        }
        if (hasPlainIpLine(body)) {
            require(qualifies);
        }
    }
    if (const tobrel::Result<tobrel::Location> location =
            tobrel::LocationFallback::fromTraceAnswer(body)) {
        require(tobrel::checkUsableLocation(*location).ok());
        require(location->country_code[0] >= 'A' && location->country_code[0] <= 'Z' &&
                location->country_code[1] >= 'A' && location->country_code[1] <= 'Z');
        require(tobrel::traceAnswerValue(body, "loc").has_value());
        require(tobrel::traceAnswerValue(body, "ip") == location->ip);
    }
    return 0;
}
