#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/enum_table.h"
#include "platform/status_item.h"
#include "probe/latency_measurement.h"

namespace tobrel {

// The three indicator styles, in menu order. Stored by their Russian raw values. A new style
// goes into the enumeration and the switch below; the compiler then names every table that
// lacks its row.
enum class QualityStyle { latency, color, emoji };

constexpr auto enumeratorsOf(QualityStyle) {
    return listEnumerators<QualityStyle>([](QualityStyle style) {
        switch (style) {
            case QualityStyle::latency:
            case QualityStyle::color:
            case QualityStyle::emoji:
                return true;
        }
        return false;
    });
}

inline constexpr auto allQualityStyles = allEnumerators<QualityStyle>;

std::string_view rawValue(QualityStyle style);

// Exact match with a raw value only: same characters, same case.
std::optional<QualityStyle> qualityStyleFromRaw(std::string_view text);

// How good a measured connection is, by the same two thresholds every indicator uses (a score
// above 74, then above 39). Nothing without a measurement.
enum class QualityLevel { good, fair, poor };

constexpr auto enumeratorsOf(QualityLevel) {
    return listEnumerators<QualityLevel>([](QualityLevel level) {
        switch (level) {
            case QualityLevel::good:
            case QualityLevel::fair:
            case QualityLevel::poor:
                return true;
        }
        return false;
    });
}
QualityLevel qualityLevelOfScore(std::int64_t score);
std::optional<QualityLevel> qualityLevel(const std::optional<ConnectionCheck>& connection);

// The text for each level, or `none` without a measurement.
using LevelTexts = EnumTable<QualityLevel, std::string_view>;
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
