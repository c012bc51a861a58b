#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "platform/sni/dbus_types.h"
#include "tests/support/event_loop.h"

namespace tobrel::test {

// Turns the event loop for a while, for checking that something does *not* happen.
void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(300));

class TestHost;

// org.kde.StatusNotifierWatcher as a panel provides it. QtDBus publishes introspection data
// for adaptors, which Qt's own tray code needs before it believes a watcher.
class WatcherAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    explicit WatcherAdaptor(TestHost* host);

    QStringList registeredItems() const;
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

  public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString& service);

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    TestHost* host_;
};

// One signal as a host received it.
struct ReceivedSignal {
    QString name;
    QVariantList arguments;
};

// Plays a panel on its own bus connection: owns the watcher and reads items and their menus
// through the same calls a panel makes.
class TestHost final : public QObject {
    Q_OBJECT

  public:
    explicit TestHost(QString connectionName);
    // On the bus at `busAddress` rather than the session's.
    TestHost(QString connectionName, const QString& busAddress);
    ~TestHost() override;

    QDBusConnection& connection() { return connection_; }

    // Takes org.kde.StatusNotifierWatcher; false when someone else has it. A refusing watcher
    // answers every registration with an error, a silent one never answers. A dropping one
    // accepts and then says the item is gone (a host whose reading of the item failed);
    // droppingFirst does that to the first registration only.
    enum class Watcher { accepting, refusing, silent, dropping, droppingFirst };
    bool startWatcher(Watcher kind);
    bool startWatcher(bool refusing = false) {
        return startWatcher(refusing ? Watcher::refusing : Watcher::accepting);
    }
    QStringList registeredItems() const { return items_; }
    int registrationCalls() const { return registrationCalls_; }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {});

    QVariantMap itemProperties(const QString& service);
    QVariant itemProperty(const QString& service, const QString& name);
    SniToolTip toolTip(const QString& service);
    SniPixmapList iconPixmaps(const QString& service);

    std::pair<uint, DBusMenuLayout> layout(const QString& service, int parent = 0, int depth = -1,
                                           const QStringList& names = {});
    // Sends com.canonical.dbusmenu.Event "clicked"; false when the call failed.
    bool click(const QString& service, int id);

    // Records every item and menu signal from `service`.
    void listenTo(const QString& service);
    QList<ReceivedSignal> receivedSignals() const { return signals_; }
    int count(const QString& signalName) const;
    void clearSignals() { signals_.clear(); }

    int messagesReceived() const { return messagesReceived_; }

  private slots:
    void onSignal(const QDBusMessage& message);

  private:
    friend class WatcherAdaptor;

    QString name_;
    QDBusConnection connection_;
    QStringList items_;
    Watcher kind_ = Watcher::accepting;
    int registrationCalls_ = 0;
    QList<ReceivedSignal> signals_;
    int messagesReceived_ = 0;
};

}  // namespace tobrel::test
