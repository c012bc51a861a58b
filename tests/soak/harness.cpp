/*
 * Runs a program as a child process, measures it from outside through /proc, and drives its tray
 * menu over D-Bus as a panel would, next to helpers that work out the text and glyphs it should
 * show. A Child is forked and executed with a filtered environment; its pid leads both to the
 * /proc readers and to the bus name an ItemWatch listens on. ItemWatch finds the refresh entry's
 * id by reading the whole menu, and both its signal handler and its waits depend on that id.
 * Changes of that entry's enabled state collect in one list, from which refresh() times a cycle
 * and settled() detects that one interfered.
 */
#include "tests/soak/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/sni/dbus_types.h"

extern char** environ;

namespace tobrel::soak {

namespace {

using namespace std::chrono_literals;

const QString menuPath = QStringLiteral("/MenuBar");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// Requests of the program and of curl must never go through a proxy of the machine.
const char* const proxyVariables[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

// Without '=' find() gives npos and the whole string is the name, so a bare NAME works here too.
std::string nameOf(const std::string& assignment) {
    return assignment.substr(0, assignment.find('='));
}

// Inherited variables named in proxyVariables or in `extra` are dropped first, then the
// assignments of `extra` are appended. With {"A=1", "B"} the child gets A=1 and no B at all,
// whatever this process had. The proxy filter covers inherited variables only: a proxy assignment
// in `extra` would be passed on.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::set<std::string> replaced(std::begin(proxyVariables), std::end(proxyVariables));
    for (const std::string& assignment : extra) {
        replaced.insert(nameOf(assignment));
    }
    std::vector<std::string> result;
    for (char** variable = environ; *variable; ++variable) {
        const std::string assignment(*variable);
        if (!replaced.count(nameOf(assignment))) {
            result.push_back(assignment);
        }
    }
    for (const std::string& assignment : extra) {
        if (assignment.find('=') != std::string::npos) {  // a bare NAME only removes it
            result.push_back(assignment);
        }
    }
    return result;
}

// Gives a descriptor that becomes readable when the process ends, or -1 when the headers or the
// kernel lack the call. Child::wait() then falls back to short sleeps, so -1 is no error.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Returns the rest of the first line that begins with `key`, leading blanks included, or an empty
// string. Matching only at the line start matters: "voluntary_ctxt_switches:" is also the tail of
// "nonvoluntary_ctxt_switches:".
std::string firstLineValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key, 0) == 0) {
            return line.substr(key.size());
        }
    }
    return {};
}

// strtol skips leading blanks and stops at the unit, so "\t  5120 kB" gives 5120. Empty text, as
// from a process that is gone, gives 0.
long numberIn(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

// Complex D-Bus values arrive in the QVariant as a still packed QDBusArgument; T needs a matching
// operator>> to unpack it.
template <typename T>
T demarshall(const QVariant& value) {
    T result{};
    value.value<QDBusArgument>() >> result;
    return result;
}

// In dbusmenu labels a single underscore marks an access key and a literal one is doubled, so
// "a__b" was "a_b" before export. Single underscores are left as they are.
std::string undoAccessKeys(const QString& label) {
    QString text = label;
    text.replace(QStringLiteral("__"), QStringLiteral("_"));
    return text.toStdString();
}

}  // namespace

// An empty variable counts as unset. Throwing instead of falling back to ~/.config keeps a run
// from touching the real preferences of the user.
std::string configHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config || !*config) {
        throw std::runtime_error("XDG_CONFIG_HOME is not set: run this inside run-in-session.sh");
    }
    return config;
}

std::string settingsPath() {
    return configHome() + "/tobrel/tobrel.conf";
}

// --- Child

