#pragma once

// A notification daemon of the tests' own: owns org.freedesktop.Notifications on a connection
// of its own and records every Notify call as it arrived.

#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tobrel::test {

class NotificationDaemon : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Image {
        int width = 0;
        int height = 0;
        int rowStride = 0;
        bool hasAlpha = false;
        int bitsPerSample = 0;
        int channels = 0;
        QByteArray data;
        int opaquePixels = 0;  // alpha above half
    };
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        bool hasImage = false;
        Image image;
        uint givenId = 0;
    };

    // Connects to the session bus and takes the name; false when that failed.
    bool start();
    void stop();

    std::vector<Call> calls;
    // What GetCapabilities answers; a daemon that draws markup says "body-markup".
    QStringList capabilities{QStringLiteral("body")};
    int capabilityQueries = 0;

  public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);

  private:
    QDBusConnection bus_{QString()};
    uint nextId_ = 40;
};

}  // namespace tobrel::test
