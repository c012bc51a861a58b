#pragma once

#include <cstdint>
#include <optional>

namespace tobrel {

// One measured latency and how it was measured.
struct LatencyMeasurement {
    enum class Source { icmp, https };

    double milliseconds = 0;  // exactly as the probe returned it, never rounded
    Source source = Source::icmp;

    // 0 to 100 (1 to 100 for https): the two sources are judged on different scales.
    std::int64_t qualityScore() const;
};

// The result of one connection check.
struct ConnectionCheck {
    bool isReachable = false;
    std::optional<LatencyMeasurement> measurement;
};

}  // namespace tobrel
