// The real program as scripts and text bars see it: its D-Bus object read with gdbus, and
// `tobrel --watch` following it across a restart. Servers on loopback only.

#include <poll.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/program_fixture.h"
#include "tests/support/test_support.h"

namespace tobrel::e2e {
namespace {

// Regional indicators N and L in UTF-8, four bytes each; written as escapes so that output can be
// compared byte for byte.
const std::string kDutchFlag = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1";
// Differs from kAnswer in country, code and address, so swapping the route gives the next lookup a
// change that properties, signals and watchers must show.
const std::string kDutchAnswer =
    R"({"ip":"198.51.100.9","success":true,"country":"Netherlands","country_code":"NL"})";

// A child of ours with its stdout on a pipe we read by lines; stderr goes to a file.
class Spawned {
  public:
    // posix_spawn does not search PATH, so argv must be non-empty and begin with a usable path.
    // `argv` is taken by value because the argument array needs mutable char pointers. If the pipe
    // or the spawn fails, pid_ stays or becomes -1.
    Spawned(std::vector<std::string> argv, const std::string& errPath,
            const std::vector<std::string>& unset = {}, const std::string& certificate = {}) {
        std::vector<std::string> environment;
        if (!certificate.empty()) {
            environment.push_back("SSL_CERT_FILE=" + certificate);
        }
        for (char** variable = environ; *variable; ++variable) {
            const std::string text(*variable);
            bool dropped = false;
            for (const std::string& name : unset) {
                // The added "=" compares whole names: "DISPLAY" drops "DISPLAY=:0" but keeps
                // "DISPLAY_X=1". rfind from position 0 looks at the start of the text only.
                dropped = dropped || text.rfind(name + "=", 0) == 0;
            }
            if (!dropped) {
                environment.push_back(text);
            }
        }
        // These pointers lead into the strings of `environment`, which must not change from here
        // until the spawn. Both arrays need their closing null pointer.
        std::vector<char*> envp;
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        int out[2];
        // Close-on-exec keeps both pipe ends out of this child and of later ones; the copy made on
        // descriptor 1 loses the flag and stays open. A child that inherited the read end would
        // keep the pipe alive after closeOutput().
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Appends without truncating: a second child given the same path adds to the first one's
        // text. A caller that wants one run alone removes the file first, as gdbus() does.
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Returns an error number on failure and leaves the pid unspecified, hence the reset to
        // -1, which makes the destructor skip the kill.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Our copy of the write end has to go, or read() would never report the end of output
        // after the child exits and readLine() would sit out its timeout.
        close(out[1]);
        output_ = out[0];
    }
    // Kills only a child not yet reaped, since a reaped pid may already belong to another process.
    // The blocking waitpid leaves no zombie behind.
    ~Spawned() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeOutput();
    }

    pid_t pid() const { return pid_; }
    void signal(int number) { kill(pid_, number); }
    // May be called more than once: the reset to -1 keeps the destructor from closing a descriptor
    // number that has since been reused.
    void closeOutput() {
        if (output_ >= 0) {
            close(output_);
            output_ = -1;
        }
    }

    // The next line of its stdout, without the newline; nothing on a timeout or at the end.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        // Fixed once, so output arriving in pieces without a newline does not extend the wait. A
        // line already buffered is returned even when the time is up, because the buffer is looked
        // at first.
        const auto deadline = Clock::now() + timeout;
        while (true) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                // One read may bring several lines. From "a\nb" the caller gets "a" while "b"
                // waits here for its newline; if the output ends first, "b" is not returned.
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd wait{output_, POLLIN, 0};
            // The remaining time is checked before poll, which would take a negative timeout as
            // "wait forever". Less than a millisecond left truncates to 0 and counts as a timeout.
            if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Lines until one satisfies `wanted`; the lines read on the way are kept in `seen`.
    std::optional<std::string> readUntil(const std::function<bool(const std::string&)>& wanted,
                                         std::chrono::milliseconds timeout) {
        // One deadline for the whole search: each readLine() gets just what is left of it. Lines
        // that do not match are consumed too, so a later read starts after them.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            const auto line = readLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!line) {
                return std::nullopt;
            }
            seen.push_back(*line);
            if (wanted(*line)) {
                return line;
            }
        }
        return std::nullopt;
    }

    // Polls without blocking and keeps the result, because a child can be reaped only once; later
    // calls return the kept status. Nothing is returned while the child still runs at the timeout.
    std::optional<int> exitStatus(std::chrono::milliseconds timeout) {
        waitUntil(
            [this] {
                int raw = 0;
                if (!status_ && waitpid(pid_, &raw, WNOHANG) == pid_) {
                    // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137,
                    // distinct from an ordinary exit with a small code.
                    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                }
                return status_.has_value();
            },
            timeout);
        return status_;
    }

    // Filled by readUntil() alone; lines taken directly with readLine() are not recorded.
    std::vector<std::string> seen;

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    // Set once the child has been reaped; until then the destructor still has a process to kill.
    std::optional<int> status_;
};

