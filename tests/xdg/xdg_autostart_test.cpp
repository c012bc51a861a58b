/*
 * Exercises XdgAutostart end to end: whether a login would start this program, switching that on
 * and off, and finding the program's own path. The base fixture points the XDG variables and PATH
 * into a scratch directory, so tests write real entry files there, call the adapter and read back
 * its status and its files. Table-driven suites cover entry contents, desktops, awkward paths and
 * failures. Where possible the verdict is also held against tools a real session uses: systemd's
 * autostart generator, gio and desktop-file-validate. Several tests deliberately keep one adapter
 * object through many changes, because it holds its answer between calls and must notice when that
 * answer goes stale.
 */
#include "platform/xdg/xdg_autostart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/xdg/desktop_entry.h"
#include "platform/xdg/exec_line.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedEnv;
using test::ScratchDir;
using test::writeFile;

// Runs a program found on PATH with `arguments`; its exit status, or -1.
int runProgram(const std::vector<std::string>& arguments) {
    // The pointers borrow the strings in `arguments`, which outlive the call. The child gets its
    // own copy of that memory at the fork, so they stay valid up to execvp.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execvp finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // execvp returns only when it could not start the program. _exit then ends the child at
        // once, without running the test process's exit handlers or flushing its buffers a second
        // time. A tool that is not installed therefore gives 127, which fails a check for 0.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // A child killed by a signal has no exit status, so it counts as -1 just like a failed fork or
    // wait.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Everything the first writer puts into the FIFO open for reading at `fd`, or nothing when none
// came in time (a launch that never happened must fail the test, not hang it). Closes `fd`.
std::optional<std::string> readFifo(int fd) {
    std::string text;
    bool gotAnything = false;
    for (;;) {
        // Waiting comes before reading because the FIFO was opened without blocking: read returns
        // 0 while no writer has opened it yet, which would look the same as a writer that has
        // finished.
        pollfd ready{fd, POLLIN, 0};
        // The limit is 20 seconds for each wait, not for the whole call. A timeout (0) and an
        // error (-1) both end the loop with whatever has arrived.
        if (poll(&ready, 1, 20000) <= 0) {
            break;
        }
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            gotAnything = true;
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            break;  // the writer is done
        }
    }
    close(fd);
    // A writer that closes without writing a byte gives nothing, the same as no writer at all.
    return gotAnything ? std::optional<std::string>(text) : std::nullopt;
}

// The path is quoted for the Exec line first and escaped as a desktop-file string second, since a
// reader undoes the two in the opposite order. A quote in a"b becomes a\"b inside quotes and then
// a\\"b in the file. `extra` lands in the same [Desktop Entry] group and has to bring its own line
// ends.
std::string entryFor(const std::string& program, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=Tobrel\nExec=" +
           escapeDesktopString(quoteExecArgument(program)) + "\n" + extra;
}

// A session's folders in a scratch directory: the user's in config/, the system's in system/,
// and this program installed as bin/tobrel, with bin/ first on PATH.
class AutostartTest : public ::testing::Test {
  protected:
    AutostartTest()
        : configHome_("XDG_CONFIG_HOME", dir_ / "config"),
          configDirs_("XDG_CONFIG_DIRS", dir_ / "system"),
          path_("PATH", dir_ / "bin:/usr/bin:/bin"),
          desktop_("XDG_CURRENT_DESKTOP", std::nullopt) {
        installProgram(program_);
    }

    // Takes any path, so that the launch tests can put the same script into oddly named folders.
    // Callers rely on writeFile to make the folders above it.
    static void installProgram(const std::string& path) {
        // Writes where it was started from, so a real launcher can show which path it ran.
        writeFile(path, "#!/bin/sh\nprintf '%s' \"$0\" > \"$TOBREL_LAUNCHED\"\n");
        // Without the execute bit neither a launcher nor a TryExec check would take the file for a
        // program.
        fs::permissions(path, fs::perms::owner_all);
    }

    std::string userEntry() const { return dir_ / "config/autostart/tobrel.desktop"; }
    std::string systemEntry() const { return dir_ / "system/autostart/tobrel.desktop"; }

    // Members are built in this order and destroyed in reverse, so the scratch directory has to
    // stay first: the variables and program_ are computed from it.
    ScratchDir dir_;
    ScopedEnv configHome_;
    ScopedEnv configDirs_;
    ScopedEnv path_;
    ScopedEnv desktop_;  // the developer's own session must not decide the outcome
    std::string program_ = dir_ / "bin/tobrel";
};

