// What Tobrel costs the session it runs in. The installed program is started as a session starts
// it (run-in-session.sh gives it a bus, a display and XDG folders of its own), its advanced keys
// point it at TLS servers on 127.0.0.1 and a ping of 127.0.0.1, and it is driven through its
// D-Bus menu exactly as a panel click drives it, so nothing in it knows it is being measured.
// Two references take turns with it on the same servers: the floor (one ping and one libcurl GET,
// nothing else) and the shell script a text status bar would run instead; Tobrel's CPU is also
// split by thread and children. Then its footprint: memory, threads and descriptors over many
// cycles, wake-ups between cycles; a 900 KB geolocation answer beside a floor fetching the same;
// and start-up time with the icon cache kept and removed. A first run before all of it leaves
// the caches a returning user has.
//
// Run by scripts/bench.sh; prints a Markdown table. --help lists the options.

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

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

struct Options {
    std::string program;
    std::string floor;
    std::string script;
    int cycles = 200;
    int warmup = 20;
    int footprintCycles = 1000;
    int quietGaps = 5;
    int starts = 20;
    int bigCycles = 50;
};

void usage(const char* name) {
    std::cerr << "usage: " << name
              << " --program PATH --floor PATH --script PATH [--cycles N (200)] [--warmup N (20)]"
                 " [--footprint-cycles N (1000)] [--quiet-gaps N (5)] [--starts N (20)]"
                 " [--big-cycles N (50)]\n";
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        const auto number = [&] { return std::max(1, std::atoi(value.c_str())); };
        if (name == "--program") {
            options.program = value;
        } else if (name == "--floor") {
            options.floor = value;
        } else if (name == "--script") {
            options.script = value;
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
    if (argc % 2 == 0 || options.program.empty() || options.floor.empty() ||
        options.script.empty()) {
        return std::nullopt;
    }
    return options;
}

// --- CPU time

// CPU time, user and system, of a subject and every child it has started.
class CpuMeter {
  public:
    virtual ~CpuMeter() = default;
    virtual std::chrono::microseconds read() const = 0;
};

// Everything a cgroup's processes used, children included, in microseconds.
class CgroupCpu final : public CpuMeter {
  public:
    explicit CgroupCpu(std::string folder) : folder_(std::move(folder)) {}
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
        if (clock_getcpuclockid(pid_, &clock) == 0 && clock_gettime(clock, &now) == 0) {
            total += std::chrono::seconds(now.tv_sec) +
                     std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::nanoseconds(now.tv_nsec));
        }
        const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
        if (values.size() > 14) {
            // cutime and cstime, fields 16 and 17 of the line.
            const long ticks = std::atol(values[13].c_str()) + std::atol(values[14].c_str());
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
    if (long long runtime = 0; schedstat >> runtime) {
        return static_cast<double>(runtime) / 1e6;
    }
    const std::string stat = readFile(task + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() <= 12) {
        return 0;
    }
    const long ticks = std::atol(values[11].c_str()) + std::atol(values[12].c_str());
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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
    std::map<std::string, double> parts;
    double live = 0;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string task = it->path().string();
        std::string name = readFile(task + "/comm");
        name.erase(name.find_last_not_of("\n") + 1);
        const double ms = threadCpuMs(task);
        live += ms;
        if (it->path().filename() == std::to_string(pid)) {
            parts["main thread"] += ms;
        } else if (name.rfind("QDBusConnection", 0) == 0) {
            parts["D-Bus thread"] += ms;
        } else if (name == "worker" || name == "utility worker") {
            parts["workers"] += ms;
        } else {
            parts["other threads (" + name + ")"] += ms;
        }
    }
    const double process = processCpuMs(pid);
    parts["threads that ended"] = std::max(0.0, process - live);
    parts["children (ping)"] =
        std::max(0.0, std::chrono::duration<double, std::milli>(whole.read()).count() - process);
    return parts;
}

// The resident set by what is mapped (a library, the heap, anonymous memory), largest first.
std::vector<std::pair<long, std::string>> residentByMapping(pid_t pid) {
    std::map<std::string, long> byName;
    std::istringstream smaps(readFile("/proc/" + std::to_string(pid) + "/smaps"));
    std::string name;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
            std::istringstream fields(line);
            std::string ignored;
            fields >> ignored >> ignored >> ignored >> ignored >> ignored;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            name = name.empty() ? "anonymous" : name.substr(name.rfind('/') + 1);
        } else if (line.rfind("Rss:", 0) == 0) {
            byName[name] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [mapping, kib] : byName) {
        sorted.emplace_back(kib, mapping);
    }
    std::sort(sorted.rbegin(), sorted.rend());
    return sorted;
}

