// What Tobrel costs the session it runs in. The installed program is started as a session starts
// it (run-in-session.sh gives it a bus, a display and XDG folders of its own), its advanced keys
// point it at TLS servers on 127.0.0.1 and a ping of 127.0.0.1, and it is driven through its
// D-Bus menu exactly as a panel click drives it, so nothing in it knows it is being measured.
//
// Every row compares it, in the same run, with a reference under the same conditions: the floor
// (one ping and one libcurl GET, nothing else) for the cycles, and the shell script a text status
// bar would run instead for the main row. The cycles come in the kinds real use has: a constant
// number (a ping of 127.0.0.1), a number that changes every cycle (a stand-in ping bound over
// /usr/bin/ping in a mount namespace, for the program and its floor alike, reporting a real echo
// plus 18..45 ms), the same with six values only, cycles back to back and 15 s apart (the
// program's own timer, the floor started at the same pace), a service that answers after
// 7.5 s, and a 900 KB answer. Then the footprint beside a minimal Qt tray program (resident
// memory after start and after 1,000 changing cycles), start-up beside a minimal
// QGuiApplication + QtDBus item, the cost of one menu read, and wake-ups between cycles.
// A first run before all of it leaves the caches a returning user has.
//
// Run by scripts/bench.sh; prints Markdown tables. --help lists the options.

#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "bench/panel_reader.h"
#include "platform/qt/qt_settings_store.h"
#include "tests/curl/tls_test_server.h"
#include "tests/soak/harness.h"

namespace tobrel::bench {
namespace {

using namespace std::chrono_literals;
using namespace soak;
using test::TestCertificate;
using test::TestReply;
using test::TlsTestServer;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Six paths without a default, which parse() insists on, and counts whose defaults are written out
// a second time in usage(), so a changed default has to be changed there too. Since parse() raises
// counts given on the command line to at least 1, later code divides by cycles and heldCycles
// without a check.
struct Options {
    std::string program;
    std::string floor;
    std::string script;
    std::string standInPing;
    std::string minimalItem;
    std::string minimalTray;
    int cycles = 200;
    int warmup = 20;
    int changingCycles = 100;
    int fewValuesCycles = 50;
    // A total, not an addition: pingCycles() counts its ten warm-up cycles and its measured rounds
    // towards it. With the defaults the rows end after 10 + 101 = 111 cycles and the program then
    // runs 889 more alone. A value below 111 simply adds none.
    int footprintCycles = 1000;
    int idlePeriods = 20;
    int heldCycles = 8;
    int quietGaps = 5;
    int starts = 20;
    // Sets the length of both variantCycles() phases, the large answer and the certificate bundle.
    int bigCycles = 50;
    int menuReads = 100;
    std::string only;  // phases to run, separated by commas; empty for all
};

void usage(const char* name) {
    std::cerr << "usage: " << name
              << " --program PATH --floor PATH --script PATH --stand-in-ping PATH"
                 " --minimal-item PATH --minimal-tray PATH [--cycles N (200)] [--warmup N (20)]"
                 " [--changing-cycles N (100)] [--few-values-cycles N (50)]"
                 " [--footprint-cycles N (1000)] [--idle-periods N (20, 15 s each)]"
                 " [--held-cycles N (8, 7.5 s each)] [--quiet-gaps N (5)] [--starts N (20)]"
                 " [--big-cycles N (50)] [--menu-reads N (100)]"
                 " [--only main,menu,quiet,changing,few,idle,held,big,bundle,starts,tray]\n";
}

// Arguments are taken strictly as name and value pairs. An unknown name ends the parse at once, a
// repeated one overwrites the earlier value, and an absent result makes main() print the usage
// text and exit with 2.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        // atoi() gives 0 for text that is no number, and the lower bound turns that, as well as 0
        // and negative counts, into 1. So "--cycles abc" measures one cycle instead of being
        // refused.
        const auto number = [&] { return std::max(1, std::atoi(value.c_str())); };
        if (name == "--program") {
            options.program = value;
        } else if (name == "--floor") {
            options.floor = value;
        } else if (name == "--script") {
            options.script = value;
        } else if (name == "--stand-in-ping") {
            options.standInPing = value;
        } else if (name == "--minimal-item") {
            options.minimalItem = value;
        } else if (name == "--minimal-tray") {
            options.minimalTray = value;
        } else if (name == "--changing-cycles") {
            options.changingCycles = number();
        } else if (name == "--few-values-cycles") {
            options.fewValuesCycles = number();
        } else if (name == "--idle-periods") {
            options.idlePeriods = number();
        } else if (name == "--held-cycles") {
            options.heldCycles = number();
        } else if (name == "--only") {
            // The added commas let wanted() search for a whole name: "main,menu" is kept as
            // ",main,menu," and ",menu," is found in it, while part of a longer name would not
            // match. Names are not checked here; an unknown one selects no phase.
            options.only = "," + value + ",";
        } else if (name == "--menu-reads") {
            options.menuReads = number();
        } else if (name == "--cycles") {
            options.cycles = number();
        } else if (name == "--warmup") {
            options.warmup = number();
        } else if (name == "--footprint-cycles") {
            options.footprintCycles = number();
        } else if (name == "--quiet-gaps") {
            options.quietGaps = number();
        } else if (name == "--starts") {
            options.starts = number();
        } else if (name == "--big-cycles") {
            options.bigCycles = number();
        } else {
            return std::nullopt;
        }
    }
    // argc counts the program's own name, so complete pairs make it odd: six pairs give 13. An
    // even count means a last argument without a partner, which the loop above never looked at.
    // That is also how a lone --help, with argc 2, ends in the usage text.
    if (argc % 2 == 0 || options.program.empty() || options.floor.empty() ||
        options.script.empty() || options.standInPing.empty() || options.minimalItem.empty() ||
        options.minimalTray.empty()) {
        return std::nullopt;
    }
    return options;
}

// --- CPU time

// CPU time, user and system, of a subject and every child it has started.
class CpuMeter {
  public:
    // Meters are held through std::unique_ptr to this base, so deleting one needs the virtual
    // destructor.
    virtual ~CpuMeter() = default;
    // A running total since the subject began, not the use since the last call. Callers keep an
    // earlier reading and subtract it, which is why both implementations must count from a fixed
    // start.
    virtual std::chrono::microseconds read() const = 0;
};

// Everything a cgroup's processes used, children included, in microseconds.
class CgroupCpu final : public CpuMeter {
  public:
    explicit CgroupCpu(std::string folder) : folder_(std::move(folder)) {}
    // cpu.stat holds one key and one number a line, and the stream operators skip the line breaks,
    // so the loop walks the pairs until it meets usage_usec. If the key is not found the total is
    // 0, with no sign of an error to the caller.
    std::chrono::microseconds read() const override {
        std::istringstream stat(readFile(folder_ + "/cpu.stat"));
        for (std::string key; stat >> key;) {
            long long value = 0;
            stat >> value;
            if (key == "usage_usec") {
                return std::chrono::microseconds(value);
            }
        }
        return std::chrono::microseconds(0);
    }

  private:
    std::string folder_;
};

// Without a cgroup: the process's CPU clock (every thread, live or ended, in nanoseconds) plus
// its reaped children from /proc, which counts in clock ticks: exact over a run, coarse per cycle.
class ProcessCpu final : public CpuMeter {
  public:
    explicit ProcessCpu(pid_t pid) : pid_(pid) {}
    std::chrono::microseconds read() const override {
        std::chrono::microseconds total{0};
        clockid_t clock;
        timespec now{};
        // clock_getcpuclockid() reports failure through its return value, not errno. If either
        // call fails, as it does for a process that is gone, the process's own share stays 0 and
        // the sum holds just the children's.
        if (clock_getcpuclockid(pid_, &clock) == 0 && clock_gettime(clock, &now) == 0) {
            total += std::chrono::seconds(now.tv_sec) +
                     std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::nanoseconds(now.tv_nsec));
        }
        const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
        // The second field of the line is the command name in parentheses, and it may itself
        // contain spaces and parentheses. Cutting after the last ')' and the space behind it makes
        // the rest safe to split at spaces.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
        // The cut line begins with field 3, so field n stands at index n - 3: 16 and 17 are at 13
        // and 14. More than 14 values are needed for index 14 to exist.
        if (values.size() > 14) {
            // cutime and cstime, fields 16 and 17 of the line.
            const long ticks = std::atol(values[13].c_str()) + std::atol(values[14].c_str());
            // Multiplying before dividing keeps whole microseconds: with 100 ticks a second, 3
            // ticks become 3,000,000 / 100 = 30,000 µs. The kernel adds a child's time here when
            // its parent has waited for it, so a ping still running is not in the sum yet.
            total += std::chrono::microseconds(ticks * 1000000L / sysconf(_SC_CLK_TCK));
        }
        return total;
    }

  private:
    pid_t pid_;
};