Child::Child(const Options& options) {
    if (options.argv.empty()) {
        throw std::runtime_error("Child: nothing to run");
    }
    // Everything the child needs is made here: after fork only async-signal-safe calls remain.
    std::vector<std::string> arguments = options.argv;
    std::vector<std::string> environment = childEnvironment(options.environment);
    // These arrays point into the strings of `arguments` and `environment`, so neither vector may
    // change between here and execve. The closing null pointer is how execve finds the end.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& assignment : environment) {
        envp.push_back(assignment.data());
    }
    envp.push_back(nullptr);

    // All descriptors are opened close-on-exec, so children started by other code don't inherit
    // them. dup2 clears that flag on its copies, which is why 0, 1 and 2 survive the exec.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (options.pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) {
        throw std::runtime_error("Child: pipe2 failed");
    }
    // Append mode lets several runs write to one log without erasing what earlier ones left. With
    // pipes only stderr goes here, as stdout becomes the pipe.
    const int log =
        options.logPath.empty()
            ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
            : ::open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Opened before the fork so that a wrong folder is reported as an exception here and not as an
    // exit code of the child.
    int cgroup = -1;
    if (!options.cgroup.empty()) {
        cgroup = ::open((options.cgroup + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (cgroup < 0) {
            throw std::runtime_error("Child: cannot join cgroup " + options.cgroup);
        }
    }
    if (log < 0 || devNull < 0) {
        throw std::runtime_error("Child: cannot open " + options.logPath);
    }

    // Taken before the fork, so times measured from started() include process creation and exec.
    started_ = Clock::now();
    pid_ = ::fork();
    // This branch must end in execve or _exit: returning would run the caller's code and
    // destructors a second time. Through wait() the parent sees 126 when joining the cgroup failed
    // and 127 when the exec failed.
    if (pid_ == 0) {
        // Writing "0" to cgroup.procs moves the writing process itself. Done before the exec, it
        // makes the program start inside the group, so its whole life is accounted there.
        if (cgroup >= 0 && ::write(cgroup, "0", 1) != 1) {
            ::_exit(126);
        }
        ::dup2(options.pipes ? in[0] : devNull, 0);
        ::dup2(options.pipes ? out[1] : log, 1);
        ::dup2(log, 2);
        ::close_range(3, ~0U, 0);
        // Exec resets caught signals but keeps ignored ones ignored. Without this, a caller that
        // ignores SIGPIPE or SIGINT would change how the program reacts to them.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) {
            ::sigaction(number, &defaults, nullptr);
        }
        // The mask of blocked signals survives exec as well; a SIGTERM blocked in the caller would
        // otherwise never be delivered to the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(log);
    ::close(devNull);
    if (cgroup >= 0) {
        ::close(cgroup);
    }
    // The parent must give up the child's ends. While it held out[1] itself, read() on output_
    // would never report the end of the stream after the child exits.
    if (options.pipes) {
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    if (pid_ < 0) {
        throw std::runtime_error("Child: fork failed");
    }
}

Child::~Child() {
    // A set status_ means the child has been reaped and its pid may already belong to another
    // process, so it must not be killed. Otherwise waitpid follows the kill, so that no zombie is
    // left behind.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, output_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool Child::running() {
    // This reaps as a side effect: once it returns false for an ended child, wait() answers at
    // once and cpuTime() is filled in.
    return !wait(0ms);
}

void Child::signal(int number) {
    // An ended child that is not reaped yet still holds its pid, so signalling it is harmless;
    // after reaping the pid may be someone else's.
    if (!status_) {
        ::kill(pid_, number);
    }
}

// Each round asks for the status without blocking, then sleeps until the child ends or time runs
// out. The first result is cached in status_, and later calls return it without touching the pid.
// An exit with code 3 gives 3, a death by SIGKILL gives -9, and a child still running gives
// nothing.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (status_) {
        return status_;
    }
    const auto deadline = Clock::now() + timeout;
    // With a zero timeout the loop makes a single check, so no descriptor is needed.
    const int pidfd = timeout.count() > 0 ? openPidfd(pid_) : -1;
    for (;;) {
        int raw = 0;
        rusage usage{};
        // wait4 rather than waitpid because it also hands over the resource usage, which can't be
        // asked for once the child is reaped.
        const pid_t reaped = ::wait4(pid_, &raw, WNOHANG, &usage);
        if (reaped == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
            cpuTime_ = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A negative result means there is no such child to wait for, for instance because
        // something else reaped it; waiting longer would not help.
        if (reaped < 0 || left.count() <= 0) {
            break;
        }
        if (pidfd >= 0) {
            pollfd watched{pidfd, POLLIN, 0};
            ::poll(&watched, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return status_;
}

// Makes one write and reports success only if all of `text` was accepted. Without pipes input_ is
// -1 and the result is false.
bool Child::writeInput(const std::string& text) {
    return input_ >= 0 &&
           ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Bytes read past the newline stay in pending_ for the next call: if one read brings "a\nbc", this
// returns "a" and keeps "bc". The buffer is searched before the clock is checked, so a line that
// is already there is returned even with a zero timeout.
std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (output_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd watched{output_, POLLIN, 0};
        // A timeout and an interrupting signal are treated alike: the loop goes round and the
        // deadline check decides.
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        // At the end of the stream a last line without a newline is not returned; it remains in
        // pending_.
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string programUnderTest(const std::string& built) {
    const char* given = std::getenv("TOBREL_PROGRAM");
    return given && *given ? std::string(given) : built;
}

std::unique_ptr<Child> startProgram(const std::string& program, const std::string& certificateFile,
                                    const std::string& logPath, const std::string& cgroup) {
    Child::Options options;
    options.argv = {programUnderTest(program)};
    // The bare SSL_CERT_DIR only removes an inherited value, so a certificate folder set in the
    // session does not reach the program.
    options.environment = {"SSL_CERT_FILE=" + certificateFile, "SSL_CERT_DIR"};
    options.logPath = logPath;
    options.cgroup = cgroup;
    return std::make_unique<Child>(options);
}

// The pid has to be that of the process that owns the item. Child::pid() fits because exec keeps
// the pid; a wrapper that starts the program as its own child would not match.
QString itemService(pid_t pid) {
    return QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(pid);
}

// --- /proc

std::string readFile(const std::string& path) {
    // Reads through the stream buffer to the end rather than by file size, since /proc files
    // report a size of 0. A file that can't be opened gives an empty string, which the /proc
    // readers take to mean that the process or thread is gone.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Footprint settledFootprint(pid_t pid) {
    Footprint last = footprint(pid);
    for (int i = 0; i < 40; ++i) {
        // The condition never holds, so this is a plain pause of 50 ms; 40 of them make the limit
        // of two seconds.
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        const Footprint now = footprint(pid);
        // Resident memory is left out of the comparison because it may keep drifting while the
        // program is at rest. If the counts never hold still, the last sample is returned.
        if (now.threads == last.threads && now.descriptors == last.descriptors) {
            return now;
        }
        last = now;
    }
    return last;
}

// A process that has ended gives zeros instead of an error, so callers that need a live one must
// check that themselves.
Footprint footprint(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string status = readFile(proc + "/status");
    Footprint result;
    result.residentKiB = numberIn(firstLineValue(status, "VmRSS:"));
    result.threads = static_cast<int>(numberIn(firstLineValue(status, "Threads:")));
    // The error_code forms keep the walk from throwing when the process or its entries vanish
    // halfway; what was counted until then stands.
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++result.descriptors;
    }
    return result;
}

// The kernel lists children under the thread that created them, so every thread's list is read and
// joined. The result is a snapshot, and any of these may have ended by the time it is used.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> result;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::istringstream list(readFile(it->path().string() + "/children"));
        for (pid_t child; list >> child;) {
            result.push_back(child);
        }
    }
    return result;
}

std::vector<pid_t> zombieChildrenOf(pid_t pid) {
    std::vector<pid_t> zombies;
    for (pid_t child : childrenOf(pid)) {
        const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
        // The state follows the command name, which may itself hold parentheses.
        const auto close = stat.rfind(')');
        // In "123 (cat) Z 1" the state stands two characters after the parenthesis. A child reaped
        // since the listing reads as empty text, so rfind gives npos and it is skipped.
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') {
            zombies.push_back(child);
        }
    }
    return zombies;
}

std::map<std::string, long> contextSwitchesByThread(pid_t pid) {
    std::map<std::string, long> result;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string status = readFile(it->path().string() + "/status");
        if (status.empty()) {
            continue;  // ended meanwhile
        }
        std::string name = firstLineValue(status, "Name:");
        // The value starts with the tab that follows "Name:".
        name.erase(0, name.find_first_not_of(" \t"));
        const long switches = numberIn(firstLineValue(status, "voluntary_ctxt_switches:")) +
                              numberIn(firstLineValue(status, "nonvoluntary_ctxt_switches:"));
        // The thread id in the key keeps threads of the same name apart.
        result[name + "/" + it->path().filename().string()] = switches;
    }
    return result;
}

// Only threads alive now are counted. When one ends, its switches leave the sum, so the difference
// between two readings may be too small or even negative.
long contextSwitches(pid_t pid) {
    long total = 0;
    for (const auto& [thread, switches] : contextSwitchesByThread(pid)) {
        total += switches;
    }
    return total;
}

std::vector<std::string> sanitizerReports(const std::string& logPath) {
    std::vector<std::string> reports;
    std::istringstream lines(readFile(logPath));
    for (std::string line; std::getline(lines, line);) {
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                 "runtime error:", "UndefinedBehaviorSanitizer", "SUMMARY: "}) {
            if (line.find(mark) != std::string::npos) {
                reports.push_back(line);
                // A line can hold several marks, as "SUMMARY: UndefinedBehaviorSanitizer" does,
                // but is reported once. A log that can't be read gives an empty list, just like
                // one without findings.
                break;
            }
        }
    }
    return reports;
}

