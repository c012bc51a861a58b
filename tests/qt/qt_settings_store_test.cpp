#include "platform/qt/qt_settings_store.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "tests/qt/scratch_dir.h"

namespace tobrel {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::writeFile;

std::string hex(const std::string& bytes) {
    std::string out;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

// What the program's next run reads under `key`, asked of a process of its own.
std::optional<std::string> readInAnotherRun(const std::string& key) {
    QProcess reader;
    reader.start(QStringLiteral(TOBREL_SETTINGS_READER), {QString::fromStdString(key)});
    if (!reader.waitForFinished(20000) || reader.exitCode() != 0) {
        ADD_FAILURE() << "the settings reader failed";
        return std::nullopt;
    }
    std::string out = reader.readAllStandardOutput().toStdString();
    if (out == "absent") {
        return std::nullopt;
    }
    return "hex:" + out.substr(out.find(' ') + 1);
}

class SettingsStoreTest : public ::testing::Test {
  protected:
    std::string file() const { return dir_ / "config/tobrel/tobrel.conf"; }

    ScratchDir dir_;
    ScopedEnv configHome_{"XDG_CONFIG_HOME", dir_ / "config"};
};

struct TextCase {
    std::string name;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsRoundTripTest : public SettingsStoreTest,
                              public ::testing::WithParamInterface<TextCase> {};

TEST_P(SettingsRoundTripTest, TextComesBackByteForByte) {
    const std::string& text = GetParam().text;
    QtSettingsStore store;
    store.set("lastCountry", "before");
    store.set("lastCountry", text);

    EXPECT_EQ(store.string("lastCountry"), text);
    // Written through at once: the next run sees it while this store still lives.
    EXPECT_EQ(readInAnotherRun("lastCountry"), "hex:" + hex(text)) << readFile(file()).value_or("");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRoundTripTest,
    ::testing::Values(
        TextCase{"Empty", ""}, TextCase{"Space", " "}, TextCase{"LeadingSpaces", "  lead"},
        TextCase{"TrailingSpaces", "trail  "}, TextCase{"Comma", "a,b"},
        TextCase{"CommaSpace", "Korea, Republic of"}, TextCase{"Quotes", "\"quoted\" 'single'"},
        TextCase{"OnlyAQuote", "\""}, TextCase{"Equals", "a=b"}, TextCase{"Semicolon", ";a;b"},
        TextCase{"Hash", "#not a comment"}, TextCase{"Backslashes", "\\a\\\\b\\"},
        TextCase{"EscapeLookalike", "\\x41\\n\\0"}, TextCase{"Newlines", "one\ntwo\r\nthree\n"},
        TextCase{"Tab", "a\tb"}, TextCase{"ControlBytes", std::string("a\x01\x1f\x7f", 4)},
        TextCase{"Nul", std::string("a\0b", 3)},
        TextCase{"WhiteFlag", "\xF0\x9F\x8F\xB3\xEF\xB8\x8F"}, TextCase{"FlagPair", "🇷🇺"},
        TextCase{"Russian", "Определяем страну…"},
        TextCase{"MixedScripts", "Côte d’Ivoire · 日本 · עברית"}, TextCase{"AtSign", "@home"},
        TextCase{"InvalidLookalike", "@Invalid()"}, TextCase{"ByteArrayLookalike", "@ByteArray(x)"},
        TextCase{"VariantLookalike", "@Variant(x)"},
        TextCase{"SectionLookalike", "x\n[General]\nlastIP=1.2.3.4"},
        TextCase{"Ipv6", "2001:db8::1"}, TextCase{"NotUtf8", std::string("\xff\xfe a \xc3", 6)},
        TextCase{"Long", std::string(100000, 'x')}),
    [](const auto& row) { return row.param.name; });

struct HandEditCase {
    std::string name;
    std::string file;
    std::string key;
    std::optional<std::string> expected;
};

void PrintTo(const HandEditCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsHandEditTest : public SettingsStoreTest,
                             public ::testing::WithParamInterface<HandEditCase> {};

TEST_P(SettingsHandEditTest, OnlyTextsReadAsTexts) {
    const HandEditCase& c = GetParam();
    writeFile(file(), c.file);
    EXPECT_EQ(QtSettingsStore().string(c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsHandEditTest,
    ::testing::Values(
        HandEditCase{"Utf8Text", "qualityStyle=Цвет\n", "qualityStyle", "Цвет"},
        HandEditCase{"Utf8WithByteOrderMark", "\xEF\xBB\xBFqualityStyle=Эмодзи\n", "qualityStyle",
                     "Эмодзи"},
        HandEditCase{"GeneralSection", "[General]\nqualityStyle=Цвет\n", "qualityStyle", "Цвет"},
        HandEditCase{"WindowsLineEnds", "qualityStyle=Цвет\r\nlastIP=1\r\n", "qualityStyle",
                     "Цвет"},
        HandEditCase{"QuotedText", "lastIP=\"a, b\"\n", "lastIP", "a, b"},
        HandEditCase{"Empty", "lastIP=\n", "lastIP", ""},
        HandEditCase{"NumberIsText", "lastIP=5\n", "lastIP", "5"},
        HandEditCase{"List", "lastIP=a, b\n", "lastIP", std::nullopt},
        HandEditCase{"Invalid", "lastIP=@Invalid()\n", "lastIP", std::nullopt},
        HandEditCase{"Group", "[lastIP]\nx=1\n", "lastIP", std::nullopt},
        HandEditCase{"KeyInAnotherGroup", "[other]\nlastIP=1\n", "lastIP", std::nullopt},
        HandEditCase{"KeysAreCaseSensitive", "LastIP=1\n", "lastIP", std::nullopt},
        HandEditCase{"Absent", "lastFlag=x\n", "lastIP", std::nullopt},
        HandEditCase{"NotIni", "\x01\x02 garbage [[[\n", "lastIP", std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST_F(SettingsStoreTest, SetKeepsTheRestOfAHandEditedFile) {
    writeFile(file(), "qualityStyle=Цвет\nlastIP=a, b\n[other]\nx=1\n");
    QtSettingsStore().set("lastFlag", "🏳️");
    EXPECT_EQ(readInAnotherRun("lastFlag"), "hex:" + hex("🏳️"));
    EXPECT_EQ(readInAnotherRun("qualityStyle"), "hex:" + hex("Цвет"));
    QtSettingsStore fresh;
    EXPECT_EQ(fresh.string("lastIP"), std::nullopt);
}

TEST_F(SettingsStoreTest, WritesByReplacingTheFile) {
    QtSettingsStore store;
    store.set("lastIP", "1.1.1.1");
    struct stat before {};
    ASSERT_EQ(stat(file().c_str(), &before), 0);

    store.set("lastIP", "2.2.2.2");

    struct stat after {};
    ASSERT_EQ(stat(file().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "rewritten in place, a crash could truncate it";
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(fs::path(file()).parent_path())) {
        names.push_back(item.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"tobrel.conf"});
}

TEST_F(SettingsStoreTest, SetAllReplacesTheFileOnceForAllValues) {
    QtSettingsStore store;
    store.set("qualityStyle", "Цвет");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The temporary files' IN_CREATE keeps inotify from merging two renames into one event.
    ASSERT_GE(
        inotify_add_watch(watch, fs::path(file()).parent_path().c_str(), IN_MOVED_TO | IN_CREATE),
        0);

    store.setAll({{"lastFlag", "🇩🇪"}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}});

    int replacements = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            replacements +=
                (event->mask & IN_MOVED_TO) && std::string(event->name) == "tobrel.conf" ? 1 : 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(replacements, 1) << "a crash between replacements could mix two lookups";
    EXPECT_EQ(readInAnotherRun("lastFlag"), "hex:" + hex("🇩🇪"));
    EXPECT_EQ(readInAnotherRun("lastCountry"), "hex:" + hex("Germany"));
    EXPECT_EQ(readInAnotherRun("lastIP"), "hex:" + hex("192.0.2.7"));
    EXPECT_EQ(readInAnotherRun("qualityStyle"), "hex:" + hex("Цвет"));
}

TEST_F(SettingsStoreTest, CreatesMissingFolders) {
    ScopedEnv configHome("XDG_CONFIG_HOME", dir_ / "a/b/c");
    QtSettingsStore().set("qualityStyle", "Задержка");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "a/b/c/tobrel/tobrel.conf"));
    EXPECT_EQ(readInAnotherRun("qualityStyle"), "hex:" + hex("Задержка"));
}

// Permissions do not stop root, who runs the tests in CI, so a file stands where the folder goes.
TEST_F(SettingsStoreTest, UnwritableLocationKeepsValuesForThisRunOnly) {
    writeFile(dir_ / "config/tobrel", "in the way");
    QtSettingsStore store;

    ::testing::internal::CaptureStderr();
    store.set("lastIP", "1.1.1.1");
    store.set("lastFlag", "🏳️");
    std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(store.string("lastIP"), "1.1.1.1");
    EXPECT_EQ(store.string("lastFlag"), "🏳️");
    EXPECT_EQ(readInAnotherRun("lastIP"), std::nullopt);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(file()), std::string::npos) << errors;
}

struct PathCase {
    std::string name;
    std::optional<std::string> xdgConfigHome;
    std::string expected;  // {dir} is the scratch directory
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsPathTest : public SettingsStoreTest,
                         public ::testing::WithParamInterface<PathCase> {};

TEST_P(SettingsPathTest, LivesInTheUsersConfigFolder) {
    const PathCase& c = GetParam();
    ScopedEnv home("HOME", dir_.path());
    std::optional<std::string> configHome = c.xdgConfigHome;
    if (configHome && configHome->starts_with("{dir}")) {
        configHome->replace(0, 5, dir_.path());
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", configHome);
    std::string expected = c.expected;
    expected.replace(0, 5, dir_.path());

    EXPECT_EQ(QtSettingsStore::defaultFilePath(), expected);
    QtSettingsStore().set("lastIP", "x");
    EXPECT_TRUE(fs::is_regular_file(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPathTest,
    ::testing::Values(PathCase{"XdgConfigHome", "{dir}/xdg", "{dir}/xdg/tobrel/tobrel.conf"},
                      PathCase{"Unset", std::nullopt, "{dir}/.config/tobrel/tobrel.conf"},
                      PathCase{"Relative", "xdg", "{dir}/.config/tobrel/tobrel.conf"}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace tobrel
