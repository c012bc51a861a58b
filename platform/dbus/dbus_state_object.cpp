#include "platform/dbus/dbus_state_object.h"

#include <cassert>

#include <QDBusMessage>
#include <QDBusVariant>

#include "platform/dbus/state_properties.h"
#include "platform/qt/qt_main_thread.h"

namespace tobrel {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

DbusStateObject::DbusStateObject(QDBusConnection connection, const PublicState& initial,
                                 std::function<void()> refresh, QObject* parent)
    : QDBusVirtualObject(parent),
      connection_(connection),
      state_(initial),
      properties_(toProperties(initial)),
      refresh_(std::move(refresh)) {
    registerStateTypes();
    exported_ =
        connection_.isConnected() &&
        connection_.registerVirtualObject(tobrelObjectPath, this, QDBusConnection::SingleNode);
}

DbusStateObject::~DbusStateObject() {
    if (exported_) {
        connection_.unregisterObject(tobrelObjectPath);
    }
}

void DbusStateObject::publish(const PublicState& state) {
    assert(onQtMainThread());
    // Most renders change nothing scripts see (the start of a cycle, say); comparing the plain
    // state is far cheaper than building and comparing the properties.
    if (state == state_) {
        return;
    }
    state_ = state;
    const QVariantMap next = toProperties(state);
    QVariantMap changed;
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        if (properties_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    properties_ = next;
    if (changed.isEmpty() || !exported_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(tobrelObjectPath, propertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    signal << tobrelInterface << changed << QStringList();
    connection_.send(signal);
}

QString DbusStateObject::introspect(const QString& path) const {
    (void)path;
    return tobrelInterfaceXml();
}

bool DbusStateObject::handleMessage(const QDBusMessage& message,
                                    const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    if (message.interface() == propertiesInterface) {
        return handleProperties(message, connection);
    }
    const bool ours = message.interface().isEmpty() || message.interface() == tobrelInterface;
    if (ours && message.member() == QLatin1String("Refresh") && message.signature().isEmpty()) {
        // Answer first: the cycle starts on a later turn anyway, and a script waits for no more.
        connection.send(message.createReply());
        if (refresh_) {
            refresh_();
        }
        return true;
    }
    // Introspection and the rest are Qt's; it answers an error for anything it does not know.
    return false;
}

bool DbusStateObject::handleProperties(const QDBusMessage& message,
                                       const QDBusConnection& connection) {
    const QList<QVariant> arguments = message.arguments();
    const QString member = message.member();
    const QString signature = message.signature();
    const auto reply = [&](const QDBusMessage& answer) {
        connection.send(answer);
        return true;
    };
    const auto ourInterface = [&] { return arguments.value(0).toString() == tobrelInterface; };
    if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
        if (!ourInterface()) {
            return reply(message.createErrorReply(QDBusError::UnknownInterface,
                                                  QStringLiteral("no such interface")));
        }
        return reply(message.createReply(QVariant(properties_)));
    }
    if (member == QLatin1String("Get") && signature == QLatin1String("ss")) {
        const QString name = arguments.value(1).toString();
        if (!ourInterface() || !properties_.contains(name)) {
            return reply(message.createErrorReply(QDBusError::UnknownProperty,
                                                  QStringLiteral("no such property: ") + name));
        }
        return reply(message.createReply(QVariant::fromValue(QDBusVariant(properties_[name]))));
    }
    if (member == QLatin1String("Set") && signature == QLatin1String("ssv")) {
        const QString name = arguments.value(1).toString();
        if (!ourInterface() || !properties_.contains(name)) {
            return reply(message.createErrorReply(QDBusError::UnknownProperty,
                                                  QStringLiteral("no such property: ") + name));
        }
        return reply(message.createErrorReply(
            QDBusError::PropertyReadOnly,
            QStringLiteral("%1 is read-only: the program's state changes only by itself")
                .arg(name)));
    }
    return reply(message.createErrorReply(QDBusError::UnknownMethod,
                                          QStringLiteral("no such method: ") + member));
}

}  // namespace tobrel
