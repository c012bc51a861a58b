/*
 * Checks the settings store against real files in a scratch folder that XDG_CONFIG_HOME points to.
 * Values go in through set or setAll and are read back twice, from the store itself and from a
 * separate reader process, which shows what really reached the disk. Around that the tests watch
 * how the file is written: by replacement, once per call, and not at all when nothing changed.
 * Others put something awkward in place first, such as hand-edited text, a pipe, a link, a
 * leftover temporary file or a lock, and then construct the store, because the cleaning up happens
 * at construction.
 */
#include "platform/qt/qt_settings_store.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "app/endpoint_settings.h"
#include "platform/qt/qt_diagnostics.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedEnv;
using test::ScratchDir;
using test::writeFile;

// Two digits for each byte, embedded NULs included, so any text can be compared and printed: the
// three bytes a, NUL, b become 610062. The unsigned loop variable keeps bytes from 0x80 up from
// being sign-extended to eight digits.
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
    // The child inherits the environment, so a ScopedEnv in force in the test decides which file
    // it reads.
    reader.start(QStringLiteral(TOBREL_SETTINGS_READER), {QString::fromStdString(key)});
    // Since nullopt also stands for an absent key, a reader that fails has to be recorded as a
    // failure of its own.
    if (!reader.waitForFinished(20000) || reader.exitCode() != 0) {
        ADD_FAILURE() << "the settings reader failed";
        return std::nullopt;
    }
    std::string out = reader.readAllStandardOutput().toStdString();
    if (out == "absent") {
        return std::nullopt;
    }
    // Keeps what follows the first space. Without a space, find gives npos, adding 1 wraps it to
    // 0, and the whole output is kept.
    return "hex:" + out.substr(out.find(' ') + 1);
}

// Counts the renames onto tobrel.conf in its folder, from construction until replacements().
class ReplacementWatch {
  public:
    explicit ReplacementWatch(const std::string& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // The temporary files' IN_CREATE keeps inotify from merging two renames into one event.
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
            ADD_FAILURE() << "inotify";
        }
    }
    ~ReplacementWatch() { close(fd_); }

    // Drains the events that are waiting and returns at once when there are no more, as the
    // descriptor does not block. The count is kept between calls, so a second call gives the total
    // since construction, not the number since the first.
    int replacements() {
        // The kernel writes whole event records into this buffer, so it needs their alignment for
        // the cast below.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                count_ += (event->mask & IN_MOVED_TO) && std::string(event->name) == "tobrel.conf";
                // Records differ in length: a 16-byte header, then len bytes of padded name. For
                // tobrel.conf, 11 characters and a NUL are padded to 16, so the next record starts
                // 32 bytes on.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

  private:
    int fd_;
    int count_ = 0;
};

// Tells apart the ways a file can be touched: a replacement changes the inode, a rewrite in place
// the modification time, and even a change of mode or owner shows in the change time.
struct FileIdentity {
    ino_t inode;
    timespec modified;
    timespec changed;
};

FileIdentity identityOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mtim, info.st_ctim};
}

// timespec is a C struct with no comparison of its own. Googletest's templates would not find this
// operator inside this namespace, so the tests call it within EXPECT_TRUE instead of using
// EXPECT_EQ.
bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sorted because a directory is listed in no particular order, and the tests compare whole lists.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SettingsStoreTest : public ::testing::Test {
  protected:
    std::string file() const { return dir_ / "config/tobrel/tobrel.conf"; }
    std::string folder() const { return dir_ / "config/tobrel"; }

    ScratchDir dir_;
    // Must stay below dir_, whose path it uses: members are built in the order of their
    // declaration.
    ScopedEnv configHome_{"XDG_CONFIG_HOME", dir_ / "config"};
};

struct TextCase {
    std::string name;
    std::string text;
};

// Googletest finds this by argument type and prints the name alone, instead of a text that may
// hold NULs, broken UTF-8 or 100000 characters.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsRoundTripTest : public SettingsStoreTest,
                              public ::testing::WithParamInterface<TextCase> {};

TEST_P(SettingsRoundTripTest, TextComesBackByteForByte) {
    const std::string& text = GetParam().text;
    QtSettingsStore store;
    // A different value goes in first, so that storing the text is a real change and a lost write
    // would show up as "before".
    store.set("lastCountry", "before");
    store.set("lastCountry", text);

    EXPECT_EQ(store.string("lastCountry"), text);
    // Written through at once: the next run sees it while this store still lives.
    EXPECT_EQ(readInAnotherRun("lastCountry"), "hex:" + hex(text)) << readFile(file()).value_or("");
}

