#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include "app/public_state.h"

namespace tobrel {

// The program's face for scripts on the session bus.
inline const QString tobrelService = QStringLiteral("org.tobrel.Tobrel");
inline const QString tobrelObjectPath = QStringLiteral("/org/tobrel/Tobrel");
inline const QString tobrelInterface = QStringLiteral("org.tobrel.Tobrel1");

// One entry of History, (xd): Unix time in milliseconds, the latency in milliseconds or -1 for
// no connection.
struct HistorySample {
    qint64 unixMilliseconds = 0;
    double latencyMs = -1;

    bool operator==(const HistorySample&) const = default;
};
using HistorySamples = QList<HistorySample>;

// The state as the interface's properties. D-Bus has no "absent": LatencyMs and Score are -1
// without a measurement, LatencySource is then empty; the IPv6 texts are empty without an IPv6
// exit.
QVariantMap toProperties(const PublicState& state);
// And back, for the watcher; a property that is missing or of another type reads as its
// "absent" value.
PublicState fromProperties(const QVariantMap& properties);

// The interface's introspection data, one <interface> element.
QString tobrelInterfaceXml();

// Registers HistorySamples with QtDBus; cheap to call more than once.
void registerStateTypes();

}  // namespace tobrel

Q_DECLARE_METATYPE(tobrel::HistorySample)
Q_DECLARE_METATYPE(tobrel::HistorySamples)