// CPU of one thread so far: the scheduler's own count in nanoseconds where the kernel keeps it
// (schedstat), else user and system time from its stat line, in clock ticks.
double threadCpuMs(const std::string& task) {
    std::istringstream schedstat(readFile(task + "/schedstat"));
    // A failed read leaves the condition false and falls through to the stat line. Where it
    // succeeds, the first number is the time spent on a CPU, in nanoseconds, and the division by
    // 1e6 gives milliseconds.
    if (long long runtime = 0; schedstat >> runtime) {
        return static_cast<double>(runtime) / 1e6;
    }
    const std::string stat = readFile(task + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    // After the cut the user and system times, fields 14 and 15 of the line, are at indices 11 and
    // 12, so at least 13 values are needed.
    if (values.size() <= 12) {
        return 0;
    }
    const long ticks = std::atol(values[11].c_str()) + std::atol(values[12].c_str());
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's own clock in milliseconds, without its children. It goes on counting what ended
// threads used, and cpuByPart() relies on that to tell their share from the live ones'. 0 when the
// process has no clock any more.
double processCpuMs(pid_t pid) {
    clockid_t clock;
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) {
        return 0;
    }
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Where the program's CPU goes, in ms so far: its threads by role (the workers are named by
// ThreadBackground, Qt names its bus thread), threads that have ended, and its children (the
// pings), which is what the whole meter counts beyond the process.
std::map<std::string, double> cpuByPart(pid_t pid, const CpuMeter& whole) {
    // Totals up to now, so callers take a map before and after their cycles and subtract part by
    // part. Two parts come from differences: ended threads are the process clock minus the live
    // threads, children are the whole meter minus the process clock. With 50 ms in the meter, 30
    // in the process and 28 in live threads, they get 20 and 2.
    std::map<std::string, double> parts;
    double live = 0;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // Threads come and go during the walk. The error_code forms of the constructor and of
    // increment() end the loop on a failure instead of throwing out of a measurement.
    for (auto it = std::filesystem::directory_iterator(tasks, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string task = it->path().string();
        std::string name = readFile(task + "/comm");
        // The kernel ends comm with a line break, which would make the exact comparisons below
        // fail.
        name.erase(name.find_last_not_of("\n") + 1);
        const double ms = threadCpuMs(task);
        live += ms;
        // On Linux the main thread's id equals the process id, so it is known by its folder and
        // not by its name, which the program may have set to something else.
        if (it->path().filename() == std::to_string(pid)) {
            parts["main thread"] += ms;
        } else if (name.rfind("QDBusConnection", 0) == 0) {
            // The kernel keeps at most 15 characters of a thread's name, exactly the length of
            // this prefix; whatever Qt puts after it is cut off, and a longer prefix would not
            // match at all.
            parts["D-Bus thread"] += ms;
        } else if (name == "worker" || name == "utility worker") {
            parts["workers"] += ms;
        } else {
            parts["other threads (" + name + ")"] += ms;
        }
    }
    const double process = processCpuMs(pid);
    // The sources are read one after another and may count in different steps, so a difference can
    // come out slightly negative. The lower bound keeps such noise from showing as negative time.
    parts["threads that ended"] = std::max(0.0, process - live);
    parts["children (ping)"] =
        std::max(0.0, std::chrono::duration<double, std::milli>(whole.read()).count() - process);
    return parts;
}

// The resident set by what is mapped (a library, the heap, anonymous memory), largest first.
std::vector<std::pair<long, std::string>> residentByMapping(pid_t pid) {
    // Sums the Rss lines of smaps under the name of the mapping they follow, in KiB. A library is
    // mapped in several pieces (code, constants, data), and the map key brings them together into
    // one figure.
    std::map<std::string, long> byName;
    std::istringstream smaps(readFile("/proc/" + std::to_string(pid) + "/smaps"));
    std::string name;
    for (std::string line; std::getline(smaps, line);) {
        // Tells a mapping's header from the lines of values below it. A header such as "7f10-7f20
        // r--p 0000 08:01 42 /usr/lib/x.so" starts with a hex digit, has a '-', and its first ':'
        // comes after its first space. "AnonHugePages: 0 kB" also starts with a hex digit, but
        // lacks the '-' and has its colon before the space.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
            std::istringstream fields(line);
            std::string ignored;
            // Address range, permissions, offset, device and inode are skipped one by one; what is
            // left of the line is the path, which may contain spaces and is therefore read with
            // getline().
            fields >> ignored >> ignored >> ignored >> ignored >> ignored;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            // A name without a slash, such as "[heap]", is kept whole: rfind() gives npos, and
            // npos + 1 wraps round to 0. Files of the same name in different folders share one
            // entry.
            name = name.empty() ? "anonymous" : name.substr(name.rfind('/') + 1);
        } else if (line.rfind("Rss:", 0) == 0) {
            byName[name] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [mapping, kib] : byName) {
        sorted.emplace_back(kib, mapping);
    }
    // Sorting through reverse iterators puts the largest pair at the front; equal sizes are
    // ordered by name, backwards.
    std::sort(sorted.rbegin(), sorted.rend());
    return sorted;
}

// A cgroup v2 folder per subject under this process's own cgroup, removed at the end. Not
// usable where this process may not make them; CPU is then read per process.
class Cgroups {
  public:
    // One folder for a subject that can run at the same time as another: idleCycles() has two
    // programs and two floors at once, and sharing a folder would add their CPU together. The
    // names are what folder() is called with.
    static constexpr const char* subjects[] = {"program", "program2", "floor", "floor2", "script"};

    // Finds where cgroup v2 is mounted and which group this process is in, then makes a folder for
    // the run with one below it per subject. Any failure leaves usable() false, and the run goes
    // on with the figures from /proc.
    Cgroups() {
        std::string mount;
        std::istringstream mounts(readFile("/proc/self/mountinfo"));
        for (std::string line; std::getline(mounts, line);) {
            if (line.find(" - cgroup2 ") != std::string::npos) {
                std::istringstream fields(line);
                std::string ignored;
                // The mount point is the fifth field of a mountinfo line, after the mount id, the
                // parent's id, the device and the root, so four are read and dropped.
                fields >> ignored >> ignored >> ignored >> ignored >> mount;
                break;
            }
        }
        std::string own;
        std::istringstream groups(readFile("/proc/self/cgroup"));
        for (std::string line; std::getline(groups, line);) {
            // The v2 group is listed as "0::" and a path; v1 hierarchies on the same system have
            // other numbers and a controller's name.
            if (line.rfind("0::", 0) == 0) {
                own = line.substr(3);
            }
        }
        if (mount.empty()) {
            return;
        }
        // A process in the root group has "/" as its path, which is dropped so that no double
        // slash appears. "/sys/fs/cgroup" and "/user.slice" with process id 1234 give
        // "/sys/fs/cgroup/user.slice/tobrel-bench-1234"; the id keeps runs at the same time apart.
        base_ = mount + (own == "/" ? "" : own) + "/tobrel-bench-" + std::to_string(getpid());
        std::error_code error;
        // create_directory() is also false for a folder that already exists. Clearing base_ then
        // matters to the destructor, which must not remove a folder that this object did not make.
        if (!std::filesystem::create_directory(base_, error)) {
            base_.clear();
            return;
        }
        for (const char* name : subjects) {
            if (!std::filesystem::create_directory(base_ + "/" + name, error) ||
                !std::filesystem::exists(base_ + "/" + name + "/cpu.stat")) {
                // base_ is kept here, unlike above: some folders may exist by now, and the
                // destructor needs the path to remove them although the group as a whole is not
                // usable.
                usable_ = false;
            }
        }
    }
    ~Cgroups() {
        if (base_.empty()) {
            return;
        }
        // A cgroup folder is removed with rmdir(), which works once it has neither processes nor
        // subgroups, so the subjects' folders go before the one that holds them. The files the
        // kernel shows inside do not count and must not be deleted first.
        for (const char* name : subjects) {
            ::rmdir((base_ + "/" + name).c_str());
        }
        ::rmdir(base_.c_str());
    }
    // The destructor removes the folders, so a copy would take them away from under the object
    // that is still in use.
    Cgroups(const Cgroups&) = delete;
    Cgroups& operator=(const Cgroups&) = delete;

    bool usable() const { return usable_ && !base_.empty(); }
    // The empty result without usable cgroups is a signal to the callers: meterFor() then reads
    // the process instead, and scriptCycle() uses the script's own rusage.
    std::string folder(const std::string& name) const { return usable() ? base_ + "/" + name : ""; }

  private:
    std::string base_;
    bool usable_ = true;
};

// A session's XDG_RUNTIME_DIR is a tmpfs of its own (logind mounts /run/user/UID), and the item's
// icon theme folder is made there: a folder on a disk's file system instead charges every new
// picture's files to the journal. When the session given is not on tmpfs, the subjects get a
// private folder in /dev/shm for the run.
class TmpfsRuntime {
  public:
    TmpfsRuntime() {
        const char* given = std::getenv("XDG_RUNTIME_DIR");
        struct statfs fs {};
        // statfs() on the folder itself tells which file system it lies on, whatever its path
        // looks like. If it is already tmpfs nothing is changed, and folder_ stays empty so that
        // the destructor leaves the session's folder alone.
        if (given != nullptr && ::statfs(given, &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
            std::cerr << "bench: XDG_RUNTIME_DIR " << given << " is on tmpfs\n";
            return;
        }
        // mkdtemp() writes the random characters over the six X in this very string, which is why
        // it gets the writable data() and the result is read from the same variable.
        std::string folder = "/dev/shm/tobrel-bench-runtime.XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            std::cerr << "bench: no tmpfs folder for XDG_RUNTIME_DIR; icon files go to "
                      << (given != nullptr ? given : "nowhere") << "\n";
            return;
        }
        // Set only after the folder was made: a path here means that this object owns the folder
        // and its contents and deletes them at the end.
        folder_ = folder;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        std::cerr << "bench: XDG_RUNTIME_DIR " << folder_ << " (tmpfs, as a session's)\n";
    }
    ~TmpfsRuntime() {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    TmpfsRuntime(const TmpfsRuntime&) = delete;
    TmpfsRuntime& operator=(const TmpfsRuntime&) = delete;

  private:
    std::string folder_;
};

// --- figures

struct Figures {
    // The two lists do not line up by index. A cycle's CPU is known when the next one starts and
    // may be left out, while its wall time is stored at once, so wall usually has more entries.
    // The phases with cycles 15 s apart and with the held answer fill cpu alone.
    std::vector<double> cpu;   // ms per cycle
    std::vector<double> wall;  // ms per cycle
};

// Takes its list by value because it sorts it. Between two ranks it interpolates: for 10, 20, 30,
// 40 and q = 0.5 the position is 0.5 * 3 = 1.5, halfway from 20 to 30, so 25. q has to lie between
// 0 and 1, or the index leaves the list.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        // NaN lets report() print its whole table when --only left phases out: rows without
        // samples, and ratios made from them, show as nan instead of ending the run.
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(at));
    const auto high = static_cast<std::size_t>(std::ceil(at));
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

double median(const std::vector<double>& values) {
    return quantile(values, 0.5);
}

std::string fixed(double value, int digits = 2) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

std::string mebibytes(long kib) {
    return fixed(static_cast<double>(kib) / 1024.0, 1) + " MiB";
}

// A second session bus, for a second instance of the program at the same time as the first (the
// single-instance name is per bus). Stopped, by its pid, with the object.
class PrivateBus {
  public:
    PrivateBus() {
        // With --fork the command returns as soon as the bus is ready, so pclose() does not wait
        // for the bus's whole life. Both values are printed to descriptor 1, one a line, the
        // address before the process id, and are read below in that order.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (out == nullptr) {
            return;
        }
        char line[512];
        if (std::fgets(line, sizeof line, out) != nullptr) {
            address = line;
            address.erase(address.find_last_not_of("\n") + 1);
        }
        if (std::fgets(line, sizeof line, out) != nullptr) {
            pid = static_cast<pid_t>(std::atol(line));
        }
        ::pclose(out);
    }
    ~PrivateBus() {
        // The forked bus is no child of this process, so closing the pipe does not end it and its
        // pid is the one handle on it. The test for a positive number is essential: kill() with 0
        // signals the whole process group, and with -1 whatever this process may signal. atol()
        // gives 0 for a line without a number.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Both lines must have arrived. Without the address no program could be sent to this bus, and
    // without the pid it could not be stopped.
    bool ready() const { return pid > 0 && !address.empty(); }

    std::string address;
    pid_t pid = -1;
};

// How the ping of a subject answers: the real one (a constant number), or the stand-in with
// `values` different numbers in turn, its position kept in `state`.
struct PingPlan {
    // 0 stands for the real ping; pingPrefix() and pingEnvironment() then add nothing to the
    // command.
    int values = 0;
    // Path of a file. Subjects that run in turn need a file each, or every one would use up
    // numbers meant for the other.
    std::string state;
};

// --- the run

constexpr const char* systemBundle = "/etc/ssl/certs/ca-certificates.crt";

// Holds the servers, the panel's side of D-Bus and the collected figures for one run. run() calls
// the phases in order; a phase starts its own subjects, fills its own members and stops the
// subjects again, and report() turns the members into tables at the end. A phase that is not
// wanted leaves its members empty, which report() has to cope with.
class Bench {
  public:
    explicit Bench(Options options) : options_(std::move(options)) {}

    int run();

  private:
    void arrangeSettings();
    std::unique_ptr<Child> start(const std::string& cgroup);
    std::unique_ptr<CpuMeter> meterFor(const std::string& cgroup, pid_t pid) const;
    bool programCycle(ItemWatch& item, Figures& figures, const CpuMeter& cpu);
    bool floorCycle(Child& floor, Figures& figures, const CpuMeter& cpu);
    bool scriptCycle(Figures& figures);
    std::optional<double> quietWakeUpsPerMinute(ItemWatch& item, pid_t pid, const CpuMeter& cpu);
    std::optional<double> startUpTime(bool coldCache);
    std::optional<double> minimalItemStartUp();
    bool startUps();
    // A condition that a second set of cycles changes: the geolocation answer's route, the
    // certificates trusted.
    struct Variant {
        // Path on the local test server, one of those set up in arrangeSettings(); the program and
        // the floor are pointed at the same one.
        std::string route;
        std::string certificateFile;
    };
    bool variantCycles(const Variant& variant, Figures& program, Figures& floor);

    // Subjects whose ping may be the stand-in, in a mount namespace of their own.
    std::vector<std::string> pingPrefix(const PingPlan& ping) const;
    std::vector<std::string> pingEnvironment(const PingPlan& ping) const;
    std::unique_ptr<Child> startWith(const PingPlan& ping, const std::string& cgroup,
                                     const std::string& certificateFile,
                                     std::vector<std::string> environment = {});
    std::unique_ptr<Child> startFloor(const PingPlan& ping, const std::string& url,
                                      const std::string& cgroup);
    PingPlan standIn(int values, const std::string& name) const;
    // Back to back, taking turns with a floor under the same ping; with `footprint`, the
    // program then runs on alone up to footprintCycles, its memory read on the way.
    bool pingCycles(const PingPlan& ping, int rounds, Figures& program, Figures& floor,
                    bool footprint);
    // Cycles 15 s apart: two programs on their own timers (a constant and a changing number, on
    // two buses) and two floors started at the same pace between their ticks.
    bool idleCycles();
    // The geolocation service answers after 7.5 s: CPU and context switches per cycle.
    bool heldCycles();
    void menuReadCost(ItemWatch& item, const CpuMeter& cpu);
    bool mainRows(const std::function<void(const std::string&)>& phase);
    bool wanted(const std::string& phase) const;
    std::optional<Footprint> minimalTrayFootprint(bool tls);
    void report();

    // Members are built from here downwards and destroyed in reverse, and the order carries
    // meaning: the runtime folder is set in the environment before the members below it exist, and
    // the certificate exists before the server that is constructed from it.
    Options options_;
    TmpfsRuntime runtime_;  // first: every subject started later inherits it
    TestCertificate certificate_;
    TlsTestServer server_{certificate_};
    Cgroups cgroups_;
    test::TestHost host_{QStringLiteral("bench-panel")};
    // Shared by the instances of the program that the phases start. Its contents are copied to the
    // error output when a phase fails, as the quickest hint at what went wrong.
    std::string logPath_ = configHome() + "/program.log";
    // Written into the settings as the last flag and later looked for at the start of the
    // tooltip's title, so startUpTime() recognises the restored title by the same value that was
    // stored.
    std::string restoredFlag_ = flagOf("DE");

    Figures program_, floor_, script_;
    // The program's CPU for a cycle is read from one click to the next, so that the work it
    // does after the menu says the cycle is over (workers ending, answering the panel) counts;
    // an interval in which the timer also ran a cycle is left out.
    std::optional<std::chrono::microseconds> programCpuAtClick_;
    // Index into the item's list of changes at the last click. programCycle() counts the cycle
    // starts from here on to find out whether the timer also ran one.
    std::size_t programChangesAtClick_ = 0;
    // The floor's counterpart to programCpuAtClick_. Both must be reset when a new subject is
    // started, since a meter's total belongs to one process or group.
    std::optional<std::chrono::microseconds> floorCpuAtStart_;
    // Counts clicked cycles that finished, warm-up included. mainRows() copies it into
    // constantCyclesRun_ at the end of its rows: 20 + 201 = 221 with the defaults.
    int programCyclesRun_ = 0;
    int intervalsWithTimerCycle_ = 0;

    Footprint afterStart_, afterWarmup_, afterMany_;
    // Absent when the quiet phase was not run or gave no usable gap; the report then says "not
    // measured".
    std::optional<double> wakeUps_;
    std::map<std::string, long> wakingThreads_;
    double quietSeconds_ = 0;
    std::chrono::microseconds quietCpu_{0};
    std::vector<double> timerCycleCpu_;
    std::vector<double> startUps_;
    std::vector<double> coldStartUps_;
    // From the warm starts alone, because they are compared with the minimal item, which takes
    // turns with those.
    std::vector<double> registrations_;

    std::map<std::string, double> cpuSplit_;       // ms per cycle, by part
    std::map<std::string, double> changingSplit_;  // the same with a number changing every cycle
    int changingSplitCycles_ = 0;
    std::pair<double, double> floorSplit_;  // the floor's process and children, ms per cycle
    // KiB by mapping, largest first.
    std::vector<std::pair<long, std::string>> residentAfterStart_, residentAfterWarmup_,
        residentAfterMany_;
    // Clicked and timer cycles together, the divisor for cpuSplit_. The split covers all CPU used
    // in the period, so leaving out the timer's cycles would make a single cycle look dearer than
    // it is.
    int splitCycles_ = 0;
    Figures bigProgram_, bigFloor_;
    Figures bundleProgram_, bundleFloor_;
    int bundleCertificates_ = 0;
    std::size_t bigAnswerBytes_ = 0;

    std::string scratch_ = configHome() + "/bench-ping";
    bool standInUsable_ = false;
    Figures changingProgram_, changingFloor_;
    Figures fewProgram_, fewFloor_;
    Figures idleConstantProgram_, idleConstantFloor_, idleChangingProgram_, idleChangingFloor_;
    Figures heldProgram_, heldFloor_;
    std::vector<double> heldSwitchesProgram_, heldSwitchesFloor_;
    std::map<std::string, double> heldSwitchesByThread_;  // summed over the held cycles
    Footprint changingAfterStart_, changingAfterFirst_, changingAfterMany_;
    // Cycles run when changingAfterFirst_ was taken, 111 with the defaults. The report uses it as
    // the base line for growth up to changingCyclesRun_.
    int changingFirstCycles_ = 0;
    int changingCyclesRun_ = 0;
    int constantCyclesRun_ = 0;
    std::vector<std::pair<long, std::string>> residentAfterChanging_;
    std::vector<double> menuReadAlone_, menuReadInBurst_;  // µs of the program's CPU per read
    std::vector<double> minimalStartUps_;
    std::optional<Footprint> minimalTray_, minimalTrayTls_;
};

// Sets up the answers and the settings file that the program will read, so run() calls it before
// anything is started. Phases that need another route rewrite geolocationEndpoint themselves and
// put "/" back for the next one.
void Bench::arrangeSettings() {
    // About the size and shape of a real answer.
    const std::string extra =
        R"(,"continent":"Europe","continent_code":"EU","region":"Hesse","region_code":"HE",)"
        R"("city":"Frankfurt am Main","latitude":50.1109221,"longitude":8.6821267,)"
        R"("is_eu":true,"postal":"60311","calling_code":"49","capital":"Berlin",)"
        R"("borders":"AT,BE,CH,CZ,DK,FR,LU,NL,PL","flag":{"img":"https://cdn.example/de.svg",)"
        R"("emoji":"🇩🇪","emoji_unicode":"U+1F1E9 U+1F1EA"},"connection":{"asn":3320,)"
        R"("org":"Deutsche Telekom AG","isp":"Deutsche Telekom AG","domain":"telekom.de"},)"
        R"("timezone":{"id":"Europe/Berlin","abbr":"CET","is_dst":false,"offset":3600,)"
        R"("utc":"+01:00","current_time":"2026-12-18T11:00:00+01:00"})";
    server_.route("/", TestReply::ok(locationAnswer("DE", "Germany", "192.0.2.7", true, extra)));
    // A service that sends far more than the four members: about 900 KB of records, nested,
    // with escapes, non-ASCII text and numbers, the four members at the end.
    std::string big = R"({"records":[)";
    // The size decides the end, not the count: records are added while the text is below 921,600
    // bytes, so the last one carries it slightly past that.
    for (int i = 0; big.size() < 900 * 1024; ++i) {
        if (i > 0) {
            big += ',';
        }
        big.append(R"({"id":)").append(std::to_string(i));
        big.append(R"(,"name":"Stra\u00dfe \"Nr.\" )").append(std::to_string(i));
        // The remainder is glued to ".25e-3", so record 100 gets 100 % 97 = 3 and the score
        // 3.25e-3, a number with both a fraction and an exponent.
        big.append(R"( — Frankfurt","score":)").append(std::to_string(i % 97));
        big.append(R"(.25e-3,"tags":["a","bb",{"deep":[[null,true,false]]}],"ok":true})");
    }
    // extra starts with a comma, so it continues the object right after the closed array.
    big.append("]").append(extra);
    big.append(R"(,"country_code":"DE","country":"Germany","ip":"192.0.2.7","success":true})");
    bigAnswerBytes_ = big.size();
    server_.route("/big", TestReply::ok(big));
    // A service that takes its time: the cycle stays open, waiting on the socket.
    TestReply held = TestReply::ok(locationAnswer("DE", "Germany", "192.0.2.7", true, extra));
    held.delayBeforeHeaders = 7500ms;
    server_.route("/held", held);
    server_.route("/cdn-cgi/trace", TestReply::ok("fl=1\nh=127.0.0.1\nip=192.0.2.7\nts=1\n"));
    // Keys left by an earlier run would otherwise stay in force beside those set below. A file
    // that does not exist is no error for remove().
    std::filesystem::remove(settingsPath());
    QtSettingsStore store(settingsPath());
    store.set("pingTarget", "127.0.0.1");
    store.set("traceEndpoints", server_.url("/cdn-cgi/trace"));
    store.set("geolocationEndpoint", server_.url("/"));
    // A returning user: the title starts from the last location.
    store.set("lastFlag", restoredFlag_);
    store.set("lastCountry", "Germany");
    store.set("lastIP", "192.0.2.7");
}

std::unique_ptr<Child> Bench::start(const std::string& cgroup) {
    return startProgram(options_.program, certificate_.certificatePath(), logPath_, cgroup);
}

// The one place that picks the source of CPU figures. The process id has to be the subject's own,
// not a wrapper's, because ProcessCpu counts that process and the children it has waited for.
std::unique_ptr<CpuMeter> Bench::meterFor(const std::string& cgroup, pid_t pid) const {
    if (!cgroup.empty()) {
        return std::make_unique<CgroupCpu>(cgroup);
    }
    return std::make_unique<ProcessCpu>(pid);
}

// One clicked refresh. CPU is booked one call late: each call first closes the interval opened by
// the previous click, then opens its own. N samples therefore take N + 1 calls, which is why the
// measuring loops run to "<=". A false return means the item did not become idle or the refresh
// did not finish in 30 s.
bool Bench::programCycle(ItemWatch& item, Figures& figures, const CpuMeter& cpu) {
    // A timer cycle may be under way. Clicking into it would not start a cycle of its own, and the
    // readings would be taken in the middle of its work.
    if (!item.waitUntilIdle(30s)) {
        return false;
    }
    const auto cpuNow = cpu.read();
    const std::size_t changesNow = item.changes().size();
    // Empty on the first call after a reset, when there is no earlier click to measure from.
    if (programCpuAtClick_) {
        // Ours is the one cycle start expected in the interval.
        int starts = 0;
        // A change to disabled marks the start of a cycle, the change back to enabled its end;
        // counting the former counts the cycles, whoever began them.
        for (std::size_t i = programChangesAtClick_; i < changesNow; ++i) {
            starts += item.changes()[i].enabled ? 0 : 1;
        }
        // One start is the click itself. Two mean that the 15 s timer fired in between, so the
        // interval holds the CPU of two cycles and would raise the median's upper half; it is
        // counted as left out instead.
        if (starts == 1) {
            figures.cpu.push_back(
                std::chrono::duration<double, std::milli>(cpuNow - *programCpuAtClick_).count());
        } else {
            ++intervalsWithTimerCycle_;
        }
    }
    programCpuAtClick_ = cpuNow;
    programChangesAtClick_ = changesNow;
    const auto took = item.refresh(30s);
    if (!took) {
        return false;
    }
    ++programCyclesRun_;
    figures.wall.push_back(Milliseconds(*took).count());
    return true;
}

// The same late booking of CPU as in programCycle(), so that work after the answer counts for the
// floor as well. The floor has no timer of its own, so no interval needs leaving out.
bool Bench::floorCycle(Child& floor, Figures& figures, const CpuMeter& cpu) {
    const auto cpuNow = cpu.read();
    if (floorCpuAtStart_) {
        figures.cpu.push_back(
            std::chrono::duration<double, std::milli>(cpuNow - *floorCpuAtStart_).count());
    }
    floorCpuAtStart_ = cpuNow;
    const auto started = Clock::now();
    // One byte on its standard input asks the floor for one cycle, and one line comes back when
    // both parts are done. Any other wording, or none within 30 s, fails the cycle: a floor that
    // skipped its ping or its fetch would be too cheap a reference.
    if (!floor.writeInput("c")) {
        return false;
    }
    const std::optional<std::string> line = floor.readLine(30s);
    if (!line || *line != "fetched pinged") {
        std::cerr << "bench: the floor answered '" << line.value_or("nothing") << "'\n";
        return false;
    }
    figures.wall.push_back(Milliseconds(Clock::now() - started).count());
    return true;
}

// The script is a new process for every cycle, as a status bar would start it, so its figures
// include starting the shell and the commands it calls. There is no interval between calls to
// account for, and the CPU is booked at once.
bool Bench::scriptCycle(Figures& figures) {
    const std::string folder = cgroups_.folder("script");
    const CgroupCpu cgroupCpu(folder);
    // The group keeps its total over all scripts run in it, so this cycle's share is a difference.
    // Without a group no reading is made here.
    const auto before = folder.empty() ? std::chrono::microseconds(0) : cgroupCpu.read();
    Child::Options options;
    options.argv = {"/bin/sh", options_.script, "127.0.0.1", server_.url("/")};
    // The curl command reads its trusted certificates from CURL_CA_BUNDLE.
    options.environment = {"CURL_CA_BUNDLE=" + certificate_.certificatePath(),
                           "SSL_CERT_FILE=" + certificate_.certificatePath(), "SSL_CERT_DIR"};
    options.cgroup = folder;
    options.pipes = true;
    options.logPath = configHome() + "/script.log";
    Child script(options);
    const std::optional<std::string> line = script.readLine(30s);
    const std::optional<int> status = script.wait(30s);
    const auto ended = Clock::now();
    // status is an optional: a script that did not end in time has no value, which compares
    // unequal to 0 and so counts as a failure too. The answer must begin with the country code
    // that the test server gives.
    if (status != 0 || !line || line->rfind("DE ", 0) != 0) {
        std::cerr << "bench: the script answered '" << line.value_or("nothing") << "'\n"
                  << readFile(options.logPath);
        return false;
    }
    // Without a cgroup the script's own rusage holds its children too: it waits for them.
    const auto used = folder.empty() ? script.cpuTime() : cgroupCpu.read() - before;
    figures.cpu.push_back(std::chrono::duration<double, std::milli>(used).count());
    figures.wall.push_back(Milliseconds(ended - script.started()).count());
    return true;
}

// Context switches of the program's threads while no cycle runs: between the end of one
// timer cycle and shortly before the next tick. The tick itself is the one wake-up expected.
std::optional<double> Bench::quietWakeUpsPerMinute(ItemWatch& item, pid_t pid,
                                                   const CpuMeter& cpu) {
    long total = 0;
    std::optional<std::chrono::microseconds> cpuAfterGap;
    for (int gap = 0; gap < options_.quietGaps; ++gap) {
        // The next tick shows as a cycle that nobody clicked.
        const std::size_t mark = item.changes().size();
        // Looks only at changes after the mark, so the cycle found began in this gap's turn. The
        // result is the recorded time of the change, not the time at which the polling noticed it.
        const auto tickSeen = [&]() -> std::optional<Clock::time_point> {
            for (std::size_t i = mark; i < item.changes().size(); ++i) {
                if (!item.changes()[i].enabled) {
                    return item.changes()[i].at;
                }
            }
            return std::nullopt;
        };
        if (!waitUntil([&] { return tickSeen().has_value(); }, 20s)) {
            std::cerr << "bench: no timer tick within 20 s\n";
            return std::nullopt;
        }
        const Clock::time_point tick = *tickSeen();
        if (!waitUntil([&] { return item.changes().back().enabled; }, 20s)) {
            return std::nullopt;
        }
        // A condition that stays false turns waitUntil() into a pause of the given length. This
        // one lets the work that trails a cycle finish before the quiet period begins.
        waitUntil([] { return false; }, 500ms);
        const std::size_t quietMark = item.changes().size();
        const auto from = Clock::now();
        const auto cpuBeforeGap = cpu.read();
        // Empty for the first gap, whose preceding cycle was not measured from a quiet point.
        if (cpuAfterGap) {
            // From the end of the last gap to here: one timer cycle and nothing else.
            timerCycleCpu_.push_back(
                std::chrono::duration<double, std::milli>(cpuBeforeGap - *cpuAfterGap).count());
        }
        const std::map<std::string, long> before = contextSwitchesByThread(pid);
        // The gap ends 14 s after the tick that opened it, a second before the next one is due 15
        // s after it. The remaining time is computed from the tick, so a longer cycle shortens the
        // gap and does not push its end into the next tick.
        waitUntil([] { return false; },
                  std::chrono::duration_cast<std::chrono::milliseconds>(tick + 14s - Clock::now()));
        const std::map<std::string, long> after = contextSwitchesByThread(pid);
        const auto to = Clock::now();
        cpuAfterGap = cpu.read();
        quietCpu_ += *cpuAfterGap - cpuBeforeGap;
        // A change in the list means that a cycle began or ended meanwhile. Its context switches
        // would be taken for idle wake-ups, so neither they nor the gap's seconds enter the rate.
        if (item.changes().size() != quietMark) {
            std::cerr << "bench: a cycle ran inside a quiet gap; gap left out\n";
            continue;
        }
        for (const auto& [thread, switches] : after) {
            // A thread born during the gap has no earlier count and is taken from 0. One that
            // ended in the gap is missing from the second map and adds nothing.
            const auto found = before.find(thread);
            const long woke = switches - (found == before.end() ? 0 : found->second);
            if (woke > 0) {
                total += woke;
                // The key has the thread's name before the slash; cutting there adds up threads
                // that share a name.
                wakingThreads_[thread.substr(0, thread.find('/'))] += woke;
            }
        }
        quietSeconds_ += std::chrono::duration<double>(to - from).count();
    }
    // Reached when all gaps were left out; it also keeps the division below from dividing by zero.
    if (quietSeconds_ <= 0) {
        return std::nullopt;
    }
    // Scaled from the time really observed: 4 switches in 65 s of gaps give 4 * 60 / 65, about 3.7
    // a minute.
    return static_cast<double>(total) * 60.0 / quietSeconds_;
}

// $XDG_CACHE_HOME/tobrel, where the program keeps drawn icons across runs.
std::string iconCache() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    return std::string(cache != nullptr ? cache : "") + "/tobrel";
}

// One start of the program: the time to its restored title, and to its registration with the
// watcher kept for the warm starts.
std::optional<double> Bench::startUpTime(bool coldCache) {
    // Must happen before the start, since the program fills the folder again while it runs;
    // removing it once before a series would make just the first start cold.
    if (coldCache) {
        std::error_code ignored;
        std::filesystem::remove_all(iconCache(), ignored);
    }
    auto program = start({});
    const QString service = itemService(program->pid());
    std::optional<Clock::time_point> registered;
    const bool shown = waitUntil(
        [&] {
            // The two moments are caught in order by one polling loop. The tooltip is asked for
            // after the registration was seen, so a start is not slowed by calls to a service that
            // is not there yet.
            if (!registered) {
                if (!host_.registeredItems().contains(service)) {
                    return false;
                }
                registered = Clock::now();
            }
            return host_.toolTip(service).title.toStdString().rfind(restoredFlag_, 0) == 0;
        },
        30s);
    if (!shown) {
        std::cerr << "bench: a start never showed its restored title\n";
        return std::nullopt;
    }
    const double took = Milliseconds(Clock::now() - program->started()).count();
    if (!coldCache) {
        registrations_.push_back(Milliseconds(*registered - program->started()).count());
    }
    program->signal(SIGTERM);
    // The instance has to be gone before the next start on the same bus, where its single-instance
    // name would still be taken. No exit within 10 s also compares unequal to 0.
    if (program->wait(10s) != 0) {
        std::cerr << "bench: a start did not end cleanly\n";
        return std::nullopt;
    }
    return took;
}

// Warm starts of the program and starts of the minimal item in turn, so that both meet the
// machine in the same state (a drift over the run moves both), then the cold starts.
bool Bench::startUps() {
    for (int i = 0; i < options_.starts; ++i) {
        const std::optional<double> program = startUpTime(false);
        const std::optional<double> minimal = minimalItemStartUp();
        if (!program || !minimal) {
            return false;
        }
        startUps_.push_back(*program);
        minimalStartUps_.push_back(*minimal);
    }
    for (int i = 0; i < options_.starts; ++i) {
        const std::optional<double> cold = startUpTime(true);
        if (!cold) {
            return false;
        }
        coldStartUps_.push_back(*cold);
    }
    return true;
}

// The program restarted with one condition changed, taking turns with a floor under the same.
bool Bench::variantCycles(const Variant& variant, Figures& program, Figures& floorFigures) {
    {
        // The inner block destroys this store before the program is started, so the changed
        // endpoint is in place when the new instance reads its settings.
        QtSettingsStore store(settingsPath());
        store.set("geolocationEndpoint", server_.url(variant.route));
    }
    auto child = startProgram(options_.program, variant.certificateFile, logPath_,
                              cgroups_.folder("program"));
    const QString service = itemService(child->pid());
    if (!waitUntil([&] { return host_.registeredItems().contains(service); }, 30s)) {
        std::cerr << "bench: the program's item never registered\n" << readFile(logPath_);
        return false;
    }
    ItemWatch item(host_, service);
    item.followSignals();
    PanelReader reader(host_.connection(), service);
    const auto programCpu = meterFor(cgroups_.folder("program"), child->pid());
    Child::Options floorOptions;
    floorOptions.argv = {options_.floor, "127.0.0.1", server_.url(variant.route)};
    floorOptions.environment = {"SSL_CERT_FILE=" + variant.certificateFile};
    floorOptions.cgroup = cgroups_.folder("floor");
    floorOptions.pipes = true;
    Child floor(floorOptions);
    const auto floorCpu = meterFor(cgroups_.folder("floor"), floor.pid());

    // Takes the figures of the warm-up rounds, which include loading what a first cycle needs, and
    // is then dropped.
    Figures discarded;
    programCpuAtClick_.reset();
    floorCpuAtStart_.reset();
    for (int i = 0; i < 5; ++i) {
        if (!programCycle(item, discarded, *programCpu) ||
            !floorCycle(floor, discarded, *floorCpu)) {
            return false;
        }
    }
    // Without the reset, the first measured call would close the interval opened by the last
    // warm-up click and book a warm-up cycle as a sample.
    programCpuAtClick_.reset();
    floorCpuAtStart_.reset();
    for (int round = 0; round <= options_.bigCycles; ++round) {
        const bool programFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            // The order swaps from round to round: in even rounds turn 0 is the program's, in odd
            // rounds the floor's. An effect of going first or second thus falls on both alike.
            const bool ok = (turn == 0) == programFirst
                                ? programCycle(item, program, *programCpu)
                                : floorCycle(floor, floorFigures, *floorCpu);
            if (!ok) {
                std::cerr << readFile(logPath_);
                return false;
            }
        }
    }
    // A cycle whose answer is rejected still ends, and may be cheaper than a real one. The stale
    // mark on the location line shows that, so the figures are refused in that case.
    const std::optional<MenuView> menu = item.menu();
    if (!menu || menu->location.find(staleSuffix) != std::string::npos) {
        std::cerr << "bench: the answer was not taken (" << variant.route << ")\n";
        return false;
    }
    floor.signal(SIGTERM);
    child->signal(SIGTERM);
    const bool ended = child->wait(10s) == 0;
    QtSettingsStore store(settingsPath());
    store.set("geolocationEndpoint", server_.url("/"));
    return ended;
}

// --- stand-in ping, changing numbers

std::vector<std::string> Bench::pingPrefix(const PingPlan& ping) const {
    // With the real ping nothing is put in front, and the program is started directly, without a
    // mount namespace.
    if (ping.values == 0) {
        return {};
    }
    // The text after -c is the shell's script, the next argument becomes its $0 (the file to
    // mount), and whatever the caller appends becomes "$@". Private propagation keeps the mount
    // inside the namespace, so the system's ping is untouched. unshare and the shell both replace
    // themselves by exec, so the child's pid ends up as the program's own, which signals, meters
    // and the item's service name depend on.
    return {"/usr/bin/unshare",
            "-m",
            "--propagation",
            "private",
            "--",
            "/bin/sh",
            "-c",
            "mount --bind \"$0\" /usr/bin/ping && exec \"$@\"",
            options_.standInPing};
}

std::vector<std::string> Bench::pingEnvironment(const PingPlan& ping) const {
    if (ping.values == 0) {
        return {};
    }
    // The ping is started by the program or the floor, not from here, so its plan travels through
    // their environment.
    return {"TOBREL_BENCH_PING_VALUES=" + std::to_string(ping.values),
            "TOBREL_BENCH_PING_STATE=" + ping.state};
}

// Not just a description: it makes the folder and deletes the state file, so the numbers start
// from the beginning. Call it before the subject starts, not while one is using that name.
PingPlan Bench::standIn(int values, const std::string& name) const {
    std::filesystem::create_directories(scratch_);
    const std::string state = scratch_ + "/" + name;
    std::filesystem::remove(state);
    return {values, state};
}

std::unique_ptr<Child> Bench::startWith(const PingPlan& ping, const std::string& cgroup,
                                        const std::string& certificateFile,
                                        std::vector<std::string> environment) {
    Child::Options options;
    options.argv = pingPrefix(ping);
    options.argv.push_back(programUnderTest(options_.program));
    options.environment = {"SSL_CERT_FILE=" + certificateFile, "SSL_CERT_DIR"};
    for (std::string& variable : pingEnvironment(ping)) {
        options.environment.push_back(std::move(variable));
    }
    // Added last, after the certificate and ping variables; idleCycles() uses it to send a program
    // to the second bus.
    for (std::string& variable : environment) {
        options.environment.push_back(std::move(variable));
    }
    options.logPath = logPath_;
    options.cgroup = cgroup;
    return std::make_unique<Child>(options);
}

std::unique_ptr<Child> Bench::startFloor(const PingPlan& ping, const std::string& url,
                                         const std::string& cgroup) {
    Child::Options options;
    options.argv = pingPrefix(ping);
    // The floor's arguments are the address to ping and the URL to fetch, the same pair that
    // variantCycles() and mainRows() pass.
    for (const std::string& argument : {options_.floor, std::string("127.0.0.1"), url}) {
        options.argv.push_back(argument);
    }
    options.environment = {"SSL_CERT_FILE=" + certificate_.certificatePath()};
    for (std::string& variable : pingEnvironment(ping)) {
        options.environment.push_back(std::move(variable));
    }
    options.cgroup = cgroup;
    options.pipes = true;
    return std::make_unique<Child>(options);
}

// Starts a program and a floor under the same plan, warms both up, lets them take turns, checks
// that the number shown is the planned kind, and then, with a footprint wanted, keeps the program
// cycling alone. The members for the changing number are written only in that case, so the run
// with six values leaves them alone.
bool Bench::pingCycles(const PingPlan& ping, int rounds, Figures& program, Figures& floorFigures,
                       bool footprint) {
    auto child = startWith(ping, cgroups_.folder("program"), certificate_.certificatePath());
    const pid_t pid = child->pid();
    const QString service = itemService(pid);
    if (!waitUntil([&] { return host_.registeredItems().contains(service); }, 30s)) {
        std::cerr << "bench: the program's item never registered\n" << readFile(logPath_);
        return false;
    }
    ItemWatch item(host_, service);
    if (!item.waitUntilIdle(30s)) {
        return false;
    }
    item.followSignals();
    PanelReader reader(host_.connection(), service);
    waitUntil([] { return false; }, 1s);
    if (footprint) {
        changingAfterStart_ = settledFootprint(pid);
    }
    const auto programCpu = meterFor(cgroups_.folder("program"), pid);
    PingPlan floorPing = ping;
    // A file of its own gives the floor the same sequence of numbers as the program. With a shared
    // one, taking turns would hand each of them only every other number.
    floorPing.state = ping.state + ".floor";
    auto floor = startFloor(floorPing, server_.url("/"), cgroups_.folder("floor"));
    const auto floorCpu = meterFor(cgroups_.folder("floor"), floor->pid());

    int cycles = 0;
    Figures discarded;
    programCpuAtClick_.reset();
    floorCpuAtStart_.reset();
    for (int i = 0; i < 10; ++i, ++cycles) {
        if (!programCycle(item, discarded, *programCpu) ||
            !floorCycle(*floor, discarded, *floorCpu)) {
            std::cerr << readFile(logPath_);
            return false;
        }
    }
    programCpuAtClick_.reset();
    floorCpuAtStart_.reset();
    // Taken after the warm-up, together with the position in the list of changes: the later
    // difference of CPU and the count of cycles must cover the same stretch.
    const std::map<std::string, double> splitBefore = cpuByPart(pid, *programCpu);
    const std::size_t changesBefore = item.changes().size();
    for (int round = 0; round <= rounds; ++round, ++cycles) {
        const bool programFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool ok = (turn == 0) == programFirst
                                ? programCycle(item, program, *programCpu)
                                : floorCycle(*floor, floorFigures, *floorCpu);
            if (!ok) {
                std::cerr << readFile(logPath_);
                return false;
            }
        }
    }
    if (footprint) {
        // The last clicked cycle or a timer cycle may still be finishing; its CPU and its start
        // should both be in the split.
        item.waitUntilIdle(30s);
        int split = 0;
        for (std::size_t i = changesBefore; i < item.changes().size(); ++i) {
            split += item.changes()[i].enabled ? 0 : 1;
        }
        for (const auto& [part, ms] : cpuByPart(pid, *programCpu)) {
            const auto before = splitBefore.find(part);
            changingSplit_[part] =
                (ms - (before == splitBefore.end() ? 0 : before->second)) / std::max(1, split);
        }
        changingSplitCycles_ = split;
    }
    // Taken at the end of the rows: the stand-in must have given a number that changed.
    const std::optional<MenuView> menu = item.menu();
    const std::optional<Measurement> shown =
        menu ? parseConnectionLine(menu->connection) : std::nullopt;
    if (!shown || shown->source != Source::icmp || shown->shownMilliseconds < 18) {
        std::cerr << "bench: the stand-in ping did not reach the program ("
                  << (menu ? menu->connection : std::string("no menu")) << ")\n";
        return false;
    }
    floor->signal(SIGTERM);
    if (footprint) {
        // The rows ran about a hundred cycles: the memory then is what the many must not grow.
        waitUntil([] { return false; }, 1s);
        changingAfterFirst_ = settledFootprint(pid);
        changingFirstCycles_ = cycles;
        // Figures of the long run are thrown away; it serves the memory reading, and the floor no
        // longer takes turns with it.
        Figures more;
        while (cycles < options_.footprintCycles) {
            if (!programCycle(item, more, *programCpu)) {
                return false;
            }
            ++cycles;
        }
        waitUntil([] { return false; }, 1s);
        changingAfterMany_ = settledFootprint(pid);
        residentAfterChanging_ = residentByMapping(pid);
        changingCyclesRun_ = cycles;
    }
    child->signal(SIGTERM);
    return child->wait(10s) == 0;
}

