#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

namespace tobrel::test {

// Turns the event loop until `done` holds or `timeout` passes; returns whether it held. The loop
// sleeps while nothing happens, so the CPU stays with a program being measured; a wake-up every
// 10 ms still sees a condition that no event announces (a file, a child process). Without a
// QCoreApplication there is no loop to turn, and it sleeps between looks.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const QDeadlineTimer deadline(timeout);
    if (!QCoreApplication::instance()) {
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    QTimer wake;
    wake.start(std::chrono::milliseconds(10));
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Turns the main loop until `loop.quit()` is called. Should the code under test never get there,
// a generous deadline ends the wait and fails the test instead of hanging it.
inline void runUntilQuit(QEventLoop& loop,
                         std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    guard.start(deadline);
    loop.exec();
    EXPECT_FALSE(timedOut) << "the loop was not ended in time";
}

// Turns the main loop for `span`: for checking that something does not happen.
inline void runFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace tobrel::test
