/*
 * Stands in for the outside world of the application, so that a test decides when work finishes,
 * time passes and replies arrive. A background job waits until the test completes it; it then runs
 * on a real second thread, and its continuation goes into the queue of ManualMainThread until
 * runUntilIdle() runs it. Timers fire only when the test advances that object's own time. The
 * store and the status item record what they are given and fail the test when used off the main
 * thread. HTTP replies are scripted per URL and can move a FakeClock forward.
 */
#include "tests/support/fakes.h"

#include <gtest/gtest.h>

namespace tobrel::fakes {

// --- ManualMainThread

class ManualMainThread::TimerHandle : public RepeatingTimer {
  public:
    explicit TimerHandle(std::shared_ptr<Timer> t) : timer(std::move(t)) {}
    // Dropping the handle cancels the timer by marking it. The entry itself stays in the list, so
    // a tick may drop its own handle while advance() is running.
    ~TimerHandle() override { timer->alive = false; }

  private:
    std::shared_ptr<Timer> timer;
};

// Whichever thread builds this object counts as the main thread from then on.
ManualMainThread::ManualMainThread() : mainId(std::this_thread::get_id()) {}

void ManualMainThread::post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
}

std::unique_ptr<RepeatingTimer> ManualMainThread::scheduleRepeating(
    std::chrono::milliseconds interval, std::function<void()> tick) {
    EXPECT_TRUE(isCurrent()) << "timer scheduled off the main thread";
    // The first tick is due one full interval from now, not at once.
    auto timer = std::make_shared<Timer>(Timer{interval, now + interval, std::move(tick)});
    timers.push_back(timer);
    return std::make_unique<TimerHandle>(timer);
}

bool ManualMainThread::isCurrent() const {
    return std::this_thread::get_id() == mainId;
}

void ManualMainThread::runUntilIdle() {
    while (true) {
        std::function<void()> task;
        {
            // The lock covers only the removal of the task. It is released before the task runs,
            // so the task can post more work, which this same loop then runs too.
            std::lock_guard lock(mutex);
            if (tasks.empty()) {
                return;
            }
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

std::size_t ManualMainThread::queued() const {
    std::lock_guard lock(mutex);
    return tasks.size();
}

// Fires due timers in order of time. With intervals of 10 ms and 25 ms, advancing by 30 ms from
// zero ticks at 10, 20, 25 and 30. Intervals must be above zero, or the loop would not end. Tasks
// that ticks post stay queued until runUntilIdle().
void ManualMainThread::advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    while (true) {
        // Searched afresh after each tick, since a tick may add or cancel timers. The shared
        // pointer keeps the chosen timer valid even if the list grows meanwhile. On equal due
        // times the one scheduled first wins.
        std::shared_ptr<Timer> next;
        for (const auto& timer : timers) {
            if (timer->alive && timer->due <= until && (!next || timer->due < next->due)) {
                next = timer;
            }
        }
        if (!next) {
            break;
        }
        // The time stands at the tick's own due moment while it runs, so a timer scheduled inside
        // it counts from there and not from the end of the advance.
        now = next->due;
        next->due += next->interval;
        next->tick();
    }
    now = until;
}

std::size_t ManualMainThread::liveTimers() const {
    std::size_t count = 0;
    for (const auto& timer : timers) {
        count += timer->alive ? 1 : 0;
    }
    return count;
}

// --- FakeBackground

void FakeBackground::start(Job job, JobPriority priority) {
    jobs.push_back({std::move(job), priority});
    ++startedCount;
}

// Later jobs move down by one: after complete(0) the former job 1 has index 0.
void FakeBackground::complete(std::size_t index) {
    ASSERT_LT(index, jobs.size());
    Pending pending = std::move(jobs.at(index));
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
    std::function<void()> continuation;
    // A separate thread makes isCurrent() false inside the job, so a job that touches the store or
    // the item is caught. The join makes the continuation ready to read before it is posted.
    std::thread worker([&] { continuation = pending.job(std::stop_token{}); });
    worker.join();
    mainThread.post(std::move(continuation));
}

void FakeBackground::completeFirst(JobPriority priority) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].priority == priority) {
            complete(i);
            return;
        }
    }
    ADD_FAILURE() << "no pending job of that priority";
}