// --- 15 s apart

namespace {

// Waits for the next cycle of `item` that starts after `mark`, and for its end; the end.
std::optional<Clock::time_point> nextTimerCycleEnd(ItemWatch& item, std::size_t mark,
                                                   std::chrono::milliseconds timeout) {
    std::optional<Clock::time_point> end;
    waitUntil(
        [&] {
            // An end counts after a start was seen behind the mark. If the mark was set while a
            // cycle was running, the first change is that cycle's end, and the function goes on to
            // the next one.
            bool started = false;
            for (std::size_t i = mark; i < item.changes().size(); ++i) {
                if (!item.changes()[i].enabled) {
                    started = true;
                } else if (started) {
                    end = item.changes()[i].at;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return end;
}

void sleepUntil(Clock::time_point when) {
    // Computed from the target time, so delays before the call do not add up over many periods. A
    // moment already past returns at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    if (left.count() > 0) {
        waitUntil([] { return false; }, left);
    }
}

double millisecondsOf(std::chrono::microseconds cpu) {
    return std::chrono::duration<double, std::milli>(cpu).count();
}

}  // namespace

bool Bench::idleCycles() {
    // Declared before the host and the programs that use it, and so destroyed after them: the bus
    // is still there while they go.
    PrivateBus secondBus;
    if (!secondBus.ready()) {
        std::cerr << "bench: cannot start a second session bus\n";
        return false;
    }
    test::TestHost secondHost(QStringLiteral("bench-panel-2"),
                              QString::fromStdString(secondBus.address));
    if (!secondHost.startWatcher()) {
        std::cerr << "bench: cannot take the watcher's name on the second bus\n";
        return false;
    }
    auto constant = startWith({}, cgroups_.folder("program"), certificate_.certificatePath());
    const QString constantService = itemService(constant->pid());
    if (!waitUntil([&] { return host_.registeredItems().contains(constantService); }, 30s)) {
        return false;
    }
    ItemWatch constantItem(host_, constantService);
    constantItem.waitUntilIdle(30s);
    constantItem.followSignals();
    PanelReader constantReader(host_.connection(), constantService);
    const Clock::time_point constantStarted = Clock::now();

    // Half a period later, so that the two timers tick in turn.
    sleepUntil(constantStarted + 7500ms);
    // The program finds its bus through this variable. A bus of its own is needed because a second
    // instance on the first bus would meet the single-instance name, and group program2 keeps its
    // CPU apart.
    auto changing =
        startWith(standIn(28, "idle"), cgroups_.folder("program2"), certificate_.certificatePath(),
                  {"DBUS_SESSION_BUS_ADDRESS=" + secondBus.address});
    const QString changingService = itemService(changing->pid());
    if (!waitUntil([&] { return secondHost.registeredItems().contains(changingService); }, 30s)) {
        std::cerr << "bench: the second program's item never registered\n" << readFile(logPath_);
        return false;
    }
    ItemWatch changingItem(secondHost, changingService);
    changingItem.waitUntilIdle(30s);
    changingItem.followSignals();
    PanelReader changingReader(secondHost.connection(), changingService);

    auto constantFloor = startFloor({}, server_.url("/"), cgroups_.folder("floor"));
    auto changingFloor =
        startFloor(standIn(28, "idle.floor"), server_.url("/"), cgroups_.folder("floor2"));
    const auto constantCpu = meterFor(cgroups_.folder("program"), constant->pid());
    const auto changingCpu = meterFor(cgroups_.folder("program2"), changing->pid());
    const auto constantFloorCpu = meterFor(cgroups_.folder("floor"), constantFloor->pid());
    const auto changingFloorCpu = meterFor(cgroups_.folder("floor2"), changingFloor->pid());
    // The floor does nothing between requests here, so its cycle can be read directly before and
    // after, without the late booking of floorCycle().
    const auto floorOnce = [](Child& floor, const CpuMeter& cpu, Figures& figures) {
        const auto before = cpu.read();
        if (!floor.writeInput("c") || floor.readLine(30s) != "fetched pinged") {
            return false;
        }
        figures.cpu.push_back(millisecondsOf(cpu.read() - before));
        return true;
    };

    // CPU at the last reading point of each program. A sample runs from one point to the next, a
    // whole period of 15 s, and therefore holds one timer cycle and the idle time around it.
    std::optional<std::chrono::microseconds> constantAt, changingAt;
    // One period more than measured: the first one only starts the counts.
    for (int period = 0; period <= options_.idlePeriods; ++period) {
        const auto constantEnd =
            nextTimerCycleEnd(constantItem, constantItem.changes().size(), 20s);
        if (!constantEnd) {
            std::cerr << "bench: no timer cycle of the first program within 20 s\n";
            return false;
        }
        // The reading point lies a second after the cycle's end, when its trailing work is over.
        // Using the same offset in each period is what makes one interval equal one cycle.
        sleepUntil(*constantEnd + 1s);
        const auto constantNow = constantCpu->read();
        if (constantAt) {
            idleConstantProgram_.cpu.push_back(millisecondsOf(constantNow - *constantAt));
        }
        constantAt = constantNow;
        // The two programs tick about 7.5 s apart, so 3.75 s after one cycle's end lies midway
        // between them and the floor does not compete with either.
        sleepUntil(*constantEnd + 3750ms);
        // Period 0 gives no program sample, so the floor is skipped as well and both lists end
        // with idlePeriods entries.
        if (period > 0 && !floorOnce(*constantFloor, *constantFloorCpu, idleConstantFloor_)) {
            return false;
        }
        const auto changingEnd =
            nextTimerCycleEnd(changingItem, changingItem.changes().size(), 20s);
        if (!changingEnd) {
            std::cerr << "bench: no timer cycle of the second program within 20 s\n";
            return false;
        }
        sleepUntil(*changingEnd + 1s);
        const auto changingNow = changingCpu->read();
        if (changingAt) {
            idleChangingProgram_.cpu.push_back(millisecondsOf(changingNow - *changingAt));
        }
        changingAt = changingNow;
        sleepUntil(*changingEnd + 3750ms);
        if (period > 0 && !floorOnce(*changingFloor, *changingFloorCpu, idleChangingFloor_)) {
            return false;
        }
        std::cerr << "." << std::flush;
    }
    std::cerr << "\n";
    for (Child* child :
         {constant.get(), changing.get(), constantFloor.get(), changingFloor.get()}) {
        child->signal(SIGTERM);
    }
    // The exit codes of the two programs decide; the floors are stopped as well, but how they end
    // does not matter to the figures.
    return constant->wait(10s) == 0 && changing->wait(10s) == 0;
}

// --- a service that answers after 7.5 s

bool Bench::heldCycles() {
    {
        QtSettingsStore store(settingsPath());
        store.set("geolocationEndpoint", server_.url("/held"));
    }
    auto child = startWith({}, cgroups_.folder("program"), certificate_.certificatePath());
    const pid_t pid = child->pid();
    const QString service = itemService(pid);
    if (!waitUntil([&] { return host_.registeredItems().contains(service); }, 30s)) {
        return false;
    }
    ItemWatch item(host_, service);
    if (!item.waitUntilIdle(30s)) {
        return false;
    }
    item.followSignals();
    PanelReader reader(host_.connection(), service);
    auto floor = startFloor({}, server_.url("/held"), cgroups_.folder("floor"));
    const auto programCpu = meterFor(cgroups_.folder("program"), pid);
    const auto floorCpu = meterFor(cgroups_.folder("floor"), floor->pid());
    // One cycle more than measured: the first one loads what a held cycle needs.
    for (int cycle = 0; cycle <= options_.heldCycles; ++cycle) {
        // One held cycle takes half of the timer's period, so a timer cycle can easily be in
        // flight when the next round begins.
        if (!item.waitUntilIdle(30s)) {
            return false;
        }
        const auto programBefore = programCpu->read();
        const auto floorBefore = floorCpu->read();
        const std::map<std::string, long> threadsBefore = contextSwitchesByThread(pid);
        const long floorSwitchesBefore = contextSwitches(floor->pid());
        // Both at once: each spends the 7.5 s waiting on its socket.
        if (!floor->writeInput("c") || !item.refresh(30s) ||
            floor->readLine(30s) != "fetched pinged") {
            std::cerr << "bench: a held cycle failed\n" << readFile(logPath_);
            return false;
        }
        // Leaves time for threads to end and for the panel's reading before the second set of
        // counters is taken.
        waitUntil([] { return false; }, 300ms);
        if (cycle == 0) {
            continue;
        }
        heldProgram_.cpu.push_back(millisecondsOf(programCpu->read() - programBefore));
        heldFloor_.cpu.push_back(millisecondsOf(floorCpu->read() - floorBefore));
        long switches = 0;
        for (const auto& [thread, count] : contextSwitchesByThread(pid)) {
            const auto found = threadsBefore.find(thread);
            // Workers may be started for a cycle, and a new thread's whole count then belongs to
            // this cycle.
            const long woke = count - (found == threadsBefore.end() ? 0 : found->second);
            switches += woke;
            heldSwitchesByThread_[thread.substr(0, thread.find('/'))] += static_cast<double>(woke);
        }
        heldSwitchesProgram_.push_back(static_cast<double>(switches));
        heldSwitchesFloor_.push_back(
            static_cast<double>(contextSwitches(floor->pid()) - floorSwitchesBefore));
    }
    for (auto& [thread, switches] : heldSwitchesByThread_) {
        // Turns the sums into means per cycle in place; the skipped first cycle is in neither the
        // sum nor the divisor.
        switches /= options_.heldCycles;
    }
    floor->signal(SIGTERM);
    child->signal(SIGTERM);
    const bool ended = child->wait(10s) == 0;
    QtSettingsStore store(settingsPath());
    store.set("geolocationEndpoint", server_.url("/"));
    return ended;
}

// --- one menu read

// The program's CPU for GetLayout(0, -1, []), a panel's read of the whole menu: alone, after a
// pause as when a panel opens the menu, and in bursts of 20 back to back. A timer cycle that
// falls into a sample makes it count no more.
void Bench::menuReadCost(ItemWatch& item, const CpuMeter& cpu) {
    const QString service = item.service();
    // One blocking call whose three arguments are the root entry, unlimited depth and an empty
    // list of property names, which asks for all properties. An error reply or none at all gives
    // false.
    const auto read = [&] {
        return host_
                   .call(service, QStringLiteral("/MenuBar"),
                         QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                         {0, -1, QStringList{}})
                   .type() == QDBusMessage::ReplyMessage;
    };
    constexpr int burst = 20;
    for (int i = 0; i < options_.menuReads; ++i) {
        waitUntil([] { return false; }, 300ms);
        const std::size_t mark = item.changes().size();
        const auto before = cpu.read();
        // A read that failed is dropped without a replacement, so there may be fewer samples than
        // asked for; the report prints how many there were.
        if (!read()) {
            continue;
        }
        // What the program does after sending the answer counts too.
        waitUntil([] { return false; }, 20ms);
        // An unchanged list means that no cycle began or ended since the mark. The sample is kept
        // in microseconds, as the meter gives it, and report() converts it.
        if (item.changes().size() == mark) {
            menuReadAlone_.push_back(static_cast<double>((cpu.read() - before).count()));
        }
    }
    // Whole bursts only: 100 reads make 5 of them, and fewer than 20 make none, which leaves the
    // list empty and the figure nan.
    for (int i = 0; i < options_.menuReads / burst; ++i) {
        waitUntil([] { return false; }, 500ms);
        const std::size_t mark = item.changes().size();
        const auto before = cpu.read();
        int answered = 0;
        for (int j = 0; j < burst; ++j) {
            answered += read() ? 1 : 0;
        }
        waitUntil([] { return false; }, 20ms);
        // A burst with one failed read is dropped whole, because the division by 20 assumes 20
        // answers.
        if (item.changes().size() == mark && answered == burst) {
            menuReadInBurst_.push_back(static_cast<double>((cpu.read() - before).count()) / burst);
        }
    }
}

// --- the references built beside the program

std::optional<double> Bench::minimalItemStartUp() {
    Child::Options options;
    options.argv = {options_.minimalItem};
    options.logPath = configHome() + "/minimal.log";
    Child item(options);
    const QString service = itemService(item.pid());
    // Ends at the registration, since this item has no restored title to wait for; it is the
    // counterpart of registrations_, not of startUps_.
    if (!waitUntil([&] { return host_.registeredItems().contains(service); }, 30s)) {
        std::cerr << "bench: the minimal item never registered\n" << readFile(options.logPath);
        return std::nullopt;
    }
    const double took = Milliseconds(Clock::now() - item.started()).count();
    item.signal(SIGTERM);
    item.wait(10s);
    return took;
}

// Starts the reference once and reads its memory, with one fetch from the test server first if tls
// is set. Its failure does not end the run: the result is absent and the report shows a dash.
std::optional<Footprint> Bench::minimalTrayFootprint(bool tls) {
    Child::Options options;
    options.argv = {options_.minimalTray};
    if (tls) {
        options.argv.push_back("--tls");
        options.argv.push_back(server_.url("/"));
    }
    options.environment = {"SSL_CERT_FILE=" + certificate_.certificatePath()};
    options.pipes = true;
    // Listed before the start, because the new item is recognised as the one that was not there.
    // Its name cannot be worked out from the pid as it is for the other items.
    const QStringList before = host_.registeredItems();
    Child tray(options);
    // Qt registers its item under the connection's unique name.
    const auto registered = [&] {
        for (const QString& item : host_.registeredItems()) {
            if (!before.contains(item)) {
                return true;
            }
        }
        return false;
    };
    // Read with the loop turning: Qt's tray asks the watcher (this process) whether a host is
    // there before it shows anything.
    std::optional<std::string> line;
    waitUntil(
        [&] {
            // A short timeout keeps each look brief, so waitUntil() gets back to the event loop
            // and this process can answer the tray's questions. Blocking here for the full 30 s
            // would leave both sides waiting for each other.
            line = tray.readLine(10ms);
            return line.has_value();
        },
        30s);
    if (line != "ready" || !waitUntil(registered, 30s)) {
        std::cerr << "bench: the minimal tray program did not show its icon\n";
        return std::nullopt;
    }
    waitUntil([] { return false; }, 1s);
    const Footprint footprint = settledFootprint(tray.pid());
    tray.signal(SIGTERM);
    tray.wait(10s);
    return footprint;
}

// A constant number back to back beside the floor and the script, where Tobrel's CPU goes by
// thread, then on the same program the cost of a menu read and the wake-ups between cycles.
bool Bench::mainRows(const std::function<void(const std::string&)>& phase) {
    // The program, as a session starts it, and the floor beside it.
    auto program = start(cgroups_.folder("program"));
    const pid_t pid = program->pid();
    const QString service = itemService(pid);
    if (!waitUntil([&] { return host_.registeredItems().contains(service); }, 30s)) {
        std::cerr << "bench: the program's item never registered\n" << readFile(logPath_);
        return false;
    }
    ItemWatch item(host_, service);
    PanelReader reader(host_.connection(), service);
    if (!item.waitUntilIdle(30s)) {
        return false;
    }
    item.followSignals();
    waitUntil([] { return false; }, 1s);
    // Read before the floor is even started and before the first click, so that it shows a program
    // that has run its own first cycle and nothing more from here.
    afterStart_ = settledFootprint(pid);
    residentAfterStart_ = residentByMapping(pid);
    const auto programCpu = meterFor(cgroups_.folder("program"), pid);

    Child::Options floorOptions;
    floorOptions.argv = {options_.floor, "127.0.0.1", server_.url("/")};
    floorOptions.environment = {"SSL_CERT_FILE=" + certificate_.certificatePath()};
    floorOptions.cgroup = cgroups_.folder("floor");
    floorOptions.pipes = true;
    Child floor(floorOptions);
    const auto floorCpu = meterFor(cgroups_.folder("floor"), floor.pid());

    // Warm-up, then the three take turns, each round in another order.
    std::cerr << "bench: " << options_.warmup << " warm-up and " << options_.cycles
              << " measured cycles of each\n";
    Figures discarded;
    for (int i = 0; i < options_.warmup; ++i) {
        if (!programCycle(item, discarded, *programCpu) ||
            !floorCycle(floor, discarded, *floorCpu) || !scriptCycle(discarded)) {
            return false;
        }
    }
    // Also the end of the warm-up for the CPU figures: both pending readings are cleared below,
    // and the base values for the split are taken right after.
    afterWarmup_ = settledFootprint(pid);
    residentAfterWarmup_ = residentByMapping(pid);
    programCpuAtClick_.reset();
    floorCpuAtStart_.reset();
    const std::map<std::string, double> splitBefore = cpuByPart(pid, *programCpu);
    const double floorProcessBefore = processCpuMs(floor.pid());
    const double floorWholeBefore =
        std::chrono::duration<double, std::milli>(floorCpu->read()).count();
    const std::size_t changesBefore = item.changes().size();
    for (int round = 0; round <= options_.cycles; ++round) {
        // One round more for the program and the floor: their last interval ends at its start.
        const bool last = round == options_.cycles;
        for (int turn = 0; turn < 3; ++turn) {
            // Rotates the order: round 0 runs program, floor, script; round 1 floor, script,
            // program; round 2 script, program, floor. Over three rounds each subject has stood in
            // each place once.
            const int subject = (round + turn) % 3;
            bool ok = true;
            if (subject == 0) {
                ok = programCycle(item, program_, *programCpu);
            } else if (subject == 1) {
                ok = floorCycle(floor, floor_, *floorCpu);
            } else if (!last) {
                // The script books its CPU at once and needs no closing call, so it sits out the
                // extra round and ends with exactly options_.cycles samples.
                ok = scriptCycle(script_);
            }
            if (!ok) {
                std::cerr << readFile(logPath_);
                return false;
            }
        }
    }
    item.waitUntilIdle(30s);
    waitUntil([] { return false; }, 200ms);
    for (std::size_t i = changesBefore; i < item.changes().size(); ++i) {
        splitCycles_ += item.changes()[i].enabled ? 0 : 1;  // clicked and timer cycles alike
    }
    for (const auto& [part, ms] : cpuByPart(pid, *programCpu)) {
        const auto before = splitBefore.find(part);
        cpuSplit_[part] =
            (ms - (before == splitBefore.end() ? 0 : before->second)) / std::max(1, splitCycles_);
    }
    // The floor ran one cycle per round too.
    const double floorProcess = processCpuMs(floor.pid()) - floorProcessBefore;
    const double floorWhole =
        std::chrono::duration<double, std::milli>(floorCpu->read()).count() - floorWholeBefore;
    floorSplit_ = {floorProcess / options_.cycles, (floorWhole - floorProcess) / options_.cycles};
    floor.signal(SIGTERM);

    afterMany_ = settledFootprint(pid);
    residentAfterMany_ = residentByMapping(pid);
    constantCyclesRun_ = programCyclesRun_;

    if (wanted("menu")) {
        phase("the cost of a menu read, alone and in bursts");
        menuReadCost(item, *programCpu);
    }
    if (wanted("quiet")) {
        phase(std::to_string(options_.quietGaps) + " quiet gaps between timer ticks");
        // An absent result does not stop the run; the remaining phases do not depend on it.
        wakeUps_ = quietWakeUpsPerMinute(item, pid, *programCpu);
    }

    phase("done with the first program");
    program->signal(SIGTERM);
    if (program->wait(10s) != 0) {
        std::cerr << "bench: the program did not end cleanly\n" << readFile(logPath_);
        return false;
    }
    return true;
}

bool Bench::wanted(const std::string& phase) const {
    return options_.only.empty() || options_.only.find("," + phase + ",") != std::string::npos;
}

// Order matters here: the settings are written and the watcher's name is taken before the first
// program starts, and the ping is tried before any long phase. A phase that fails ends the run
// with 1 and without a report, so a printed table means that the required phases went through.
int Bench::run() {
    arrangeSettings();
    if (!host_.startWatcher()) {
        std::cerr << "bench: cannot take the watcher's name\n";
        return 1;
    }
    std::cerr << "bench: CPU read from " << (cgroups_.usable() ? "cgroup v2" : "/proc") << "\n";
    {
        Child::Options options;
        // Runs a plain ping command inside the same namespace that the subjects get. With a fresh
        // state file the first answer must be the lowest one, so "time=18." in the output shows
        // both that the mount worked and that the plan was read.
        options.argv = pingPrefix(standIn(28, "check"));
        for (const char* argument : {"/usr/bin/ping", "-c", "1", "-W", "1", "127.0.0.1"}) {
            options.argv.push_back(argument);
        }
        options.environment = pingEnvironment(standIn(28, "check"));
        options.logPath = configHome() + "/stand-in.log";
        Child check(options);
        standInUsable_ =
            check.wait(10s) == 0 && readFile(options.logPath).find("time=18.") != std::string::npos;
        if (!standInUsable_) {
            std::cerr << "bench: the stand-in ping cannot be bound over /usr/bin/ping here (a "
                         "mount namespace and a raw ICMP socket need root): "
                      << readFile(options.logPath) << "\n";
            return 1;
        }
    }
    const Clock::time_point benchStarted = Clock::now();
    const auto phase = [&](const std::string& what) {
        std::cerr
            << "bench: "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - benchStarted).count()
            << " s: " << what << "\n";
    };
    // A returning user: one run before has left its caches.
    {
        auto first = start({});
        const QString service = itemService(first->pid());
        // The result is not checked: this start only fills the caches, and the phases after it
        // report a missing item themselves.
        waitUntil([&] { return host_.registeredItems().contains(service); }, 30s);
        waitUntil([] { return false; }, 1s);
        first->signal(SIGTERM);
        first->wait(10s);
        std::error_code error;
        int files = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(iconCache(), error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            files += it->is_regular_file() ? 1 : 0;
        }
        std::cerr << "bench: the first run left " << files << " files in " << iconCache() << "\n";
    }

    // The menu and quiet phases run on the program that mainRows() has started, so asking for one
    // of them alone still runs the warm-up and all the measured rows before it.
    if (wanted("main") || wanted("menu") || wanted("quiet")) {
        if (!mainRows(phase)) {
            return 1;
        }
    }
    if (wanted("changing")) {
        phase(std::to_string(options_.changingCycles) +
              " cycles of each with a number that changes every cycle, then the program alone "
              "up to " +
              std::to_string(options_.footprintCycles));
        if (!pingCycles(standIn(28, "changing"), options_.changingCycles, changingProgram_,
                        changingFloor_, true)) {
            return 1;
        }
    }
    if (wanted("few")) {
        phase(std::to_string(options_.fewValuesCycles) + " cycles of each with six values in turn");
        if (!pingCycles(standIn(6, "few"), options_.fewValuesCycles, fewProgram_, fewFloor_,
                        false)) {
            return 1;
        }
    }
    if (wanted("idle")) {
        phase(std::to_string(options_.idlePeriods) +
              " periods of 15 s: timer cycles of a constant and of a changing number, with floors");
        if (!idleCycles()) {
            return 1;
        }
    }
    if (wanted("held")) {
        phase(std::to_string(options_.heldCycles) +
              " cycles with a service that answers after 7.5 s");
        if (!heldCycles()) {
            return 1;
        }
    }
    if (wanted("big")) {
        phase(std::to_string(options_.bigCycles) + " cycles with a " +
              std::to_string(bigAnswerBytes_ / 1024) + " KiB answer");
        if (!variantCycles({"/big", certificate_.certificatePath()}, bigProgram_, bigFloor_)) {
            return 1;
        }
    }
    if (wanted("bundle")) {
        // What every lookup trusts on a real system: the distribution's whole bundle (here with
        // the test certificate added at its end).
        const std::string bundle =
            std::filesystem::temp_directory_path() / "tobrel-bench-bundle.pem";
        {
            std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
            // A bundle is PEM blocks one after another, so appending is enough. The test
            // certificate has to be in it, or the lookups against the local server would fail
            // their verification.
            out << readFile(systemBundle) << readFile(certificate_.certificatePath());
            const std::string written = readFile(bundle);
            // Counts the opening lines of the blocks in the file as written, the added certificate
            // included. Moving on by one character after a hit keeps find() from returning the
            // same place again.
            for (std::size_t at = 0;
                 (at = written.find("BEGIN CERTIFICATE", at)) != std::string::npos; ++at) {
                ++bundleCertificates_;
            }
        }
        phase(std::to_string(options_.bigCycles) + " cycles trusting " +
              std::to_string(bundleCertificates_) + " certificates");
        const bool bundled = variantCycles({"/", bundle}, bundleProgram_, bundleFloor_);
        // Removed before the result is looked at, so the file goes away after a failed phase as
        // well.
        std::filesystem::remove(bundle);
        if (!bundled) {
            return 1;
        }
    }
    if (wanted("starts")) {
        phase(std::to_string(options_.starts) +
              " warm starts in turn with the minimal item's, then as many with a cold cache");
        if (!startUps()) {
            return 1;
        }
    }
    if (wanted("tray")) {
        phase("the minimal tray program's footprint");
        minimalTray_ = minimalTrayFootprint(false);
        minimalTrayTls_ = minimalTrayFootprint(true);
    }
    phase("done");
    report();
    return 0;
}

// Puts the whole text together first and writes it to standard output in one go, while progress
// and errors go to the error output; redirecting standard output therefore gives the tables alone.
void Bench::report() {
    const auto cpuModel = [] {
        std::istringstream info(readFile("/proc/cpuinfo"));
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("model name", 0) == 0) {
                return line.substr(line.find(':') + 2);
            }
        }
        return std::string("unknown CPU");
    }();
    utsname system{};
    uname(&system);
    const auto ratio = [](double a, double b) { return fixed(a / b) + "×"; };