// A cgroup v2 folder per subject under this process's own cgroup, removed at the end. Not
// usable where this process may not make them; CPU is then read per process.
class Cgroups {
  public:
    Cgroups() {
        std::string mount;
        std::istringstream mounts(readFile("/proc/self/mountinfo"));
        for (std::string line; std::getline(mounts, line);) {
            if (line.find(" - cgroup2 ") != std::string::npos) {
                std::istringstream fields(line);
                std::string ignored;
                fields >> ignored >> ignored >> ignored >> ignored >> mount;
                break;
            }
        }
        std::string own;
        std::istringstream groups(readFile("/proc/self/cgroup"));
        for (std::string line; std::getline(groups, line);) {
            if (line.rfind("0::", 0) == 0) {
                own = line.substr(3);
            }
        }
        if (mount.empty()) {
            return;
        }
        base_ = mount + (own == "/" ? "" : own) + "/tobrel-bench-" + std::to_string(getpid());
        std::error_code error;
        if (!std::filesystem::create_directory(base_, error)) {
            base_.clear();
            return;
        }
        for (const char* name : {"program", "floor", "script"}) {
            if (!std::filesystem::create_directory(base_ + "/" + name, error) ||
                !std::filesystem::exists(base_ + "/" + name + "/cpu.stat")) {
                usable_ = false;
            }
        }
    }
    ~Cgroups() {
        if (base_.empty()) {
            return;
        }
        for (const char* name : {"program", "floor", "script"}) {
            ::rmdir((base_ + "/" + name).c_str());
        }
        ::rmdir(base_.c_str());
    }
    Cgroups(const Cgroups&) = delete;
    Cgroups& operator=(const Cgroups&) = delete;

    bool usable() const { return usable_ && !base_.empty(); }
    std::string folder(const std::string& name) const { return usable() ? base_ + "/" + name : ""; }

  private:
    std::string base_;
    bool usable_ = true;
};

// --- figures

struct Figures {
    std::vector<double> cpu;   // ms per cycle
    std::vector<double> wall;  // ms per cycle
};

double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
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

// --- the panel

// Reads what a panel reads when the item says something changed, so that the program's cost
// includes serving its host.
class PanelReader final : public QObject {
    Q_OBJECT

  public:
    PanelReader(QDBusConnection connection, QString service)
        : connection_(std::move(connection)), service_(std::move(service)) {
        for (const char* name : {"NewIcon", "NewToolTip", "NewTitle"}) {
            connection_.connect(service_, QStringLiteral("/StatusNotifierItem"),
                                QStringLiteral("org.kde.StatusNotifierItem"),
                                QString::fromLatin1(name), this, SLOT(onChange(QDBusMessage)));
        }
    }

  private slots:
    void onChange(const QDBusMessage& message) {
        const QString property = message.member() == QLatin1String("NewIcon")      ? "IconPixmap"
                                 : message.member() == QLatin1String("NewToolTip") ? "ToolTip"
                                                                                   : "Title";
        QDBusMessage get = QDBusMessage::createMethodCall(
            service_, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << property;
        connection_.asyncCall(get);
    }

  private:
    QDBusConnection connection_;
    QString service_;
};

// --- the run

constexpr const char* systemBundle = "/etc/ssl/certs/ca-certificates.crt";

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
    std::vector<double> startUpTimes(bool coldCache);
    // A condition that a second set of cycles changes: the geolocation answer's route, the
    // certificates trusted.
    struct Variant {
        std::string route;
        std::string certificateFile;
    };
    bool variantCycles(const Variant& variant, Figures& program, Figures& floor);
    void report();

    Options options_;
    TestCertificate certificate_;
    TlsTestServer server_{certificate_};
    Cgroups cgroups_;
    test::TestHost host_{QStringLiteral("bench-panel")};
    std::string logPath_ = configHome() + "/program.log";
    std::string restoredFlag_ = flagOf("DE");

    Figures program_, floor_, script_;
    // The program's CPU for a cycle is read from one click to the next, so that the work it
    // does after the menu says the cycle is over (workers ending, answering the panel) counts;
    // an interval in which the timer also ran a cycle is left out.
    std::optional<std::chrono::microseconds> programCpuAtClick_;
    std::size_t programChangesAtClick_ = 0;
    std::optional<std::chrono::microseconds> floorCpuAtStart_;
    int programCyclesRun_ = 0;
    int intervalsWithTimerCycle_ = 0;

