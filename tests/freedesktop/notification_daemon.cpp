/*
 * Plays the notification service for tests: Qt dispatches incoming D-Bus calls to the slots, and
 * the test reads what they recorded. A client can reach it once start() has succeeded, and stop()
 * takes the same steps back. Notify also unpacks the raw image hint, so a test can check pixels
 * directly.
 */
#include "tests/freedesktop/notification_daemon.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>

namespace tobrel::test {

namespace {
const QString kName = QStringLiteral("org.freedesktop.Notifications");
const QString kConnection = QStringLiteral("tobrel-test-notification-daemon");
}  // namespace

bool NotificationDaemon::start() {
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
    // The object is registered before the name, so a client that sees the name appear already
    // finds something to call.
    return bus_.isConnected() &&
           bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                               QDBusConnection::ExportAllSlots) &&
           bus_.registerService(kName);
}

void NotificationDaemon::stop() {
    bus_.unregisterService(kName);
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(kConnection);
    // Qt closes a connection only once no QDBusConnection refers to it, so the member has to let
    // go too.
    bus_ = QDBusConnection(QString());
}

QStringList NotificationDaemon::GetCapabilities() {
    ++capabilityQueries;
    return capabilities;
}

uint NotificationDaemon::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                const QString& summary, const QString& body,
                                const QStringList& actions, const QVariantMap& hints,
                                int expireTimeout) {
    Call call;
    call.appName = appName;
    call.replacesId = replacesId;
    call.appIcon = appIcon;
    call.summary = summary;
    call.body = body;
    call.actions = actions;
    call.hints = hints;
    call.expireTimeout = expireTimeout;
    const QVariant imageData = hints.value(QStringLiteral("image-data"));
    if (imageData.canConvert<QDBusArgument>()) {
        const auto argument = imageData.value<QDBusArgument>();
        // The reads below follow this signature's order; any other layout leaves hasImage false.
        if (argument.currentSignature() == QLatin1String("(iiibiiay)")) {
            Image& image = call.image;
            argument.beginStructure();
            argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
                image.bitsPerSample >> image.channels >> image.data;
            argument.endStructure();
            call.hasImage = true;
            // Takes every fourth byte as alpha: 8 bytes of data give offsets 3 and 7. The cast
            // matters where char is signed, as 200 would read as -56.
            for (qsizetype at = 3; at < image.data.size(); at += 4) {
                if (static_cast<unsigned char>(image.data[at]) > 127) {
                    ++image.opaquePixels;
                }
            }
        }
    }
    // A replacement keeps the caller's id; otherwise ids count up, the first being 41.
    call.givenId = replacesId != 0 ? replacesId : ++nextId_;
    calls.push_back(call);
    return call.givenId;
}

}  // namespace tobrel::test