// --- expectations

const std::string& styleName(Style style) {
    // The order must follow the enumerators of Style, whose value is the index. Being static, the
    // names outlive the call, so the returned reference stays valid.
    static const std::string names[] = {"Задержка", "Цвет", "Эмодзи"};
    return names[static_cast<int>(style)];
}

// The symbols for A to Z are F0 9F 87 A6 to F0 9F 87 BF in UTF-8, so only the last byte varies:
// "de" gives offsets 3 and 4, hence A9 and AA. Anything but a Latin letter would produce bytes
// outside that range.
std::string flagOf(const std::string& code) {
    std::string flag;
    for (char letter : code) {
        const int offset = std::toupper(static_cast<unsigned char>(letter)) - 'A';
        flag += "\xF0\x9F\x87";
        flag += static_cast<char>(0xA6 + offset);
    }
    return flag;
}

namespace {

// Shared by parseConnectionLine() and connectionLine(), which keeps the two inverse to each other.
const std::string activePrefix = "Соединение активно · Задержка ";
const std::string millisecondsSuffix = " мс";

// The quality score of a latency, 0 to 100, by the rule the indicator classes come from.
long qualityScore(Source source, double ms) {
    if (source == Source::icmp) {
        if (ms <= 30) {
            return 100;
        }
        if (ms >= 500) {
            return 0;
        }
        // Falls in a straight line from 100 at 30 ms to 0 at 500 ms, and the cast drops the
        // fraction: 100 ms gives 85.1, so 85.
        const double v = (ms - 30) / -470.0 * 100 + 100;
        return std::clamp(static_cast<long>(v), 0L, 100L);
    }
    if (ms <= 200) {
        return 100;
    }
    if (ms >= 3000) {
        return 1;
    }
    // The same for HTTPS, from 100 at 200 ms to 1 at 3000 ms: 1000 ms gives 71.7, so 71. Unlike
    // ICMP, this scale ends at 1.
    const double v = (ms - 200) / -2800.0 * 99 + 100;
    return std::clamp(static_cast<long>(v), 1L, 100L);
}

}  // namespace