// An entry left as nullopt is not written at all, which differs from one that is present but empty
// or hidden.
struct StatusCase {
    std::string name;
    std::optional<std::string> user;    // the user's entry; "{ours}" stands for our Exec line
    std::optional<std::string> system;  // the same for the system-wide one
    LoginItemStatus expected;
    std::optional<std::string> desktop = std::nullopt;  // $XDG_CURRENT_DESKTOP
};

// GoogleTest finds this overload through the namespace of its argument and prints the case name in
// failure messages instead of a dump of the struct. The other case types have one for the same
// reason.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class AutostartStatusTest : public AutostartTest,
                            public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AutostartStatusTest, ReadsTheEntryThatCounts) {
    const StatusCase& c = GetParam();
    // Only the OursThroughSymlink case names this link, but making it for every case keeps the
    // body free of branches.
    fs::create_symlink(program_, dir_ / "bin/link-to-tobrel");
    // Replaces the first occurrence of each mark, so a case can use each one once. The table is
    // built before any scratch directory exists, which is why paths have to be filled in here.
    const auto expand = [&](std::string text) {
        const std::string mark = "{ours}";
        if (auto at = text.find(mark); at != std::string::npos) {
            text.replace(at, mark.size(),
                         "Exec=" + escapeDesktopString(quoteExecArgument(program_)));
        }
        if (auto at = text.find("{dir}"); at != std::string::npos) {
            text.replace(at, 5, dir_.path());
        }
        return text;
    };
    if (c.user) {
        writeFile(userEntry(), expand(*c.user));
    }
    if (c.system) {
        writeFile(systemEntry(), expand(*c.system));
    }
    // Takes the place of the fixture's unset value for the rest of the test. A case without a
    // desktop keeps the variable unset.
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
    // A new object has nothing kept from an earlier look, so this tests the reading of the entry
    // alone.
    EXPECT_EQ(XdgAutostart(program_).status(), c.expected);
}

// Holds no Exec line on purpose: each case adds its own, and NoExec uses the head as it stands.
const std::string kHead = "[Desktop Entry]\nType=Application\nName=Tobrel\n";

// An entry counts as ours by the program its Exec line leads to, not by its text: a symlink and a
// bare name on PATH both reach bin/tobrel, while {dir}/old/tobrel does not. A key below another
// group header belongs to that group, so that Exec is not seen. The user's file replaces the
// system's file of the same name as a whole: one holding only Hidden=true switches off a system
// entry that would start us.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartStatusTest,
    ::testing::Values(
        StatusCase{"NoEntry", std::nullopt, std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"Ours", kHead + "{ours}\n", std::nullopt, LoginItemStatus::enabled},
        StatusCase{"OursHidden", kHead + "{ours}\nHidden=true\n", std::nullopt,
                   LoginItemStatus::notRegistered},
        StatusCase{"OursDisabledForGnome", kHead + "{ours}\nX-GNOME-Autostart-enabled=false\n",
                   std::nullopt, LoginItemStatus::notRegistered, "GNOME"},
        StatusCase{"OursEnabledForGnome", kHead + "{ours}\nX-GNOME-Autostart-enabled=true\n",
                   std::nullopt, LoginItemStatus::enabled},
        StatusCase{"SomeoneElses", kHead + "Exec=/usr/bin/true\n", std::nullopt,
                   LoginItemStatus::notRegistered},
        StatusCase{"MovedCopy", kHead + "Exec={dir}/old/tobrel\n", std::nullopt,
                   LoginItemStatus::notRegistered},
        StatusCase{"OursThroughSymlink", kHead + "Exec={dir}/bin/link-to-tobrel\n", std::nullopt,
                   LoginItemStatus::enabled},
        StatusCase{"OursByNameOnPath", kHead + "Exec=tobrel %U\n", std::nullopt,
                   LoginItemStatus::enabled},
        StatusCase{"NoExec", kHead, std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"ExecOnlyInAnotherGroup", kHead + "[Desktop Action x]\n{ours}\n", std::nullopt,
                   LoginItemStatus::notRegistered},
        StatusCase{"SystemWideOurs", std::nullopt, kHead + "{ours}\n", LoginItemStatus::enabled},
        StatusCase{"SystemWideHidden", std::nullopt, kHead + "{ours}\nHidden=true\n",
                   LoginItemStatus::notRegistered},
        StatusCase{"SystemWideSomeoneElses", std::nullopt, kHead + "Exec=/usr/bin/true\n",
                   LoginItemStatus::notRegistered},
        StatusCase{"UserHidesSystemWide", kHead + "Hidden=true\n", kHead + "{ours}\n",
                   LoginItemStatus::notRegistered},
        StatusCase{"UserOverridesSystemWide", kHead + "{ours}\n", kHead + "Exec=/usr/bin/true\n",
                   LoginItemStatus::enabled}),
    test::CaseName());