// The texts are chosen to collide with the file format: separators, quotes, comment signs,
// escapes, line ends, section headers and the @ forms that QSettings uses for values that are not
// strings. Texts with a NUL need an explicit length, as a plain literal would end at it: "a\0b" is
// passed with length 3.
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
    test::CaseName());

// The file member is written to disk byte for byte. An expected value of nullopt means that the
// key must not read as a text, whether it is absent or holds something else.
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

// The comma decides between list and text: a, b without quotes is a list and gives nullopt, while
// "a, b" in quotes is one string. Keys above any section and keys under [General] are the same to
// QSettings, but a key in another group is not found under its bare name.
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
    test::CaseName());

TEST_F(SettingsStoreTest, SetKeepsTheRestOfAHandEditedFile) {
    writeFile(file(), "qualityStyle=Цвет\nlastIP=a, b\n[other]\nx=1\n");
    QtSettingsStore().set("lastFlag", "🏳️");
    EXPECT_EQ(readInAnotherRun("lastFlag"), "hex:" + hex("🏳️"));
    EXPECT_EQ(readInAnotherRun("qualityStyle"), "hex:" + hex("Цвет"));
    QtSettingsStore fresh;
    // The unquoted a, b is a list, and the rewrite must not have turned it into a text.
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
    // The old file still exists while the new one is being written, so the two cannot share an
    // inode number. An equal number would mean that the old file was written over.
    EXPECT_NE(before.st_ino, after.st_ino) << "rewritten in place, a crash could truncate it";
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(fs::path(file()).parent_path())) {
        names.push_back(item.path().filename().string());
    }
    // Neither a temporary file nor a lock file may stay behind after the write.
    EXPECT_EQ(names, std::vector<std::string>{"tobrel.conf"});
}

TEST_F(SettingsStoreTest, SetAllReplacesTheFileOnceForAllValues) {
    QtSettingsStore store;
    // Written before the watch begins: it creates the folder, which inotify needs to exist, and
    // keeps its own replacement out of the count.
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
    // The write is finished when setAll returns, so its events are already waiting and a read that
    // does not block sees them all.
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
    // Overrides the fixture's value for this test with a path of which no part exists yet.
    ScopedEnv configHome("XDG_CONFIG_HOME", dir_ / "a/b/c");
    QtSettingsStore().set("qualityStyle", "Задержка");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "a/b/c/tobrel/tobrel.conf"));
    EXPECT_EQ(readInAnotherRun("qualityStyle"), "hex:" + hex("Задержка"));
}

// Permissions do not stop root, who runs the tests in CI, so a file stands where the folder goes.
TEST_F(SettingsStoreTest, UnwritableLocationKeepsValuesForThisRunOnly) {
    writeFile(dir_ / "config/tobrel", "in the way");
    QtDiagnostics diagnostics(false);
    QtSettingsStore store(QtSettingsStore::defaultFilePath(), diagnostics);

    ::testing::internal::CaptureStderr();
    // Two writes fail here, yet one line is expected in total: the failure is reported once, not
    // for each value.
    store.set("lastIP", "1.1.1.1");
    store.set("lastFlag", "🏳️");
    std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(store.string("lastIP"), "1.1.1.1");
    EXPECT_EQ(store.string("lastFlag"), "🏳️");
    // The values above live in the store's memory, so another process finds nothing.
    EXPECT_EQ(readInAnotherRun("lastIP"), std::nullopt);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(file()), std::string::npos) << errors;
}