// Accepts only the exact form connectionLine() builds; any deviation gives nothing, so a test
// notices a changed text instead of reading a wrong number from it.
std::optional<Measurement> parseConnectionLine(const std::string& line) {
    if (line.rfind(activePrefix, 0) != 0) {
        return std::nullopt;
    }
    std::string rest = line.substr(activePrefix.size());
    Measurement measurement{Source::icmp, 0};
    if (rest.rfind("ICMP: ", 0) == 0) {
        rest.erase(0, 6);
    } else if (rest.rfind("HTTPS: ", 0) == 0) {
        measurement.source = Source::https;
        rest.erase(0, 7);
    } else {
        return std::nullopt;
    }
    // The size check comes first because the subtraction below is unsigned and would wrap around
    // for a shorter text. Sizes are in bytes; the Cyrillic suffix takes five.
    if (rest.size() <= millisecondsSuffix.size() ||
        rest.compare(rest.size() - millisecondsSuffix.size(), millisecondsSuffix.size(),
                     millisecondsSuffix) != 0) {
        return std::nullopt;
    }
    const std::string digits = rest.substr(0, rest.size() - millisecondsSuffix.size());
    // strtol alone would also take a sign, leading blanks or trailing text.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    measurement.shownMilliseconds = std::strtol(digits.c_str(), nullptr, 10);
    return measurement;
}

