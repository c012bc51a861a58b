/*
 * Runs ThreadBackground with real threads and a real Qt event loop. A test starts jobs, then turns
 * an event loop on its own thread; the continuations come back through a MainThread and quit that
 * loop when the expected work is in. Jobs and continuations mostly capture the test's locals by
 * reference, so those locals must outlive the loop run that waits for them. Thread ids and nice
 * values come from the kernel, through gettid, getpriority and /proc, and thus show what the
 * workers really are.
 */
#include "platform/posix/thread_background.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/qt/qt_main_thread.h"
#include "tests/support/event_loop.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using test::runFor;
using test::runUntilQuit;

// Linux keeps a nice value per thread, and PRIO_PROCESS accepts a thread id. Called inside a job
// this reads the worker's value, called in a test body the main thread's.
int niceOfThisThread() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// The kernel lists one directory per live thread, named by its id. The set covers the whole
// process, threads of libraries included, so tests compare it with an earlier snapshot and not
// with a fixed number.
std::set<pid_t> threadsOfThisProcess() {
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        threads.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    }
    return threads;
}

// Field 19 of /proc/self/task/TID/stat, read from outside the thread: what a sleeping worker
// keeps between jobs.
int niceInProc(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), {}};
    // Field 2 is the thread's name in parentheses and may itself contain spaces or ')', so the
    // split starts after the last ')'. From "7 (a b) S 1" the +2 skips the parenthesis and the
    // space and leaves "S 1".
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // field 3 onwards
    std::string field;
    // The first read takes field 3 and the seventeenth takes field 19, which is what stays in the
    // variable.
    for (int i = 3; i <= 19; ++i) {
        fields >> field;
    }
    return std::stoi(field);
}

// The real main thread, with a count of posts a test can wait for.
class PostCountingMainThread final : public MainThread {
  public:
    // The count rises only after the inner post has returned, so whoever waitForPosts() lets go
    // knows the task is already queued. Workers call this, hence the lock.
    void post(std::function<void()> task) override {
        inner_.post(std::move(task));
        std::lock_guard lock(mutex_);
        ++posts_;
        changed_.notify_all();
    }
    std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override {
        return inner_.scheduleRepeating(interval, std::move(tick));
    }
    bool isCurrent() const override { return inner_.isCurrent(); }

    // Counts posts since construction, not since the last wait, and gives up with false after 20
    // seconds. It blocks the calling thread without turning an event loop, so on the main thread
    // the posted tasks stay queued meanwhile.
    bool waitForPosts(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return posts_ >= count; });
    }

  private:
    QtMainThread inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int posts_ = 0;
};

TEST(ThreadBackgroundTest, JobRunsOffTheMainThreadAndItsValueComesBackOnIt) {
    QtMainThread mainThread;
    ThreadBackground background(mainThread);
    QEventLoop loop;
    std::thread::id jobThread;
    bool doneOnMainThread = false;
    std::string received;

    runInBackground(
        background, JobPriority::normal,
        [&](std::stop_token) {
            // Written on the worker without a lock. The test reads it only after the continuation,
            // which follows the job, has quit the loop.
            jobThread = std::this_thread::get_id();
            return std::string("значение");
        },
        [&](std::string value) {
            doneOnMainThread = mainThread.isCurrent();
            received = std::move(value);
            loop.quit();
        });
    runUntilQuit(loop);

    EXPECT_NE(jobThread, std::this_thread::get_id());
    EXPECT_TRUE(doneOnMainThread);
    EXPECT_EQ(received, "значение");
}

TEST(ThreadBackgroundTest, UtilityJobsRunNicerAndLeaveOtherThreadsAlone) {
    const int baseline = niceOfThisThread();
    QtMainThread mainThread;
    ThreadBackground background(mainThread);
    // The normal job between two utility ones shows that the raised nice value does not stick to
    // later normal jobs. The maximum covers a test run that is itself niced: from 0 utility work
    // is expected at 10, from 15 it stays at 15.
    for (auto [priority, expected] : {std::pair{JobPriority::utility, std::max(baseline, 10)},
                                      std::pair{JobPriority::normal, baseline},
                                      std::pair{JobPriority::utility, std::max(baseline, 10)}}) {
        QEventLoop loop;
        // Outside the nice range of -20 to 19, so a value that was never written cannot pass for a
        // result.
        int seen = -100;
        runInBackground(
            background, priority, [](std::stop_token) { return niceOfThisThread(); },
            [&](int nice) {
                seen = nice;
                loop.quit();
            });
        runUntilQuit(loop);
        EXPECT_EQ(seen, expected) << (priority == JobPriority::utility ? "utility" : "normal");
    }
    EXPECT_EQ(niceOfThisThread(), baseline) << "the main thread must keep its priority";
}