// Only a write that did not reach the file is reported: not every write after one that failed
// (a full disk, here a file size limit), and not a write to a file that held a comment line.
TEST_F(SettingsStoreTest, ReportsOnlyTheWritesThatFailed) {
    writeFile(folder() + "/tobrel.conf", "# my notes\nqualityStyle=Цвет\n");
    // Kept in memory: a file of its own would meet the size limit below too.
    struct Reports final : Diagnostics {
        bool enabled(DiagnosticArea, DiagnosticLevel) const override { return true; }
        void say(DiagnosticArea, DiagnosticLevel, std::string_view line) override {
            lines += std::string(line) + "\n";
        }
        std::string lines;
    } diagnostics;
    QtSettingsStore store(QtSettingsStore::defaultFilePath(), diagnostics);
    // Clears the log first, so the result holds just what this one write reported.
    const auto reportsOf = [&](const auto& write) {
        diagnostics.lines.clear();
        write();
        return diagnostics.lines;
    };
    EXPECT_EQ(reportsOf([&] { store.set("lastIP", "192.0.2.7"); }), "");
    EXPECT_EQ(readInAnotherRun("lastIP"), "hex:" + hex("192.0.2.7"));

    // As a full disk would: no file may grow past a few bytes.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered. The hard limit stays, because an unprivileged process could
    // not raise it again afterwards. The qualityStyle line alone takes 21 bytes before its line
    // end, so a new file cannot fit into 16.
    const rlimit tiny{16, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const std::string failed = reportsOf([&] { store.set("lastIP", "198.51.100.2"); });
    // Lifted before the checks, so that nothing but the write under test meets the limit.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(failed.find(file()), std::string::npos) << failed;
    // The failed write got no further than its temporary file, so the value stored before it is
    // still there.
    EXPECT_EQ(readInAnotherRun("lastIP"), "hex:" + hex("192.0.2.7"));

    // The first write after the failure succeeds and must be silent, although the store has seen
    // an error before.
    EXPECT_EQ(reportsOf([&] { store.set("lastIP", "203.0.113.5"); }), "");
    EXPECT_EQ(readInAnotherRun("lastIP"), "hex:" + hex("203.0.113.5"));
    EXPECT_EQ(reportsOf([&] { store.set("lastCountry", "Germany"); }), "");
}

// In builds with assertions an adapter stops at a call off the application's thread.
TEST(SettingsStoreDeathTest, ACallOffTheMainThreadStopsTheProgram) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    // In this style the test binary is started anew for each death test instead of going on in a
    // forked copy, which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QtSettingsStore store;
    // The pattern is looked for in what the dying process prints; a failed assertion prints its
    // expression, so the check's name has to appear there.
    EXPECT_DEATH(std::thread([&] { store.set("lastIP", "192.0.2.7"); }).join(), "onItsThread");
    EXPECT_DEATH(std::thread([&] { (void)store.string("lastIP"); }).join(), "onItsThread");
#endif
}

// Every lookup stores its three keys; mostly they are what the file already holds.
TEST_F(SettingsStoreTest, SameValuesLeaveTheFileUntouched) {
    QtSettingsStore store;
    store.set("qualityStyle", "Цвет");
    store.setAll({{"lastFlag", "🇩🇪"}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}});
    // Taken after the first writes, so the state compared below is that of a file which already
    // holds all four values.
    const FileIdentity before = identityOf(file());
    const std::string bytes = readFile(file()).value_or("");
    // Also begun only now, to leave the preparing writes out of the count. It would catch a
    // replacement by an identical file, which a comparison of the bytes cannot.
    ReplacementWatch watch(folder());

    for (int i = 0; i < 3; ++i) {
        store.setAll({{"lastFlag", "🇩🇪"}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}});
        store.set("qualityStyle", "Цвет");
    }

    const FileIdentity after = identityOf(file());
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_TRUE(after.modified == before.modified);
    EXPECT_TRUE(after.changed == before.changed);
    EXPECT_EQ(watch.replacements(), 0);
    EXPECT_EQ(readFile(file()), bytes);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"tobrel.conf"});
}

// Another writer (a second store on the same file, a hand edit) changed the value since this
// store last read it: writing the value this store last saw must still reach the file.
TEST_F(SettingsStoreTest, AWriteOfTheValueReadEarlierStillReplacesAnotherWritersChange) {
    QtSettingsStore store;
    store.set("qualityStyle", "Цвет");
    // The read gives this store a remembered value that the second store then makes out of date.
    ASSERT_EQ(store.string("qualityStyle"), "Цвет");
    QtSettingsStore().set("qualityStyle", "Эмодзи");

    // Equal to what this store remembers but not to what the file holds, so a comparison with
    // memory alone would wrongly skip it.
    store.set("qualityStyle", "Цвет");
    EXPECT_EQ(readInAnotherRun("qualityStyle"), "hex:" + hex("Цвет"));
}