std::string connectionLine(const std::optional<Measurement>& measurement) {
    if (!measurement) {
        return noConnection;
    }
    return activePrefix + (measurement->source == Source::icmp ? "ICMP: " : "HTTPS: ") +
           std::to_string(measurement->shownMilliseconds) + millisecondsSuffix;
}

std::vector<std::string> possibleIndicators(Style style,
                                            const std::optional<Measurement>& measurement) {
    static const std::string color[] = {" \xF0\x9F\x9F\xA2", " \xF0\x9F\x9F\xA1",
                                        " \xF0\x9F\x94\xB4"};
    static const std::string emoji[] = {" \xF0\x9F\x9A\x80", " \xF0\x9F\x99\x82",
                                        " \xF0\x9F\x90\xA2"};
    // Without a measurement there is one waiting glyph per style, and every enumerator returns
    // here, so the code below may dereference `measurement`.
    if (!measurement) {
        switch (style) {
            case Style::latency:
                return {" \xC2\xB7\xC2\xB7\xC2\xB7"};
            case Style::color:
                return {" \xE2\x9A\xAA\xEF\xB8\x8F"};
            case Style::emoji:
                return {" \xE2\x8F\xB3"};
        }
    }
    // This style shows the number itself after a thin space, so rounding leaves no doubt and there
    // is one answer.
    if (style == Style::latency) {
        return {"\xE2\x80\x89" + std::to_string(measurement->shownMilliseconds)};
    }
    std::vector<std::string> result;
    const double shown = static_cast<double>(measurement->shownMilliseconds);
    // The true value lies within half a millisecond of the shown one, so both ends are graded. For
    // ICMP 148, 147.5 scores 75 and 148.5 scores 74, which makes the first two glyphs possible;
    // for 147 both ends score at least 75 and one glyph remains. The score moves by less than a
    // point over that span, so two ends are enough.
    for (double ms : {std::max(0.0, shown - 0.5), shown + 0.5}) {
        const long score = qualityScore(measurement->source, ms);
        // Scores from 75 up are grade 0, 40 to 74 grade 1, and lower ones grade 2.
        const int grade = score > 74 ? 0 : score > 39 ? 1 : 2;
        const std::string& glyph = style == Style::color ? color[grade] : emoji[grade];
        if (std::find(result.begin(), result.end(), glyph) == result.end()) {
            result.push_back(glyph);
        }
    }
    return result;
}

