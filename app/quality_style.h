#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status_item.h"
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

// The text for a level from a table in QualityLevel's order (good, fair, poor), or `none`
// without a measurement.
using LevelTexts = std::array<std::string_view, 3>;
std::string_view textForLevel(std::optional<QualityLevel> quality, std::string_view none,
                              const LevelTexts& byLevel);

// What the title shows right after the flag for a style and the latest check (absent before the
// first one), with its kind and the separator that goes before it on one line.
TitleIndicator titleIndicator(QualityStyle style, const std::optional<ConnectionCheck>& connection);

// A latency in whole milliseconds, rounded as printf's "%.0f" rounds (an exact half to even),
// digits only: no grouping, no decimal point, whatever the locale.
std::string wholeMilliseconds(double milliseconds);

// The same on one line: the separator, then the text.
std::string qualityIndicator(QualityStyle style, const std::optional<ConnectionCheck>& connection);

}  // namespace tobrel