TEST_F(SettingsStoreTest, OneChangedValueReplacesTheFileOnceWithAllKeys) {
    QtSettingsStore store;
    store.setAll({{"lastFlag", "🇩🇪"}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}});
    const FileIdentity before = identityOf(file());
    ReplacementWatch watch(folder());

    // Only lastIP differs, by its last digit. The two unchanged keys still have to be in the new
    // file, since it takes the place of the old one as a whole.
    store.setAll({{"lastFlag", "🇩🇪"}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.8"}});

    EXPECT_NE(identityOf(file()).inode, before.inode);
    EXPECT_EQ(watch.replacements(), 1);
    EXPECT_EQ(readInAnotherRun("lastFlag"), "hex:" + hex("🇩🇪"));
    EXPECT_EQ(readInAnotherRun("lastCountry"), "hex:" + hex("Germany"));
    EXPECT_EQ(readInAnotherRun("lastIP"), "hex:" + hex("192.0.2.8"));

    store.setAll({{"lastFlag", "🇫🇷"}, {"lastCountry", "France"}, {"lastIP", "192.0.2.9"}});
    // The watch counts on from before: one replacement from the first change and one from this
    // call make 2.
    EXPECT_EQ(watch.replacements(), 2);
    EXPECT_EQ(readInAnotherRun("lastCountry"), "hex:" + hex("France"));
}

// Skipping writes must not change what the file holds: the same calls, written through every
// time by QSettings itself, give the same bytes.
TEST_F(SettingsStoreTest, FileBytesAreThoseOfWritingEveryTime) {
    // In a folder of its own, but built by the same calls, so the two files can be compared as
    // they are.
    const std::string reference = dir_ / "reference/tobrel.conf";
    QSettings everyTime(QString::fromStdString(reference), QSettings::IniFormat);
    QtSettingsStore store;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const Pairs germany{{"lastFlag", "🇩🇪"}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}};
    const Pairs korea{
        {"lastFlag", "🇰🇷"}, {"lastCountry", "Korea, Republic of"}, {"lastIP", "2001:db8::1"}};
    const Pairs style{{"qualityStyle", "Эмодзи"}};
    // Not valid UTF-8, which makes it the one case here that is stored as bytes instead of as a
    // string.
    const Pairs raw{{"lastCountry", std::string("\xff a", 3)}};
    // The order matters: it repeats a set directly, repeats one after another key was written, and
    // returns to older values, so both skipped and real writes occur in many states of the file.
    for (const Pairs& pairs :
         {germany, germany, style, korea, style, korea, germany, raw, raw, germany, style}) {
        store.setAll(pairs);
        for (const auto& [key, value] : pairs) {
            const QString text = QString::fromStdString(value);
            // A value is written as a string only if it survives the way through QString. The
            // bytes of raw do not: 0xff becomes the replacement character, three bytes in UTF-8,
            // so 3 bytes come back as 5 and the value goes in as a QByteArray.
            everyTime.setValue(QString::fromStdString(key),
                               text.toStdString() == value
                                   ? QVariant(text)
                                   : QVariant(QByteArray::fromStdString(value)));
        }
        // Forces the reference file out to disk, so that both files are complete when they are
        // compared after each step.
        everyTime.sync();
        ASSERT_EQ(readFile(file()), readFile(reference));
    }
}

