#include "platform/freedesktop/logind_wake_monitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tobrel {

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
}

LogindWakeMonitor::LogindWakeMonitor(std::function<void()> onWake, QDBusConnection bus,
                                     QObject* parent)
    : QObject(parent), onWake_(std::move(onWake)), bus_(std::move(bus)) {
    if (!bus_.isConnected()) {
        return;
    }
    watching_ = bus_.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"),
                             QStringLiteral("PrepareForSleep"), this,
                             SLOT(onPrepareForSleep(bool, QDBusMessage)));
}

// Whoever sent it, the bus itself says who owns logind's name, at the time of asking. Neither a
// cached owner nor QtDBus's own sender filter will do: both learn of a new owner out of order
// with the signals, and would drop the first signals of a logind that has just (re)started.
// Wakes are rare; one question each costs nothing.
void LogindWakeMonitor::onPrepareForSleep(bool sleeping, const QDBusMessage& message) {
    if (sleeping) {
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << kLogind;
    auto* answer = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [this, sender = message.service()](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QString> owner = *call;
                if (owner.isValid() && owner.value() == sender && onWake_) {
                    onWake_();
                }
            });
}

}  // namespace tobrel
