#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probe/latency_measurement.h"

namespace tobrel {

// The three indicator styles, in menu order. Stored by their Russian raw values.
enum class QualityStyle { latency, color, emoji };

inline constexpr std::array<QualityStyle, 3> allQualityStyles{
    QualityStyle::latency, QualityStyle::color, QualityStyle::emoji};

std::string_view rawValue(QualityStyle style);

// Exact match with a raw value only: same characters, same case.
std::optional<QualityStyle> qualityStyleFromRaw(std::string_view text);

// How good a measured connection is, by the same two thresholds every indicator uses (a score
// above 74, then above 39). Nothing without a measurement.
enum class QualityLevel { good, fair, poor };
QualityLevel qualityLevelOfScore(std::int64_t score);
std::optional<QualityLevel> qualityLevel(const std::optional<ConnectionCheck>& connection);

// The text shown right after the flag for a style and the latest check (absent before the
// first one).
std::string qualityIndicator(QualityStyle style, const std::optional<ConnectionCheck>& connection);

}  // namespace tobrel
