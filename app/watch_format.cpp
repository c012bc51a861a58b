#include "app/watch_format.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/status_menu.h"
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
    const std::string quality(qualityName(qualityOf(*state)));
    // What comes over the bus is outside text like any other: each line goes through the rule
    // that the menu's lines go through, so no part can forge a line of its own.
    const std::string tooltip = locationLine(state->flag, state->country, state->locationIsStale) +
                                "\nIP: " + displayText(state->ip) + "\n" +
                                displayText(state->connectionLine);
    line["text"] = markupEscaped(displayText(state->title));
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
    return state ? singleLine(state->title) : std::string();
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