// In builds with assertions an adapter stops at a call off the thread that made it.
TEST(XdgAutostartDeathTest, ACallOffItsThreadStopsTheProgram) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    // This style runs the test binary anew for each death check instead of only forking, which
    // suits a statement that starts threads. The child repeats the test from its top, so it builds
    // its own `autostart`.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    XdgAutostart autostart(std::string("/usr/bin/tobrel"));
    // The object belongs to the thread that made it, here the test's own, and the call comes from
    // another. If the call returned, join would finish normally and the check would fail. The
    // pattern is looked for in what the dying process writes to stderr.
    EXPECT_DEATH(std::thread([&] { (void)autostart.status(); }).join(), "onItsThread");
    EXPECT_DEATH(std::thread([&] { (void)autostart.registerApp(); }).join(), "onItsThread");
#endif
}

TEST_F(AutostartTest, LaterSystemDirectoriesCountOnlyWithoutAnEarlierEntry) {
    // The / binds tighter than the +, so this is <scratch>/first:<scratch>/second, a list of two
    // directories in order of precedence.
    ScopedEnv dirs("XDG_CONFIG_DIRS", dir_ / "first:" + dir_ / "second");
    writeFile(dir_ / "second/autostart/tobrel.desktop", entryFor(program_));
    EXPECT_EQ(XdgAutostart(program_).status(), LoginItemStatus::enabled);
    // The entry in second/ would still start us, but the earlier directory decides alone, even
    // when all its entry says is no.
    writeFile(dir_ / "first/autostart/tobrel.desktop", entryFor(program_, "Hidden=true\n"));
    EXPECT_EQ(XdgAutostart(program_).status(), LoginItemStatus::notRegistered);
}

constexpr const char* kSystemdGenerator =
    "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

// Whether systemd's autostart generator, through which a Plasma session starts autostart
// entries, would start the user's tobrel.desktop under the present environment: the unit it
// makes and the conditions it puts on it for $XDG_CURRENT_DESKTOP. Nothing when it is not
// installed.
std::optional<bool> systemdStarts(const std::string& scratch) {
    if (access(kSystemdGenerator, X_OK) != 0) {
        return std::nullopt;
    }
    const std::string units = scratch + "/units";
    // The function runs several times on one scratch directory, and a unit left from the previous
    // desktop would pass for a fresh result.
    fs::remove_all(units);
    fs::create_directories(units);
    // A generator is given three output directories, for normal, early and late priority. Naming
    // the same one three times means the unit is found whichever it picks.
    EXPECT_EQ(runProgram({kSystemdGenerator, units, units, units}), 0);
    std::optional<std::string> unit = readFile(units + "/app-tobrel@autostart.service");
    // For an entry it will not start under any condition, the generator makes no unit, so none is
    // an answer and not an error.
    if (!unit) {
        return false;
    }
    std::istringstream lines(*unit);
    const std::string condition = "ExecCondition=";
    for (std::string line; std::getline(lines, line);) {
        // A unit starts only when each of its ExecCondition commands succeeds, so the first
        // failure settles it. The commands run as children of this process and see the
        // $XDG_CURRENT_DESKTOP the caller has set at that moment.
        if (line.starts_with(condition) &&
            runProgram({"sh", "-c", line.substr(condition.size())}) != 0) {
            return false;
        }
    }
    return true;
}

// The desktops as $XDG_CURRENT_DESKTOP names them ("" for unset): the columns of the table below.
const std::vector<std::string> kDesktops{"",    "GNOME", "ubuntu:GNOME", "X-Cinnamon",
                                         "KDE", "XFCE",  "LXQt",         "MATE"};

// Compares whole strings: leaving out "GNOME" still keeps "ubuntu:GNOME", so a case that concerns
// both has to name both.
std::vector<std::string> allDesktopsBut(const std::vector<std::string>& left) {
    std::vector<std::string> rest;
    for (const std::string& desktop : kDesktops) {
        if (std::find(left.begin(), left.end(), desktop) == left.end()) {
            rest.push_back(desktop);
        }
    }
    return rest;
}