// A file that does not exist reads as an empty string, the same as one nobody wrote to.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // The search resumes one character after the start of a match, so overlapping matches count:
    // "aa" is found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Every look at the bus is a gdbus process of its own, so the program is judged by what an outside
// client gets, including the printed form of the values.
class ProgramDbusTest : public ProgramTest {
  protected:
    std::string errPath(const std::string& name) const {
        // Two levels above the settings file. Children whose stderr is examined separately need
        // different names, since the files are appended to.
        return std::filesystem::path(configPath).parent_path().parent_path() / (name + ".err");
    }

    // gdbus as a script runs it: stdout, and whether it succeeded.
    struct Call {
        // Stays -1 when gdbus gave no exit status within the wait.
        int exitCode = -1;
        std::string out;
        std::string err;
    };
    Call gdbus(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/gdbus");
        const std::string err = errPath("gdbus");
        std::filesystem::remove(err);
        Spawned child(arguments, err);
        Call call;
        // Output is drained to its end before the exit status is awaited; a child blocked on a
        // full pipe would never exit. The ten seconds apply to each line, not to the whole call.
        while (auto line = child.readLine(10s)) {
            call.out += *line + "\n";
        }
        call.exitCode = child.exitStatus(10s).value_or(-1);
        call.err = readAll(err);
        return call;
    }
    std::string property(const std::string& name) {
        const Call call =
            gdbus({"call", "--session", "-d", "org.tobrel.Tobrel", "-o", "/org/tobrel/Tobrel", "-m",
                   "org.freedesktop.DBus.Properties.Get", "org.tobrel.Tobrel1", name});
        // A success is the printed tuple with its newline, such as "(<'NL'>,)\n". A failure
        // becomes text that equals no expected value, so polling simply goes on while the program
        // is still starting, and a failed comparison shows the reason.
        return call.exitCode == 0 ? call.out : "error: " + call.err;
    }
    // True means the call was answered, not that a cycle began: a request made during a running
    // cycle is dropped. Callers that need a cycle check its effect or ask again.
    bool refreshOverDbus() {
        return gdbus({"call", "--session", "-d", "org.tobrel.Tobrel", "-o", "/org/tobrel/Tobrel",
                      "-m", "org.tobrel.Tobrel1.Refresh"})
                   .exitCode == 0;
    }
    bool nameOwned() {
        // Asks the bus itself, so it works with no instance running. A failed call leaves `out`
        // empty and therefore also reads as "not owned".
        return gdbus({"call", "--session", "-d", "org.freedesktop.DBus", "-o",
                      "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner",
                      "org.tobrel.Tobrel"})
                   .out == "(true,)\n";
    }
    std::size_t lookups() const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            // Counts lookups alone, by exact target, since the server started; tests compare the
            // number before and after a step.
            count += request.target == "/";
        }
        return count;
    }
    // Handed out by pointer because a copied Spawned would share pid and descriptor, and both
    // destructors would act on them.
    std::unique_ptr<Spawned> watch(const std::string& format, const std::string& name) {
        // No display of any kind: the watcher must not need one.
        return std::make_unique<Spawned>(
            std::vector<std::string>{TOBREL_PROGRAM, "--watch", format}, errPath(name),
            std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    }
};

