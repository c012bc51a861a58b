#include "platform/qt/qt_main_thread.h"

#include <cassert>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace tobrel {

namespace {

class QtRepeatingTimer final : public RepeatingTimer {
  public:
    QtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
        // Precise: a coarse timer may fire up to 5 % early, and a tick must never come before
        // its interval is over. For intervals of seconds it costs the same one wake-up a tick.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(interval);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
        timer_.start();
    }

    // ~QTimer stops it; that is also safe from inside its own tick, as Qt keeps the slot alive
    // until the call returns.

  private:
    QTimer timer_;
};

}  // namespace

QtMainThread::QtMainThread()
    : context_(std::make_unique<QObject>()), ended_(std::make_shared<std::atomic<bool>>(false)) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, context_.get(),
                         [ended = ended_] { ended->store(true); });
    }
}

QtMainThread::~QtMainThread() {
    ended_->store(true);
    // Destroying the context also discards the tasks still queued for it.
}

void QtMainThread::post(std::function<void()> task) {
    if (ended_->load()) {
        return;
    }
    QMetaObject::invokeMethod(
        context_.get(),
        [ended = ended_, task = std::move(task)] {
            if (!ended->load()) {
                task();
            }
        },
        Qt::QueuedConnection);
}

std::unique_ptr<RepeatingTimer> QtMainThread::scheduleRepeating(std::chrono::milliseconds interval,
                                                                std::function<void()> tick) {
    assert(isCurrent() && "a timer is scheduled off the main thread");
    return std::make_unique<QtRepeatingTimer>(interval, std::move(tick));
}

bool QtMainThread::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace tobrel
