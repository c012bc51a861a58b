#include "app/quality_style.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace tobrel {

namespace {

constexpr std::string_view space = " ";
constexpr std::string_view thinSpace = "\xE2\x80\x89";  // narrower, so a number sits close

// Only the white circle carries the emoji variation selector; the other glyphs have none.
constexpr std::array<std::string_view, allQualityStyles.size()> rawValues = {
    "Задержка",
    "Цвет",
    "Эмодзи",
};
constexpr std::string_view noMeasurement[] = {
    "\xC2\xB7\xC2\xB7\xC2\xB7",  // "···"
    "\xE2\x9A\xAA\xEF\xB8\x8F",  // "⚪️"
    "\xE2\x8F\xB3",              // "⏳"
};
constexpr std::string_view colorGlyphs[] = {
    "\xF0\x9F\x9F\xA2",  // 🟢
    "\xF0\x9F\x9F\xA1",  // 🟡
    "\xF0\x9F\x94\xB4",  // 🔴
};
constexpr std::string_view emojiGlyphs[] = {
    "\xF0\x9F\x9A\x80",  // 🚀
    "\xF0\x9F\x99\x82",  // 🙂
    "\xF0\x9F\x90\xA2",  // 🐢
};

std::size_t indexOf(QualityStyle style) {
    return static_cast<std::size_t>(style);
}

}  // namespace

std::string_view rawValue(QualityStyle style) {
    return rawValues[indexOf(style)];
}

std::optional<QualityStyle> qualityStyleFromRaw(std::string_view text) {
    for (const QualityStyle style : allQualityStyles) {
        if (text == rawValue(style)) {
            return style;
        }
    }
    return std::nullopt;
}

QualityLevel qualityLevelOfScore(std::int64_t score) {
    return score > 74 ? QualityLevel::good : score > 39 ? QualityLevel::fair : QualityLevel::poor;
}

std::optional<QualityLevel> qualityLevel(const std::optional<ConnectionCheck>& connection) {
    if (!connection || !connection->measurement) {
        return std::nullopt;
    }
    return qualityLevelOfScore(connection->measurement->qualityScore());
}

std::string_view textForLevel(std::optional<QualityLevel> quality, std::string_view none,
                              const LevelTexts& byLevel) {
    return quality ? byLevel[static_cast<std::size_t>(*quality)] : none;
}

TitleIndicator titleIndicator(QualityStyle style,
                              const std::optional<ConnectionCheck>& connection) {
    TitleIndicator indicator;
    indicator.separator = std::string(space);
    if (!connection || !connection->measurement) {
        // The latency style's dots read as text; the other styles stand in with a sign.
        indicator.kind = style == QualityStyle::latency ? TitleIndicator::Kind::placeholder
                                                        : TitleIndicator::Kind::glyph;
        indicator.text = std::string(noMeasurement[indexOf(style)]);
        return indicator;
    }
    const LatencyMeasurement& measurement = *connection->measurement;
    if (style == QualityStyle::latency) {
        indicator.kind = TitleIndicator::Kind::number;
        indicator.text = wholeMilliseconds(measurement.milliseconds);
        indicator.separator = std::string(thinSpace);
        return indicator;
    }
    const auto level = static_cast<std::size_t>(*qualityLevel(connection));
    const auto& glyphs = style == QualityStyle::color ? colorGlyphs : emojiGlyphs;
    indicator.kind = TitleIndicator::Kind::glyph;
    indicator.text = std::string(glyphs[level]);
    return indicator;
}

std::string qualityIndicator(QualityStyle style, const std::optional<ConnectionCheck>& connection) {
    const TitleIndicator indicator = titleIndicator(style, connection);
    return indicator.separator + indicator.text;
}

std::string wholeMilliseconds(double milliseconds) {
    // to_chars rounds as printf does and, unlike snprintf, parses no format and reads no
    // locale: it runs several times at every render.
    char number[400];  // enough for the 309 digits of the largest double
    const auto [end, error] =
        std::to_chars(number, number + sizeof number, milliseconds, std::chars_format::fixed, 0);
    return error == std::errc{} ? std::string(number, end) : std::string();
}

}  // namespace tobrel
