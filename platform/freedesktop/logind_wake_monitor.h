#pragma once

#include <functional>

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

namespace tobrel {

// Tells when the machine has woken from sleep: logind's PrepareForSleep(false) on the system
// bus. Only the signal from the owner of org.freedesktop.login1 counts; any other connection
// may send one with the same path and interface. Without a system bus it watches nothing and
// says nothing.
class LogindWakeMonitor final : public QObject {
    Q_OBJECT

  public:
    LogindWakeMonitor(std::function<void()> onWake,
                      QDBusConnection bus = QDBusConnection::systemBus(),
                      QObject* parent = nullptr);

    bool isWatching() const { return watching_; }

  private slots:
    void onPrepareForSleep(bool sleeping, const QDBusMessage& message);

  private:
    std::function<void()> onWake_;
    QDBusConnection bus_;
    bool watching_ = false;
};

}  // namespace tobrel
