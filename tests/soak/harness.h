#pragma once

// What the soak tests and the benchmarks share: starting the real program as a session would,
// reading it through /proc, and looking at its item and menu the way a panel does. Everything
// here runs inside tests/support/run-in-session.sh (own XDG folders, session bus and display).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "tests/sni/test_host.h"
#include "tests/support/event_loop.h"

class QDBusMessage;

namespace tobrel::soak {

using Clock = std::chrono::steady_clock;

using test::waitUntil;

// $XDG_CONFIG_HOME of the session; throws std::runtime_error outside run-in-session.sh.
std::string configHome();
// The program's preferences file in that folder.
std::string settingsPath();

// --- processes

// A child started by fork and exec with this process's environment, `environment` added on top,
// and every proxy variable removed, so that no request can leave the machine through a proxy.
class Child {
  public:
    struct Options {
        std::vector<std::string> argv;         // argv[0] is the path executed
        std::vector<std::string> environment;  // NAME=value, replacing inherited ones
        std::string logPath;                   // stdout and stderr; empty for /dev/null
        std::string cgroup;                    // a cgroup v2 folder to join before exec
        bool pipes = false;                    // stdin and stdout become pipes to us
    };

    explicit Child(const Options& options);  // throws std::runtime_error
    ~Child();                                // SIGKILL and reap when still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }
    bool running();
    void signal(int number);
    // Once ended within `timeout`: the exit code, or minus the signal that ended it.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Once reaped: the CPU time, user and system, of the child and the children it reaped.
    std::chrono::microseconds cpuTime() const { return cpuTime_; }

    // With pipes: one line from its stdout (without the newline) within `timeout`.
    bool writeInput(const std::string& text);
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    Clock::time_point started_;
    std::optional<int> status_;
    std::chrono::microseconds cpuTime_{0};
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// The program to run: $TOBREL_PROGRAM when set (an installed copy, another build), else `built`.
std::string programUnderTest(const std::string& built);

// The program itself, trusting `certificateFile`, logging to `logPath`.
std::unique_ptr<Child> startProgram(const std::string& program, const std::string& certificateFile,
                                    const std::string& logPath, const std::string& cgroup = {});

// The D-Bus name under which the program with this pid exports its item.
QString itemService(pid_t pid);

struct Footprint {
    long residentKiB = 0;
    int threads = 0;
    int descriptors = 0;
};
Footprint footprint(pid_t pid);
// The footprint once the thread and descriptor counts hold still, as they do when a cycle's
// workers have ended (at most about two seconds).
Footprint settledFootprint(pid_t pid);

// Children of `pid` (of any of its threads) and those among them that are zombies.
std::vector<pid_t> childrenOf(pid_t pid);
std::vector<pid_t> zombieChildrenOf(pid_t pid);

// Voluntary and involuntary context switches of every live thread, by thread name.
std::map<std::string, long> contextSwitchesByThread(pid_t pid);
long contextSwitches(pid_t pid);

// Lines of a log that a sanitizer writes when it finds something.
std::vector<std::string> sanitizerReports(const std::string& logPath);
std::string readFile(const std::string& path);

// --- what the program must show, worked out from what it was fed

inline const std::string whiteFlag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F";
inline const std::string unknownCountry = "Определяем страну…";
inline const std::string unknownAddress = "—";
inline const std::string staleSuffix = " · последние данные";
inline const std::string refreshIdle = "Обновить сейчас";
inline const std::string refreshBusy = "Обновление…";
inline const std::string noConnection = "Нет соединения";

enum class Style { latency, color, emoji };
const std::string& styleName(Style style);  // as the menu and the preferences spell it

// Two regional indicator symbols for a two-letter code, in any letter case.
std::string flagOf(const std::string& code);

enum class Source { icmp, https };
struct Measurement {
    Source source;
    long shownMilliseconds;  // the whole number the menu shows
};

// "Соединение активно · Задержка ICMP: 3 мс" and the like; nothing for any other line.
std::optional<Measurement> parseConnectionLine(const std::string& line);
std::string connectionLine(const std::optional<Measurement>& measurement);

// Every indicator the title may end with for this style and measurement. A shown number is
// rounded, so near a class boundary both neighbouring classes are possible.
std::vector<std::string> possibleIndicators(Style style,
                                            const std::optional<Measurement>& measurement);

// A geolocation answer; `extra` is inserted as further members.
std::string locationAnswer(const std::string& code, const std::string& country,
                           const std::string& ip, bool success = true,
                           const std::string& extra = {});

// A location as one lookup gave it, numbered so that keys from two lookups can be told apart.
struct Lookup {
    int number = 0;
    std::string code;
    std::string country;
    std::string ip;

