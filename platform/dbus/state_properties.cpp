/*
 * Converts the public state to a map of named D-Bus properties and back, and supplies the
 * interface's XML. The two conversions share nothing but the key strings and value types, so a
 * property renamed or retyped in one must change in the other; a mismatch raises no error, and the
 * reader just falls back.
 */
#include "platform/dbus/state_properties.h"

#include "interfaces/org.tobrel.Tobrel1.xml.h"

namespace tobrel {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

std::string text(const QVariantMap& properties, const char* name) {
    // A missing key gives an invalid QVariant, whose type is not QString, so one check covers both
    // absent and mistyped values.
    const QVariant value = properties.value(QLatin1String(name));
    return value.typeId() == QMetaType::QString ? value.toString().toStdString() : std::string();
}

bool boolean(const QVariantMap& properties, const char* name, bool fallback) {
    const QVariant value = properties.value(QLatin1String(name));
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

}  // namespace

// Latency must go out as a double and score as an int, because fromProperties compares the exact
// type.
QVariantMap toProperties(const PublicState& state) {
    return {
        {QStringLiteral("CountryCode"), text(state.countryCode)},
        {QStringLiteral("Country"), text(state.country)},
        {QStringLiteral("Flag"), text(state.flag)},
        {QStringLiteral("IP"), text(state.ip)},
        {QStringLiteral("LocationIsStale"), state.locationIsStale},
        {QStringLiteral("Reachable"), state.reachable},
        {QStringLiteral("LatencyMs"), state.latencyMs.value_or(-1.0)},
        {QStringLiteral("LatencySource"), text(state.latencySource)},
        {QStringLiteral("Score"), state.score.value_or(-1)},
        {QStringLiteral("Style"), text(state.style)},
        {QStringLiteral("Indicator"), text(state.indicator)},
        {QStringLiteral("Title"), text(state.title)},
        {QStringLiteral("ConnectionLine"), text(state.connectionLine)},
    };
}

PublicState fromProperties(const QVariantMap& properties) {
    PublicState state;
    state.countryCode = text(properties, "CountryCode");
    state.country = text(properties, "Country");
    state.flag = text(properties, "Flag");
    state.ip = text(properties, "IP");
    // The fallbacks take the cautious side: an empty map reads as stale and unreachable.
    state.locationIsStale = boolean(properties, "LocationIsStale", true);
    state.reachable = boolean(properties, "Reachable", false);
    const QVariant latency = properties.value(QStringLiteral("LatencyMs"));
    // -1.0 leaves latencyMs empty, 0.0 is kept as a measurement, and an integer 42 is ignored
    // despite being convertible.
    if (latency.typeId() == QMetaType::Double && latency.toDouble() >= 0) {
        state.latencyMs = latency.toDouble();
    }
    state.latencySource = text(properties, "LatencySource");
    const QVariant score = properties.value(QStringLiteral("Score"));
    if (score.typeId() == QMetaType::Int && score.toInt() >= 0) {
        state.score = score.toInt();
    }
    state.style = text(properties, "Style");
    state.indicator = text(properties, "Indicator");
    state.title = text(properties, "Title");
    state.connectionLine = text(properties, "ConnectionLine");
    return state;
}

QString tobrelInterfaceXml() {
    // QStringLiteral builds the string at compile time, so the macro must expand to a string
    // literal.
    return QStringLiteral(TOBREL_INTERFACE_TOBREL1);
}

}  // namespace tobrel
