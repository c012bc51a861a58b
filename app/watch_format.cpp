#include "app/watch_format.h"

#include <nlohmann/json.hpp>

#include "app/status_menu.h"

namespace tobrel {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence starting at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const auto lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string cleaned(std::string_view text, bool controls) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        if (length == 0) {
            out += replacement;
            ++at;
        } else if (controls && length == 1 && (lead < 0x20 || lead == 0x7F)) {
            out += replacement;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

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
    const std::string tooltip = locationLine(state->flag, state->country, state->locationIsStale) +
                                "\nIP: " + state->ip + "\n" + state->connectionLine;
    line["text"] = markupEscaped(wellFormedUtf8(state->title));
    line["tooltip"] = markupEscaped(wellFormedUtf8(tooltip));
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
        block["full_text"] = wellFormedUtf8(state->title);
        block["short_text"] = wellFormedUtf8(state->flag);
        block["color"] = i3barColor(qualityOf(*state));
        blocks.push_back(std::move(block));
    }
    return (first ? "" : ",") + dumped(blocks);
}

}  // namespace

std::optional<WatchFormat> watchFormatFromName(std::string_view name) {
    if (name == "waybar") {
        return WatchFormat::waybar;
    }
    if (name == "i3bar") {
        return WatchFormat::i3bar;
    }
    if (name == "plain") {
        return WatchFormat::plain;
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
    return cleaned(text, true);
}

std::string wellFormedUtf8(std::string_view text) {
    return cleaned(text, false);
}

std::string_view i3barColor(std::optional<QualityLevel> quality) {
    if (!quality) {
        return "#9E9E9E";
    }
    switch (*quality) {
        case QualityLevel::good:
            return "#4CAF50";
        case QualityLevel::fair:
            return "#FFC107";
        case QualityLevel::poor:
            break;
    }
    return "#F44336";
}

}  // namespace tobrel
