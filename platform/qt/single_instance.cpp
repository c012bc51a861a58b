#include "platform/qt/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>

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

// The file name of a process's program, through /proc: its executable, else its comm.
QString programOf(const QString& proc) {
    QString program = QFileInfo(QFile::symLinkTarget(proc + QStringLiteral("exe"))).fileName();
    // An executable replaced by an upgrade while it runs reads "tobrel (deleted)".
    program.remove(QStringLiteral(" (deleted)"));
    if (program.isEmpty()) {
        QFile comm(proc + QStringLiteral("comm"));
        if (comm.open(QIODevice::ReadOnly)) {
            program = QString::fromUtf8(comm.read(64)).trimmed();
        }
    }
    return program;
}

// The program behind the name's owner, through the bus and /proc.
QString programOfOwner(const QDBusConnection& bus, const QString& name) {
    const QDBusReply<uint> pid = bus.interface()->servicePid(name);
    if (!pid.isValid() || pid.value() == 0) {
        return {};
    }
    return programOf(QStringLiteral("/proc/%1/").arg(pid.value()));
}

}  // namespace

SingleInstance::SingleInstance(const QDBusConnection& bus, const QString& name)
    : bus_(bus), name_(name), outcome_(claim(bus_, name_)) {
    if (outcome_ != Outcome::anotherInstanceRuns) {
        return;
    }
    // Any Tobrel, wherever it is installed, is the instance (and so is this very program under
    // another file name); another program that took the name keeps every Tobrel from starting,
    // and the user must hear of it. An owner the bus does not name is taken for an instance.
    ownerProgram_ = programOfOwner(bus_, name_);
    if (!ownerProgram_.isEmpty() && ownerProgram_ != QLatin1String("tobrel") &&
        ownerProgram_ != programOf(QStringLiteral("/proc/self/"))) {
        outcome_ = Outcome::otherProgramHolds;
    }
}

SingleInstance::~SingleInstance() {
    if (outcome_ == Outcome::owned) {
        bus_.interface()->unregisterService(name_);
    }
}

}  // namespace tobrel