// The store keeps what it read; a hand edit since then must not make the next lookup's values
// look unchanged.
TEST_F(SettingsStoreTest, HandEditIsReplacedByTheNextLookup) {
    QtSettingsStore store;
    store.setAll({{"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}});
    // Changes one remembered value, leaves the other as it was and adds a key the store has not
    // seen.
    writeFile(file(), "lastCountry=Atlantis\nlastIP=192.0.2.7\npingTarget=192.0.2.1\n");

    store.setAll({{"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}});

    EXPECT_EQ(readInAnotherRun("lastCountry"), "hex:" + hex("Germany"));
    // The added line must survive, so the new file has to start from what is on disk now and not
    // from what the store remembers.
    EXPECT_EQ(readInAnotherRun("pingTarget"), "hex:" + hex("192.0.2.1"));
}

TEST_F(SettingsStoreTest, LinkToARegularFileStaysALink) {
    writeFile(dir_ / "real/tobrel.conf", "qualityStyle=Цвет\n");
    fs::create_directories(folder());
    fs::create_symlink(dir_ / "real/tobrel.conf", file());
    QtSettingsStore store;
    EXPECT_EQ(store.string("qualityStyle"), "Цвет");

    store.set("lastIP", "192.0.2.7");

    EXPECT_TRUE(fs::is_symlink(file()));
    // Reads the target by its own path: the value must have arrived there, not in a new file put
    // in the place of the link.
    EXPECT_NE(readFile(dir_ / "real/tobrel.conf").value_or("").find("lastIP=192.0.2.7\n"),
              std::string::npos);
    EXPECT_EQ(readInAnotherRun("lastIP"), "hex:" + hex("192.0.2.7"));
    EXPECT_EQ(readInAnotherRun("qualityStyle"), "hex:" + hex("Цвет"));
}

struct NotAFileCase {
    std::string name;
    // Makes what stands at `path`, with `scratch` for anything it points to. False: this
    // machine does not allow it.
    bool (*make)(const std::string& path, const std::string& scratch);
};

void PrintTo(const NotAFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsNotAFileTest : public SettingsStoreTest,
                             public ::testing::WithParamInterface<NotAFileCase> {};

// Describes the link itself, where stat would follow it. The word struct is needed in these
// declarations because a function named stat hides the type.
struct stat lstatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A pipe would also hang the start if it were read.
TEST_P(SettingsNotAFileTest, IsNeitherReadNorReplaced) {
    fs::create_directories(folder());
    // False is taken as a missing permission and skips the case; making the device node, for one,
    // needs privileges.
    if (!GetParam().make(file(), dir_.path())) {
        GTEST_SKIP() << "not allowed here";
    }
    const struct stat before = lstatOf(file());
    // Filled only if the path leads to something. It stays empty for the dangling link and the
    // link loop, where stat fails, and the comparison of the target is then left out.
    std::optional<struct stat> targetBefore;
    if (struct stat target{}; stat(file().c_str(), &target) == 0) {
        targetBefore = target;
    }
    const std::vector<std::string> names = namesIn(folder());

    QtDiagnostics diagnostics(false);
    QtSettingsStore store(QtSettingsStore::defaultFilePath(), diagnostics);
    ::testing::internal::CaptureStderr();
    // Both ways of writing are tried. The values must then be readable from this store, and the
    // two refused writes together give one line of report.
    store.set("qualityStyle", "Цвет");
    store.setAll({{"lastFlag", "🇩🇪"}, {"lastIP", "192.0.2.7"}});
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(store.string("qualityStyle"), "Цвет");
    EXPECT_EQ(store.string("lastIP"), "192.0.2.7");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(file()), std::string::npos) << errors;
    const struct stat after = lstatOf(file());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // For a link, the checks above cover the link alone. What it points to must be the same object
    // of the same kind as well.
    if (targetBefore) {
        struct stat target {};
        ASSERT_EQ(stat(file().c_str(), &target), 0);
        EXPECT_EQ(target.st_ino, targetBefore->st_ino);
        EXPECT_EQ(target.st_mode, targetBefore->st_mode);
    }
    EXPECT_EQ(namesIn(folder()), names) << "a temporary or lock file left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsNotAFileTest,
    ::testing::Values(
        NotAFileCase{"Pipe", [](const std::string& path,
                                const std::string&) { return mkfifo(path.c_str(), 0600) == 0; }},
        NotAFileCase{"LinkToAPipe",
                     [](const std::string& path, const std::string& scratch) {
                         return mkfifo((scratch + "/pipe").c_str(), 0600) == 0 &&
                                symlink((scratch + "/pipe").c_str(), path.c_str()) == 0;
                     }},
        // A node of its own, like /dev/null, so that a fault cannot harm the real one.
        NotAFileCase{"LinkToADevice",
                     [](const std::string& path, const std::string& scratch) {
                         const std::string node = scratch + "/null";
                         return mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                                symlink(node.c_str(), path.c_str()) == 0;
                     }},
        NotAFileCase{"Folder", [](const std::string& path,
                                  const std::string&) { return mkdir(path.c_str(), 0700) == 0; }},
        NotAFileCase{"DanglingLink",
                     [](const std::string& path, const std::string& scratch) {
                         return symlink((scratch + "/nothing").c_str(), path.c_str()) == 0;
                     }},
        NotAFileCase{"LinkLoop",
                     [](const std::string& path, const std::string&) {
                         // A link that names itself cannot be resolved, so stat fails with an
                         // error other than that of a missing target.
                         return symlink(path.c_str(), path.c_str()) == 0;
                     }}),
    test::CaseName());

TEST_F(SettingsStoreTest, StaleTemporaryFilesAreRemovedAtStart) {
    writeFile(file(), "qualityStyle=Цвет\n");
    // The names that count as leftovers are the file's own name, a dot and exactly six letters or
    // digits. The list below misses that by one detail each: a suffix of 3, 5 or 7 characters, a
    // hyphen among the six, another base name, or no suffix at all.
    const std::vector<std::string> orphans{"tobrel.conf.uJUwnC", "tobrel.conf.000000"};
    const std::vector<std::string> others{"tobrel.conf.bak",     "tobrel.conf.uJUwn",
                                          "tobrel.conf.uJUwnCx", "tobrel.conf.uJ-wnC",
                                          "other.conf.uJUwnC",   "notes"};
    for (const auto& name : orphans) {
        writeFile(dir_ / ("config/tobrel/" + name), "lastIP=1\n");
    }
    for (const auto& name : others) {
        writeFile(dir_ / ("config/tobrel/" + name), "x");
    }
    // A link with a temporary name is not ours; what it points to least of all.
    writeFile(dir_ / "elsewhere", "keep");
    fs::create_symlink(dir_ / "elsewhere", dir_ / "config/tobrel/tobrel.conf.LnK000");
    // All are made an hour old, so a file that is kept owes it to its name and not to being
    // recent. Links are left out, as setting the time would follow them to the target.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& item : fs::directory_iterator(folder())) {
        if (!item.is_symlink()) {
            fs::last_write_time(item.path(), old);
        }
    }

    // The constructor does the removing; no read or write is needed first.
    QtSettingsStore store;

    std::vector<std::string> expected = others;
    expected.push_back("tobrel.conf");
    expected.push_back("tobrel.conf.LnK000");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder()), expected);
    EXPECT_EQ(readFile(dir_ / "elsewhere"), "keep");
    EXPECT_EQ(store.string("qualityStyle"), "Цвет");
}

// While QSettings holds its lock a write is under way, and its new file is not an orphan.
TEST_F(SettingsStoreTest, TemporaryFileOfAWriteUnderWayIsKept) {
    writeFile(file(), "qualityStyle=Цвет\n");
    writeFile(dir_ / "config/tobrel/tobrel.conf.uJUwnC", "lastIP=1\n");
    fs::last_write_time(dir_ / "config/tobrel/tobrel.conf.uJUwnC",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Takes the same lock path that a writer uses, the file's name with .lock added. The leftover
    // has a name and an age that the test before this one expects to be removed, so the lock is
    // what makes the difference.
    QLockFile writer(QString::fromStdString(file() + ".lock"));
    ASSERT_TRUE(writer.tryLock(0));

    QtSettingsStore store;

    EXPECT_TRUE(fs::exists(dir_ / "config/tobrel/tobrel.conf.uJUwnC"));
}

// A writer killed between making the lock file and writing its pid into it leaves it empty;
// QLockFile would wait 30 s for it at the first write.
TEST_F(SettingsStoreTest, OwnerlessLockOfADeadWriteIsRemovedAtStart) {
    writeFile(file(), "qualityStyle=Цвет\n");
    writeFile(file() + ".lock", "");
    // An hour back puts the lock before the start of this process, which is what marks it as
    // abandoned.
    fs::last_write_time(file() + ".lock", fs::file_time_type::clock::now() - std::chrono::hours(1));

    QtSettingsStore store;

    ASSERT_FALSE(fs::exists(file() + ".lock"));
    // Shows that the way is really free: the write must reach the disk and leave no lock of its
    // own.
    store.set("lastIP", "192.0.2.7");
    EXPECT_EQ(readInAnotherRun("lastIP"), "hex:" + hex("192.0.2.7"));
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"tobrel.conf"});
}

// Made after this process started, it may be a live writer's, about to get its pid.
TEST_F(SettingsStoreTest, OwnerlessLockNewerThanTheProcessIsKept) {
    writeFile(file(), "qualityStyle=Цвет\n");
    writeFile(file() + ".lock", "");
    QtSettingsStore store;
    EXPECT_TRUE(fs::exists(file() + ".lock"));
    // A lock that is kept must not stand in the way of reading.
    EXPECT_EQ(store.string("qualityStyle"), "Цвет");
}

// For the two optional members, nullopt means that the key is set but cannot be used. An absent
// key is expected to give the built-in address instead, as in the case NoneSet.
struct EndpointEditCase {
    std::string name;
    std::string file;
    std::optional<std::string> pingTarget;
    std::optional<std::string> geolocationEndpoint;
    bool traceEndpoints;  // whether there is a list to use
};

void PrintTo(const EndpointEditCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsEndpointEditTest : public SettingsStoreTest,
                                 public ::testing::WithParamInterface<EndpointEditCase> {};

// What QSettings reads as no text is still a key the user set: it must fail, never fall back to
// the built-in services.
TEST_P(SettingsEndpointEditTest, KeyThatHoldsNoTextIsUnusableNotAbsent) {
    const EndpointEditCase& c = GetParam();
    writeFile(file(), c.file);
    // Goes through readEndpoints, because the difference between unusable and absent is what its
    // caller gets to see.
    const Endpoints endpoints = readEndpoints(QtSettingsStore());
    EXPECT_EQ(endpoints.pingTarget, c.pingTarget);
    EXPECT_EQ(endpoints.geolocationEndpoint, c.geolocationEndpoint);
    EXPECT_EQ(endpoints.traceEndpoints.has_value(), c.traceEndpoints);
}

// The same address is given twice, without and with quotes: its commas make a list in the first
// case, which is unusable, and plain text in the second. Trace addresses likewise have to be
// separated by spaces, as a comma between them turns the value into a list.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsEndpointEditTest,
    ::testing::Values(
        EndpointEditCase{"NoneSet", "qualityStyle=Цвет\n", "1.1.1.1", "https://ipwho.is/", true},
        EndpointEditCase{
            "UnquotedCommasMakeAList",
            "geolocationEndpoint=https://geo.test/json?fields=ip,success,country,country_code\n",
            "1.1.1.1", std::nullopt, true},
        EndpointEditCase{"QuotedCommasAreText",
                         "geolocationEndpoint=\"https://geo.test/"
                         "json?fields=ip,success,country,country_code\"\n",
                         "1.1.1.1", "https://geo.test/json?fields=ip,success,country,country_code",
                         true},
        EndpointEditCase{"Invalid", "pingTarget=@Invalid()\n", std::nullopt, "https://ipwho.is/",
                         true},
        EndpointEditCase{"Group", "[pingTarget]\nx=1\n", std::nullopt, "https://ipwho.is/", true},
        EndpointEditCase{"TraceList", "traceEndpoints=https://a.test/t, https://b.test/t\n",
                         "1.1.1.1", "https://ipwho.is/", false},
        EndpointEditCase{"TraceSpaces", "traceEndpoints=https://a.test/t https://b.test/t\n",
                         "1.1.1.1", "https://ipwho.is/", true}),
    test::CaseName());

// An xdgConfigHome of nullopt stands for the variable not being set at all, which differs from a
// value that is set but relative.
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
    // The fallback folder lies under HOME, so that is moved into the scratch directory too and the
    // user's real settings are not touched.
    ScopedEnv home("HOME", dir_.path());
    std::optional<std::string> configHome = c.xdgConfigHome;
    if (configHome && configHome->starts_with("{dir}")) {
        // The five characters of {dir} give way to the scratch path. The relative case does not
        // begin with them and is passed on as it stands.
        configHome->replace(0, 5, dir_.path());
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", configHome);
    std::string expected = c.expected;
    // Done without a check, so each case has to begin its expected path with {dir}.
    expected.replace(0, 5, dir_.path());

    EXPECT_EQ(QtSettingsStore::defaultFilePath(), expected);
    // A store made without a path must write to the place that defaultFilePath names.
    QtSettingsStore().set("lastIP", "x");
    EXPECT_TRUE(fs::is_regular_file(expected));
}

// A relative XDG_CONFIG_HOME is to be ignored under the XDG rules, so "xdg" is expected to lead to
// the same .config path as an unset variable.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPathTest,
    ::testing::Values(PathCase{"XdgConfigHome", "{dir}/xdg", "{dir}/xdg/tobrel/tobrel.conf"},
                      PathCase{"Unset", std::nullopt, "{dir}/.config/tobrel/tobrel.conf"},
                      PathCase{"Relative", "xdg", "{dir}/.config/tobrel/tobrel.conf"}),
    test::CaseName());

}  // namespace
}  // namespace tobrel
