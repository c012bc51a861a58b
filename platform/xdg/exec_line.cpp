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

namespace {

// One pass over an Exec value, a step per kind of character. Each step starts at `i` on the
// character it handles and leaves `i` on the last character it used.
class ExecLineSplitter {
  public:
    explicit ExecLineSplitter(std::string_view execValue) : exec(execValue), n(execValue.size()) {}

    std::optional<std::vector<std::string>> split() {
        for (i = 0; i < n; ++i) {
            const char c = exec[i];
            bool wellFormed = true;
            if (c == ' ' || c == '\t' || c == '\n') {
                endArgument();
            } else if (c == '%') {
                fieldCode();
            } else if (c == '"') {
                wellFormed = doubleQuoted();
            } else if (c == '\'') {
                wellFormed = singleQuoted();
            } else {
                plain();
            }
            if (!wellFormed) {
                return std::nullopt;
            }
        }
        endArgument();
        return std::move(arguments);
    }

  private:
    void endArgument() {
        if (inArgument && !(onlyFieldCodes && current.empty())) {
            arguments.push_back(std::move(current));
        }
        current.clear();
        inArgument = false;
        onlyFieldCodes = true;
    }

    // Field codes are expanded before quotes are looked at, so they count inside quotes too.
    void fieldCode() {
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
    }

    // False when the closing quote is missing.
    bool doubleQuoted() {
        inArgument = true;
        onlyFieldCodes = false;
        for (++i;; ++i) {
            if (i == n) {
                return false;
            }
            char q = exec[i];
            if (q == '"') {
                return true;
            }
            if (q == '%') {
                fieldCode();
                onlyFieldCodes = false;
                continue;
            }
            if (q == '\\' && i + 1 < n &&
                std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                q = exec[++i];
            }
            current += q;
        }
    }

    bool singleQuoted() {
        inArgument = true;
        onlyFieldCodes = false;
        const std::size_t close = exec.find('\'', i + 1);
        if (close == std::string_view::npos) {
            return false;
        }
        current.append(exec.substr(i + 1, close - i - 1));
        i = close;
        return true;
    }

    void plain() {
        char c = exec[i];
        if (c == '\\' && i + 1 < n) {
            c = exec[++i];
        }
        inArgument = true;
        onlyFieldCodes = false;
        current += c;
    }

    const std::string_view exec;
    const std::size_t n;
    std::size_t i = 0;
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;     // something, even an empty quoted text, belongs to `current`
    bool onlyFieldCodes = true;  // `current` came from field codes alone and is dropped
};

}  // namespace

std::optional<std::vector<std::string>> splitExecLine(std::string_view exec) {
    return ExecLineSplitter(exec).split();
}

}  // namespace tobrel
