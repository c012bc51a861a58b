/*
 * Checks how work leaves the main thread and how its result returns. A job receives a stop token,
 * runs on another thread and yields a continuation, or through runInBackground a value for a
 * second callback, which the main thread runs once its event loop turns. The tests therefore start
 * jobs, turn a QEventLoop until a callback quits it, and then compare what was recorded in locals
 * captured by reference. The shutdown test does the reverse and keeps the loop still, so that
 * finished work stays queued while the background object goes away.
 */
#include "platform/qt/qt_background.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/qt/qt_main_thread.h"
#include "tests/qt/event_loop.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using testing::runFor;
using testing::runUntilQuit;

// On Linux a nice value belongs to a thread, not to the whole process, so passing the thread id
// reads the caller's own value.
int niceOfThisThread() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// The real main thread, with a count of posts a test can wait for.
class PostCountingMainThread final : public MainThread {
  public:
    // The task is forwarded before it is counted, so whoever sees the new count knows that the
    // task is already in the inner queue.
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

    // Blocks without turning the event loop, so what was posted stays queued. Gives false if the
    // count is not reached within 20 s.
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

TEST(QtBackgroundTest, JobRunsOffTheMainThreadAndItsValueComesBackOnIt) {
    QtMainThread mainThread;
    QtBackground background(mainThread);
    QEventLoop loop;
    // Needs no lock: the job writes it before its value is handed back, and the test reads it
    // after the loop has ended.
    std::thread::id jobThread;
    bool doneOnMainThread = false;
    std::string received;

    runInBackground(
        background, JobPriority::normal,
        [&](std::stop_token) {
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

TEST(QtBackgroundTest, UtilityJobsRunNicerAndLeaveOtherThreadsAlone) {
    const int baseline = niceOfThisThread();
    QtMainThread mainThread;
    QtBackground background(mainThread);
    // A process already started nicer keeps its value: a baseline of 0 expects 10, a baseline of
    // 15 expects 15. The normal job stands between two utility ones to show that a raised nice
    // value does not stick to the jobs that follow.
    for (auto [priority, expected] : {std::pair{JobPriority::utility, std::max(baseline, 10)},
                                      std::pair{JobPriority::normal, baseline},
                                      std::pair{JobPriority::utility, std::max(baseline, 10)}}) {
        QEventLoop loop;
        // Outside the range of nice values, -20 to 19, so a callback that did not run cannot look
        // like a match.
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

TEST(QtBackgroundTest, JobsRunSideBySide) {
    QtMainThread mainThread;
    QtBackground background(mainThread);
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
                // Both jobs must be inside at once for both to count. Run one after the other, the
                // first would give up after 20 s with one arrival and only the second would see
                // two, leaving metTheOther at 1.
                if (changed.wait_for(lock, 20s, [&] { return arrived == 2; })) {
                    ++metTheOther;
                }
                return std::function<void()>([&] {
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

TEST(QtBackgroundTest, ShutdownStopsRunningJobsAndDropsEveryContinuation) {
    PostCountingMainThread mainThread;
    auto background = std::make_unique<QtBackground>(mainThread);
    std::atomic<int> continuationsRun{0};
    const auto count = [&] { return std::function<void()>([&] { ++continuationsRun; }); };

    // Finished, its continuation queued but not yet turned by the loop.
    background->start([&](std::stop_token) { return count(); }, JobPriority::normal);
    // Waits on the counter instead of the loop, since turning the loop would run the very
    // continuation that has to be pending at shutdown.
    ASSERT_TRUE(mainThread.waitForPosts(1));

    // Blocked until asked to stop; answers anyway once it is.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::atomic<bool> sawStop{false};
    for (JobPriority priority : {JobPriority::normal, JobPriority::utility}) {
        // A promise can only be moved, so the closure below holds it through a shared_ptr and
        // stays copyable.
        std::promise<void> running;
        auto isRunning = running.get_future();
        background->start(
            [&, running = std::make_shared<std::promise<void>>(std::move(running))](
                std::stop_token stop) {
                running->set_value();
                std::unique_lock lock(mutex);
                // The predicate is constantly false, which leaves a stop request as the one way
                // out of this wait.
                wake.wait(lock, stop, [] { return false; });
                sawStop = stop.stop_requested();
                return count();
            },
            priority);
        // Shutdown must meet a job that is already running; one still waiting to start would not
        // exercise its stop token.
        isRunning.wait();
    }

    background->shutdown();  // hangs here unless the stop tokens are requested
    EXPECT_TRUE(sawStop);

    std::atomic<bool> lateJobRan{false};
    background->start(
        [&](std::stop_token) {
            lateJobRan = true;
            return count();
        },
        JobPriority::normal);
    background.reset();

    QEventLoop loop;
    // Posted last, so anything still queued from the jobs would have its turn before the loop
    // quits.
    mainThread.post([&] { loop.quit(); });
    runUntilQuit(loop);
    EXPECT_EQ(continuationsRun, 0);
    EXPECT_FALSE(lateJobRan);
}

TEST(QtBackgroundTest, JobsMayStartJobs) {
    QtMainThread mainThread;
    QtBackground background(mainThread);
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
            // The outer value is of no interest; the loop is ended by the inner job's callback.
            return 0;
        },
        [](int) {});
    runUntilQuit(loop);
    EXPECT_GE(nested, 10);
}

}  // namespace
}  // namespace tobrel
