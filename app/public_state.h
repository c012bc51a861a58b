#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/quality_style.h"
#include "probe/latency_measurement.h"

namespace tobrel {

// What scripts and text bars may know of the running program: the texts the panel shows and the
// facts behind them. Computed from the delegate's state at every render, so it never disagrees
// with the title or the menu.
struct PublicState {
    std::string countryCode;  // two capital letters read back from the flag; empty for the white
                              // flag or any other text
    std::string country;
    std::string flag;
    std::string ip;
    bool locationIsStale = true;
    bool reachable = false;           // false also before the first check has finished
    std::optional<double> latencyMs;  // exactly as measured, not rounded
    std::string latencySource;        // "icmp", "https", or empty without a measurement
    std::optional<int> score;         // 0 to 100, with a measurement only
    std::string style;                // the raw value, as stored and shown in the menu
    std::string indicator;
    std::string title;  // flag immediately followed by the indicator, as the panel shows it
    std::string connectionLine;

    bool operator==(const PublicState&) const = default;
};

PublicState makePublicState(const std::string& flag, const std::string& country,
                            const std::string& ip, bool locationIsStale,
                            const std::optional<ConnectionCheck>& connection, QualityStyle style);

// The letters of a flag made of exactly two regional indicator symbols; empty otherwise.
std::string countryCodeOfFlag(std::string_view flag);

// "good", "fair", "poor", or "none" without a measurement.
std::string_view qualityName(std::optional<QualityLevel> quality);

}  // namespace tobrel