    std::ostringstream out;
    cpu_set_t usable;
    CPU_ZERO(&usable);
    // Counts the cores that this process is allowed to use, which may be fewer than the machine
    // has when the run is pinned.
    sched_getaffinity(0, sizeof usable, &usable);
    out << "Measured on " << cpuModel << ", " << CPU_COUNT(&usable) << " cores, Linux "
        << system.release << "; CPU from " << (cgroups_.usable() ? "cgroup v2 cpu.stat" : "/proc")
        << ".\n\n";

    out << "| CPU per refresh cycle, user + system, with children (median) | Tobrel | floor | "
           "Tobrel/floor | target |\n|---|---|---|---|---|\n";
    // The numbers in parentheses are the samples of program and floor. They can differ, because
    // intervals with a timer cycle are left out for the program. The target is printed beside the
    // ratio as text and is not checked.
    const auto row = [&](const std::string& what, const Figures& program, const Figures& floor,
                         const char* target) {
        const double ofProgram = median(program.cpu);
        const double ofFloor = median(floor.cpu);
        out << "| " << what << " (" << program.cpu.size() << " / " << floor.cpu.size() << ") | "
            << fixed(ofProgram) << " ms | " << fixed(ofFloor) << " ms | "
            << ratio(ofProgram, ofFloor) << " | " << target << " |\n";
    };
    row("constant number, back to back", program_, floor_, "1.10×");
    row("number changing every cycle (28 values), back to back", changingProgram_, changingFloor_,
        "1.15×");
    row("six values in turn, back to back", fewProgram_, fewFloor_, "1.15×");
    row("constant number, 15 s apart (the program's timer)", idleConstantProgram_,
        idleConstantFloor_, "1.15×");
    row("number changing every cycle, 15 s apart", idleChangingProgram_, idleChangingFloor_,
        "1.15×");
    row("the service answers after 7.5 s (cycle held open)", heldProgram_, heldFloor_, "1.15×");
    row("a " + std::to_string(bigAnswerBytes_ / 1024) + " KiB answer", bigProgram_, bigFloor_,
        "1.15×");
    row("trusting the system's " + std::to_string(bundleCertificates_) + " certificates",
        bundleProgram_, bundleFloor_, "");
    out << "\nThe status-bar script, constant number: " << fixed(median(script_.cpu))
        << " ms a cycle (Tobrel/script " << ratio(median(program_.cpu), median(script_.cpu))
        << "); wall time back to back, constant number: Tobrel " << fixed(median(program_.wall))
        << " ms, floor " << fixed(median(floor_.wall)) << " ms, script "
        << fixed(median(script_.wall)) << " ms. Context switches per held cycle (median): Tobrel "
        << fixed(median(heldSwitchesProgram_), 0) << " (";
    bool first = true;
    for (const auto& [thread, switches] : heldSwitchesByThread_) {
        out << (first ? "" : ", ") << thread << " " << fixed(switches, 1);
        first = false;
    }
    out << "), floor " << fixed(median(heldSwitchesFloor_), 0)
        << " (its process; pings apart).\n\n";

