#include "platform/qt/qt_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include "platform/qt/qt_alert.h"
#include "platform/qt/qt_main_thread.h"

namespace tobrel {
namespace {

// Closes the next modal box as soon as it shows.
void closeTheNextAlert() {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            poll->deleteLater();
            box->close();
        }
    });
    poll->start(10);
}

// One test: the application loop runs only once per process in a meaningful way here.
TEST(QtApplicationTest, ClosingTheAlertKeepsItRunningAndTerminateEndsTheLoop) {
    QtApplication application;
    QtMainThread mainThread;
    application.becomeAccessory();
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

    bool ranAfterAlert = false;
    bool ranAfterTerminate = false;
    bool loopEndedTooEarly = true;
    mainThread.post([&] {
        closeTheNextAlert();
        QtAlert().showWarning("Заголовок", "Подробности");
        // Closing the last window must not have queued a quit: this task still runs.
        mainThread.post([&] {
            ranAfterAlert = true;
            // Queued behind anything that closing the window may have queued.
            mainThread.post([&] {
                loopEndedTooEarly = false;
                application.terminate();
                ranAfterTerminate = true;  // terminate() only queues the end
            });
        });
    });
    QTimer deadline;
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    deadline.start(20000);

    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(ranAfterAlert);
    EXPECT_FALSE(loopEndedTooEarly) << "the loop ended when the alert closed";
    EXPECT_TRUE(ranAfterTerminate);
}

}  // namespace
}  // namespace tobrel