// Each job waits inside its body until both have arrived. Run one after the other, the first would
// time out with arrived at 1 and only the second would see 2, leaving metTheOther at 1.
TEST(ThreadBackgroundTest, JobsRunSideBySide) {
    QtMainThread mainThread;
    ThreadBackground background(mainThread);
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    std::atomic<int> metTheOther{0};
    QEventLoop loop;
    int continuations = 0;

    for (int i = 0; i < 2; ++i) {
        background.start(
            [&](std::stop_token) {
                std::unique_lock lock(mutex);
                ++arrived;
                changed.notify_all();
                if (changed.wait_for(lock, 20s, [&] { return arrived == 2; })) {
                    ++metTheOther;
                }
                return std::function<void()>([&] {
                    // A plain int is enough here: continuations run on the main thread only, one
                    // at a time.
                    if (++continuations == 2) {
                        loop.quit();
                    }
                });
            },
            JobPriority::normal);
    }
    runUntilQuit(loop);
    EXPECT_EQ(metTheOther, 2);
}

TEST(ThreadBackgroundTest, ShutdownStopsRunningJobsAndDropsEveryContinuation) {
    PostCountingMainThread mainThread;
    auto background = std::make_unique<ThreadBackground>(mainThread);
    std::atomic<int> continuationsRun{0};
    // Every job in this test returns such a continuation, so a single increment means that one got
    // past the shutdown.
    const auto count = [&] { return std::function<void()>([&] { ++continuationsRun; }); };

    // Finished, its continuation queued but not yet turned by the loop.
    background->start([&](std::stop_token) { return count(); }, JobPriority::normal);
    // No event loop has turned since the start, so the continuation is now posted but cannot have
    // run.
    ASSERT_TRUE(mainThread.waitForPosts(1));

    // Blocked until asked to stop; answers anyway once it is.
    std::mutex mutex;
    // The _any variant is needed for the wait that takes a stop token. With a predicate that stays
    // false, only a stop request ends that wait.
    std::condition_variable_any wake;
    std::atomic<bool> sawStop{false};
    for (JobPriority priority : {JobPriority::normal, JobPriority::utility}) {
        // Makes sure each job is inside its body before shutdown() is called; otherwise a job
        // might not have begun, and the stop of a running one would go untested.
        std::promise<void> running;
        auto isRunning = running.get_future();
        background->start(
            [&, running = std::make_shared<std::promise<void>>(std::move(running))](
                std::stop_token stop) {
                running->set_value();
                std::unique_lock lock(mutex);
                wake.wait(lock, stop, [] { return false; });
                sawStop = stop.stop_requested();
                return count();
            },
            priority);
        isRunning.wait();
    }

    background->shutdown();  // hangs here unless the stop tokens are requested
    EXPECT_TRUE(sawStop);

    std::atomic<bool> lateJobRan{false};
    // A job handed over after shutdown() must neither run nor post anything.
    background->start(
        [&](std::stop_token) {
            lateJobRan = true;
            return count();
        },
        JobPriority::normal);
    // The object goes before the loop turns, so the continuation still in the queue has to be
    // dropped without its help.
    background.reset();

    QEventLoop loop;
    // Turns the loop once everything else has been posted, which gives a leftover continuation its
    // chance to run and be counted.
    mainThread.post([&] { loop.quit(); });
    runUntilQuit(loop);
    EXPECT_EQ(continuationsRun, 0);
    EXPECT_FALSE(lateJobRan);
}

