/*
 * Runs real children through PosixChildProcess::run and checks the ChildOutcome it returns, along
 * with what stays behind in this process. Shell scripts written to a scratch directory produce
 * exit codes, signals and descendants, while kHelper reports what a child received or writes a
 * known byte pattern. Stops come from a second thread through runStoppedWhen. splitAt turns output
 * into lines or NUL-ended entries, and where a script prints a pid, endsSoon follows it in /proc.
 * The checks for leftover children and descriptors look at the whole process, so they mean
 * something only while no run is in progress.
 */
#include "platform/posix/posix_child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

namespace fs = std::filesystem;
using Time = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Has to be an absolute path, as the RelativePath case below expects relative ones to be refused.
const std::string kHelper = TOBREL_CHILD_HELPER;

using test::ScratchDir;

// Treats the separator as a terminator: "a\n" gives one part, "a\n\nb" gives "a", "" and "b", and
// an empty text gives none. Empty parts in the middle are kept, which the check for an empty
// argument relies on.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        parts.push_back(text.substr(start));
    }
    return parts;
}

// With WNOHANG, waitpid gives 0 while a child still runs and a pid for a zombie, so only -1 with
// ECHILD proves there is none. It asks about every child of this process and reaps a zombie it
// finds, so calling it during a run could take that run's exit status away.
bool noChildLeft() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The count includes the descriptor the iterator itself holds on the directory. Two counts can
// still be compared, because both include it.
std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// True once `pid` no longer runs (gone, or a zombie waiting for its new parent), within 2 s.
bool endsSoon(pid_t pid) {
    const auto deadline = Time::now() + 2s;
    do {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // No readable stat line means the process has gone and been reaped.
        if (!std::getline(stat, line)) {
            return true;
        }
        // The command name stands in parentheses and may itself contain spaces or ')', so the
        // state letter is found after the last ')'. In "1234 (sleep) Z 1", the three characters
        // from there are ") Z", a zombie.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    } while (Time::now() < deadline);
    return false;
}

struct StoppedRun {
    ChildOutcome outcome;
    // Counted from just before the stop request to the return of run; negative if the child ended
    // before the stop was requested.
    double secondsAfterStop = 0;
};

// Runs the child and requests a stop from another thread once `ready` holds (looked at every
// 10 ms for at most 5 s).
StoppedRun runStoppedWhen(const std::string& executable, const std::vector<std::string>& arguments,
                          std::function<bool()> ready) {
    PosixChildProcess process;
    std::stop_source stop;
    // Written by the stopper thread and read here only after the join, so it needs no lock.
    Time::time_point stoppedAt;
    std::jthread stopper([&] {
        const auto deadline = Time::now() + 5s;
        // Once the 5 s are over the stop is requested even if `ready` never held. The run has no
        // time limit, so without this a condition that stays false would leave the test waiting
        // for as long as the child lives.
        while (!ready() && Time::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // Taken before the request, so that work done inside request_stop itself counts towards
        // the delay.
        stoppedAt = Time::now();
        stop.request_stop();
    });
    StoppedRun run;
    run.outcome =
        process.run(executable, arguments, {}, ChildProcess::noTimeLimit, stop.get_token());
    // Taken before the join, so that waiting for the stopper thread does not count as part of the
    // run.
    const auto returnedAt = Time::now();
    stopper.join();
    run.secondsAfterStop = std::chrono::duration<double>(returnedAt - stoppedAt).count();
    return run;
}

// The delay starts when after() is called, not when the child starts. The init-capture fixes the
// end time once, so later calls of the returned function compare against the same moment.
std::function<bool()> after(Time::duration delay) {
    return [until = Time::now() + delay] { return Time::now() >= until; };
}

// Sets a variable of this process for one test and puts the old state back afterwards.
class ScopedVariable {
  public:
    ScopedVariable(const char* variable, const char* value) : name(variable) {
        // The old value is copied into a string because the setenv below may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) {
            previous = old;
        }
        ::setenv(name, value, 1);
    }
    // A copy would restore the variable a second time, possibly in the middle of another test.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        // An empty optional means the variable did not exist, which differs from existing with an
        // empty value; the first is unset again, the second set back to "".
        if (previous) {
            ::setenv(name, previous->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
    const char* name;
    std::optional<std::string> previous;
};

// --- Exit status and output of scripts ---------------------------------------------------------

struct ScriptCase {
    const char* name;
    std::string body;
    int exitStatus;
    std::string output;
};

// GoogleTest finds this overload by argument lookup and shows the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptOutcome : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptOutcome, GivesTheStatusAndEveryByteOfStandardOutput) {
    const ScratchDir dir;
    const ScriptCase& c = GetParam();
    PosixChildProcess process;
    const ChildOutcome outcome =
        process.run(dir.script("child", c.body), {}, {}, ChildProcess::noTimeLimit, {});
    EXPECT_TRUE(outcome.launched);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.output, c.output);
}

// An exit status of -1 stands for death by a signal, which keeps it apart from 255, the highest
// status a script can give. The binary case passes its length, 8, because the string would
// otherwise end at its leading NUL. "before" must arrive although the shell kills itself right
// after printing it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptOutcome,
    ::testing::Values(
        ScriptCase{"ExitZero", "echo hello; exit 0", 0, "hello\n"},
        ScriptCase{"ExitOne", "echo failed; exit 1", 1, "failed\n"},
        ScriptCase{"ExitTwoSilent", "exit 2", 2, ""},
        ScriptCase{"ExitHighest", "exit 255", 255, ""},
        ScriptCase{"BinaryWithoutFinalNewline", R"(printf '\000\001\377\r\nend')", 0,
                   std::string("\0\1\377\r\nend", 8)},
        ScriptCase{"StandardErrorDiscarded", "echo out; echo err >&2; echo more", 0, "out\nmore\n"},
        ScriptCase{"StandardInputIsEmpty",
                   R"(if read -r line; then echo "got $line"; else echo eof; fi)", 0, "eof\n"},
        ScriptCase{"KilledBySignal", "printf before; kill -KILL $$; echo after", -1, "before"},
        ScriptCase{"TerminatedBySignal", "kill -TERM $$", -1, ""}),
    test::CaseName());