void FakeBackground::completeStopped(std::size_t index) {
    ASSERT_LT(index, jobs.size());
    Pending pending = std::move(jobs.at(index));
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
    std::stop_source stop;
    stop.request_stop();
    // The job sees a stop already requested, and the continuation it returns is dropped: nothing
    // reaches the main thread.
    std::thread worker([&] { pending.job(stop.get_token()); });
    worker.join();
}

// --- FakeStore

bool FakeStore::contains(const std::string& key) const {
    // A key in nonText alone counts as present although string() returns nothing for it.
    return values.contains(key) || nonText.contains(key);
}

std::optional<std::string> FakeStore::string(const std::string& key) const {
    EXPECT_TRUE(mainThread.isCurrent()) << "store read off the main thread: " << key;
    const auto found = values.find(key);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FakeStore::set(const std::string& key, const std::string& value) {
    EXPECT_TRUE(mainThread.isCurrent()) << "store write off the main thread: " << key;
    values[key] = value;
    writes.emplace_back(key, value);
}

void FakeStore::setAll(const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [key, value] : pairs) {
        set(key, value);
    }
    // The pairs also appear singly in writes; the batch size is what tells one call with three
    // pairs from three calls of set().
    batches.push_back(pairs.size());
}

// --- FakeStatusItem

void FakeStatusItem::setTitle(const StatusTitle& title) {
    EXPECT_TRUE(mainThread.isCurrent()) << "title set off the main thread";
    EXPECT_TRUE(button) << "title set without a button";
    titles.push_back(title.oneLine());
    shownTitles.push_back(title);
}

void FakeStatusItem::setSummary(const StatusSummary& summary) {
    EXPECT_TRUE(mainThread.isCurrent()) << "summary set off the main thread";
    summaries.push_back(summary);
}

void FakeStatusItem::setMenu(const std::vector<MenuEntry>& entries) {
    EXPECT_TRUE(mainThread.isCurrent()) << "menu set off the main thread";
    menus.push_back(entries);
}

// Searches the latest menu only, one submenu level deep, and returns the first match. The pointer
// leads into the recorded menus, so a later setMenu() can invalidate it.
const MenuEntry* FakeStatusItem::entryTitled(const std::string& title) const {
    if (menus.empty()) {
        return nullptr;
    }
    for (const MenuEntry& entry : menus.back()) {
        if (entry.title == title) {
            return &entry;
        }
        for (const MenuEntry& child : entry.submenu) {
            if (child.title == title) {
                return &child;
            }
        }
    }
    return nullptr;
}

void FakeStatusItem::choose(const std::string& title) {
    const MenuEntry* entry = entryTitled(title);
    ASSERT_NE(entry, nullptr) << "no menu entry " << title;
    ASSERT_TRUE(entry->enabled) << "entry is disabled: " << title;
    ASSERT_TRUE(handler);
    const MenuEntry chosen = *entry;  // the handler may install a new menu
    handler(chosen.action, chosen);
}

// --- FakeLoginItems

LoginItemResult FakeLoginItems::registerApp() {
    calls.emplace_back("register");
    // A scripted failure is still logged as a call but leaves the status as it was.
    if (failWith) {
        return Failure{*failWith};
    }
    current = LoginItemStatus::enabled;
    return LoginItemResult{};
}

LoginItemResult FakeLoginItems::unregisterApp() {
    calls.emplace_back("unregister");
    if (failWith) {
        return Failure{*failWith};
    }
    current = LoginItemStatus::notRegistered;
    return LoginItemResult{};
}

// --- FakeClock

double FakeClock::seconds() const {
    std::lock_guard lock(mutex);
    return now;
}

void FakeClock::advance(double by) {
    std::lock_guard lock(mutex);
    now += by;
}

// --- FakeWallClock

std::chrono::system_clock::time_point FakeWallClock::now() const {
    std::lock_guard lock(mutex);
    return current;
}

void FakeWallClock::advance(std::chrono::seconds by) {
    std::lock_guard lock(mutex);
    current += by;
}

void FakeWallClock::set(std::chrono::system_clock::time_point to) {
    std::lock_guard lock(mutex);
    current = to;
}

// --- FakeHttpClient

class FakeHttpClient::Session : public HttpSession {
  public:
    Session(FakeHttpClient& owner, int number) : client(owner), id(number) {}
    ~Session() override {
        // Pairs with the increment in makeSession(). The session refers back to its client, which
        // must therefore outlive it.
        std::lock_guard lock(client.mutex);
        --client.live;
    }