    double splitTotal = 0;
    double changingTotal = 0;
    out << "| Tobrel's CPU per cycle by part, mean of " << splitCycles_ << " / "
        << changingSplitCycles_
        << " | constant number, ms | number changing every cycle, ms |\n|---|---|---|\n";
    // Joins the two splits by the name of the part. A part seen in one of them alone, such as an
    // unusual thread, keeps 0 in the other column.
    std::map<std::string, std::pair<double, double>> parts;
    for (const auto& [part, ms] : cpuSplit_) {
        parts[part].first = ms;
    }
    for (const auto& [part, ms] : changingSplit_) {
        parts[part].second = ms;
    }
    for (const auto& [part, ms] : parts) {
        // Negative noise is shown as 0 here, but the sums below take the values as they are, so
        // the last row can be slightly less than the column adds up to.
        out << "| " << part << " | " << fixed(std::max(0.0, ms.first), 3) << " | "
            << fixed(std::max(0.0, ms.second), 3) << " |\n";
        splitTotal += ms.first;
        changingTotal += ms.second;
    }
    out << "| all | " << fixed(splitTotal, 3) << " | " << fixed(changingTotal, 3) << " |\n";
    out << "| the floor beside it (constant number): its process (libcurl) / its children (ping) | "
        << fixed(floorSplit_.first, 3) << " / " << fixed(floorSplit_.second, 3) << " | |\n\n";