// The strings in startsIn are matched as a whole against kDesktops, so each has to be spelled
// exactly as it is there.
struct SessionCase {
    std::string name;
    std::string lines;  // added to our entry; {dir} is the scratch folder, {program} our path
    std::vector<std::string> startsIn;  // the desktops whose session starts the entry
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class AutostartSessionTest : public AutostartTest,
                             public ::testing::WithParamInterface<SessionCase> {};

// The switch is on exactly where the session would start us. One object for every desktop, so
// that what it keeps between calls has to follow the desktop too.
TEST_P(AutostartSessionTest, OnOnlyWhereTheSessionStartsIt) {
    const SessionCase& c = GetParam();
    // A file that exists but lacks the execute bit, for the TryExecNotExecutable case.
    writeFile(dir_ / "plain.txt", "not a program");
    std::string lines = c.lines;
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{dir}", dir_.path()}, {"{program}", program_}}) {
        if (auto at = lines.find(mark); at != std::string::npos) {
            lines.replace(at, mark.size(), value);
        }
    }
    // Written once, before the loop. From here on only the environment changes, so no change in
    // the folders prompts the adapter to look again.
    writeFile(userEntry(), entryFor(program_, lines));
    XdgAutostart autostart(program_);
    for (const std::string& desktop : kDesktops) {
        // An empty name stands for a variable that is not set, not for one set to an empty string.
        // The setting has to live through the systemd check below too, which reads the same
        // variable.
        ScopedEnv current("XDG_CURRENT_DESKTOP",
                          desktop.empty() ? std::nullopt : std::optional<std::string>(desktop));
        const bool starts =
            std::find(c.startsIn.begin(), c.startsIn.end(), desktop) != c.startsIn.end();
        EXPECT_EQ(autostart.status(),
                  starts ? LoginItemStatus::enabled : LoginItemStatus::notRegistered)
            << "XDG_CURRENT_DESKTOP=" << desktop;
        // For Plasma, and a session that names no desktop, systemd's generator has the last word.
        if (desktop == "KDE" || desktop.empty()) {
            // On a machine without the generator this cross-check is left out and the table alone
            // decides.
            if (std::optional<bool> systemd = systemdStarts(dir_.path())) {
                EXPECT_EQ(*systemd, starts) << "systemd, XDG_CURRENT_DESKTOP=" << desktop;
            }
        }
    }
}

// Under "ubuntu:GNOME" the name ubuntu is looked up before GNOME. With OnlyShowIn=GNOME and
// NotShowIn=ubuntu, ubuntu is found first and says no, plain GNOME says yes, and the other
// desktops are not in OnlyShowIn, so one column of eight remains. An empty OnlyShowIn restricts
// nothing. The X-GNOME key set to false counts in three columns only, GNOME, ubuntu:GNOME and
// X-Cinnamon, which is why an XFCE-only entry with it still starts.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartSessionTest,
    ::testing::Values(
        SessionCase{"Plain", "", kDesktops},
        SessionCase{"HiddenFalse", "Hidden=false\n", kDesktops},
        SessionCase{"Hidden", "Hidden=true\n", {}},
        SessionCase{"NotShownInXfce", "NotShowIn=XFCE;\n", allDesktopsBut({"XFCE"})},
        // xfce4-session and lxqt-session compare desktop names without regard to case; GLib
        // (GNOME) and systemd (Plasma) compare them exactly.
        SessionCase{"NotShownInXfceLowerCase", "NotShowIn=xfce;\n", allDesktopsBut({"XFCE"})},
        SessionCase{"NotShownInLxqtLowerCase", "NotShowIn=lxqt;\n", allDesktopsBut({"LXQt"})},
        SessionCase{"NotShownInGnomeLowerCase", "NotShowIn=gnome;\n", kDesktops},
        SessionCase{"OnlyShownInGnome", "OnlyShowIn=GNOME;\n", {"GNOME", "ubuntu:GNOME"}},
        SessionCase{"OnlyShownInGnomeLowerCase", "OnlyShowIn=gnome;\n", {}},
        SessionCase{
            "OnlyShownInTwoWithoutFinalSemicolon", "OnlyShowIn=KDE;XFCE\n", {"KDE", "XFCE"}},
        SessionCase{"EmptyOnlyShowIn", "OnlyShowIn=\n", kDesktops},
        // The first current desktop that either list names decides.
        SessionCase{
            "MoreSpecificDesktopNotShown", "OnlyShowIn=GNOME;\nNotShowIn=ubuntu;\n", {"GNOME"}},
        SessionCase{
            "MoreSpecificDesktopShown", "OnlyShowIn=ubuntu;\nNotShowIn=GNOME;\n", {"ubuntu:GNOME"}},
        SessionCase{"EscapedSemicolonStaysInTheName", "NotShowIn=X\\;KDE;\n", kDesktops},
        SessionCase{"GnomeEnabledKeyFalse", "X-GNOME-Autostart-enabled=false\n",
                    allDesktopsBut({"GNOME", "ubuntu:GNOME", "X-Cinnamon"})},
        SessionCase{"GnomeEnabledKeyTrue", "X-GNOME-Autostart-enabled=true\n", kDesktops},
        SessionCase{"GnomeEnabledKeyFalseOnlyForXfce",
                    "OnlyShowIn=XFCE;\nX-GNOME-Autostart-enabled=false\n",
                    {"XFCE"}},
        SessionCase{"TryExecOurs", "TryExec={program}\n", kDesktops},
        SessionCase{"TryExecByNameOnPath", "TryExec=tobrel\n", kDesktops},
        SessionCase{"TryExecMissing", "TryExec={dir}/gone/tobrel\n", {}},
        SessionCase{"TryExecNameNotOnPath", "TryExec=tobrel-not-installed\n", {}},
        SessionCase{"TryExecNotExecutable", "TryExec={dir}/plain.txt\n", {}},
        SessionCase{"TryExecAFolder", "TryExec={dir}/bin\n", {}}),
    test::CaseName());

