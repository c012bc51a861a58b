/*
 * Turns a connection check into the short mark that follows the flag. Two constant tables indexed
 * by style hold the raw values and the texts to show; titleIndicator chooses from the second, and
 * qualityIndicator joins its separator and text into one string. A glyph depends on the
 * measurement's quality score, a number on its milliseconds, so the two are worked out
 * independently.
 */
#include "app/quality_style.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace tobrel {

namespace {

constexpr std::string_view space = " ";
constexpr std::string_view thinSpace = "\xE2\x80\x89";  // narrower, so a number sits close

// buildMenu uses these strings as item titles too, and settingKeys spells them out again, so all
// of them have to change together. Rewording one also makes a value stored under the old wording
// unrecognisable to qualityStyleFromRaw.
constexpr EnumTable<QualityStyle, std::string_view> rawValues({
    {QualityStyle::latency, "Задержка"},
    {QualityStyle::color, "Цвет"},
    {QualityStyle::emoji, "Эмодзи"},
});

// What a style shows after the flag: without a measurement a stand-in, with one either the
// number or a glyph for its level. Only the white circle carries the emoji variation selector.
struct StyleIndicators {
    std::string_view noMeasurement;
    TitleIndicator::Kind noMeasurementKind = TitleIndicator::Kind::none;
    bool showsNumber = false;
    // Read only when `showsNumber` is false; a style that shows a number fills it with `noGlyphs`.
    LevelTexts glyphs;
};

constexpr LevelTexts noGlyphs({
    {QualityLevel::good, ""},
    {QualityLevel::fair, ""},
    {QualityLevel::poor, ""},
});

constexpr EnumTable<QualityStyle, StyleIndicators> indicators({
    {QualityStyle::latency,
     {"\xC2\xB7\xC2\xB7\xC2\xB7",  // "···"
      TitleIndicator::Kind::placeholder, true, noGlyphs}},
    {QualityStyle::color,
     {"\xE2\x9A\xAA\xEF\xB8\x8F",  // "⚪️"
      TitleIndicator::Kind::glyph, false,
      LevelTexts({
          {QualityLevel::good, "\xF0\x9F\x9F\xA2"},  // 🟢
          {QualityLevel::fair, "\xF0\x9F\x9F\xA1"},  // 🟡
          {QualityLevel::poor, "\xF0\x9F\x94\xB4"},  // 🔴
      })}},
    {QualityStyle::emoji,
     {"\xE2\x8F\xB3",  // "⏳"
      TitleIndicator::Kind::glyph, false,
      LevelTexts({
          {QualityLevel::good, "\xF0\x9F\x9A\x80"},  // 🚀
          {QualityLevel::fair, "\xF0\x9F\x99\x82"},  // 🙂
          {QualityLevel::poor, "\xF0\x9F\x90\xA2"},  // 🐢
      })}},
});

}  // namespace

std::string_view rawValue(QualityStyle style) {
    return rawValues[style];
}

// Walks allQualityStyles, so a newly added style is recognised without a change here. Unknown or
// empty text gives nothing, and the fallback is left to the caller.
std::optional<QualityStyle> qualityStyleFromRaw(std::string_view text) {
    for (const QualityStyle style : allQualityStyles) {
        if (text == rawValue(style)) {
            return style;
        }
    }
    return std::nullopt;
}

// Both bounds are exclusive: 75 is good, 74 and 40 are fair, 39 and everything below it is poor.
QualityLevel qualityLevelOfScore(std::int64_t score) {
    return score > 74 ? QualityLevel::good : score > 39 ? QualityLevel::fair : QualityLevel::poor;
}

// No check yet and a check without a measurement give the same empty result; connectionLine is
// where the two are told apart.
std::optional<QualityLevel> qualityLevel(const std::optional<ConnectionCheck>& connection) {
    if (!connection || !connection->measurement) {
        return std::nullopt;
    }
    return qualityLevelOfScore(connection->measurement->qualityScore());
}

// The result is a view of `none` or of a table entry, so the text behind them must outlive it.
std::string_view textForLevel(std::optional<QualityLevel> quality, std::string_view none,
                              const LevelTexts& byLevel) {
    return quality ? byLevel[*quality] : none;
}

TitleIndicator titleIndicator(QualityStyle style,
                              const std::optional<ConnectionCheck>& connection) {
    const StyleIndicators& shows = indicators[style];
    TitleIndicator indicator;
    indicator.separator = std::string(space);
    if (!connection || !connection->measurement) {
        indicator.kind = shows.noMeasurementKind;
        indicator.text = std::string(shows.noMeasurement);
        return indicator;
    }
    if (shows.showsNumber) {
        indicator.kind = TitleIndicator::Kind::number;
        indicator.text = wholeMilliseconds(connection->measurement->milliseconds);
        indicator.separator = std::string(thinSpace);
        return indicator;
    }
    indicator.kind = TitleIndicator::Kind::glyph;
    // The dereference relies on the early return above, which has ruled out both cases where
    // qualityLevel gives nothing.
    indicator.text = std::string(shows.glyphs[*qualityLevel(connection)]);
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
    // to_chars writes no terminating zero, so the string is cut at `end`. 42.5 gives "42" and 43.5
    // gives "44"; a failed conversion gives an empty string.
    return error == std::errc{} ? std::string(number, end) : std::string();
}

}  // namespace tobrel