    const auto trayRatio = [&](long kib, const std::optional<Footprint>& reference) {
        // A reference that could not be measured gives a dash in place of a ratio.
        return reference
                   ? ratio(static_cast<double>(kib), static_cast<double>(reference->residentKiB))
                   : std::string("—");
    };
    const std::string trayKiB = minimalTray_ ? mebibytes(minimalTray_->residentKiB) : "—";
    const std::string tlsKiB = minimalTrayTls_ ? mebibytes(minimalTrayTls_->residentKiB) : "—";
    out << "| resident memory | Tobrel | minimal Qt tray program / with one TLS fetch | "
           "Tobrel / tray / tray with TLS | target |\n|---|---|---|---|---|\n";
    out << "| after start (changing-number run) | " << mebibytes(changingAfterStart_.residentKiB)
        << " | " << trayKiB << " / " << tlsKiB << " | "
        << trayRatio(changingAfterStart_.residentKiB, minimalTray_) << " / "
        << trayRatio(changingAfterStart_.residentKiB, minimalTrayTls_) << " | |\n";
    out << "| after " << changingFirstCycles_ << " changing cycles | "
        << mebibytes(changingAfterFirst_.residentKiB) << " | | | |\n";
    const long growth = changingAfterMany_.residentKiB - changingAfterFirst_.residentKiB;
    // A plus sign is written by hand for growth of 0 or more; a negative number brings its own
    // sign.
    out << "| after " << changingCyclesRun_ << " changing cycles | "
        << mebibytes(changingAfterMany_.residentKiB) << " (" << (growth >= 0 ? "+" : "") << growth
        << " KiB since " << changingFirstCycles_ << ") | " << trayKiB << " / " << tlsKiB << " | "
        << trayRatio(changingAfterMany_.residentKiB, minimalTray_) << " / "
        << trayRatio(changingAfterMany_.residentKiB, minimalTrayTls_)
        << " | 1.2×, no growth after the first hundred |\n";
    out << "| constant number: after start / after " << options_.warmup << " cycles / after "
        << constantCyclesRun_ << " | " << mebibytes(afterStart_.residentKiB) << " / "
        << mebibytes(afterWarmup_.residentKiB) << " / " << mebibytes(afterMany_.residentKiB)
        << " | | | |\n\n";

