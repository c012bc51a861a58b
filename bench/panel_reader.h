/*
 * Subscribes to three change signals of one StatusNotifierItem service and answers each with a
 * Properties.Get for the matching property. The replies are not looked at: the point is the work
 * the item does to produce them.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <utility>

namespace tobrel::bench {

// Reads what a panel reads when the item says something changed, so that the program's cost
// includes serving its host.
class PanelReader final : public QObject {
    Q_OBJECT

  public:
    PanelReader(QDBusConnection connection, QString service)
        : connection_(std::move(connection)), service_(std::move(service)) {
        for (const char* name : {"NewIcon", "NewToolTip", "NewTitle"}) {
            // One slot serves all three signals; it takes the whole QDBusMessage because the
            // member name is what tells them apart.
            connection_.connect(service_, QStringLiteral("/StatusNotifierItem"),
                                QStringLiteral("org.kde.StatusNotifierItem"),
                                QString::fromLatin1(name), this, SLOT(onChange(QDBusMessage)));
        }
    }

  private slots:
    void onChange(const QDBusMessage& message) {
        // NewTitle is the fallthrough case, so a signal added to the constructor's list needs its
        // own branch here or it would read Title.
        const QString property = message.member() == QLatin1String("NewIcon")      ? "IconPixmap"
                                 : message.member() == QLatin1String("NewToolTip") ? "ToolTip"
                                                                                   : "Title";
        QDBusMessage get = QDBusMessage::createMethodCall(
            service_, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << property;
        // Asynchronous, so the reader's event loop is not held up while the item answers.
        connection_.asyncCall(get);
    }

  private:
    QDBusConnection connection_;
    QString service_;
};

}  // namespace tobrel::bench
