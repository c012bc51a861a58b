#pragma once

// Hand-written fakes of the ports, for tests of the core. Each records what happened; the ones
// that hold application state check that they are used on the main thread only.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/alert.h"
#include "platform/application.h"
#include "platform/background.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/http_session.h"
#include "platform/login_items.h"
#include "platform/main_thread.h"
#include "platform/notifier.h"
#include "platform/preferences_store.h"
#include "platform/status_item.h"
#include "platform/wall_clock.h"

namespace tobrel::fakes {

// Queued work runs only when the test turns the crank; time moves only when the test says so.
class ManualMainThread : public MainThread {
  public:
    ManualMainThread();

    void post(std::function<void()> task) override;
    std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override;
    bool isCurrent() const override;

    // Runs the tasks queued so far, and any they queue in turn, until none is left.
    void runUntilIdle();
    std::size_t queued() const;

    // Moves time on, firing every timer tick that falls due; what the ticks queue stays queued.
    void advance(std::chrono::milliseconds by);
    std::size_t liveTimers() const;
    // How far time has been moved; inside a tick, the moment that tick was due.
    std::chrono::milliseconds elapsed() const { return now; }

  private:
    struct Timer {
        std::chrono::milliseconds interval;
        std::chrono::milliseconds due;
        std::function<void()> tick;
        bool alive = true;
    };
    class TimerHandle;

    std::thread::id mainId;
    mutable std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::vector<std::shared_ptr<Timer>> timers;
    std::chrono::milliseconds now{0};
};

// Jobs wait until the test completes them, in any order. A completed job runs on a real thread
// of its own, and its continuation is queued on the main thread.
class FakeBackground : public Background {
  public:
    explicit FakeBackground(MainThread& main) : mainThread(main) {}

    void start(Job job, JobPriority priority) override;

    std::size_t pending() const { return jobs.size(); }
    JobPriority priorityOf(std::size_t index) const { return jobs.at(index).priority; }
    std::size_t started() const { return startedCount; }

    // Runs pending job `index` to its end on a worker thread and queues its continuation.
    void complete(std::size_t index);
    // Completes the first pending job of that priority; fails the test when there is none.
    void completeFirst(JobPriority priority);
    // Runs a pending job with its stop already requested.
    void completeStopped(std::size_t index);

  private:
    struct Pending {
        Job job;
        JobPriority priority;
    };
    MainThread& mainThread;
    std::vector<Pending> jobs;
    std::size_t startedCount = 0;
};

class FakeStore : public PreferencesStore {
  public:
    explicit FakeStore(const MainThread& main) : mainThread(main) {}

    std::optional<std::string> string(const std::string& key) const override;
    bool contains(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override;
    void setAll(const std::vector<std::pair<std::string, std::string>>& pairs) override;

    std::map<std::string, std::string> values;
    std::set<std::string> nonText;  // keys that hold something that is no text (a list, say)
    std::vector<std::pair<std::string, std::string>> writes;  // in order
    std::vector<std::size_t> batches;                         // sizes of setAll calls

  private:
    const MainThread& mainThread;
};

class FakeStatusItem : public StatusItem {
  public:
    explicit FakeStatusItem(const MainThread& main) : mainThread(main) {}

    bool hasButton() const override { return button; }
    void setTitle(const StatusTitle& title) override;
    void setSummary(const StatusSummary& summary) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void setActionHandler(ActionHandler h) override { handler = std::move(h); }
    void setButtonAppearedHandler(std::function<void()> h) override {
        buttonAppeared = std::move(h);
    }

    // Chooses the installed entry with this title (in the submenu too), as a user would.
    void choose(const std::string& title);
    const MenuEntry* entryTitled(const std::string& title) const;

    bool button = true;
    std::vector<std::string> titles;            // the title on one line, each time
    std::vector<StatusTitle> shownTitles;       // the same as given
    std::vector<StatusSummary> summaries;       // each summary given
    std::vector<std::vector<MenuEntry>> menus;  // each installed menu
    std::size_t renders() const { return menus.size(); }
    const std::vector<MenuEntry>& menu() const { return menus.back(); }
    ActionHandler handler;
    std::function<void()> buttonAppeared;

