#include "app/watch_format.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/latency_history.h"
#include "app/status_menu.h"
#include "location/country_flag.h"
#include "text/display_text.h"

namespace tobrel {

namespace {

constexpr std::pair<std::string_view, WatchFormat> formatNames[] = {
    {"waybar", WatchFormat::waybar},
    {"i3bar", WatchFormat::i3bar},
    {"plain", WatchFormat::plain},
};

// waybar hands text and tooltip to Pango as markup; these three would be read as markup.
std::string markupEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<QualityLevel> qualityOf(const PublicState& state) {
    if (!state.score) {
        return std::nullopt;
    }
    return qualityLevelOfScore(*state.score);
}

// How many of the last checks the waybar tooltip's line of blocks shows: six minutes at one a
// cycle, short enough for a tooltip line.
constexpr std::size_t tooltipBlocks = 24;

// The menu's IPv6 lines, from what the state says of them; outside text like the rest.
std::string ipv6Lines(const PublicState& state) {
    if (state.ipv6Address.empty()) {
        return {};
    }
    std::string lines = "\nIPv6: " + displayText(state.ipv6Address);
    if (state.ipv6Mismatch) {
        ShownState shown;
        shown.flag = state.flag;
        shown.locationIsStale = false;
        shown.ipv6 =
            Ipv6Exit{state.ipv6Address, countryFlag(state.ipv6CountryCode), state.ipv6Country};
        lines += "\n" + ipv6MismatchLine(shown);
    }
    return lines;
}

std::string recentBlocks(const PublicState& state) {
    const std::size_t from =
        state.history.size() > tooltipBlocks ? state.history.size() - tooltipBlocks : 0;
    std::vector<std::optional<double>> latencies;
    for (std::size_t at = from; at < state.history.size(); ++at) {
        latencies.push_back(state.history[at].latencyMs);
    }
    return blockLine(latencies);
}

// After the title, so that the flag stays first where a bar cuts the text short.
constexpr std::string_view mismatchMark = " \u26A0";

std::string dumped(const nlohmann::ordered_json& value) {
    // Not ASCII-only: bars read UTF-8, and the flag stays readable in a log.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string waybarLine(const std::optional<PublicState>& state) {
    nlohmann::ordered_json line;
    if (!state) {
        line["text"] = "";
        line["tooltip"] = "";
        line["class"] = "none";
        line["alt"] = "none";
        return dumped(line);
    }
    // A mismatch outranks the quality: a bar styles one class, and this is the one to see.
    const std::string quality =
        state->ipv6Mismatch ? "mismatch" : std::string(qualityName(qualityOf(*state)));
    // What comes over the bus is outside text like any other: each line goes through the rule
    // that the menu's lines go through, so no part can forge a line of its own.
    std::string tooltip = locationLine(state->flag, state->country, state->locationIsStale) +
                          "\nIP: " + displayText(state->ip) + ipv6Lines(*state) + "\n" +
                          displayText(state->connectionLine);
    if (!state->history.empty()) {
        tooltip += "\n" + recentBlocks(*state);
    }
    std::string text = displayText(state->title);
    if (state->ipv6Mismatch) {
        text += mismatchMark;
    }
    line["text"] = markupEscaped(text);
    line["tooltip"] = markupEscaped(tooltip);
    line["class"] = quality;
    line["alt"] = quality;
    if (state->score) {
        line["percentage"] = *state->score;
    }
    return dumped(line);
}

std::string i3barLine(const std::optional<PublicState>& state, bool first) {
    nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
    if (state) {
        nlohmann::ordered_json block;
        block["name"] = "tobrel";
        block["full_text"] = displayText(state->title);
        block["short_text"] = displayText(state->flag);
        block["color"] = i3barColor(qualityOf(*state));
        if (state->ipv6Mismatch) {
            block["urgent"] = true;
        }
        blocks.push_back(std::move(block));
    }
    // Built in place: gcc 12 warns wrongly (-Wrestrict) about `const char* + std::string&&`.
    std::string line = first ? std::string() : std::string(",");
    line += dumped(blocks);
    return line;
}

}  // namespace

std::optional<WatchFormat> watchFormatFromName(std::string_view name) {
    for (const auto& [known, format] : formatNames) {
        if (name == known) {
            return format;
        }
    }
    return std::nullopt;
}

std::vector<std::string> watchPreamble(WatchFormat format) {
    if (format == WatchFormat::i3bar) {
        return {R"({"version":1})", "["};
    }
    return {};
}

std::string watchLine(WatchFormat format, const std::optional<PublicState>& state, bool first) {
    switch (format) {
        case WatchFormat::waybar:
            return waybarLine(state);
        case WatchFormat::i3bar:
            return i3barLine(state, first);
        case WatchFormat::plain:
            break;
    }
    if (!state) {
        return {};
    }
    return state->ipv6Mismatch ? singleLine(state->title) + std::string(mismatchMark)
                               : singleLine(state->title);
}

std::string singleLine(std::string_view text) {
    return displayText(text);
}

std::string_view i3barColor(std::optional<QualityLevel> quality) {
    static constexpr LevelTexts colors({
        {QualityLevel::good, "#4CAF50"},
        {QualityLevel::fair, "#FFC107"},
        {QualityLevel::poor, "#F44336"},
    });
    return textForLevel(quality, "#9E9E9E", colors);
}

}  // namespace tobrel
