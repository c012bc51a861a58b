/*
 * Offers the program's public state as read-only D-Bus properties, together with a Refresh method.
 * publish() turns a new state into a property map, gives the endpoint a reader holding its own
 * copy, and then signals the entries that changed. Calls the reader leaves, or that come while
 * there is none, reach handleMessage(), which works from properties_ and runs the refresh
 * callback. state_ and properties_ have no lock, so both methods belong on the main thread.
 */
#include "platform/dbus/dbus_state_object.h"

#include <cassert>
#include <optional>
#include <utility>

#include <QDBusMessage>
#include <QDBusVariant>

#include "platform/dbus/state_properties.h"
#include "platform/qt/qt_main_thread.h"

namespace tobrel {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The answer to a Properties call from `properties`; nothing for any other call.
std::optional<QDBusMessage> propertiesReply(const QDBusMessage& message,
                                            const QVariantMap& properties) {
    // A call that names no interface fails this test too, so a bare Get passes through to
    // handleMessage() and ends as an unknown method.
    if (message.interface() != propertiesInterface) {
        return std::nullopt;
    }
    const QList<QVariant> arguments = message.arguments();
    const QString member = message.member();
    const QString signature = message.signature();
    // Used only after the signature has matched, so the first argument is known to be a string.
    const auto ourInterface = [&] { return arguments.value(0).toString() == tobrelInterface; };
    if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
        if (!ourInterface()) {
            return message.createErrorReply(QDBusError::UnknownInterface,
                                            QStringLiteral("no such interface"));
        }
        return message.createReply(QVariant(properties));
    }
    if (member == QLatin1String("Get") && signature == QLatin1String("ss")) {
        const QString name = arguments.value(1).toString();
        const auto found = properties.find(name);
        if (!ourInterface() || found == properties.end()) {
            return message.createErrorReply(QDBusError::UnknownProperty,
                                            QStringLiteral("no such property: ") + name);
        }
        // Get returns a D-Bus variant; without the QDBusVariant wrapper the value would go out
        // under its bare type. GetAll needs no such step, since a QVariantMap is already sent as a
        // map of variants.
        return message.createReply(QVariant::fromValue(QDBusVariant(*found)));
    }
    // Every Set ends in an error, but an unknown name is told apart from a property that exists
    // and cannot be written.
    if (member == QLatin1String("Set") && signature == QLatin1String("ssv")) {
        const QString name = arguments.value(1).toString();
        if (!ourInterface() || !properties.contains(name)) {
            return message.createErrorReply(QDBusError::UnknownProperty,
                                            QStringLiteral("no such property: ") + name);
        }
        return message.createErrorReply(
            QDBusError::PropertyReadOnly,
            QStringLiteral("%1 is read-only: the program's state changes only by itself")
                .arg(name));
    }
    // A known member with the wrong signature lands here as well, such as Get with a single
    // string.
    return message.createErrorReply(QDBusError::UnknownMethod,
                                    QStringLiteral("no such method: ") + member);
}

// The map is held by value because the reader runs on QtDBus's thread while publish() may be
// replacing properties_ on the main one.
BusThreadObject::Reader readerOf(QVariantMap properties) {
    return [properties = std::move(properties)](const QDBusMessage& message) {
        return propertiesReply(message, properties);
    };
}

}  // namespace

// The path is registered inside endpoint_'s constructor, so a call can come in before the body has
// set a reader. It then goes to handleMessage(), which gives the same answers from properties_.
DbusStateObject::DbusStateObject(QDBusConnection connection, const PublicState& initial,
                                 std::function<void()> refresh, BusThreadObject::Options serving,
                                 QObject* parent)
    : QDBusVirtualObject(parent),
      connection_(connection),
      state_(initial),
      properties_(toProperties(initial)),
      refresh_(std::move(refresh)),
      endpoint_(connection_, tobrelObjectPath, *this, std::move(serving)) {
    registerStateTypes();
    endpoint_.setIntrospection(tobrelInterfaceXml());
    endpoint_.setReader(readerOf(properties_));
    exported_ = endpoint_.isExported();
}

DbusStateObject::~DbusStateObject() = default;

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
        // A key missing from the old map yields an invalid QVariant, so a property that newly
        // appears counts as changed.
        if (properties_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    // Stored even when no signal follows, since handleMessage() answers from this map and the next
    // publish() compares against it.
    properties_ = next;
    if (changed.isEmpty() || !exported_) {
        return;
    }
    // Before the signal, so that no answer from the old state can follow it.
    endpoint_.setReader(readerOf(properties_));
    QDBusMessage signal = QDBusMessage::createSignal(tobrelObjectPath, propertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed properties with their new values, and the names
    // of those invalidated without a value. The last list is empty because each change carries its
    // value.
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
    // The same function serves the reader, so a Properties call gets the same kind of answer on
    // either thread.
    if (std::optional<QDBusMessage> reply = propertiesReply(message, properties_)) {
        connection.send(*reply);
        return true;
    }
    const bool ours = message.interface().isEmpty() || message.interface() == tobrelInterface;
    // Refresh is accepted with or without an interface name, but not with arguments: those make
    // this return false, and the endpoint replies with an error that quotes the signature.
    if (ours && message.member() == QLatin1String("Refresh") && message.signature().isEmpty()) {
        // Answer first: the cycle starts on a later turn anyway, and a script waits for no more.
        connection.send(message.createReply());
        if (refresh_) {
            refresh_();
        }
        return true;
    }
    return false;  // answered as an unknown method
}

}  // namespace tobrel
