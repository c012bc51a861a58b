#include "probe/latency_measurement.h"

namespace tobrel {

namespace {

// One linear scale: `best` (100) up to and including `low`, `floor` from `high` on, and between
// them the truncated line from 100 down to `floor`. NaN fails every comparison except the
// negated one below, so it lands on `floor` and never reaches the float-to-integer conversion.
std::int64_t score(double m, double low, double high, double span, double points,
                   std::int64_t floor) {
    if (m <= low) {
        return 100;
    }
    if (!(m < high)) {
        return floor;
    }
    // Evaluated step by step exactly as written. Fusing the multiply and the add into one
    // rounding moves some results that land on a whole number (349.6 ms would score 31, not
    // 32), so the product goes through memory whatever contraction the compiler is allowed.
    const volatile double product = (m - low) / span * points;
    const double v = product + 100.0;
    auto t = static_cast<std::int64_t>(v);  // v is finite and within (0, 100) here
    if (t < floor) {
        t = floor;
    }
    if (t > 100) {
        t = 100;
    }
    return t;
}

}  // namespace

std::int64_t LatencyMeasurement::qualityScore() const {
    switch (source) {
        case Source::https:
            return score(milliseconds, 200.0, 3000.0, -2800.0, 99.0, 1);
        case Source::icmp:
            break;
    }
    return score(milliseconds, 30.0, 500.0, -470.0, 100.0, 0);
}

}  // namespace tobrel