  private:
    const MainThread& mainThread;
};

class FakeApplication : public Application {
  public:
    void becomeAccessory() override { ++accessoryCalls; }
    void terminate() override { ++terminateCalls; }

    int accessoryCalls = 0;
    int terminateCalls = 0;
};

class FakeLoginItems : public LoginItems {
  public:
    LoginItemStatus status() const override { return current; }
    LoginItemResult registerApp() override;
    LoginItemResult unregisterApp() override;

    LoginItemStatus current = LoginItemStatus::notRegistered;
    std::optional<std::string> failWith;  // next calls fail with this message
    std::vector<std::string> calls;       // "register" / "unregister"
};

class FakeAlert : public Alert {
  public:
    void showWarning(const std::string& headline, const std::string& detail) override {
        shown.emplace_back(headline, detail);
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

class FakeNotifier : public Notifier {
  public:
    struct Sent {
        std::string headline;
        std::string body;
        std::string iconFlag;
    };
    void notify(const std::string& headline, const std::string& body,
                const std::string& iconFlag) override {
        sent.push_back({headline, body, iconFlag});
        if (onNotify) {
            onNotify();
        }
    }
    std::vector<Sent> sent;
    std::function<void()> onNotify;
};

class FakeClock : public Clock {
  public:
    double seconds() const override;
    void advance(double by);

  private:
    mutable std::mutex mutex;
    double now = 1000.0;
};

// The calendar time stands still until the test moves it; it starts at 2026-12-19 12:00:00 UTC.
class FakeWallClock : public WallClock {
  public:
    std::chrono::system_clock::time_point now() const override;
    void advance(std::chrono::seconds by);
    void set(std::chrono::system_clock::time_point to);

  private:
    mutable std::mutex mutex;
    std::chrono::system_clock::time_point current{std::chrono::seconds(1797681600)};
};

// Answers each GET from a table by URL; an unknown URL fails as a transfer error. A reply may
// take (fake) time, which moves the clock.
class FakeHttpClient : public HttpClient {
  public:
    struct Reply {
        HttpResult result = Failure{"no reply"};
        double seconds = 0;
    };
    struct Request {
        int session;
        std::string url;
        std::vector<HttpHeader> headers;
    };

    explicit FakeHttpClient(FakeClock* moves = nullptr) : clock(moves) {}

    std::unique_ptr<HttpSession> makeSession(const HttpSessionLimits& limits) override;

    void answer(const std::string& url, long status, std::string body, double seconds = 0,
                std::string finalUrl = {});
    void fail(const std::string& url, double seconds = 0);
    // Answers `status` (429, 503) with this Retry-After, or none.
    void refuse(const std::string& url, long status, std::optional<std::string> retryAfter);

    std::vector<Request> requests() const;
    std::vector<HttpSessionLimits> sessionLimits() const;
    int liveSessions() const;

  private:
    class Session;
    FakeClock* clock;
    mutable std::mutex mutex;
    std::map<std::string, Reply> replies;
    std::vector<Request> log;
    std::vector<HttpSessionLimits> sessions;
    int live = 0;
};

class FakeChildProcess : public ChildProcess {
  public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        Environment environment;
        std::chrono::milliseconds timeLimit;
    };

    using ChildProcess::run;
    ChildOutcome run(const std::string& executable, const std::vector<std::string>& arguments,
                     const Environment& extraEnvironment, std::chrono::milliseconds timeLimit,
                     std::stop_token stop) override;

    void setOutcome(ChildOutcome o);
    std::vector<Call> calls() const;

  private:
    mutable std::mutex mutex;
    ChildOutcome outcome{true, 1, ""};
    std::vector<Call> log;
};

// Keeps every line with its area, all areas on; the jobs may note from a worker.
class RecordingDiagnostics : public Diagnostics {
  public:
    struct Line {
        DiagnosticArea area;
        std::string text;
        bool operator==(const Line&) const = default;
    };

    bool enabled(DiagnosticArea, DiagnosticLevel) const override { return true; }
    void say(DiagnosticArea area, DiagnosticLevel level, std::string_view text) override;
    std::vector<Line> taken() const;

  private:
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

void PrintTo(const RecordingDiagnostics::Line& line, std::ostream* os);

// A ping reply as iputils prints it.
std::string pingOutput(const std::string& time);

}  // namespace tobrel::fakes
