#include "platform/freedesktop/logind_wake_monitor.h"

namespace tobrel {

LogindWakeMonitor::LogindWakeMonitor(std::function<void()> onWake, QDBusConnection bus,
                                     QObject* parent)
    : QObject(parent), onWake_(std::move(onWake)) {
    if (!bus.isConnected()) {
        return;
    }
    // Given the well-known name, QtDBus delivers the signal only when it comes from that
    // name's current owner, and follows the name when logind restarts.
    watching_ = bus.connect(QStringLiteral("org.freedesktop.login1"),
                            QStringLiteral("/org/freedesktop/login1"),
                            QStringLiteral("org.freedesktop.login1.Manager"),
                            QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

void LogindWakeMonitor::onPrepareForSleep(bool sleeping) {
    if (!sleeping && onWake_) {
        onWake_();
    }
}

}  // namespace tobrel
