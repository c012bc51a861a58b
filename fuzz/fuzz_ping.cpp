// The ping tool's output: a time, when there is one, is a finite non-negative number, and a
// failed run never gives one.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "invariant.h"
#include "probe/ping_result.h"

using tobrel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The real report is a few hundred bytes; longer inputs only slow the regex down.
    if (size > 4096) {
        return 0;
    }
    const auto output = tobrel::fuzz::asText(data, size);
    if (const auto milliseconds = tobrel::parsePingResult(0, output)) {
        require(std::isfinite(*milliseconds));
        require(*milliseconds >= 0);
    }
    require(!tobrel::parsePingResult(1, output));
    return 0;
}