// Removing the package takes the program away but not the user's entry. Its TryExec makes
// every session pass over it instead of failing to start it at each login.
TEST_F(AutostartTest, RemovedProgramLeavesAnEntryNoSessionStarts) {
    ASSERT_TRUE(XdgAutostart(program_).registerApp().ok());
    // Shows that the entry did start before the removal, so that the later answer can be put down
    // to the removal. Without the generator value_or lets the step pass.
    ASSERT_EQ(systemdStarts(dir_.path()).value_or(true), true);

    fs::remove(program_);

    EXPECT_EQ(XdgAutostart(program_).status(), LoginItemStatus::notRegistered);
    // gio reads the same entry file on its own, independently of the adapter's verdict.
    EXPECT_NE(runProgram({"gio", "launch", userEntry()}), 0);
    if (std::optional<bool> systemd = systemdStarts(dir_.path())) {
        EXPECT_FALSE(*systemd);
    }
}

// Each step is a hand edit, and the very next status shows it.
TEST_F(AutostartTest, HandEditsShowAtTheNextStatus) {
    // One object for all the steps: each later answer has to come from noticing the change, not
    // from a first look.
    XdgAutostart autostart(program_);
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);  // no folder at all yet

    writeFile(userEntry(), entryFor(program_));
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled) << "folder made after the first look";
    writeFile(userEntry(), entryFor(program_, "Hidden=true\n"));
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered) << "entry rewritten in place";
    // Two changes in two different folders come before the next question, and the answer has to
    // reflect both: the user's entry gone and the system's now in force.
    fs::remove(userEntry());
    writeFile(systemEntry(), entryFor(program_));
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled) << "system-wide entry made";
    // Built outside the watched folders and then renamed into place, so the entry appears complete
    // in one step and no write ever happens inside the folder.
    writeFile(dir_ / "new.desktop", entryFor(program_, "Hidden=true\n"));
    fs::rename(dir_ / "new.desktop", userEntry());
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered) << "entry moved in";
    // With the user's folder goes the entry that hid the system-wide one, which therefore counts
    // again.
    fs::remove_all(dir_ / "config/autostart");
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled) << "user folder removed";
    // The entry inside is not touched; only the folder above it changes its name.
    fs::rename(dir_ / "system/autostart", dir_ / "system/moved");
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered) << "system folder moved away";
    fs::rename(dir_ / "system/moved", dir_ / "system/autostart");
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled) << "system folder moved back";
}

TEST_F(AutostartTest, FolderMadeBelowAConfigHomeThatDidNotExist) {
    // None of a, a/b and a/b/c exists at the first look, so the nearest folder there is to observe
    // is the scratch directory itself. The next write makes the whole chain at once.
    ScopedEnv configHome("XDG_CONFIG_HOME", dir_ / "a/b/c");
    XdgAutostart autostart(program_);
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);
    writeFile(dir_ / "a/b/c/autostart/tobrel.desktop", entryFor(program_));
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled);
}

// The entry is a link to a file elsewhere, which is then edited in place: a change no watch of
// the folders sees. The status stays what was read until something in the folders changes,
// which shows that asking again reads nothing.
TEST_F(AutostartTest, StatusIsKeptUntilTheFoldersChange) {
    const std::string target = dir_ / "elsewhere/tobrel.desktop";
    writeFile(target, entryFor(program_));
    fs::create_directories(dir_ / "config/autostart");
    fs::create_symlink(target, userEntry());
    XdgAutostart autostart(program_);
    ASSERT_EQ(autostart.status(), LoginItemStatus::enabled);

    writeFile(target, entryFor(program_, "Hidden=true\n"));
    // Makes a new folder right beside autostart/, so something does happen in config/, yet the
    // kept answer must survive it.
    writeFile(dir_ / "config/other-program/settings.conf", "x");  // not a folder that counts
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(autostart.status(), LoginItemStatus::enabled) << i;
    }

    // The new file has nothing to do with us, but it changes a folder that counts. The adapter
    // reads again and only now finds the Hidden=true written to the target earlier.
    writeFile(dir_ / "config/autostart/other.desktop", entryFor("/usr/bin/true"));
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);
}