    Footprint afterStart_, afterWarmup_, afterMany_;
    std::optional<double> wakeUps_;
    std::map<std::string, long> wakingThreads_;
    double quietSeconds_ = 0;
    std::chrono::microseconds quietCpu_{0};
    std::vector<double> timerCycleCpu_;
    std::vector<double> startUps_;
    std::vector<double> coldStartUps_;
    std::vector<double> registrations_;

    std::map<std::string, double> cpuSplit_;  // ms per cycle, by part
    std::pair<double, double> floorSplit_;    // the floor's process and children, ms per cycle
    // KiB by mapping, largest first.
    std::vector<std::pair<long, std::string>> residentAfterStart_, residentAfterWarmup_,
        residentAfterMany_;
    int splitCycles_ = 0;
    Figures bigProgram_, bigFloor_;
    Figures bundleProgram_, bundleFloor_;
    int bundleCertificates_ = 0;
    std::size_t bigAnswerBytes_ = 0;
};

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
    for (int i = 0; big.size() < 900 * 1024; ++i) {
        if (i > 0) {
            big += ',';
        }
        big.append(R"({"id":)").append(std::to_string(i));
        big.append(R"(,"name":"Stra\u00dfe \"Nr.\" )").append(std::to_string(i));
        big.append(R"( — Frankfurt","score":)").append(std::to_string(i % 97));
        big.append(R"(.25e-3,"tags":["a","bb",{"deep":[[null,true,false]]}],"ok":true})");
    }
    big.append("]").append(extra);
    big.append(R"(,"country_code":"DE","country":"Germany","ip":"192.0.2.7","success":true})");
    bigAnswerBytes_ = big.size();
    server_.route("/big", TestReply::ok(big));
    server_.route("/cdn-cgi/trace", TestReply::ok("fl=1\nh=127.0.0.1\nip=192.0.2.7\nts=1\n"));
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

std::unique_ptr<CpuMeter> Bench::meterFor(const std::string& cgroup, pid_t pid) const {
    if (!cgroup.empty()) {
        return std::make_unique<CgroupCpu>(cgroup);
    }
    return std::make_unique<ProcessCpu>(pid);
}

