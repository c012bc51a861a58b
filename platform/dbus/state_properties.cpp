#include "platform/dbus/state_properties.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include "interfaces/org.tobrel.Tobrel1.xml.h"

namespace tobrel {

QDBusArgument& operator<<(QDBusArgument& argument, const HistorySample& sample) {
    argument.beginStructure();
    argument << sample.unixMilliseconds << sample.latencyMs;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, HistorySample& sample) {
    argument.beginStructure();
    argument >> sample.unixMilliseconds >> sample.latencyMs;
    argument.endStructure();
    return argument;
}

namespace {

HistorySamples samplesOf(const std::vector<PublicState::HistoryPoint>& history) {
    HistorySamples samples;
    samples.reserve(static_cast<qsizetype>(history.size()));
    for (const PublicState::HistoryPoint& point : history) {
        samples.append({point.unixMilliseconds, point.latencyMs.value_or(-1.0)});
    }
    return samples;
}

// As sent by QtDBus to a peer that has the type registered, or as it arrives: a QDBusArgument
// of signature a(xd). Anything else reads as no history.
std::vector<PublicState::HistoryPoint> historyOf(const QVariant& value) {
    HistorySamples samples;
    if (value.userType() == qMetaTypeId<HistorySamples>()) {
        samples = value.value<HistorySamples>();
    } else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("a(xd)")) {
            return {};
        }
        argument >> samples;
    }
    std::vector<PublicState::HistoryPoint> history;
    history.reserve(static_cast<std::size_t>(samples.size()));
    for (const HistorySample& sample : samples) {
        std::optional<double> latency;
        if (sample.latencyMs >= 0) {
            latency = sample.latencyMs;
        }
        history.push_back({sample.unixMilliseconds, latency});
    }
    return history;
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

std::string text(const QVariantMap& properties, const char* name) {
    const QVariant value = properties.value(QLatin1String(name));
    return value.typeId() == QMetaType::QString ? value.toString().toStdString() : std::string();
}

bool boolean(const QVariantMap& properties, const char* name, bool fallback) {
    const QVariant value = properties.value(QLatin1String(name));
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

}  // namespace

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
        {QStringLiteral("IPv6Address"), text(state.ipv6Address)},
        {QStringLiteral("IPv6CountryCode"), text(state.ipv6CountryCode)},
        {QStringLiteral("IPv6Country"), text(state.ipv6Country)},
        {QStringLiteral("IPv6Mismatch"), state.ipv6Mismatch},
        {QStringLiteral("History"), QVariant::fromValue(samplesOf(state.history))},
    };
}

PublicState fromProperties(const QVariantMap& properties) {
    PublicState state;
    state.countryCode = text(properties, "CountryCode");
    state.country = text(properties, "Country");
    state.flag = text(properties, "Flag");
    state.ip = text(properties, "IP");
    state.locationIsStale = boolean(properties, "LocationIsStale", true);
    state.reachable = boolean(properties, "Reachable", false);
    const QVariant latency = properties.value(QStringLiteral("LatencyMs"));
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
    state.ipv6Address = text(properties, "IPv6Address");
    state.ipv6CountryCode = text(properties, "IPv6CountryCode");
    state.ipv6Country = text(properties, "IPv6Country");
    state.ipv6Mismatch = boolean(properties, "IPv6Mismatch", false);
    state.history = historyOf(properties.value(QStringLiteral("History")));
    return state;
}

QString tobrelInterfaceXml() {
    return QStringLiteral(TOBREL_INTERFACE_TOBREL1);
}

void registerStateTypes() {
    qDBusRegisterMetaType<HistorySample>();
    qDBusRegisterMetaType<HistorySamples>();
}

}  // namespace tobrel
