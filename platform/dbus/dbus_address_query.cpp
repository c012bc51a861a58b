#include "platform/dbus/dbus_address_query.h"

#include <signal.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include "app/app_delegate.h"
#include "platform/dbus/state_properties.h"
#include "text/display_text.h"

namespace tobrel {

AddressQuery queryAddresses(const QDBusConnection& connection) {
    AddressQuery query;
    if (!connection.isConnected()) {
        query.why = "нет сеансовой шины D-Bus: " + connection.lastError().message().toStdString();
        return query;
    }
    registerStateTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(
        tobrelService, tobrelObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    call << tobrelInterface;
    // Never start anything on our behalf: a name without an owner is no running Tobrel.
    call.setAutoStartService(false);
    const QDBusReply<QVariantMap> reply = connection.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        // Without auto-start the bus says NameHasNoOwner, which QtDBus has no enumerator for.
        const bool noOwner =
            reply.error().type() == QDBusError::ServiceUnknown ||
            reply.error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        query.why = noOwner
                        ? "Tobrel не запущен"
                        : "Tobrel не ответил по D-Bus: " + reply.error().message().toStdString();
        return query;
    }
    const PublicState state = fromProperties(reply.value());
    // The placeholder of a first run says no address is known; it is no address to print.
    if (!state.ip.empty() && state.ip != unknownIP) {
        query.addresses.push_back(displayText(state.ip));
    }
    if (!state.ipv6Address.empty()) {
        query.addresses.push_back(displayText(state.ipv6Address));
    }
    if (query.addresses.empty()) {
        query.why = "адрес ещё не известен";
    }
    return query;
}

int runPrintAddresses(int argc, char** argv, Diagnostics& diagnostics) {
    // A closed stdout shows up as a failed write, not as a signal.
    signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const AddressQuery query = queryAddresses(QDBusConnection::sessionBus());
    if (!query.why.empty()) {
        diagnostics.notice(DiagnosticArea::watch, query.why);
        return 1;
    }
    for (const std::string& address : query.addresses) {
        std::fprintf(stdout, "%s\n", address.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tobrel