std::string locationAnswer(const std::string& code, const std::string& country,
                           const std::string& ip, bool success, const std::string& extra) {
    // The parts are joined as they are, without JSON escaping, so the values must already be valid
    // inside a JSON string. `extra` follows the last member directly and therefore has to begin
    // with its own comma.
    return R"({"ip":")" + ip + R"(","success":)" + (success ? "true" : "false") +
           R"(,"type":"IPv4","country":")" + country + R"(","country_code":")" + code + "\"" +
           extra + "}";
}

Lookup lookupNumber(int number) {
    // Names from outside must reach the menu as sent: other scripts, accents, '&', an apostrophe.
    static const std::pair<const char*, const char*> countries[] = {
        {"DE", "Германия"},
        {"FR", "France"},
        {"JP", "日本"},
        {"CI", "Côte d’Ivoire"},
        {"BA", "Bosnia & Herzegovina"},
        {"AX", "Åland"},
        {"NL", "Nederland"},
        {"BR", "Brasil"},
        {"IS", "Ísland"},
        {"EG", "مصر"},
        {"KR", "대한민국"},
        {"NZ", "Aotearoa"},
    };
    // Codes repeat every 12 numbers: 0 and 12 are both DE, but their country texts end in 0 and 12
    // and their addresses differ. Neighbouring numbers get different flags. `number` must not be
    // negative.
    const auto& [code, name] = countries[static_cast<std::size_t>(number) % std::size(countries)];
    Lookup lookup;
    lookup.number = number;
    lookup.code = code;
    lookup.country = std::string(name) + " " + std::to_string(number);
    // Spreads the number over the lower three bytes: 70000 becomes 10.1.17.112. Addresses repeat
    // only after 16777216 numbers.
    lookup.ip = "10." + std::to_string(number / 65536 % 256) + "." +
                std::to_string(number / 256 % 256) + "." + std::to_string(number % 256);
    return lookup;
}

RefusingPort::RefusingPort() {
    // Bound but never listening: the kernel answers every connection attempt with a reset.
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which makes the kernel pick a free one; getsockname then tells which.
    // Keeping the socket bound holds that port until the destructor.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("RefusingPort: cannot bind");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(socket_);
}

std::string RefusingPort::url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(port_) + target;
}

// --- ItemWatch

ItemWatch::ItemWatch(test::TestHost& host, QString service)
    : host_(host), service_(std::move(service)) {
    registerDBusTypes();
    // The slots are looked up by text at run time, so a renamed slot or a changed parameter must
    // be followed here too; the compiler would not notice.
    host_.connection().connect(service_, menuPath, menuInterface,
                               QStringLiteral("ItemsPropertiesUpdated"), this,
                               SLOT(onItemsPropertiesUpdated(QDBusMessage)));
    host_.connection().connect(service_, menuPath, menuInterface, QStringLiteral("LayoutUpdated"),
                               this, SLOT(onLayoutUpdated(QDBusMessage)));
}

// Reads in a polling loop would otherwise follow one another as fast as the program answers,
// a thousand a second, which the program takes for a flood (CallBudget); a panel reads a few
// times per change.
void ItemWatch::paceReads() {
    // lastRead_ starts at the clock's epoch, so the first read is not held back.
    const Clock::time_point due = lastRead_ + readInterval;
    if (Clock::now() < due) {
        waitUntil([&] { return Clock::now() >= due; },
                  std::chrono::duration_cast<std::chrono::milliseconds>(readInterval));
    }
    lastRead_ = Clock::now();
}