// --- Output larger than a pipe holds -----------------------------------------------------------

std::string pattern(std::size_t count) {
    // Has to produce the same bytes as the helper's "bytes" mode. As 251 shares no factor with a
    // power of two, a lost or repeated block shows: dropping 4096 bytes shifts the pattern by 4096
    // % 251 = 80.
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>(i % 251));
    }
    return bytes;
}

struct SizeCase {
    const char* name;
    std::size_t written;
    int pipeSize;  // 0: the default
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class LargeOutput : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LargeOutput, IsReadWhileTheChildRunsAndKeptUpToTheLimit) {
    const SizeCase& c = GetParam();
    std::vector<std::string> arguments = {"bytes", std::to_string(c.written)};
    // The helper resizes its pipe only when it gets this third argument, and exits with 3 if that
    // fails, so the status check below also catches a pipe that could not be widened.
    if (c.pipeSize > 0) {
        arguments.push_back(std::to_string(c.pipeSize));
    }
    PosixChildProcess process;
    const ChildOutcome outcome = process.run(kHelper, arguments, {}, ChildProcess::noTimeLimit, {});
    EXPECT_TRUE(outcome.launched);
    // 0, not a broken pipe: bytes past the limit are still read.
    EXPECT_EQ(outcome.exitStatus, 0);
    const std::size_t kept = std::min(c.written, PosixChildProcess::outputLimit);
    // A wrong length ends the test here, before the contents are compared.
    ASSERT_EQ(outcome.output.size(), kept);
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing both strings, which can
    // be very long.
    EXPECT_TRUE(outcome.output == pattern(kept));
}

