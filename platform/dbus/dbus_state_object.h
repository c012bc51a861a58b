#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include "app/public_state.h"
#include "platform/dbus/bus_thread_object.h"

namespace tobrel {

// The object /org/tobrel/Tobrel with interface org.tobrel.Tobrel1, for scripts and text bars:
// the public state as read-only properties, PropertiesChanged with exactly the properties that
// changed, and Refresh(). Lives beside the bus name the single instance owns. Main thread; the
// properties are read on QtDBus's thread from the last state published (BusThreadObject).
class DbusStateObject final : public QDBusVirtualObject {
    Q_OBJECT

  public:
    DbusStateObject(QDBusConnection connection, const PublicState& initial,
                    std::function<void()> refresh, BusThreadObject::Options serving = {},
                    QObject* parent = nullptr);
    ~DbusStateObject() override;

    DbusStateObject(const DbusStateObject&) = delete;
    DbusStateObject& operator=(const DbusStateObject&) = delete;

    bool isExported() const { return exported_; }

    // Takes the new state; signals the properties that differ from the last one, if any.
    void publish(const PublicState& state);

    QString introspect(const QString& path) const override;
    // The calls the properties do not answer: Refresh.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    QDBusConnection connection_;
    PublicState state_;  // what properties_ was made from
    QVariantMap properties_;
    std::function<void()> refresh_;
    BusThreadObject endpoint_;
    bool exported_ = false;
};

}  // namespace tobrel