    std::string flag() const { return flagOf(code); }
    std::string answer() const { return locationAnswer(code, country, ip); }
};
// A different code, country and address for each number.
Lookup lookupNumber(int number);

// A TCP port on 127.0.0.1 that refuses every connection for as long as this object lives.
class RefusingPort {
  public:
    RefusingPort();  // throws std::runtime_error
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& target) const;

  private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// --- the panel side

struct MenuView {
    std::string location;
    std::string address;
    std::string connection;
    std::string refreshLabel;
    bool refreshEnabled = false;
    int refreshId = -1;
    std::vector<int> styleIds;  // in menu order
    int checkedStyle = -1;      // index into styleIds
};

struct TitleView {
    std::string toolTipTitle;
    std::string label;
};

// One panel's view of one item, on a TestHost: reads its title and menu, clicks entries, and
// follows the refresh entry through the menu's signals to tell when a cycle starts and ends.
class ItemWatch final : public QObject {
    Q_OBJECT

  public:
    ItemWatch(test::TestHost& host, QString service);

    const QString& service() const { return service_; }

    // Reads the whole menu; nothing when the item does not answer or the menu has another shape.
    std::optional<MenuView> menu();
    TitleView title();

    // The refresh entry's state changes seen so far, in order.
    struct Change {
        Clock::time_point at;
        bool enabled;
    };
    const std::vector<Change>& changes() const { return changes_; }

    // Waits until the refresh entry is enabled (no cycle runs), reading the menu.
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    // From now on the entry's state is taken from the signals once one has been seen, as a
    // panel does, and the menu is read only when the layout changed. For the benchmark, whose
    // reads would otherwise be charged to the program; tests that restart the bus keep reading.
    void followSignals() { followSignals_ = true; }
    // Clicks the refresh entry once the item is idle and waits for a cycle to start and end.
    // Gives the time from the click to the end, or nothing on a timeout.
    std::optional<Clock::duration> refresh(std::chrono::milliseconds timeout);
    // Clicks the style entry of this index.
    bool chooseStyle(int index);

    // Title and menu once no cycle runs, read so that no cycle started in between.
    struct Settled {
        TitleView title;
        MenuView menu;
    };
    std::optional<Settled> settled(std::chrono::milliseconds timeout);

  private slots:
    void onItemsPropertiesUpdated(const QDBusMessage& message);
    void onLayoutUpdated(const QDBusMessage& message);

  private:
    void noteEnabled(bool enabled);
    void paceReads();

    // The least time between two reads of the program.
    static constexpr std::chrono::milliseconds readInterval{20};

    test::TestHost& host_;
    QString service_;
    int refreshId_ = -1;
    std::vector<int> styleIds_;
    std::optional<bool> lastEnabled_;
    bool layoutChanged_ = false;
    bool followSignals_ = false;
    std::vector<Change> changes_;
    Clock::time_point lastRead_;
};

// Seeds from TOBREL_SOAK_SEED when set, else from the clock; says which on stdout.
std::mt19937 seededRandom(const char* what);

// A count from the environment, or `fallback`.
int countFromEnvironment(const char* name, int fallback);

}  // namespace tobrel::soak