TEST_F(AutostartTest, UnknownProgramPathIsNotFoundAndCannotRegister) {
    writeFile(userEntry(), entryFor(program_));
    XdgAutostart autostart(std::nullopt);
    // The entry on disk would start the program, but without a path of its own the adapter has
    // nothing to compare it with. That is reported apart from notRegistered.
    EXPECT_EQ(autostart.status(), LoginItemStatus::notFound);
    LoginItemResult result = autostart.registerApp();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.reason(),
              "Не удалось определить путь к файлу программы, поэтому автозапуск не настроен");
}

TEST_F(AutostartTest, RegisterWritesAValidEntryAndCreatesTheFolders) {
    // Four levels are absent here, not, yet, there and autostart, and registering has to make them
    // all.
    ScopedEnv configHome("XDG_CONFIG_HOME", dir_ / "not/yet/there");
    const std::string entryPath = dir_ / "not/yet/there/autostart/tobrel.desktop";
    XdgAutostart autostart(program_);

    LoginItemResult result = autostart.registerApp();

    ASSERT_TRUE(result.ok()) << result.reason();
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled);
    std::optional<std::string> text = readFile(entryPath);
    ASSERT_TRUE(text);
    DesktopEntry entry = DesktopEntry::parse(*text);
    EXPECT_EQ(entry.string("Type"), "Application");
    EXPECT_EQ(entry.string("Name"), "Tobrel");
    EXPECT_EQ(entry.string("Exec"), program_);
    EXPECT_EQ(entry.string("TryExec"), program_);
    // The default is false, so this holds only if the key is really in the file and true. For
    // Hidden just below, the same default lets an absent key pass.
    EXPECT_TRUE(entry.boolean("X-GNOME-Autostart-enabled", false));
    EXPECT_FALSE(entry.boolean("Hidden", false));
    EXPECT_NE(entry.string("Comment").value_or("").find("соединения"), std::string::npos);
    // Running the standard checker guards against a file that our own parser accepts and others
    // would not.
    EXPECT_EQ(runProgram({"desktop-file-validate", entryPath}), 0) << *text;
    // Nothing but the entry: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(entryPath).parent_path()),
                            fs::directory_iterator()),
              1);
}

TEST_F(AutostartTest, RegisterReplacesADisabledOrForeignEntry) {
    // Each stale entry with the desktop under which the session would not start it.
    const std::vector<std::pair<std::string, std::string>> stale{
        {"XFCE", entryFor(program_, "Hidden=true\n")},
        {"GNOME", entryFor(program_, "X-GNOME-Autostart-enabled=false\n")},
        {"XFCE", entryFor(program_, "NotShowIn=XFCE;\n")},
        {"XFCE", entryFor(program_, "OnlyShowIn=GNOME;KDE;\n")},
        {"KDE", entryFor(program_, "TryExec=" + dir_ / "gone/tobrel\n")},
        {"XFCE", entryFor("/elsewhere/tobrel")}};
    // Each round overwrites what registering wrote in the round before. Registering has to replace
    // the file as a whole: merging into it would keep the very key that switched it off.
    for (const auto& [desktop, text] : stale) {
        ScopedEnv current("XDG_CURRENT_DESKTOP", desktop);
        writeFile(userEntry(), text);
        XdgAutostart autostart(program_);
        // Makes sure the stale entry really was off under this desktop; otherwise the check after
        // registering would prove nothing.
        ASSERT_EQ(autostart.status(), LoginItemStatus::notRegistered) << desktop << "\n" << text;
        ASSERT_TRUE(autostart.registerApp().ok());
        EXPECT_EQ(autostart.status(), LoginItemStatus::enabled) << desktop << "\n" << text;
    }
}

TEST_F(AutostartTest, UnregisterRemovesTheUserEntry) {
    XdgAutostart autostart(program_);
    ASSERT_TRUE(autostart.registerApp().ok());

    LoginItemResult result = autostart.unregisterApp();

    ASSERT_TRUE(result.ok()) << result.reason();
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(userEntry())));
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(autostart.unregisterApp().ok()) << "nothing to remove is no failure";
}

TEST_F(AutostartTest, UnregisterHidesASystemWideEntry) {
    writeFile(systemEntry(), entryFor(program_));
    XdgAutostart autostart(program_);
    ASSERT_EQ(autostart.status(), LoginItemStatus::enabled);

    // The system's file is not the user's to delete, so switching off means writing a user entry
    // of the same name with Hidden=true, which takes precedence over it.
    LoginItemResult result = autostart.unregisterApp();

    ASSERT_TRUE(result.ok()) << result.reason();
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(fs::exists(systemEntry()));
    std::optional<std::string> text = readFile(userEntry());
    ASSERT_TRUE(text);
    EXPECT_TRUE(DesktopEntry::parse(*text).boolean("Hidden", false));
    EXPECT_EQ(runProgram({"desktop-file-validate", userEntry()}), 0) << *text;

    // The way back: registering has to overwrite the hiding entry, not take its presence for a
    // finished job.
    ASSERT_TRUE(autostart.registerApp().ok());
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled);
}