bool Bench::programCycle(ItemWatch& item, Figures& figures, const CpuMeter& cpu) {
    if (!item.waitUntilIdle(30s)) {
        return false;
    }
    const auto cpuNow = cpu.read();
    const std::size_t changesNow = item.changes().size();
    if (programCpuAtClick_) {
        // Ours is the one cycle start expected in the interval.
        int starts = 0;
        for (std::size_t i = programChangesAtClick_; i < changesNow; ++i) {
            starts += item.changes()[i].enabled ? 0 : 1;
        }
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

bool Bench::floorCycle(Child& floor, Figures& figures, const CpuMeter& cpu) {
    const auto cpuNow = cpu.read();
    if (floorCpuAtStart_) {
        figures.cpu.push_back(
            std::chrono::duration<double, std::milli>(cpuNow - *floorCpuAtStart_).count());
    }
    floorCpuAtStart_ = cpuNow;
    const auto started = Clock::now();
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

bool Bench::scriptCycle(Figures& figures) {
    const std::string folder = cgroups_.folder("script");
    const CgroupCpu cgroupCpu(folder);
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
        waitUntil([] { return false; }, 500ms);
        const std::size_t quietMark = item.changes().size();
        const auto from = Clock::now();
        const auto cpuBeforeGap = cpu.read();
        if (cpuAfterGap) {
            // From the end of the last gap to here: one timer cycle and nothing else.
            timerCycleCpu_.push_back(
                std::chrono::duration<double, std::milli>(cpuBeforeGap - *cpuAfterGap).count());
        }
        const std::map<std::string, long> before = contextSwitchesByThread(pid);
        waitUntil([] { return false; },
                  std::chrono::duration_cast<std::chrono::milliseconds>(tick + 14s - Clock::now()));
        const std::map<std::string, long> after = contextSwitchesByThread(pid);
        const auto to = Clock::now();
        cpuAfterGap = cpu.read();
        quietCpu_ += *cpuAfterGap - cpuBeforeGap;
        if (item.changes().size() != quietMark) {
            std::cerr << "bench: a cycle ran inside a quiet gap; gap left out\n";
            continue;
        }
        for (const auto& [thread, switches] : after) {
            const auto found = before.find(thread);
            const long woke = switches - (found == before.end() ? 0 : found->second);
            if (woke > 0) {
                total += woke;
                wakingThreads_[thread.substr(0, thread.find('/'))] += woke;
            }
        }
        quietSeconds_ += std::chrono::duration<double>(to - from).count();
    }
    if (quietSeconds_ <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(total) * 60.0 / quietSeconds_;
}

// $XDG_CACHE_HOME/tobrel, where the program keeps drawn icons across runs.
std::string iconCache() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    return std::string(cache != nullptr ? cache : "") + "/tobrel";
}

std::vector<double> Bench::startUpTimes(bool coldCache) {
    std::vector<double> times;
    for (int i = 0; i < options_.starts; ++i) {
        if (coldCache) {
            std::error_code ignored;
            std::filesystem::remove_all(iconCache(), ignored);
        }
        auto program = start({});
        const QString service = itemService(program->pid());
        std::optional<Clock::time_point> registered;
        const bool shown = waitUntil(
            [&] {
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
            std::cerr << "bench: start " << i << " never showed its restored title\n";
            return {};
        }
        times.push_back(Milliseconds(Clock::now() - program->started()).count());
        if (!coldCache) {
            registrations_.push_back(Milliseconds(*registered - program->started()).count());
        }
        program->signal(SIGTERM);
        if (program->wait(10s) != 0) {
            std::cerr << "bench: start " << i << " did not end cleanly\n";
            return {};
        }
    }
    return times;
}

// The program restarted with one condition changed, taking turns with a floor under the same.
bool Bench::variantCycles(const Variant& variant, Figures& program, Figures& floorFigures) {
    {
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

    Figures discarded;
    programCpuAtClick_.reset();
    floorCpuAtStart_.reset();
    for (int i = 0; i < 5; ++i) {
        if (!programCycle(item, discarded, *programCpu) ||
            !floorCycle(floor, discarded, *floorCpu)) {
            return false;
        }
    }
    programCpuAtClick_.reset();
    floorCpuAtStart_.reset();
    for (int round = 0; round <= options_.bigCycles; ++round) {
        const bool programFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool ok = (turn == 0) == programFirst
                                ? programCycle(item, program, *programCpu)
                                : floorCycle(floor, floorFigures, *floorCpu);
            if (!ok) {
                std::cerr << readFile(logPath_);
                return false;
            }
        }
    }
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

int Bench::run() {
    arrangeSettings();
    if (!host_.startWatcher()) {
        std::cerr << "bench: cannot take the watcher's name\n";
        return 1;
    }
    std::cerr << "bench: CPU read from " << (cgroups_.usable() ? "cgroup v2" : "/proc") << "\n";
    // A returning user: one run before has left its caches.
    {
        auto first = start({});
        const QString service = itemService(first->pid());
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

    // The program, as a session starts it, and the floor beside it.
    auto program = start(cgroups_.folder("program"));
    const pid_t pid = program->pid();
    const QString service = itemService(pid);
    if (!waitUntil([&] { return host_.registeredItems().contains(service); }, 30s)) {
        std::cerr << "bench: the program's item never registered\n" << readFile(logPath_);
        return 1;
    }
    ItemWatch item(host_, service);
    PanelReader reader(host_.connection(), service);
    if (!item.waitUntilIdle(30s)) {
        return 1;
    }
    item.followSignals();
    waitUntil([] { return false; }, 1s);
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
            return 1;
        }
    }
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
            const int subject = (round + turn) % 3;
            bool ok = true;
            if (subject == 0) {
                ok = programCycle(item, program_, *programCpu);
            } else if (subject == 1) {
                ok = floorCycle(floor, floor_, *floorCpu);
            } else if (!last) {
                ok = scriptCycle(script_);
            }
            if (!ok) {
                std::cerr << readFile(logPath_);
                return 1;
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

    // The program alone until it has run the cycles the footprint asks for.
    std::cerr << "bench: cycles up to " << options_.footprintCycles << "\n";
    Figures more;
    while (programCyclesRun_ < options_.footprintCycles) {
        if (!programCycle(item, more, *programCpu)) {
            return 1;
        }
    }
    waitUntil([] { return false; }, 1s);
    afterMany_ = settledFootprint(pid);
    residentAfterMany_ = residentByMapping(pid);

    std::cerr << "bench: " << options_.quietGaps << " quiet gaps between timer ticks\n";
    wakeUps_ = quietWakeUpsPerMinute(item, pid, *programCpu);

    program->signal(SIGTERM);
    if (program->wait(10s) != 0) {
        std::cerr << "bench: the program did not end cleanly\n" << readFile(logPath_);
        return 1;
    }
    std::cerr << "bench: " << options_.bigCycles << " cycles with a " << bigAnswerBytes_ / 1024
              << " KiB answer\n";
    if (!variantCycles({"/big", certificate_.certificatePath()}, bigProgram_, bigFloor_)) {
        return 1;
    }
    // What every lookup trusts on a real system: the distribution's whole bundle (here with the
    // test certificate added at its end).
    const std::string bundle = std::filesystem::temp_directory_path() / "tobrel-bench-bundle.pem";
    {
        std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
        out << readFile(systemBundle) << readFile(certificate_.certificatePath());
        const std::string written = readFile(bundle);
        for (std::size_t at = 0; (at = written.find("BEGIN CERTIFICATE", at)) != std::string::npos;
             ++at) {
            ++bundleCertificates_;
        }
    }
    std::cerr << "bench: " << options_.bigCycles << " cycles trusting " << bundleCertificates_
              << " certificates\n";
    const bool bundled = variantCycles({"/", bundle}, bundleProgram_, bundleFloor_);
    std::filesystem::remove(bundle);
    if (!bundled) {
        return 1;
    }
    std::cerr << "bench: " << options_.starts << " starts with a warm and with a cold cache\n";
    startUps_ = startUpTimes(false);
    coldStartUps_ = startUpTimes(true);
    report();
    return startUps_.empty() || coldStartUps_.empty() ? 1 : 0;
}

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

    const double cpuProgram = median(program_.cpu);
    const double cpuFloor = median(floor_.cpu);
    const double cpuScript = median(script_.cpu);
    const double wallProgram = median(program_.wall);
    const double wallFloor = median(floor_.wall);
    const double wallScript = median(script_.wall);

    std::ostringstream out;
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof usable, &usable);
    out << "Measured on " << cpuModel << ", " << CPU_COUNT(&usable) << " cores, Linux "
        << system.release << "; CPU from " << (cgroups_.usable() ? "cgroup v2 cpu.stat" : "/proc")
        << ".\n\n";
    out << "| per refresh cycle, median of " << options_.cycles
        << " | Tobrel | floor | script | Tobrel/floor | Tobrel/script |\n"
        << "|---|---|---|---|---|---|\n";
    out << "| CPU, user + system, with children | " << fixed(cpuProgram) << " ms | "
        << fixed(cpuFloor) << " ms | " << fixed(cpuScript) << " ms | "
        << ratio(cpuProgram, cpuFloor) << " | " << ratio(cpuProgram, cpuScript) << " |\n";
    out << "| wall time | " << fixed(wallProgram) << " ms | " << fixed(wallFloor) << " ms | "
        << fixed(wallScript) << " ms | " << ratio(wallProgram, wallFloor) << " | "
        << ratio(wallProgram, wallScript) << " |\n";
    const auto variantRow = [&](const std::string& what, const Figures& program,
                                const Figures& floor) {
        const double cpuOfProgram = median(program.cpu);
        const double cpuOfFloor = median(floor.cpu);
        out << "| CPU " << what << ", median of " << options_.bigCycles << " | "
            << fixed(cpuOfProgram) << " ms | " << fixed(cpuOfFloor) << " ms | | "
            << ratio(cpuOfProgram, cpuOfFloor) << " | |\n";
    };
    variantRow("with a " + std::to_string(bigAnswerBytes_ / 1024) + " KiB answer", bigProgram_,
               bigFloor_);
    variantRow("trusting the system's " + std::to_string(bundleCertificates_) + " certificates",
               bundleProgram_, bundleFloor_);
    out << "\n";

    double splitTotal = 0;
    out << "| Tobrel's CPU per cycle by part, mean of " << splitCycles_ << " | ms |\n|---|---|\n";
    for (const auto& [part, ms] : cpuSplit_) {
        out << "| " << part << " | " << fixed(std::max(0.0, ms), 3) << " |\n";
        splitTotal += ms;
    }
    out << "| all | " << fixed(splitTotal, 3) << " |\n";
    out << "| the floor beside it: its process (libcurl) / its children (ping) | "
        << fixed(floorSplit_.first, 3) << " / " << fixed(floorSplit_.second, 3) << " |\n\n";

    const long growth = afterMany_.residentKiB - afterWarmup_.residentKiB;
    out << "| footprint | measured |\n|---|---|\n";
    out << "| resident memory after start-up | " << mebibytes(afterStart_.residentKiB) << " |\n";
    out << "| resident memory after " << options_.warmup << " cycles / after " << programCyclesRun_
        << " cycles | " << mebibytes(afterWarmup_.residentKiB) << " / "
        << mebibytes(afterMany_.residentKiB) << " (" << (growth >= 0 ? "+" : "") << growth
        << " KiB) |\n";
    out << "| threads after " << options_.warmup << " / after " << programCyclesRun_ << " cycles | "
        << afterWarmup_.threads << " / " << afterMany_.threads << " |\n";
    out << "| open descriptors after " << options_.warmup << " / after " << programCyclesRun_
        << " cycles | " << afterWarmup_.descriptors << " / " << afterMany_.descriptors << " |\n";
    out << "| wake-ups per minute between cycles (besides the timer's) | "
        << (wakeUps_ ? fixed(*wakeUps_, 1) : std::string("not measured")) << " |\n";
    out << "| start-up to the item registered with its restored title, warm icon cache, median of "
        << startUps_.size() << " | " << fixed(median(startUps_), 0) << " ms |\n";
    out << "| the same with a cold icon cache (" << iconCache().substr(iconCache().rfind('/') - 5)
        << " removed before each start) | " << fixed(median(coldStartUps_), 0) << " ms |\n";

    out << "\nDetails: CPU per cycle p10/p90 — Tobrel " << fixed(quantile(program_.cpu, 0.1)) << "/"
        << fixed(quantile(program_.cpu, 0.9)) << " ms, floor " << fixed(quantile(floor_.cpu, 0.1))
        << "/" << fixed(quantile(floor_.cpu, 0.9)) << " ms, script "
        << fixed(quantile(script_.cpu, 0.1)) << "/" << fixed(quantile(script_.cpu, 0.9)) << " ms; "
        << intervalsWithTimerCycle_
        << " of Tobrel's intervals held a timer cycle and were left out; registration alone "
        << fixed(median(registrations_), 0) << " ms after exec (median); quiet time observed "
        << fixed(quietSeconds_, 0) << " s, CPU meanwhile "
        << fixed(std::chrono::duration<double, std::milli>(quietCpu_).count()) << " ms";
    if (!timerCycleCpu_.empty()) {
        out << "; CPU of a cycle the timer started, with no click and no menu read: "
            << fixed(median(timerCycleCpu_)) << " ms (median of " << timerCycleCpu_.size() << ")";
    }
    out << "; resident after start-up by mapping, largest first:";
    for (std::size_t i = 0; i < std::min<std::size_t>(14, residentAfterStart_.size()); ++i) {
        out << (i == 0 ? " " : ", ") << residentAfterStart_[i].second << " "
            << fixed(static_cast<double>(residentAfterStart_[i].first) / 1024.0, 1) << " MiB";
    }
    // Where the resident set grew over the many cycles, so that growth can be told from a leak.
    std::map<std::string, long> grownBy;
    for (const auto& [kib, mapping] : residentAfterMany_) {
        grownBy[mapping] += kib;
    }
    for (const auto& [kib, mapping] : residentAfterWarmup_) {
        grownBy[mapping] -= kib;
    }
    out << "; growth from " << options_.warmup << " cycles to " << programCyclesRun_
        << " by mapping:";
    int grown = 0;
    for (const auto& [mapping, kib] : grownBy) {
        if (kib >= 64) {
            out << (grown++ == 0 ? " " : ", ") << mapping << " +" << kib << " KiB";
        }
    }
    out << (grown == 0 ? " none of 64 KiB or more" : "");
    if (!wakingThreads_.empty()) {
        out << "; threads that woke:";
        for (const auto& [thread, count] : wakingThreads_) {
            out << " " << thread << " " << count;
        }
    }
    out << ".\n";
    std::cout << out.str() << std::flush;
}

}  // namespace
}  // namespace tobrel::bench

int main(int argc, char** argv) {
    const std::optional<tobrel::bench::Options> options = tobrel::bench::parse(argc, argv);
    if (!options) {
        tobrel::bench::usage(argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    try {
        return tobrel::bench::Bench(*options).run();
    } catch (const std::exception& error) {
        std::cerr << "bench: " << error.what() << "\n";
        return 1;
    }
}

#include "cycle_bench.moc"