    HttpResult get(const std::string& url, const std::vector<HttpHeader>& headers,
                   std::stop_token) override {
        Reply reply;
        {
            std::lock_guard lock(client.mutex);
            // Logged before the route is looked up, so requests to unknown URLs show in requests()
            // as well.
            client.log.push_back({id, url, headers});
            const auto found = client.replies.find(url);
            if (found == client.replies.end()) {
                return Failure{"no route to " + url};
            }
            reply = found->second;
        }
        // With a clock attached, a reply scripted with 2.5 seconds moves it by 2.5 before get()
        // returns, without any real waiting. The client's lock is already released here.
        if (client.clock) {
            client.clock->advance(reply.seconds);
        }
        return reply.result;
    }

  private:
    FakeHttpClient& client;
    int id;
};

std::unique_ptr<HttpSession> FakeHttpClient::makeSession(const HttpSessionLimits& limits) {
    std::lock_guard lock(mutex);
    sessions.push_back(limits);
    ++live;
    // The list of limits never shrinks, so numbers start at 1 and are not reused after a session
    // ends.
    return std::make_unique<Session>(*this, static_cast<int>(sessions.size()));
}

void FakeHttpClient::answer(const std::string& url, long status, std::string body, double seconds,
                            std::string finalUrl) {
    std::lock_guard lock(mutex);
    // Without a final URL the reply claims to come from the requested one, as if there had been no
    // redirect. A new script for the same URL replaces the old one.
    HttpResponse response{true, status, finalUrl.empty() ? url : finalUrl, std::move(body), {}};
    replies[url] = Reply{std::move(response), seconds};
}

void FakeHttpClient::refuse(const std::string& url, long status,
                            std::optional<std::string> retryAfter) {
    std::lock_guard lock(mutex);
    HttpResponse response{true, status, url, "slow down", std::move(retryAfter)};
    replies[url] = Reply{std::move(response), 0};
}

void FakeHttpClient::fail(const std::string& url, double seconds) {
    std::lock_guard lock(mutex);
    replies[url] = Reply{Failure{"scripted failure"}, seconds};
}

std::vector<FakeHttpClient::Request> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex);
    return log;
}

std::vector<HttpSessionLimits> FakeHttpClient::sessionLimits() const {
    std::lock_guard lock(mutex);
    return sessions;
}

int FakeHttpClient::liveSessions() const {
    std::lock_guard lock(mutex);
    return live;
}

// --- FakeChildProcess

ChildOutcome FakeChildProcess::run(const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   const Environment& extraEnvironment,
                                   std::chrono::milliseconds timeLimit, std::stop_token) {
    std::lock_guard lock(mutex);
    log.push_back({executable, arguments, extraEnvironment, timeLimit});
    // The outcome is not used up: each run returns it until setOutcome() replaces it.
    return outcome;
}

void FakeChildProcess::setOutcome(ChildOutcome o) {
    std::lock_guard lock(mutex);
    outcome = std::move(o);
}

std::vector<FakeChildProcess::Call> FakeChildProcess::calls() const {
    std::lock_guard lock(mutex);
    return log;
}

// --- RecordingDiagnostics

void RecordingDiagnostics::say(DiagnosticArea area, DiagnosticLevel, std::string_view text) {
    const std::lock_guard lock(mutex);
    // Copies the text, since the view need not outlive the call. The level is not kept.
    lines.push_back({area, std::string(text)});
}

std::vector<RecordingDiagnostics::Line> RecordingDiagnostics::taken() const {
    const std::lock_guard lock(mutex);
    return lines;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type.
void PrintTo(const RecordingDiagnostics::Line& line, std::ostream* os) {
    *os << static_cast<int>(line.area) << ": " << ::testing::PrintToString(line.text);
}

// The time goes in unchanged: "12.3" gives "time=12.3 ms". The rest is fixed.
std::string pingOutput(const std::string& time) {
    return "PING 1.1.1.1 (1.1.1.1) 56(84) bytes of data.\n"
           "64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=" +
           time +
           " ms\n\n--- 1.1.1.1 ping statistics ---\n"
           "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n";
}

}  // namespace tobrel::fakes
