#include "probe/ping_result.h"

#include <charconv>
#include <cstddef>
#include <regex>
#include <string>
#include <system_error>

#include "text/utf8.h"

namespace tobrel {

namespace {

// The report of one echo is a few hundred bytes. libstdc++'s regex recurses once per character
// of the digit run it matches, so an unbounded output could exhaust a worker thread's stack;
// anything this large is not the tool's report, and counts as no answer.
constexpr std::size_t maxOutputBytes = 4096;

void removeAll(std::string& text, std::string_view piece) {
    std::string::size_type at = 0;
    while ((at = text.find(piece, at)) != std::string::npos) {
        text.erase(at, piece.size());
    }
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
    std::size_t digits = 0;
    std::size_t points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || points > 1) {
        return std::nullopt;
    }
    // from_chars is locale-independent and rounds to nearest; it takes ".5" and "5." as they
    // stand, and only digits and one point reach it, so no exponent or sign can slip in.
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end) {
        // Out of range: hundreds of digits, which no ping prints. Too large has no finite
        // nearest value; too small is nearest to zero.
        if (ec == std::errc::result_out_of_range && ptr == end) {
            const auto firstNonZero = text.find_first_not_of("0.");
            const auto point = text.find('.');
            const bool belowOne = point != std::string_view::npos &&
                                  (firstNonZero == std::string_view::npos || firstNonZero > point);
            if (belowOne) {
                return 0.0;
            }
        }
        return std::nullopt;
    }
    return value;
}

std::optional<double> parsePingResult(int exitStatus, std::string_view output) {
    if (exitStatus != 0) {
        return std::nullopt;
    }
    if (output.size() > maxOutputBytes || !isValidUtf8(output)) {
        return std::nullopt;
    }
    static const std::regex pattern("time[=<]([0-9.]+) ms", std::regex::ECMAScript);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(output.begin(), output.end(), match, pattern)) {
        return std::nullopt;
    }
    std::string number = match.str(0);
    removeAll(number, "time=");
    removeAll(number, "time<");
    removeAll(number, " ms");
    return parseDecimal(number);
}

}  // namespace tobrel