    out << "| start-up and the rest | Tobrel | reference | Tobrel/reference | target |\n"
           "|---|---|---|---|---|\n";
    const double registered = median(registrations_);
    out << "| start-up to the item registered with the watcher, median of " << startUps_.size()
        << " (reference: a minimal QGuiApplication + QtDBus item) | " << fixed(registered, 0)
        << " ms | " << fixed(median(minimalStartUps_), 0) << " ms | "
        << ratio(registered, median(minimalStartUps_)) << " | 1.3× |\n";
    out << "| the same to its restored title, icon cache kept / removed | "
        << fixed(median(startUps_), 0) << " / " << fixed(median(coldStartUps_), 0)
        << " ms | | | |\n";
    out << "| CPU of one GetLayout(0, -1, []), alone (after 300 ms) / in bursts of 20, median of "
        << menuReadAlone_.size() << " / " << menuReadInBurst_.size() << " | "
        << fixed(median(menuReadAlone_) / 1000.0, 3) << " / "
        << fixed(median(menuReadInBurst_) / 1000.0, 3) << " ms | | | 0.1 ms |\n";
    out << "| threads / open descriptors after " << changingCyclesRun_ << " changing cycles | "
        << changingAfterMany_.threads << " / " << changingAfterMany_.descriptors << " | | | |\n";
    out << "| wake-ups per minute between cycles (besides the timer's) | "
        << (wakeUps_ ? fixed(*wakeUps_, 1) : std::string("not measured")) << " | | | none |\n";

