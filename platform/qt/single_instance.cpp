#include "platform/qt/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace tobrel {

namespace {

SingleInstance::Outcome claim(const QDBusConnection& bus, const QString& name) {
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (daemon == nullptr) {
        return SingleInstance::Outcome::noBus;
    }
    // Not queued: a second instance that waited for the name would start later as a surprise.
    QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(name, QDBusConnectionInterface::DontQueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        // The bus refused to answer (a policy, say): better one instance too many than none.
        return SingleInstance::Outcome::unanswered;
    }
    return reply.value() == QDBusConnectionInterface::ServiceRegistered
               ? SingleInstance::Outcome::owned
               : SingleInstance::Outcome::anotherInstanceRuns;
}

}  // namespace

SingleInstance::SingleInstance(const QDBusConnection& bus, const QString& name)
    : bus_(bus), name_(name), outcome_(claim(bus_, name_)) {}

SingleInstance::~SingleInstance() {
    if (outcome_ == Outcome::owned) {
        bus_.interface()->unregisterService(name_);
    }
}

}  // namespace tobrel
