#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <vector>

#include "app/ipv6_exit.h"
#include "app/latency_history.h"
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
    // The last cycle's lookup over IPv6, empty without one; shown by the display rule.
    std::string ipv6Address;
    std::string ipv6CountryCode;  // two capital letters, as CountryCode
    std::string ipv6Country;
    bool ipv6Mismatch = false;
    struct HistoryPoint {
        std::int64_t unixMilliseconds = 0;
        std::optional<double> latencyMs;  // none: no connection

        bool operator==(const HistoryPoint&) const = default;
    };
    std::vector<HistoryPoint> history;  // oldest first

    bool operator==(const PublicState&) const = default;
};

PublicState makePublicState(const std::string& flag, const std::string& country,
                            const std::string& ip, bool locationIsStale,
                            const std::optional<ConnectionCheck>& connection, QualityStyle style);

// Adds what the last cycle found over IPv6 to a state made as above.
void addIpv6Exit(PublicState& state, const std::optional<Ipv6Exit>& ipv6);

// The history as scripts see it, oldest first.
std::vector<PublicState::HistoryPoint> historyPoints(const std::vector<HistoryEntry>& entries);

// The letters of a flag made of exactly two regional indicator symbols; empty otherwise.
std::string countryCodeOfFlag(std::string_view flag);

// "good", "fair", "poor", or "none" without a measurement.
std::string_view qualityName(std::optional<QualityLevel> quality);

}  // namespace tobrel
