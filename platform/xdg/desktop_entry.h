#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel {

// The [Desktop Entry] group of a .desktop file, read leniently: other groups, comments and lines
// that are no "key=value" are skipped, and of a repeated key the last one counts.
class DesktopEntry {
  public:
    static DesktopEntry parse(std::string_view text);

    // The value of `key` with the string escapes (\s \n \t \r \\) resolved; nothing when absent.
    // Localised variants such as Name[ru] are separate keys.
    std::optional<std::string> string(const std::string& key) const;

    // "true" or "1" is true, "false" or "0" is false; anything else gives `fallback`.
    bool boolean(const std::string& key, bool fallback) const;

    // The items of a list value such as OnlyShowIn, separated by ';' ("\;" is a ';' inside an
    // item), each with the string escapes resolved; empty items are left out. Nothing when absent.
    std::optional<std::vector<std::string>> list(const std::string& key) const;

  private:
    std::map<std::string, std::string, std::less<>> raw_;
};

// The string escapes of a desktop entry value, so that any text fits on one "key=value" line.
std::string escapeDesktopString(std::string_view text);
std::string unescapeDesktopString(std::string_view value);

}  // namespace tobrel