// 200,000 bytes exceed the usual 64 KiB of a Linux pipe, so the child blocks unless its output is
// read while it runs. In the last case 900,000 bytes fit into a pipe of 1,048,576, so the child
// can exit before anything is read and the rest must be drained afterwards.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LargeOutput,
    ::testing::Values(SizeCase{"MoreThanAPipeHolds", 200'000, 0},
                      SizeCase{"ExactlyTheLimit", PosixChildProcess::outputLimit, 0},
                      SizeCase{"FarBeyondTheLimit",
                               PosixChildProcess::outputLimit + 3 * 1024 * 1024, 0},
                      // Most of it is still in the pipe when the child has already exited.
                      SizeCase{"LeftInAWidePipe", 900'000, 1024 * 1024}),
    test::CaseName());

// --- What the child receives -------------------------------------------------------------------

TEST(PosixChildProcess, PassesArgumentsVerbatimWithoutAShell) {
    // A shell would expand, split or run many of these, and a list joined with spaces would lose
    // the empty one.
    const std::vector<std::string> arguments = {
        "args", "two words", "'single'",    "\"double\"", "$HOME", "a;echo injected",
        "",     "*",         "back\\slash", "new\nline",  "`id`",  "ünï"};
    PosixChildProcess process;
    const ChildOutcome outcome = process.run(kHelper, arguments, {}, ChildProcess::noTimeLimit, {});
    ASSERT_EQ(outcome.exitStatus, 0);
    // The helper prints argv from its first entry, so the path passed to run is expected ahead of
    // the arguments.
    std::vector<std::string> expected = {kHelper};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    // Every entry ends in a NUL, so an empty argument still shows as an empty part.
    const std::vector<std::string> received = splitAt(outcome.output, '\0');
    EXPECT_EQ(received, expected);
}

TEST(PosixChildProcess, ExtraVariablesJoinAndReplaceTheInheritedOnes) {
    const ScopedVariable locale("LC_ALL", "de_DE.UTF-8");
    const ScopedVariable inherited("TOBREL_INHERITED", "kept");
    PosixChildProcess process;
    // LC_ALL is already in this process's environment and must be replaced, not added beside the
    // old entry. Of the two TOBREL_TWICE values the later one wins, and "a b=c" shows that a value
    // may contain '='.
    const ChildOutcome outcome = process.run(kHelper, {"env"},
                                             {{"LC_ALL", "C"},
                                              {"TOBREL_EXTRA", "a b=c"},
                                              {"TOBREL_TWICE", "first"},
                                              {"TOBREL_TWICE", "second"}},
                                             ChildProcess::noTimeLimit, {});
    ASSERT_EQ(outcome.exitStatus, 0);
    const std::vector<std::string> entries = splitAt(outcome.output, '\0');
    // Collects every entry of that name, so a duplicate left in the environment makes the
    // comparison fail. Including the '=' keeps a longer name with the same beginning from
    // matching.
    const auto named = [&](const std::string& name) {
        std::vector<std::string> found;
        for (const std::string& entry : entries) {
            if (entry.compare(0, name.size() + 1, name + "=") == 0) {
                found.push_back(entry);
            }
        }
        return found;
    };
    EXPECT_EQ(named("LC_ALL"), std::vector<std::string>{"LC_ALL=C"});
    EXPECT_EQ(named("TOBREL_INHERITED"), std::vector<std::string>{"TOBREL_INHERITED=kept"});
    EXPECT_EQ(named("TOBREL_EXTRA"), std::vector<std::string>{"TOBREL_EXTRA=a b=c"});
    EXPECT_EQ(named("TOBREL_TWICE"), std::vector<std::string>{"TOBREL_TWICE=second"});
}

TEST(PosixChildProcess, NoDescriptorOfOursReachesTheChild) {
    // Opened the way a careless library would, without close-on-exec.
    const int stray = ::open("/dev/null", O_RDONLY);
    int strayPipe[2];
    ASSERT_GE(stray, 0);
    ASSERT_EQ(::pipe(strayPipe), 0);
    PosixChildProcess process;
    const ChildOutcome outcome = process.run(kHelper, {"fds"}, {}, ChildProcess::noTimeLimit, {});
    ::close(stray);
    ::close(strayPipe[0]);
    ::close(strayPipe[1]);
    // The strays are closed before this point because a failing ASSERT leaves the test at once and
    // would keep them open for later tests.
    ASSERT_EQ(outcome.exitStatus, 0);
    const std::vector<std::string> lines = splitAt(outcome.output, '\n');
    // The helper leaves out the descriptor it uses for reading the directory, so just the three
    // standard ones may remain.
    ASSERT_EQ(lines.size(), 3u) << outcome.output;
    EXPECT_EQ(lines[0], "0:/dev/null");
    EXPECT_EQ(lines[1].rfind("1:pipe:", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "2:/dev/null");
}

// Blocked and ignored signals both survive exec, so a child would inherit them unless they are
// reset on the way. The test sets up one of each kind: SIGUSR1 and SIGTERM blocked in this thread,
// SIGPIPE ignored in the whole process.
TEST(PosixChildProcess, SignalsStartAtTheirDefaults) {
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {};
    struct sigaction previousPipe {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previousPipe);

    PosixChildProcess process;
    const ChildOutcome outcome =
        process.run(kHelper, {"signals"}, {}, ChildProcess::noTimeLimit, {});

    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_EQ(outcome.exitStatus, 0);
    const std::vector<std::string> lines = splitAt(outcome.output, '\n');
    ASSERT_EQ(lines.size(), 2u) << outcome.output;
    // "SigBlk:" and "SigIgn:" are 7 characters long; stoull skips the tab after them and reads the
    // hexadecimal mask. Signal n is bit n - 1, so an inherited SIGPIPE (13) would show as 0x1000.
    const auto mask = [](const std::string& line) {
        return std::stoull(line.substr(7), nullptr, 16);
    };
    EXPECT_EQ(mask(lines[0]), 0u) << lines[0];
    // glibc's posix_spawn leaves its two internal signals (32 and 33) ignored in the child when
    // this process handles them; programs that use them install their own handlers.
    const unsigned long long glibcInternal = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(mask(lines[1]) & ~glibcInternal, 0u) << lines[1];
}

// --- Nothing started ---------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    // A function rather than a path, because the scratch directory exists only once the test body
    // runs.
    std::function<std::string(const ScratchDir&)> executable;
    std::vector<std::string> arguments = {};
    ChildProcess::Environment environment = {};
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class NotLaunched : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NotLaunched, ReportsThatNothingStarted) {
    const ScratchDir dir;
    const RefusedCase& c = GetParam();
    PosixChildProcess process;
    const ChildOutcome outcome =
        process.run(c.executable(dir), c.arguments, c.environment, ChildProcess::noTimeLimit, {});
    EXPECT_FALSE(outcome.launched);
    // A child killed by a signal also gives -1, so `launched` is what tells the two apart.
    EXPECT_EQ(outcome.exitStatus, -1);
    EXPECT_EQ(outcome.output, "");
    // Also covers a child that was created but failed to execute the file: it has to be reaped
    // too.
    EXPECT_TRUE(noChildLeft());
}

// For rows where the executable is fine and the refusal must come from the arguments or the
// environment.
std::string helper(const ScratchDir&) {
    return kHelper;
}

// Each row but the first four would start a child if the adapter passed it on unchecked (a NUL
// would silently cut the text short).
INSTANTIATE_TEST_SUITE_P(
    Refused, NotLaunched,
    ::testing::Values(
        RefusedCase{"Missing", [](const ScratchDir& d) { return d / "missing"; }},
        RefusedCase{"NotExecutable",
                    [](const ScratchDir& d) {
                        // The contents would run, so the missing execute permission is the only
                        // reason to refuse it.
                        return d.file("plain", "#!/bin/sh\nexit 0\n", fs::perms::owner_read);
                    }},
        RefusedCase{"NoKnownFormat",
                    [](const ScratchDir& d) {
                        // Executable, but with neither a "#!" line nor a binary header, so the
                        // kernel rejects it. Falling back to a shell would count as a start and
                        // fail the test.
                        return d.file("garbage", "not a program\n", fs::perms::owner_all);
                    }},
        RefusedCase{"Directory", [](const ScratchDir& d) { return d.path(); }},
        RefusedCase{
            "RelativePath",
            [](const ScratchDir&) { return fs::relative("/bin/sh", fs::current_path()).string(); }},
        RefusedCase{"EmptyPath", [](const ScratchDir&) { return std::string(); }},
        RefusedCase{"NulInPath", [](const ScratchDir&) { return kHelper + '\0' + "x"; }},
        RefusedCase{"NulInArgument", helper, {"args", std::string("a\0b", 3)}},
        RefusedCase{"NameWithEquals", helper, {"env"}, {{"A=B", "c"}}},
        RefusedCase{"EmptyName", helper, {"env"}, {{"", "c"}}},
        RefusedCase{"NulInValue", helper, {"env"}, {{"A", std::string("b\0c", 3)}}}),
    test::CaseName());

TEST(PosixChildProcess, AStopRequestedBeforehandStartsNothing) {
    const ScratchDir dir;
    const fs::path marker = dir / "ran";
    std::stop_source stop;
    stop.request_stop();
    PosixChildProcess process;
    const ChildOutcome outcome = process.run(dir.script("child", "touch '" + marker.string() + "'"),
                                             {}, {}, ChildProcess::noTimeLimit, stop.get_token());
    EXPECT_FALSE(outcome.launched);
    // The marker is evidence independent of the outcome: it would exist if the script had run.
    EXPECT_FALSE(fs::exists(marker));
}

// --- Stopping and ending -----------------------------------------------------------------------

TEST(PosixChildProcess, AStopEndsTheChildPromptly) {
    const StoppedRun run = runStoppedWhen("/bin/sleep", {"30"}, after(100ms));
    EXPECT_TRUE(run.outcome.launched);
    EXPECT_EQ(run.outcome.exitStatus, -1);
    // Far below the 30 s the sleep would take, so only the stop can explain the return.
    EXPECT_LT(run.secondsAfterStop, 0.5);
    EXPECT_TRUE(noChildLeft());
}

TEST(PosixChildProcess, AStopAlsoEndsWhatTheChildStarted) {
    const ScratchDir dir;
    const fs::path marker = dir / "started";
    // The shell waits on a sleep of its own; the marker says the sleep is running.
    const std::string child =
        dir.script("child", "sleep 30 & echo $!; touch '" + marker.string() + "'; wait");
    // The script creates the marker after echoing the pid, so the pid is already in the pipe when
    // the stop comes.
    const StoppedRun run = runStoppedWhen(child, {}, [&] { return fs::exists(marker); });
    EXPECT_EQ(run.outcome.exitStatus, -1);
    EXPECT_LT(run.secondsAfterStop, 0.5);
    const std::vector<std::string> lines = splitAt(run.outcome.output, '\n');
    ASSERT_EQ(lines.size(), 1u) << run.outcome.output;
    // The sleep is a grandchild, which waitpid cannot see from here; hence the look into /proc.
    EXPECT_TRUE(endsSoon(std::stoi(lines[0])));
}

// --- Time limit
// -----------------------------------------------------------------------------------

struct TimeLimitCase {
    const char* name;
    std::string body;  // prints the pid to watch on its first line, or nothing
    int exitStatus;
    // When true, the run must take at least the limit and less than 2 s more; when false, its
    // duration is not checked.
    bool runsToTheLimit;
};

void PrintTo(const TimeLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeLimit : public ::testing::TestWithParam<TimeLimitCase> {};

TEST_P(TimeLimit, KillsWhatRunsLongerAndNothingElse) {
    const TimeLimitCase& c = GetParam();
    const ScratchDir dir;
    PosixChildProcess process;
    constexpr auto limit = 300ms;
    const auto started = Time::now();
    const ChildOutcome outcome = process.run(dir.script("child", c.body), {}, {}, limit, {});
    const auto took = Time::now() - started;

    EXPECT_TRUE(outcome.launched);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    if (c.runsToTheLimit) {
        EXPECT_GE(took, limit);
        EXPECT_LT(took, limit + 2s) << "the limit did not end the run";
    }
    const std::vector<std::string> lines = splitAt(outcome.output, '\n');
    ASSERT_FALSE(lines.empty()) << "the output read before the kill is kept";
    // For the scripts that echo $$ this is the child itself, and for the one that echoes $! the
    // sleep it started in the background.
    EXPECT_TRUE(endsSoon(std::stoi(lines[0]))) << "whatever the child started is killed";
    EXPECT_TRUE(noChildLeft());
}

// "exec" makes the sleep take over the shell's pid, so the echoed $$ stays right. In the second
// case the sleep inherits the ignored signals, so TERM, HUP or INT would end neither process and
// only SIGKILL works.
INSTANTIATE_TEST_SUITE_P(
    Runs, TimeLimit,
    ::testing::Values(TimeLimitCase{"never_exits", "echo $$; exec sleep 1000", -1, true},
                      TimeLimitCase{"ignores_termination_and_waits_on_a_descendant",
                                    "trap '' TERM HUP INT; sleep 1000 & echo $!; wait", -1, true},
                      TimeLimitCase{"ends_in_time", "echo $$; exit 4", 4, false}),
    test::CaseName());

// The background sleep inherits standard output, so the pipe reaches no end of file for 30 s after
// the shell has exited. The run has to end on the child's exit, not on the end of its output.
TEST(PosixChildProcess, EndsWhenTheChildExitsThoughItsDescendantHoldsThePipe) {
    const ScratchDir dir;
    PosixChildProcess process;
    const auto started = Time::now();
    const ChildOutcome outcome = process.run(dir.script("child", "sleep 30 & echo $!; exit 3"), {},
                                             {}, ChildProcess::noTimeLimit, {});
    EXPECT_LT(Time::now() - started, 5s);
    EXPECT_EQ(outcome.exitStatus, 3);
    const std::vector<std::string> lines = splitAt(outcome.output, '\n');
    // The echoed pid is the sleep's; ending it here keeps it from outliving the test.
    ASSERT_EQ(lines.size(), 1u) << outcome.output;
    ::kill(std::stoi(lines[0]), SIGKILL);
}

TEST(PosixChildProcess, LeavesNoDescriptorOrChildBehind) {
    const ScratchDir dir;
    const std::string ok = dir.script("ok", "echo fine");
    const std::string killed = dir.script("killed", "kill -KILL $$");
    const std::string plain = dir.file("plain", "#!/bin/sh\n", fs::perms::owner_read);
    const std::string missing = dir / "missing";
    std::stop_source stopped;
    stopped.request_stop();

    // Counted after the files are written and before the first run, so a difference at the end
    // comes from the runs.
    const std::size_t before = openDescriptorCount();
    PosixChildProcess process;
    // Each of the five ways to end is taken 20 times, so even one descriptor leaked per run of a
    // single kind adds up to 20.
    for (int i = 0; i < 100; ++i) {
        switch (i % 5) {
            case 0:
                EXPECT_EQ(process.run(ok, {}, {}, ChildProcess::noTimeLimit, {}).exitStatus, 0);
                break;
            case 1:
                EXPECT_EQ(process.run(killed, {}, {}, ChildProcess::noTimeLimit, {}).exitStatus,
                          -1);
                break;
            case 2:
                EXPECT_FALSE(process.run(plain, {}, {}, ChildProcess::noTimeLimit, {}).launched);
                break;
            case 3:
                EXPECT_FALSE(process.run(missing, {}, {}, ChildProcess::noTimeLimit, {}).launched);
                break;
            default:
                EXPECT_FALSE(process.run(ok, {}, {}, ChildProcess::noTimeLimit, stopped.get_token())
                                 .launched);
        }
    }
    // The loop above covers only a stop requested beforehand; these request it from another thread
    // after 20 ms.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runStoppedWhen("/bin/sleep", {"30"}, after(20ms)).outcome.exitStatus, -1);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_TRUE(noChildLeft());
}

TEST(PosixChildProcess, RunsFromSeveralThreadsAtOnce) {
    PosixChildProcess process;
    // Sized before the threads start, so each one writes its own element and the vector does not
    // reallocate under them.
    std::vector<ChildOutcome> outcomes(8);
    {
        // The inner block ends the life of these jthreads, and their destructors join, so the
        // results below are complete when read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            threads.emplace_back([&, i] {
                // Each thread asks for a different length, 100,000 to 100,007 bytes, so output
                // that reached the wrong run shows in the sizes. `i` is captured by value because
                // the loop goes on changing it.
                outcomes[i] = process.run(kHelper, {"bytes", std::to_string(100'000 + i)}, {},
                                          ChildProcess::noTimeLimit, {});
            });
        }
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].exitStatus, 0);
        EXPECT_EQ(outcomes[i].output.size(), 100'000 + i);
    }
    EXPECT_TRUE(noChildLeft());
}

}  // namespace
}  // namespace tobrel