    out << "\nDetails: CPU per cycle p10/p90, constant number back to back — Tobrel "
        << fixed(quantile(program_.cpu, 0.1)) << "/" << fixed(quantile(program_.cpu, 0.9))
        << " ms, floor " << fixed(quantile(floor_.cpu, 0.1)) << "/"
        << fixed(quantile(floor_.cpu, 0.9)) << " ms; changing — Tobrel "
        << fixed(quantile(changingProgram_.cpu, 0.1)) << "/"
        << fixed(quantile(changingProgram_.cpu, 0.9)) << " ms, floor "
        << fixed(quantile(changingFloor_.cpu, 0.1)) << "/"
        << fixed(quantile(changingFloor_.cpu, 0.9)) << " ms; 15 s apart, changing — Tobrel "
        << fixed(quantile(idleChangingProgram_.cpu, 0.1)) << "/"
        << fixed(quantile(idleChangingProgram_.cpu, 0.9)) << " ms, floor "
        << fixed(quantile(idleChangingFloor_.cpu, 0.1)) << "/"
        << fixed(quantile(idleChangingFloor_.cpu, 0.9)) << " ms; " << intervalsWithTimerCycle_
        << " of Tobrel's back-to-back intervals held a timer cycle and were left out; quiet time "
           "observed "
        << fixed(quietSeconds_, 0) << " s, CPU meanwhile " << fixed(millisecondsOf(quietCpu_))
        << " ms";
    if (!timerCycleCpu_.empty()) {
        out << "; CPU of a cycle the timer started between the quiet gaps, constant number: "
            << fixed(median(timerCycleCpu_)) << " ms (median of " << timerCycleCpu_.size() << ")";
    }
    out << "; resident after start-up by mapping, largest first:";
    // Lists at most 14 mappings, which are the largest because residentByMapping() sorted them; a
    // phase that did not run has an empty list and prints nothing here.
    for (std::size_t i = 0; i < std::min<std::size_t>(14, residentAfterStart_.size()); ++i) {
        out << (i == 0 ? " " : ", ") << residentAfterStart_[i].second << " "
            << fixed(static_cast<double>(residentAfterStart_[i].first) / 1024.0, 1) << " MiB";
    }
    out << "; after the changing cycles:";
    for (std::size_t i = 0; i < std::min<std::size_t>(14, residentAfterChanging_.size()); ++i) {
        out << (i == 0 ? " " : ", ") << residentAfterChanging_[i].second << " "
            << fixed(static_cast<double>(residentAfterChanging_[i].first) / 1024.0, 1) << " MiB";
    }
    if (!wakingThreads_.empty()) {
        out << "; threads that woke between cycles:";
        for (const auto& [thread, count] : wakingThreads_) {
            out << " " << thread << " " << count;
        }
    }
    out << ".\n";
    std::cout << out.str() << std::flush;
}

}  // namespace
}  // namespace tobrel::bench

// Exits with 2 for a command line that parse() refuses, 1 for a phase or an exception that ended
// the run, and 0 after a printed report.
int main(int argc, char** argv) {
    const std::optional<tobrel::bench::Options> options = tobrel::bench::parse(argc, argv);
    if (!options) {
        tobrel::bench::usage(argv[0]);
        return 2;
    }
    // Qt's D-Bus connections and event handling need the application object, so it is created
    // before Bench, whose members use both, and outlives it.
    QCoreApplication app(argc, argv);
    try {
        // The temporary Bench is destroyed before the handler below runs, so the cgroup folders
        // and the runtime folder are removed after an exception too. Without a handler, C++ need
        // not unwind the stack and they could be left behind.
        return tobrel::bench::Bench(*options).run();
    } catch (const std::exception& error) {
        std::cerr << "bench: " << error.what() << "\n";
        return 1;
    }
}