// One folder name that is awkward to write in an Exec line, with the exact text it should turn
// into.
struct PathCase {
    std::string name;
    std::string folder;  // under the scratch directory; the program is <folder>/tobrel
    std::string exec;    // the Exec line expected in the file; {dir} is the scratch directory
    // GLib looks the program up before it expands %%, so it cannot start a path holding '%'.
    bool glibCanLaunch = true;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class AutostartExecTest : public AutostartTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AutostartExecTest, LaunchersStartTheVeryPath) {
    const PathCase& c = GetParam();
    const std::string program = dir_ / c.folder + "/tobrel";
    // A second copy of the script in the awkward folder. It is this path, not the fixture's
    // program_, that is registered and launched.
    installProgram(program);
    XdgAutostart autostart(program);

    ASSERT_TRUE(autostart.registerApp().ok());

    std::optional<std::string> text = readFile(userEntry());
    ASSERT_TRUE(text);
    std::string expected = c.exec;
    // Every case has to contain {dir}: without it find gives npos and replace throws.
    expected.replace(expected.find("{dir}"), 5, dir_.path());
    // The line ends on both sides make this a match of the whole line, not of a part of it.
    EXPECT_NE(text->find("\nExec=" + expected + "\n"), std::string::npos) << *text;
    std::optional<std::string> exec = DesktopEntry::parse(*text).string("Exec");
    ASSERT_TRUE(exec);
    // Undoes both layers: string() has removed the desktop-file escapes, and splitting removes the
    // Exec quoting and turns %% back into %. The path has to come out as a single argument.
    EXPECT_EQ(splitExecLine(*exec), std::vector<std::string>{program});
    // TryExec holds a plain path and not a command line, so only the string escapes apply to it,
    // with no quotes and no doubled percent signs.
    EXPECT_EQ(DesktopEntry::parse(*text).string("TryExec"), program);
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled);
    EXPECT_EQ(runProgram({"desktop-file-validate", userEntry()}), 0) << *text;

    if (c.glibCanLaunch) {
        const std::string launched = dir_ / "launched";
        // A FIFO rather than a file, since the reader can then wait for the launched program to
        // write and finish instead of checking again and again.
        ASSERT_EQ(mkfifo(launched.c_str(), 0600), 0);
        // Open before the launch, so the child's write never waits for a reader.
        int fifo = open(launched.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        // The script inherits this through gio and writes its own $0 into the FIFO.
        ScopedEnv record("TOBREL_LAUNCHED", launched);
        // gio returns once the child is spawned; the FIFO tells when it has run.
        EXPECT_EQ(runProgram({"gio", "launch", userEntry()}), 0) << *text;
        // Equality with the whole path shows that nothing was split, expanded by a shell or cut
        // short on the way.
        EXPECT_EQ(readFifo(fifo), program);
    }
}

// A backslash goes through both layers: a\b is quoted to a\\b and then escaped to a\\\\b, four in
// the file. A dollar sign gets one from quoting, which escaping doubles: \\$HOME. A tab is quoted
// but written as \t, by the string layer alone. A percent sign is doubled yet needs no quotes by
// itself; the space in "100% u" brings those.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartExecTest,
    ::testing::Values(PathCase{"Plain", "plain", "{dir}/plain/tobrel"},
                      PathCase{"NonAscii", "Программы", "{dir}/Программы/tobrel"},
                      PathCase{"Space", "My Apps", "\"{dir}/My Apps/tobrel\""},
                      PathCase{"DoubleQuote", "a\"b", "\"{dir}/a\\\\\"b/tobrel\""},
                      PathCase{"SingleQuote", "it's", "\"{dir}/it's/tobrel\""},
                      PathCase{"Dollar", "$HOME", "\"{dir}/\\\\$HOME/tobrel\""},
                      PathCase{"Backtick", "`id`", "\"{dir}/\\\\`id\\\\`/tobrel\""},
                      PathCase{"Backslash", "a\\b", "\"{dir}/a\\\\\\\\b/tobrel\""},
                      PathCase{"ShellCharacters", "a;b&c|(d)", "\"{dir}/a;b&c|(d)/tobrel\""},
                      PathCase{"Tab", "a\tb", "\"{dir}/a\\tb/tobrel\""},
                      PathCase{"Percent", "100%", "{dir}/100%%/tobrel", false},
                      PathCase{"PercentAndSpace", "100% u", "\"{dir}/100%% u/tobrel\"", false},
                      PathCase{"Everything", "a \"b $c\\d`e'f",
                               "\"{dir}/a \\\\\"b \\\\$c\\\\\\\\d\\\\`e'f/tobrel\""}),
    test::CaseName());

