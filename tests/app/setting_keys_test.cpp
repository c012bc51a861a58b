/*
 * Holds the table of setting keys and two documents, the README and the man page, against each
 * other in both directions. The documents are read from the source tree and reduced to maps from
 * key name to the text about it, which the tests compare with settingKeys. A last test keeps the
 * documented trace endpoints equal to the list the probe uses.
 */
#include "app/setting_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "probe/connection_probe.h"

namespace tobrel {
namespace {

// A file that cannot be opened gives an empty string and no error, which is why the first test
// asserts that both texts are not empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The rows of every README table whose first column is headed "key": name → the whole row.
std::map<std::string, std::string> readmeKeyRows(const std::string& readme) {
    std::map<std::string, std::string> rows;
    bool inKeyTable = false;
    for (const std::string& line : linesOf(readme)) {
        // A table ends at the first line without a leading bar, so rows of a later table with
        // other columns are not taken for keys.
        if (!line.starts_with("|")) {
            inKeyTable = false;
            continue;
        }
        if (line.starts_with("| key |")) {
            inKeyTable = true;
            continue;
        }
        if (!inKeyTable || line.starts_with("| ---")) {
            continue;
        }
        const auto open = line.find('`');
        // Without an opening backtick, open + 1 wraps round to 0 and this search finds nothing
        // either; the check below catches both.
        const auto close = line.find('`', open + 1);
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        rows[line.substr(open + 1, close - open - 1)] = line;
    }
    return rows;
}

// The entries of the man page's section on advanced settings: name → its paragraph, with the
// man page's escaped hyphens read back.
std::map<std::string, std::string> manPageKeyEntries(const std::string& page) {
    std::map<std::string, std::string> entries;
    bool inSection = false;
    std::string current;
    bool afterTP = false;
    for (std::string line : linesOf(page)) {
        if (line.starts_with(".SH")) {
            inSection = line.find("ДОПОЛНИТЕЛЬНЫЕ НАСТРОЙКИ") != std::string::npos;
            current.clear();
            continue;
        }
        if (!inSection) {
            continue;
        }
        // The man page writes a hyphen as a backslash and a hyphen. Each pass removes one
        // backslash, so the search ends; a name or default with a hyphen would not match
        // otherwise.
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) {
            line.replace(at, 2, "-");
        }
        if (line == ".TP" || line == ".PP") {
            current.clear();
            afterTP = line == ".TP";
            continue;
        }
        // Only the first .B line after .TP names a key; a bold line further down belongs to the
        // text of the entry.
        if (afterTP && line.starts_with(".B ")) {
            current = line.substr(3);
            // Creates the entry even if no text follows, so a key with an empty paragraph still
            // counts as listed.
            entries[current];
            afterTP = false;
            continue;
        }
        if (!current.empty()) {
            entries[current] += line + "\n";
        }
    }
    return entries;
}

class SettingKeysDocumentation : public ::testing::Test {
  protected:
    const std::string readme = readFile(TOBREL_SOURCE_DIR "/README.md");
    const std::string manPage = readFile(TOBREL_SOURCE_DIR "/packaging/tobrel.1");
};

TEST_F(SettingKeysDocumentation, EveryAdvancedKeyIsInTheReadmeAndTheManPageWithItsDefault) {
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manPage.empty());
    const auto rows = readmeKeyRows(readme);
    const auto entries = manPageKeyEntries(manPage);
    for (const SettingKey key : allEnumerators<SettingKey>) {
        const SettingKeyInfo& info = settingKeys[key];
        if (info.documentation != KeyDocumentation::advanced) {
            // A key with another kind of documentation must be in neither document, so moving a
            // key out of the advanced ones means removing its text as well.
            EXPECT_FALSE(rows.contains(std::string(info.name))) << info.name;
            EXPECT_FALSE(entries.contains(std::string(info.name))) << info.name;
            continue;
        }
        const auto row = rows.find(std::string(info.name));
        ASSERT_NE(row, rows.end()) << info.name << " has no row in the README";
        const auto entry = entries.find(std::string(info.name));
        ASSERT_NE(entry, entries.end()) << info.name << " has no entry in the man page";
        // A default may be a list separated by spaces; its parts are looked for one by one, so the
        // documents need not keep the list on one line. An empty default has no parts and checks
        // nothing.
        std::istringstream parts{std::string(info.defaultValue)};
        for (std::string part; parts >> part;) {
            EXPECT_NE(row->second.find(part), std::string::npos)
                << info.name << ": the README does not give the default " << part;
            EXPECT_NE(entry->second.find(part), std::string::npos)
                << info.name << ": the man page does not give the default " << part;
        }
    }
}

// The other direction: a row or an entry left behind after a key was renamed or removed from the
// table fails here.
TEST_F(SettingKeysDocumentation, NothingDocumentedIsMissingFromTheTable) {
    std::set<std::string> known;
    for (const SettingKey key : allEnumerators<SettingKey>) {
        known.insert(std::string(settingKeys[key].name));
    }
    for (const auto& [name, row] : readmeKeyRows(readme)) {
        EXPECT_TRUE(known.contains(name)) << "the README documents " << name;
    }
    for (const auto& [name, entry] : manPageKeyEntries(manPage)) {
        EXPECT_TRUE(known.contains(name)) << "the man page documents " << name;
    }
}

TEST(SettingKeys, TheDocumentedTraceDefaultIsTheProbesOwn) {
    std::string joined;
    for (const std::string& url : ConnectionProbe::defaultTraceEndpoints()) {
        // One space goes between the endpoints and none at the ends, so order and separator both
        // have to agree with the table.
        joined += (joined.empty() ? "" : " ") + url;
    }
    EXPECT_EQ(settingKeys[SettingKey::traceEndpoints].defaultValue, joined);
}

}  // namespace
}  // namespace tobrel