// A successful read also refreshes the state the rest of the class works with: refreshId_,
// styleIds_ and layoutChanged_. On failure these stay as they were, so a pending layout change is
// tried again by the next wait.
std::optional<MenuView> ItemWatch::menu() {
    paceReads();
    const auto [revision, root] = host_.layout(service_);
    (void)revision;
    // location, address, connection, separator, styles, refresh, login, separator, quit
    if (root.children.size() != 9 || root.children.at(4).children.size() != 3) {
        return std::nullopt;
    }
    const auto label = [](const DBusMenuLayout& node) {
        return undoAccessKeys(node.properties.value(QStringLiteral("label")).toString());
    };
    MenuView view;
    view.location = label(root.children.at(0));
    view.address = label(root.children.at(1));
    view.connection = label(root.children.at(2));
    const DBusMenuLayout& refresh = root.children.at(5);
    view.refreshLabel = label(refresh);
    // dbusmenu leaves out properties that have their default value, and the default of "enabled"
    // is true.
    view.refreshEnabled = refresh.properties.value(QStringLiteral("enabled"), true).toBool();
    view.refreshId = refresh.id;
    const auto& styles = root.children.at(4).children;
    for (int i = 0; i < styles.size(); ++i) {
        view.styleIds.push_back(styles.at(i).id);
        if (styles.at(i).properties.value(QStringLiteral("toggle-state")).toInt() == 1) {
            view.checkedStyle = i;
        }
    }
    refreshId_ = view.refreshId;
    styleIds_ = view.styleIds;
    layoutChanged_ = false;
    return view;
}

// The tooltip and the label are two separate requests, so a cycle may fall between them; settled()
// is the way to get a consistent pair.
TitleView ItemWatch::title() {
    paceReads();
    TitleView view;
    // Escaped for markup; flags and indicators hold nothing that escaping changes.
    view.toolTipTitle = host_.toolTip(service_).title.toStdString();
    view.label =
        host_.itemProperty(service_, QStringLiteral("XAyatanaLabel")).toString().toStdString();
    return view;
}

// Repeated reports of the same state are dropped, so entries in changes_ alternate between enabled
// and disabled. The first report is always kept, since an empty lastEnabled_ differs from both.
// The time is that of noticing, not of sending.
void ItemWatch::noteEnabled(bool enabled) {
    if (lastEnabled_ != enabled) {
        lastEnabled_ = enabled;
        changes_.push_back({Clock::now(), enabled});
    }
}

void ItemWatch::onItemsPropertiesUpdated(const QDBusMessage& message) {
    // Until menu() has succeeded once, the refresh entry's id is unknown and no update can be
    // matched to it.
    if (message.arguments().isEmpty() || refreshId_ < 0) {
        return;
    }
    const auto updated = demarshall<DBusMenuItemPropertiesList>(message.arguments().at(0));
    for (const DBusMenuItemProperties& item : updated) {
        if (item.id == refreshId_ && item.properties.contains(QStringLiteral("enabled"))) {
            noteEnabled(item.properties.value(QStringLiteral("enabled")).toBool());
        }
    }
}

void ItemWatch::onLayoutUpdated(const QDBusMessage&) {
    // The ids may have moved; the next wait reads the menu again.
    layoutChanged_ = true;
}

bool ItemWatch::waitUntilIdle(std::chrono::milliseconds timeout) {
    return waitUntil(
        [this] {
            // An unknown or possibly outdated id calls for the whole menu. An unreadable menu
            // counts as not idle, so the wait goes on, for example while the program is still
            // starting.
            if (refreshId_ < 0 || layoutChanged_) {
                const std::optional<MenuView> view = menu();
                return view && view->refreshEnabled;
            }
            // Needs one recorded state to begin with; until then the entry is read as below.
            // Events are processed here so that the answer includes signals that have already
            // arrived.
            if (followSignals_ && lastEnabled_) {
                QCoreApplication::processEvents();
                return *lastEnabled_;
            }
            // Only the one property of the one entry: a panel never reads the whole menu per
            // cycle, and the benchmark must not make the program do so either.
            paceReads();
            const auto [revision, node] =
                host_.layout(service_, refreshId_, 0, {QStringLiteral("enabled")});
            (void)revision;
            // The id is compared because an answer about another node says nothing about this
            // entry, while the missing "enabled" would make it look idle.
            return node.id == refreshId_ &&
                   node.properties.value(QStringLiteral("enabled"), true).toBool();
        },
        timeout);
}

