#include "app/public_state.h"

#include "text/display_text.h"

#include "app/status_menu.h"

namespace tobrel {

std::string countryCodeOfFlag(std::string_view flag) {
    // U+1F1E6 … U+1F1FF are F0 9F 87 A6 … F0 9F 87 BF in UTF-8.
    if (flag.size() != 8) {
        return {};
    }
    std::string code;
    for (std::size_t at = 0; at < 8; at += 4) {
        const auto last = static_cast<unsigned char>(flag[at + 3]);
        if (flag.substr(at, 3) != "\xF0\x9F\x87" || last < 0xA6 || last > 0xBF) {
            return {};
        }
        code += static_cast<char>('A' + (last - 0xA6));
    }
    return code;
}

std::string_view qualityName(std::optional<QualityLevel> quality) {
    static constexpr LevelTexts names({
        {QualityLevel::good, "good"},
        {QualityLevel::fair, "fair"},
        {QualityLevel::poor, "poor"},
    });
    return textForLevel(quality, "none", names);
}

PublicState makePublicState(const std::string& flag, const std::string& country,
                            const std::string& ip, bool locationIsStale,
                            const std::optional<ConnectionCheck>& connection, QualityStyle style) {
    // Scripts get the texts as the menu shows them: a line break or a control from the service
    // or a hand-edited file stays out of their lines too.
    PublicState state;
    state.countryCode = countryCodeOfFlag(flag);
    state.country = displayText(country);
    state.flag = displayText(flag);
    state.ip = displayText(ip);
    state.locationIsStale = locationIsStale;
    state.reachable = connection && connection->isReachable;
    if (connection && connection->measurement) {
        const LatencyMeasurement& measurement = *connection->measurement;
        state.latencyMs = measurement.milliseconds;
        state.latencySource =
            measurement.source == LatencyMeasurement::Source::https ? "https" : "icmp";
        state.score = static_cast<int>(measurement.qualityScore());
    }
    state.style = std::string(rawValue(style));
    state.indicator = qualityIndicator(style, connection);
    state.title = state.flag + state.indicator;
    state.connectionLine = connectionLine(connection);
    return state;
}

}  // namespace tobrel
