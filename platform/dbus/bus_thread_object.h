#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

#include "platform/dbus/call_budget.h"

namespace tobrel {

// Serves one object path on QtDBus's own thread, for an owner on the main thread.
//
// Calls that only read are answered right there by a reader the owner publishes: a function of
// one immutable picture of the owner's state, replaced whenever that state changes. So a panel
// or script reading properties or a menu costs no turn of the main loop (waking it, and waking
// QtDBus's thread again for the answer, costs more than the answer), and a peer that floods us
// never holds up the main thread. Calls the reader leaves (clicks, Refresh, Activate) and every
// call while no reader is published go to the owner's handleMessage on the main thread, in order.
//
// Every call first takes one from its sender's CallBudget: a sender over its budget is answered
// org.freedesktop.DBus.Error.LimitsExceeded at once or, far over it, not at all, which costs
// next to nothing, so the peers within theirs (the panel) are served promptly throughout a
// flood.
//
// Publish the new reader before signalling a change: an answer made from the old picture then
// leaves before the signal, never after it.
class BusThreadObject {
  public:
    // The answer to `call` from the published picture, or nothing to leave it to the owner.
    // Runs on QtDBus's thread: it must read nothing but what it holds.
    using Reader = std::function<std::optional<QDBusMessage>(const QDBusMessage& call)>;

    struct Options {
        CallBudget::Limits budget = {};
        // Told of each call served or refused, on QtDBus's thread: the heap policy, which gives
        // back what a burst of answers left.
        std::function<void(std::size_t)> noteWork = {};
    };

    // Registers `path` on `connection` (an object or, with SubPath, a tree); `owner` must
    // outlive this object. isExported() says whether the path was free.
    BusThreadObject(
        QDBusConnection connection, const QString& path, QDBusVirtualObject& owner, Options options,
        QDBusConnection::VirtualObjectRegisterOption registration = QDBusConnection::SingleNode);
    BusThreadObject(QDBusConnection connection, const QString& path, QDBusVirtualObject& owner)
        : BusThreadObject(std::move(connection), path, owner, Options{}) {}
    // Unregisters the path; a call already on its way is dropped.
    ~BusThreadObject();

    BusThreadObject(const BusThreadObject&) = delete;
    BusThreadObject& operator=(const BusThreadObject&) = delete;

    bool isExported() const { return exported_; }

    // Main thread. An empty reader sends every call to the owner until the next one.
    void setReader(Reader reader);
    void dropReader() { setReader({}); }
    // Main thread, with each signal of a change: the readers get the calls it asks of them
    // (see CallBudget::grant).
    void grantEachSender(double calls);
    // The introspection data of the path (the owner's interfaces), kept for QtDBus's thread.
    void setIntrospection(const QString& xml);

    // Whether calls are answered on a thread of QtDBus's own (false: on the main thread, when
    // the connection has no such thread to offer).
    bool servesOnBusThread() const { return onBusThread_; }

  private:
    class Endpoint;
    struct Shared;

    QDBusConnection connection_;
    QString path_;
    std::shared_ptr<Shared> shared_;
    Endpoint* endpoint_ = nullptr;  // lives on QtDBus's thread; deleted there
    bool exported_ = false;
    bool onBusThread_ = false;
};

}  // namespace tobrel
