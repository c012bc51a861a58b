#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QThread>

#include "platform/main_thread.h"

class QObject;

namespace tobrel {

// Whether the caller runs on the thread of the application object, the one Qt's widgets, timers
// and D-Bus objects of this program belong to. For the adapters' assertions.
inline bool onQtMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// The thread of the QCoreApplication event loop. Construct it there, after the application
// object; scheduleRepeating() and the destructor belong there too, and whatever posts from
// other threads (the background workers) must be shut down before this goes.
//
// Once the application's exec() has returned, every task still queued or posted later is
// dropped, so results that come in while the program winds down never touch its state.
class QtMainThread final : public MainThread {
  public:
    QtMainThread();
    ~QtMainThread() override;

    QtMainThread(const QtMainThread&) = delete;
    QtMainThread& operator=(const QtMainThread&) = delete;

    void post(std::function<void()> task) override;
    std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override;
    bool isCurrent() const override;

  private:
    std::unique_ptr<QObject> context_;  // lives in the main thread; queued tasks are sent to it
    std::shared_ptr<std::atomic<bool>> ended_;
};

}  // namespace tobrel
