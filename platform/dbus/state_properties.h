#pragma once

#include <QString>
#include <QVariantMap>

#include "app/public_state.h"

namespace tobrel {

// The program's face for scripts on the session bus.
inline const QString tobrelService = QStringLiteral("org.tobrel.Tobrel");
inline const QString tobrelObjectPath = QStringLiteral("/org/tobrel/Tobrel");
inline const QString tobrelInterface = QStringLiteral("org.tobrel.Tobrel1");

// The state as the interface's properties. D-Bus has no "absent": LatencyMs and Score are -1
// without a measurement, LatencySource is then empty.
QVariantMap toProperties(const PublicState& state);
// And back, for the watcher; a property that is missing or of another type reads as its
// "absent" value.
PublicState fromProperties(const QVariantMap& properties);

// The interface's introspection data, one <interface> element.
QString tobrelInterfaceXml();

}  // namespace tobrel