struct FailureCase {
    std::string name;
    std::string obstacle;  // a regular file, or a folder with a file in it when it ends in '/'
    bool unregister;       // else register
    std::string message;   // {dir} is the scratch directory
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class AutostartFailureTest : public AutostartTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Permissions do not stop root, who runs the tests in CI, so each case puts something in the way.
TEST_P(AutostartFailureTest, SaysWhatFailedAndWhere) {
    const FailureCase& c = GetParam();
    const std::string obstacle = dir_ / c.obstacle;
    if (obstacle.back() == '/') {
        // The file inside keeps the folder from being empty, so a plain rmdir could not clear it
        // out of the way either.
        writeFile(obstacle + "keep", "");
    } else {
        writeFile(obstacle, "");
    }
    XdgAutostart autostart(program_);

    LoginItemResult result = c.unregister ? autostart.unregisterApp() : autostart.registerApp();

    EXPECT_FALSE(result.ok());
    std::string expected = c.message;
    expected.replace(expected.find("{dir}"), 5, dir_.path());
    // A message may name the scratch directory twice, once for what was wanted and once for what
    // stood in the way.
    if (auto second = expected.find("{dir}"); second != std::string::npos) {
        expected.replace(second, 5, dir_.path());
    }
    EXPECT_EQ(result.reason(), expected);
}

// When the thing in the way is the autostart folder's own path, the message names it once. When it
// lies higher up, as with a file at config, the path that caused the failure is added in
// parentheses.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartFailureTest,
    ::testing::Values(
        FailureCase{"AutostartIsAFile", "config/autostart", false,
                    "Не удалось создать папку автозапуска {dir}/config/autostart: Это не каталог"},
        FailureCase{"ConfigHomeIsAFile", "config", false,
                    "Не удалось создать папку автозапуска {dir}/config/autostart: Это не каталог "
                    "({dir}/config)"},
        FailureCase{"EntryIsAFolder", "config/autostart/tobrel.desktop/", false,
                    "Не удалось записать файл автозапуска {dir}/config/autostart/tobrel.desktop: "
                    "Это каталог"},
        FailureCase{"EntryIsAFolderOnUnregister", "config/autostart/tobrel.desktop/", true,
                    "Не удалось удалить файл автозапуска {dir}/config/autostart/tobrel.desktop: "
                    "Это каталог"}),
    test::CaseName());

TEST_F(AutostartTest, UnregisterReportsWhenItCannotHideASystemWideEntry) {
    writeFile(systemEntry(), entryFor(program_));
    // A regular file where the user's folder should be: there is no user entry to remove and no
    // place to write one that hides the system's.
    writeFile(dir_ / "config/autostart", "");
    LoginItemResult result = XdgAutostart(program_).unregisterApp();
    // The system-wide entry would go on starting the program, so success here would mislead the
    // user.
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.reason(), "Не удалось создать папку автозапуска " + dir_ / "config/autostart" +
                                   ": Это не каталог");
}

// A case with usesAppImage set has to give appImage a value, because the test dereferences it.
struct ProgramPathCase {
    std::string name;
    std::optional<std::string> appImage;
    bool usesAppImage;
};

void PrintTo(const ProgramPathCase& c, std::ostream* os) {
    *os << c.name;
}

class RunningProgramPathTest : public ::testing::TestWithParam<ProgramPathCase> {};

TEST_P(RunningProgramPathTest, PrefersAnAbsoluteAppImage) {
    const ProgramPathCase& c = GetParam();
    ScopedEnv appImage("APPIMAGE", c.appImage);
    // Without a usable APPIMAGE the answer is the running executable, here the test binary itself,
    // which Linux gives as the target of /proc/self/exe.
    std::string expected =
        c.usesAppImage ? *c.appImage : fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(XdgAutostart::runningProgramPath(), expected);
}

// The absolute path is one the test never creates, so it is taken as given, without a look at the
// disk. A relative path would depend on the current folder and is passed over, and an empty value
// counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunningProgramPathTest,
    ::testing::Values(ProgramPathCase{"NoAppImage", std::nullopt, false},
                      ProgramPathCase{"AbsoluteAppImage", "/home/u/Tobrel.AppImage", true},
                      ProgramPathCase{"RelativeAppImage", "Tobrel.AppImage", false},
                      ProgramPathCase{"EmptyAppImage", "", false}),
    test::CaseName());

}  // namespace
}  // namespace tobrel
