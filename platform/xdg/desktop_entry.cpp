/*
 * Reads the main group of a desktop entry text into a key-to-value map, and converts string values
 * to and from their escaped form. Parsing stores values still escaped; the typed getters decode
 * them on each read, because a list has to be split while its escapes can still be told from
 * separators. Malformed lines are skipped rather than reported, so a getter sees a bad line as a
 * missing key.
 */
#include "platform/xdg/desktop_entry.h"

namespace tobrel {

namespace {

// The result points into the caller's characters, so it must not outlive them.
std::string_view trimmed(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// A repeated key keeps its last value, also when the main group itself appears twice.
DesktopEntry DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool inMainGroup = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // With CRLF line ends the header would otherwise fail the exact comparison below and the
        // whole group would be lost.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // The first '=' splits the line, so "Exec=env A=1 app" gives the key "Exec" and the value
        // "env A=1 app".
        std::size_t equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) {
            continue;
        }
        std::string_view key = trimmed(line.substr(0, equals));
        std::string_view value = line.substr(equals + 1);
        // Blanks at the end stay part of the value, which is why boolean() trims again.
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        if (!key.empty()) {
            entry.raw_.insert_or_assign(std::string(key), std::string(value));
        }
    }
    return entry;
}

std::optional<std::string> DesktopEntry::string(const std::string& key) const {
    auto found = raw_.find(key);
    if (found == raw_.end()) {
        return std::nullopt;
    }
    return unescapeDesktopString(found->second);
}

// Any other spelling, such as "True" or an empty value, counts as absent and gives `fallback`.
bool DesktopEntry::boolean(const std::string& key, bool fallback) const {
    auto found = raw_.find(key);
    if (found == raw_.end()) {
        return fallback;
    }
    std::string_view value = trimmed(found->second);
    if (value == "true" || value == "1") {
        return true;
    }
    if (value == "false" || value == "0") {
        return false;
    }
    return fallback;
}

// Empty items are dropped, so a closing ';' adds nothing, and a key with an empty value gives an
// empty list, not nullopt.
std::optional<std::vector<std::string>> DesktopEntry::list(const std::string& key) const {
    auto found = raw_.find(key);
    if (found == raw_.end()) {
        return std::nullopt;
    }
    std::vector<std::string> items;
    std::string item;  // still escaped, apart from "\;"
    const auto finish = [&] {
        if (!item.empty()) {
            items.push_back(unescapeDesktopString(item));
        }
        item.clear();
    };
    const std::string& value = found->second;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            // "\;" is resolved here because unescapeDesktopString would keep its backslash. Other
            // pairs are copied whole: "a\;b;c" gives "a;b" and "c", while in "a\\;b" the pair is a
            // backslash and the ';' still separates.
            if (value[i + 1] == ';') {
                item += ';';
            } else {
                item.append(value, i, 2);
            }
            ++i;
        } else if (value[i] == ';') {
            finish();
        } else {
            item += value[i];
        }
    }
    finish();
    return items;
}

// A ';' passes unchanged, so the result suits a single string, not a list item.
std::string escapeDesktopString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            // Readers drop blanks after '=', so a leading space has to be spelled out.
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescapeDesktopString(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Taking both characters at once keeps the second backslash of "\\n" from starting a new
        // escape: the result is a backslash and an "n", not a line break.
        char next = value[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            // Unknown escapes are kept whole: some writers put "\$" into Exec lines, and the Exec
            // parser then still sees the backslash it expects.
            default:
                out += '\\';
                out += next;
        }
    }
    return out;
}

}  // namespace tobrel