// One cycle's worth of jobs, many times over: the workers are the same threads each time, asleep
// in between, and the utility one stays at nice 10 while it sleeps.
TEST(ThreadBackgroundTest, WorkersAreKeptAcrossJobs) {
    const int baseline = niceOfThisThread();
    QtMainThread mainThread;
    ThreadBackground background(mainThread);
    // Runs one utility and one normal job to the end and returns the ids of the threads they used.
    const auto runCycle = [&] {
        QEventLoop loop;
        int done = 0;
        std::set<pid_t> used;
        for (JobPriority priority : {JobPriority::utility, JobPriority::normal}) {
            runInBackground(
                background, priority, [](std::stop_token) { return gettid(); },
                [&](pid_t thread) {
                    used.insert(thread);
                    if (++done == 2) {
                        loop.quit();
                    }
                });
        }
        runUntilQuit(loop);
        return used;
    };

    // Taken before the first job, so the later comparison shows that the first cycle added exactly
    // two threads.
    const std::set<pid_t> before = threadsOfThisProcess();
    const std::set<pid_t> firstWorkers = runCycle();
    ASSERT_EQ(firstWorkers.size(), 2u);
    const std::set<pid_t> after = threadsOfThisProcess();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(runCycle(), firstWorkers) << "cycle " << i;
    }
    EXPECT_EQ(threadsOfThisProcess(), after);
    EXPECT_EQ(after.size(), before.size() + 2);

    // The set from runCycle() does not say which thread is which; one more utility job tells, and
    // the other id must be the normal worker.
    int utilityThread = -1;
    {
        QEventLoop loop;
        runInBackground(
            background, JobPriority::utility, [](std::stop_token) { return gettid(); },
            [&](pid_t thread) {
                utilityThread = thread;
                loop.quit();
            });
        runUntilQuit(loop);
    }
    runFor(20ms);  // asleep again
    EXPECT_EQ(niceInProc(utilityThread), std::max(baseline, 10));
    for (pid_t thread : firstWorkers) {
        if (thread != utilityThread) {
            EXPECT_EQ(niceInProc(thread), baseline);
        }
    }
}

// A worker busy with a long job never holds up a second job of its priority; the thread that
// second job got ends once a worker of its priority is idle again.
TEST(ThreadBackgroundTest, BusyWorkerGetsCompanyForAWhile) {
    QtMainThread mainThread;
    ThreadBackground background(mainThread);
    const auto runOne = [&] {
        QEventLoop loop;
        runInBackground(
            background, JobPriority::normal, [](std::stop_token) { return 1; },
            [&](int) { loop.quit(); });
        runUntilQuit(loop);
    };
    // Brings the normal worker into being first, so that the count below includes it.
    runOne();
    const std::size_t kept = threadsOfThisProcess().size();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QEventLoop longDone;
    runInBackground(
        background, JobPriority::normal,
        [released](std::stop_token) {
            released.wait();
            return 0;
        },
        [&](int) { longDone.quit(); });
    runOne();  // would hang here if it queued behind the long job
    EXPECT_EQ(threadsOfThisProcess().size(), kept + 1);
    // The long job waits for this, so it must come before the loop that waits for longDone.
    release.set_value();
    runUntilQuit(longDone);

    QEventLoop settled;
    QTimer check;
    // The extra thread ends in its own time after its job, so the count is polled every 5 ms
    // instead of being read once.
    QObject::connect(&check, &QTimer::timeout, &settled, [&] {
        if (threadsOfThisProcess().size() == kept) {
            settled.quit();
        }
    });
    check.start(5ms);
    runUntilQuit(settled);
    // Jobs run one at a time must find the kept worker idle and add no threads.
    for (int i = 0; i < 20; ++i) {
        runOne();
    }
    EXPECT_EQ(threadsOfThisProcess().size(), kept);
}

// Starts the second job from a worker, so runInBackground() is used off the main thread. Only the
// inner continuation quits the loop; the outer one does nothing.
TEST(ThreadBackgroundTest, JobsMayStartJobs) {
    QtMainThread mainThread;
    ThreadBackground background(mainThread);
    QEventLoop loop;
    int nested = -1;
    runInBackground(
        background, JobPriority::normal,
        [&](std::stop_token) {
            // As the connection check starts its ICMP probe.
            runInBackground(
                background, JobPriority::utility,
                [](std::stop_token) { return niceOfThisThread(); },
                [&](int nice) {
                    nested = nice;
                    loop.quit();
                });
            return 0;
        },
        [](int) {});
    runUntilQuit(loop);
    EXPECT_GE(nested, 10);
}

}  // namespace
}  // namespace tobrel