TEST_F(ProgramDbusTest, ScriptsReadTheStateAndRefreshStartsACycle) {
    server.route("/", TestReply::ok(kAnswer));
    // Taken before the program starts, so the measured time can only exceed the program's own age:
    // under 15 s here means its timer has not ticked yet.
    const auto started = Clock::now();
    auto program = start();
    ASSERT_TRUE(waitUntil([&] { return property("Country") == "(<'Germany'>,)\n"; }, 20s)) << log();
    EXPECT_EQ(property("CountryCode"), "(<'DE'>,)\n");
    EXPECT_EQ(property("Flag"), "(<'" + kGermanFlag + "'>,)\n");
    EXPECT_EQ(property("IP"), "(<'192.0.2.7'>,)\n");
    EXPECT_EQ(property("LocationIsStale"), "(<false>,)\n");
    EXPECT_EQ(property("Reachable"), "(<true>,)\n");
    EXPECT_EQ(property("LatencySource"), "(<'icmp'>,)\n");
    EXPECT_EQ(property("Style"), "(<'Задержка'>,)\n");
    const std::string title = property("Title");
    // The bytes after the flag are a thin space, U+2009. Only this prefix is compared, as the rest
    // of the title is not fixed by the test.
    EXPECT_EQ(title.rfind("(<'" + kGermanFlag + "\xE2\x80\x89", 0), 0u) << title;
    EXPECT_NE(property("ConnectionLine").find("Задержка ICMP"), std::string::npos);
    EXPECT_EQ(property("Country").find("error"), std::string::npos);

    // Refresh starts a cycle at once, long before the timer's first tick at 15 s.
    server.route("/", TestReply::ok(kDutchAnswer));
    const std::size_t before = lookups();
    ASSERT_TRUE(refreshOverDbus());
    ASSERT_TRUE(waitUntil([&] { return property("Country") == "(<'Netherlands'>,)\n"; }, 10s));
    EXPECT_GT(lookups(), before);
    EXPECT_LT(Clock::now() - started, 15s) << "the timer, not Refresh, may have started it";
    EXPECT_EQ(property("CountryCode"), "(<'NL'>,)\n");

    const Call write =
        gdbus({"call", "--session", "-d", "org.tobrel.Tobrel", "-o", "/org/tobrel/Tobrel", "-m",
               "org.freedesktop.DBus.Properties.Set", "org.tobrel.Tobrel1", "Country", "<'X'>"});
    EXPECT_NE(write.exitCode, 0);
    // The exit code alone would also be non-zero if the program had gone away; the error's name
    // shows that it was the write that was refused.
    EXPECT_NE(write.err.find("PropertyReadOnly"), std::string::npos) << write.err;

    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

// With nothing to measure and the same answer each time, cycles change nothing a script sees,
// and `gdbus monitor` shows no signal until the answer changes.
TEST_F(ProgramDbusTest, PropertiesChangedComesOnlyWithAChange) {
    {
        QtSettingsStore store(configPath);
        store.set("pingTarget", "-n");  // not a target: the ping job fails at once
        store.set("traceEndpoints", "http://127.0.0.1:1/");  // not https: fails too
    }
    server.route("/", TestReply::ok(kAnswer));
    auto program = start();
    ASSERT_TRUE(waitUntil([&] { return property("Country") == "(<'Germany'>,)\n"; }, 20s)) << log();
    // The signal checks below rest on this: with no ping and no trace the line stays the same
    // through the cycles, so it has no reason to appear in a signal.
    ASSERT_EQ(property("ConnectionLine"), "(<'Нет соединения'>,)\n");

    Spawned monitor({"/usr/bin/gdbus", "monitor", "--session", "-d", "org.tobrel.Tobrel", "-o",
                     "/org/tobrel/Tobrel"},
                    errPath("monitor"));
    // Waits for the monitor's first output before a cycle is asked for; a signal sent before it
    // listens would be lost.
    ASSERT_TRUE(monitor.readUntil([](const std::string& line) { return !line.empty(); }, 10s));
    // Three cycles that change nothing but the history, each finished before the next is asked
    // for: each says so with the history alone.
    const auto isSignal = [](const std::string& line) {
        return line.find("PropertiesChanged") != std::string::npos;
    };
    // (A refresh asked for again just as one ended may give a cycle more; each says the same.)
    std::size_t checks = 1;
    // Starts from the one check made by the startup cycle, so the first signal must list at least
    // two.
    for (int cycle = 0; cycle < 3; ++cycle) {
        const std::size_t before = lookups();
        ASSERT_TRUE(waitUntil([&] { return refreshOverDbus() && lookups() > before; }, 10s));
        const std::optional<std::string> historyOnly = monitor.readUntil(isSignal, 5s);
        ASSERT_TRUE(historyOnly) << log();
        EXPECT_NE(historyOnly->find("{'History': <[(int64 "), std::string::npos) << *historyOnly;
        // Each property in the printed dictionary contributes one "': <": {'Country': <'X'>,
        // 'Flag': <'Y'>} would give 2. A count of 1 therefore means History came alone.
        EXPECT_EQ(occurrences(*historyOnly, "': <"), 1u) << "unchanged, yet sent: " << *historyOnly;
        // An entry without a measured latency ends in -1.0, so this counts the unmeasured checks
        // in the list.
        const std::size_t now = occurrences(*historyOnly, ", -1.0)");
        EXPECT_GT(now, checks) << "one check more each cycle, none of them measured";
        checks = now;
    }
    server.route("/", TestReply::ok(kDutchAnswer));
    // A request while a cycle still runs is dropped, so ask until one is taken.
    std::optional<std::string> signal;
    // At most 40 tries of half a second, about 20 s of listening plus the calls. Signals that
    // carry only the history are read and passed over.
    for (int attempt = 0; attempt < 40 && !signal; ++attempt) {
        refreshOverDbus();
        signal = monitor.readUntil(
            [](const std::string& line) {
                // The closing quote matters: 'CountryCode' alone does not match.
                return line.find("PropertiesChanged") != std::string::npos &&
                       line.find("'Country'") != std::string::npos;
            },
            500ms);
    }
    ASSERT_TRUE(signal) << log();
    EXPECT_NE(signal->find("'Country': <'Netherlands'>"), std::string::npos) << *signal;
    EXPECT_NE(signal->find("'CountryCode': <'NL'>"), std::string::npos) << *signal;
    EXPECT_EQ(signal->find("ConnectionLine"), std::string::npos) << "unchanged, yet sent";
    EXPECT_EQ(signal->find("Style"), std::string::npos) << "unchanged, yet sent";
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

TEST_F(ProgramDbusTest, WatchWaitsForTheInstanceAndFollowsItAcrossARestart) {
    server.route("/", TestReply::ok(kAnswer));
    auto plain = watch("plain", "plain");
    // An empty line and no line differ here: readLine() gives an empty string for the first and
    // nothing for a timeout, which would fail the comparison.
    EXPECT_EQ(plain->readLine(10s), "") << "no instance: an empty module at once";
    EXPECT_FALSE(nameOwned()) << "the watcher took the instance's name";
    const Call names = gdbus({"call", "--session", "-d", "org.freedesktop.DBus", "-o",
                              "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.ListNames"});
    ASSERT_EQ(names.exitCode, 0) << names.err;
    EXPECT_EQ(names.out.find("StatusNotifierItem"), std::string::npos) << "a tray item appeared";

    const auto startsWith = [](const std::string& prefix) {
        return [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; };
    };
    // A change of an instance that started after the watcher comes through its signals.
    auto program = start();
    ASSERT_TRUE(plain->readUntil(startsWith(kGermanFlag + "\xE2\x80\x89"), 20s)) << log();
    server.route("/", TestReply::ok(kDutchAnswer));
    ASSERT_TRUE(refreshOverDbus());
    ASSERT_TRUE(plain->readUntil(startsWith(kDutchFlag), 10s)) << log();

    program->signal(SIGTERM);
    ASSERT_EQ(program->exitStatus(5s), 0) << log();
    // Read with readLine(), not readUntil(): the very next line has to be the empty one, with no
    // other title in between.
    EXPECT_EQ(plain->readLine(10s), "") << "a title with nothing behind it any more";

    // The next instance: its restored flag at once, then its own changes.
    auto again = start();
    const auto back = plain->readLine(20s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rfind(kDutchFlag, 0), 0u) << *back;
    server.route("/", TestReply::ok(kAnswer));
    // Refresh is repeated inside the wait because one that falls into the new instance's startup
    // cycle is dropped.
    ASSERT_TRUE(waitUntil(
        [&] { return refreshOverDbus() && property("CountryCode") == "(<'DE'>,)\n"; }, 10s));
    ASSERT_TRUE(plain->readUntil(startsWith(kGermanFlag), 10s)) << log();
    // A crash takes the name away just the same.
    again->signal(SIGKILL);
    // The fixture's own exitStatus, expected to give -1 for a killed program, unlike Spawned's 128
    // plus the signal number.
    ASSERT_EQ(again->exitStatus(5s), -1);
    EXPECT_EQ(plain->readLine(10s), "");

    plain->signal(SIGTERM);
    EXPECT_EQ(plain->exitStatus(5s), 0);
    // Read after the watcher has exited, so the notes are complete: one for the missing instance
    // at the start and two for the ends by SIGTERM and SIGKILL, three lines in all.
    const std::string notes = readAll(errPath("plain"));
    EXPECT_EQ(occurrences(notes, "Tobrel не запущен"), 1u) << notes;
    EXPECT_EQ(occurrences(notes, "Tobrel завершился"), 2u) << notes;
    EXPECT_EQ(occurrences(notes, "\n"), 3u) << "one line per event: " << notes;
}

TEST_F(ProgramDbusTest, BarFormatsAreValidJsonAndAClosedReaderEndsTheWatch) {
    server.route("/", TestReply::ok(kAnswer));
    auto program = start();
    ASSERT_TRUE(waitUntil([&] { return property("Country") == "(<'Germany'>,)\n"; }, 20s)) << log();

    auto waybar = watch("waybar", "waybar");
    const auto line = waybar->readLine(10s);
    ASSERT_TRUE(line);
    const auto module = nlohmann::json::parse(*line);
    const std::string title = property("Title");
    // The text is wrapped the way gdbus prints a string, so the bar and the property can be
    // compared whole.
    EXPECT_EQ("(<'" + module.at("text").get<std::string>() + "'>,)\n", title);
    EXPECT_NE(module.at("tooltip").get<std::string>().find("Germany\nIP: 192.0.2.7\n"),
              std::string::npos);
    EXPECT_EQ(module.at("class"), "good");  // a loopback ping
    EXPECT_EQ(module.at("alt"), "good");
    EXPECT_EQ(module.at("percentage"), 100);

    auto i3bar = watch("i3bar", "i3bar");
    // The header and the opening bracket are lines of their own, and the array stays open while
    // the watcher runs, so the stream is checked by line. The first element must stand without a
    // leading comma, or parse() would throw.
    EXPECT_EQ(i3bar->readLine(10s), R"({"version":1})");
    EXPECT_EQ(i3bar->readLine(10s), "[");
    const auto blocks = i3bar->readLine(10s);
    ASSERT_TRUE(blocks);
    const auto parsed = nlohmann::json::parse(*blocks);
    EXPECT_EQ("(<'" + parsed.at(0).at("full_text").get<std::string>() + "'>,)\n", title);
    EXPECT_EQ(parsed.at(0).at("color"), "#4CAF50");

    // As `| head -1` does: the reader goes away, the watcher ends at once and cleanly.
    waybar->closeOutput();
    // Zero shows that the watcher handled the closed pipe itself; death by SIGPIPE, number 13,
    // would be reported as 141.
    EXPECT_EQ(waybar->exitStatus(5s), 0);
    i3bar->signal(SIGINT);
    EXPECT_EQ(i3bar->exitStatus(5s), 0);
    // Watchers that come and go must leave the instance they follow running.
    EXPECT_TRUE(program->running());
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

struct OptionCase {
    // Also names the case's stderr file, so it has to be unique and fit for a file name.
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // a prefix of stdout
    std::string err;  // all of stderr
};

// Found by GoogleTest when it prints the parameter; without it a failure would show the raw bytes
// of the struct.
void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramOptions : public ProgramDbusTest, public ::testing::WithParamInterface<OptionCase> {};

// Without a display and before anything starts: no name is taken, no item appears.
TEST_P(ProgramOptions, AnswerAndLeaveWithoutStarting) {
    const OptionCase& c = GetParam();
    std::vector<std::string> argv{TOBREL_PROGRAM};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const std::string err = errPath(c.name);
    Spawned child(argv, err, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    std::string out;
    // Ends when the child closes its stdout, so a program that wrongly kept running would first
    // cost the ten seconds here and then fail the exit status check.
    while (auto line = child.readLine(10s)) {
        out += *line + "\n";
    }
    EXPECT_EQ(child.exitStatus(10s), c.exitCode);
    // A prefix is enough for the help text, of which only the first line is fixed; stderr is
    // compared in full.
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    EXPECT_EQ(readAll(err), c.err);
    EXPECT_FALSE(nameOwned());
}

// Answers go to stdout with exit code 0 and an empty stderr; usage errors give 2 and one line on
// stderr. The expected version is a string literal supplied by a macro and joined to its
// neighbours when compiled.
INSTANTIATE_TEST_SUITE_P(
    Options, ProgramOptions,
    ::testing::Values(
        OptionCase{"help", {"--help"}, 0, "Использование: tobrel [ПАРАМЕТР]\n", ""},
        OptionCase{"version", {"--version"}, 0, "tobrel " TOBREL_EXPECTED_VERSION "\n", ""},
        OptionCase{"unknown",
                   {"--tray"},
                   2,
                   "",
                   "tobrel: неизвестный параметр «--tray» (см. tobrel --help)\n"},
        OptionCase{"bad_format",
                   {"--watch", "json"},
                   2,
                   "",
                   "tobrel: неизвестный формат «json»; доступны waybar, i3bar или plain (см. "
                   "tobrel --help)\n"}),
    test::CaseName());

}  // namespace
}  // namespace tobrel::e2e
