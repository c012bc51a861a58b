#include "platform/xdg/exec_line.h"

namespace tobrel {

std::string quoteExecArgument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#`()";
    bool needsQuotes =
        argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (needsQuotes) {
        out += '"';
    }
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
        }
        out += c;
    }
    if (needsQuotes) {
        out += '"';
    }
    return out;
}

std::optional<std::vector<std::string>> splitExecLine(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;     // something, even an empty quoted text, belongs to `current`
    bool onlyFieldCodes = true;  // `current` came from field codes alone and is dropped
    const std::size_t n = exec.size();

    const auto finish = [&] {
        if (inArgument && !(onlyFieldCodes && current.empty())) {
            arguments.push_back(std::move(current));
        }
        current.clear();
        inArgument = false;
        onlyFieldCodes = true;
    };
    // Field codes are expanded before quotes are looked at, so they count inside quotes too.
    const auto percent = [&](std::size_t& i) {
        inArgument = true;
        if (i + 1 < n && exec[i + 1] == '%') {
            current += '%';
            onlyFieldCodes = false;
            ++i;
        } else if (i + 1 < n) {
            ++i;  // a field code: we launch with no files or URLs, so it stands for nothing
        } else {
            current += '%';
            onlyFieldCodes = false;
        }
    };

    for (std::size_t i = 0; i < n; ++i) {
        char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '%') {
            percent(i);
        } else if (c == '"') {
            inArgument = true;
            onlyFieldCodes = false;
            for (++i;; ++i) {
                if (i == n) {
                    return std::nullopt;
                }
                char q = exec[i];
                if (q == '"') {
                    break;
                }
                if (q == '%') {
                    percent(i);
                    onlyFieldCodes = false;
                    continue;
                }
                if (q == '\\' && i + 1 < n &&
                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    q = exec[++i];
                }
                current += q;
            }
        } else if (c == '\'') {
            inArgument = true;
            onlyFieldCodes = false;
            std::size_t close = exec.find('\'', i + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            current.append(exec.substr(i + 1, close - i - 1));
            i = close;
        } else {
            if (c == '\\' && i + 1 < n) {
                c = exec[++i];
            }
            inArgument = true;
            onlyFieldCodes = false;
            current += c;
        }
    }
    finish();
    return arguments;
}

}  // namespace tobrel
