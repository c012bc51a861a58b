#pragma once

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace tobrel::testing {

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

}  // namespace tobrel::testing
