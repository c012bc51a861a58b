/*
 * Checks the main-thread adapter in its two roles, a queue for tasks and a source of repeating
 * timers. Tasks may be posted from any thread and run later, in order, when the main thread turns
 * its event loop; after the application loop has ended they are dropped. Timers tick on the same
 * thread for as long as the handle returned by scheduleRepeating lives. Tasks and ticks record
 * into locals, and the last expected one quits the loop so that the test can compare.
 */
#include "platform/qt/qt_main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/event_loop.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using test::runFor;
using test::runUntilQuit;

TEST(QtMainThreadTest, TasksFromAnotherThreadRunOnTheMainThreadInOrder) {
    QtMainThread mainThread;
    QEventLoop loop;
    std::vector<int> order;
    bool allOnMainThread = true;
    // Starts as true, the wrong answer, so the check below passes only if the worker really stored
    // false.
    std::atomic<bool> currentOnWorker{true};

    std::thread worker([&] {
        currentOnWorker = mainThread.isCurrent();
        for (int i = 0; i < 100; ++i) {
            mainThread.post([&, i] {
                order.push_back(i);
                allOnMainThread =
                    allOnMainThread && mainThread.isCurrent() &&
                    QThread::currentThread() == QCoreApplication::instance()->thread();
                // Quitting on the last number also checks the order: if 99 ran early, the numbers
                // behind it would be absent from the vector.
                if (i == 99) {
                    loop.quit();
                }
            });
        }
    });
    runUntilQuit(loop);
    worker.join();

    EXPECT_TRUE(mainThread.isCurrent());
    EXPECT_FALSE(currentOnWorker);
    EXPECT_TRUE(allOnMainThread);
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(order, expected);
}

TEST(QtMainThreadTest, APostedTaskNeverRunsInsideThePost) {
    QtMainThread mainThread;
    QEventLoop loop;
    int runs = 0;
    // The outer task runs to its end before the inner one gets a turn, so runs goes from 0 to 1
    // only after both checks for 0.
    mainThread.post([&] {
        // Posting from inside a task queues behind it as well.
        mainThread.post([&] {
            ++runs;
            loop.quit();
        });
        EXPECT_EQ(runs, 0);
    });
    EXPECT_EQ(runs, 0);
    runUntilQuit(loop);
    EXPECT_EQ(runs, 1);
}

TEST(QtMainThreadTest, TasksAreDroppedOnceTheApplicationLoopHasEnded) {
    bool queuedLate = false;
    bool ranLate = false;
    std::unique_ptr<QtMainThread> mainThread;
    // Connected before the adapter exists, so it runs before the adapter learns of the end:
    // the task is queued while the loop still counts as running, and only turned after.
    QObject guard;
    // With guard as the context object the connection ends together with this test, so a later
    // aboutToQuit cannot reach the captured locals.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &guard, [&] {
        mainThread->post([&] { ranLate = true; });
        queuedLate = true;
    });
    mainThread = std::make_unique<QtMainThread>();
    // The quit is posted because it has an effect only once exec() is running.
    mainThread->post([] { QCoreApplication::quit(); });
    ASSERT_EQ(QCoreApplication::exec(), 0);
    ASSERT_TRUE(queuedLate);

    bool ranAfter = false;
    mainThread->post([&] { ranAfter = true; });
    // The same refusal has to hold for a post from another thread. Joining at once makes sure that
    // post is over before the events are turned.
    std::thread([&] { mainThread->post([&] { ranAfter = true; }); }).join();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    EXPECT_FALSE(ranLate);
    EXPECT_FALSE(ranAfter);
    mainThread->post([&] { ranAfter = true; });
    mainThread.reset();  // with tasks possibly still queued
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranAfter);
}

TEST(QtMainThreadTest, RepeatingTimerFirstTicksOneIntervalLaterThenRepeats) {
    QtMainThread mainThread;
    QEventLoop loop;
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    clock.start();
    // The handle must be kept: dropping it would stop the timer before its first tick.
    auto timer = mainThread.scheduleRepeating(100ms, [&] {
        EXPECT_TRUE(mainThread.isCurrent());
        ticks.push_back(clock.elapsed());
        if (ticks.size() == 3) {
            loop.quit();
        }
    });
    EXPECT_TRUE(ticks.empty()) << "no tick inside scheduleRepeating";
    runUntilQuit(loop);

    ASSERT_EQ(ticks.size(), 3u);
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(ticks[0], 90);
    EXPECT_GE(ticks[1] - ticks[0], 90);
    EXPECT_GE(ticks[2] - ticks[1], 90);
}

// The refresh timer promises an interval, not "about" one: a tick early by even a millisecond
// would start a cycle before its time. Intervals of different kinds, since a coarse timer
// rounds each of them to its own boundaries.
TEST(QtMainThreadTest, RepeatingTimerNeverTicksBeforeItsDueTime) {
    using Steady = std::chrono::steady_clock;
    // Each tick is held against the start, not against the tick before it. With 150 ms the five
    // ticks are due at 150, 300, 450, 600 and 750 ms, so early ticks cannot hide behind late ones.
    for (const std::chrono::milliseconds interval : {150ms, 230ms, 310ms}) {
        SCOPED_TRACE(interval.count());
        QtMainThread mainThread;
        QEventLoop loop;
        std::vector<Steady::duration> ticks;
        // Taken before the timer is made, so the time spent in scheduling can only make a tick
        // look later, not earlier.
        const Steady::time_point start = Steady::now();
        auto timer = mainThread.scheduleRepeating(interval, [&] {
            ticks.push_back(Steady::now() - start);
            if (ticks.size() == 5) {
                loop.quit();
            }
        });
        runUntilQuit(loop);
        ASSERT_EQ(ticks.size(), 5u);
        for (std::size_t k = 0; k < ticks.size(); ++k) {
            EXPECT_GE(ticks[k], interval * static_cast<int>(k + 1))
                << "tick " << k + 1 << " came "
                << std::chrono::duration<double, std::milli>(interval * static_cast<int>(k + 1) -
                                                             ticks[k])
                       .count()
                << " ms early";
        }
    }
}

TEST(QtMainThreadTest, DestroyingTheTimerStopsIt) {
    QtMainThread mainThread;
    QEventLoop loop;
    int ticks = 0;
    auto timer = mainThread.scheduleRepeating(20ms, [&] {
        if (++ticks == 2) {
            loop.quit();
        }
    });
    runUntilQuit(loop);
    timer.reset();
    // Long enough for about seven more ticks of 20 ms, had the timer survived.
    runFor(150ms);
    EXPECT_EQ(ticks, 2);
}

TEST(QtMainThreadTest, TheTimerMayBeDestroyedFromItsOwnTick) {
    QtMainThread mainThread;
    int ticks = 0;
    std::unique_ptr<RepeatingTimer> timer;
    timer = mainThread.scheduleRepeating(20ms, [&] {
        ++ticks;
        // Stands last in the tick, since the reset may destroy the closure that is running.
        timer.reset();
    });
    runFor(150ms);
    EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace tobrel