// The timeout applies to each of the two waits separately, so a call may take about twice as long.
std::optional<Clock::duration> ItemWatch::refresh(std::chrono::milliseconds timeout) {
    if (!waitUntilIdle(timeout)) {
        return std::nullopt;
    }
    QCoreApplication::processEvents();  // signals already received belong to earlier cycles
    const std::size_t mark = changes_.size();
    // Taken before the click is sent, so the result includes the click's own round trip.
    const auto clicked = Clock::now();
    if (!host_.click(service_, refreshId_)) {
        return std::nullopt;
    }
    std::optional<Clock::time_point> ended;
    const bool done = waitUntil(
        [&] {
            // A new layout may have given the entry another id, which would make its signals go
            // unmatched. Reading the menu renews the id and feeds the state found there into the
            // same list.
            if (layoutChanged_) {
                if (const auto view = menu()) {
                    noteEnabled(view->refreshEnabled);
                }
            }
            bool started = false;
            // Only a disabled state followed by an enabled one counts as a cycle; an enabled one
            // that comes first is passed over. The scan restarts from `mark` on every check, so it
            // needs no memory of earlier rounds.
            for (std::size_t i = mark; i < changes_.size(); ++i) {
                if (!changes_[i].enabled) {
                    started = true;
                } else if (started) {
                    ended = changes_[i].at;
                    return true;
                }
            }
            return false;
        },
        timeout);
    if (!done) {
        return std::nullopt;
    }
    return *ended - clicked;
}

bool ItemWatch::chooseStyle(int index) {
    // Ids from an earlier read are used as they are; the menu is read only when there are none
    // yet.
    if (styleIds_.empty() && !menu()) {
        return false;
    }
    return index >= 0 && index < static_cast<int>(styleIds_.size()) &&
           host_.click(service_, styleIds_.at(static_cast<std::size_t>(index)));
}

// Reads optimistically and repeats until nothing interfered. If a cycle begins between title and
// menu, its signal adds an entry to changes_, the sizes differ, and both reads are thrown away.
std::optional<ItemWatch::Settled> ItemWatch::settled(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!waitUntilIdle(left)) {
            return std::nullopt;
        }
        QCoreApplication::processEvents();
        const std::size_t mark = changes_.size();
        Settled view{title(), {}};
        const std::optional<MenuView> menuView = menu();
        // Takes in signals that came during the reads; without it a cycle just begun could go
        // unnoticed by the comparison below.
        QCoreApplication::processEvents();
        if (menuView && menuView->refreshEnabled && changes_.size() == mark) {
            view.menu = *menuView;
            return view;
        }
    }
    return std::nullopt;
}

std::mt19937 seededRandom(const char* what) {
    std::uint32_t seed = 0;
    if (const char* given = std::getenv("TOBREL_SOAK_SEED"); given && *given) {
        seed = static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    } else {
        // The seed is printed whichever way it was chosen, so a failed random run can be repeated.
        // Given text that is no number counts as 0.
        seed = std::random_device{}();
    }
    std::cout << what << ": seed " << seed << " (TOBREL_SOAK_SEED=" << seed << " repeats this run)"
              << std::endl;
    return std::mt19937(seed);
}

int countFromEnvironment(const char* name, int fallback) {
    const char* given = std::getenv(name);
    if (!given || !*given) {
        return fallback;
    }
    const long value = std::strtol(given, nullptr, 10);
    // Zero, negative values and text without a leading number all give the fallback; "12x" gives
    // 12.
    return value > 0 ? static_cast<int>(value) : fallback;
}

}  // namespace tobrel::soak
