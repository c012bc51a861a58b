#include "platform/dbus/bus_thread_object.h"

#include <mutex>
#include <utility>

#include <QDBusConnectionInterface>
#include <QMetaObject>
#include <QThread>

namespace tobrel {

struct BusThreadObject::Shared {
    std::mutex mutex;
    std::shared_ptr<const Reader> reader;  // null: every call goes to the owner
    QString introspection;
    QDBusVirtualObject* owner = nullptr;  // null once the object is going away
    CallBudget budget;
    std::function<void(std::size_t)> noteWork;
};

namespace {

// Calls QtDBus answers itself for a virtual object that declines them: introspection, with
// the data the object gives. (libdbus answers org.freedesktop.DBus.Peer before anyone sees it.)
bool answeredByQt(const QDBusMessage& call) {
    return call.member() == QLatin1String("Introspect") &&
           (call.interface().isEmpty() ||
            call.interface() == QLatin1String("org.freedesktop.DBus.Introspectable"));
}

void refuse(const QDBusMessage& call, const QDBusConnection& connection, QDBusError::ErrorType type,
            const QString& text) {
    if (call.isReplyRequired()) {
        connection.send(call.createErrorReply(type, text));
    }
}

}  // namespace

class BusThreadObject::Endpoint final : public QDBusVirtualObject {
  public:
    explicit Endpoint(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    QString introspect(const QString& path) const override {
        (void)path;
        const std::lock_guard lock(shared_->mutex);
        return shared_->introspection;
    }

    bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
        if (call.type() != QDBusMessage::MethodCallMessage) {
            return false;
        }
        std::shared_ptr<const Reader> reader;
        CallBudget::Verdict verdict = CallBudget::Verdict::ignore;
        {
            const std::lock_guard lock(shared_->mutex);
            if (shared_->owner == nullptr) {
                return true;  // going away; the caller's own time limit answers it
            }
            verdict = shared_->budget.take(call.service().toStdString(), CallBudget::Clock::now());
            reader = shared_->reader;
        }
        if (shared_->noteWork) {
            shared_->noteWork(1);
        }
        if (verdict == CallBudget::Verdict::refuse) {
            refuse(call, connection, QDBusError::LimitsExceeded, QStringLiteral("too many calls"));
            return true;
        }
        if (verdict == CallBudget::Verdict::ignore) {
            return true;  // see CallBudget: the bus answers a peer that waits on too many
        }
        if (answeredByQt(call)) {
            return false;
        }
        if (reader) {
            if (std::optional<QDBusMessage> reply = (*reader)(call)) {
                connection.send(*reply);
                return true;
            }
        }
        toOwner(call, connection);
        return true;
    }

  private:
    static void ownerHandles(QDBusVirtualObject* owner, const QDBusMessage& call,
                             const QDBusConnection& connection) {
        if (!owner->handleMessage(call, connection)) {
            refuse(call, connection, QDBusError::UnknownMethod,
                   QStringLiteral("no method %1 with signature \"%2\"")
                       .arg(call.member(), call.signature()));
        }
    }

    void toOwner(const QDBusMessage& call, const QDBusConnection& connection) {
        std::unique_lock lock(shared_->mutex);
        QDBusVirtualObject* owner = shared_->owner;
        if (owner == nullptr) {
            return;
        }
        if (owner->thread() == QThread::currentThread()) {
            lock.unlock();  // the owner may publish a reader while it answers
            ownerHandles(owner, call, connection);
            return;
        }
        // Posted while the lock keeps the owner alive; should it be destroyed before the main
        // loop gets there, Qt drops the call with it.
        QMetaObject::invokeMethod(
            owner, [owner, call, connection] { ownerHandles(owner, call, connection); },
            Qt::QueuedConnection);
    }

    std::shared_ptr<Shared> shared_;
};

BusThreadObject::BusThreadObject(QDBusConnection connection, const QString& path,
                                 QDBusVirtualObject& owner, Options options,
                                 QDBusConnection::VirtualObjectRegisterOption registration)
    : connection_(std::move(connection)), path_(path), shared_(std::make_shared<Shared>()) {
    shared_->owner = &owner;
    shared_->budget = CallBudget(options.budget);
    shared_->noteWork = std::move(options.noteWork);
    if (!connection_.isConnected()) {
        return;
    }
    endpoint_ = new Endpoint(shared_);
    // QtDBus reads the bus and hands each call to the thread of the object it is for; its bus
    // service object lives on QtDBus's own thread.
    const QObject* busService = connection_.interface();
    QThread* busThread = busService != nullptr ? busService->thread() : nullptr;
    if (busThread != nullptr && busThread != QThread::currentThread()) {
        endpoint_->moveToThread(busThread);
        onBusThread_ = true;
    }
    exported_ = connection_.registerVirtualObject(path_, endpoint_, registration);
}

BusThreadObject::~BusThreadObject() {
    if (exported_) {
        connection_.unregisterObject(path_);
    }
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
        shared_->reader.reset();
    }
    if (endpoint_ == nullptr) {
        return;
    }
    if (onBusThread_) {
        // It may be answering a call right now, and it cannot be destroyed on QtDBus's thread
        // (QtDBus learns of a registered object's end through a blocking call into that very
        // thread): it comes back here once the call is done, with the calls still queued for it,
        // which die with it.
        QThread* here = QThread::currentThread();
        Endpoint* endpoint = endpoint_;
        QMetaObject::invokeMethod(
            endpoint, [endpoint, here] { endpoint->moveToThread(here); },
            Qt::BlockingQueuedConnection);
    }
    delete endpoint_;
}

void BusThreadObject::setReader(Reader reader) {
    auto published = reader ? std::make_shared<const Reader>(std::move(reader)) : nullptr;
    const std::lock_guard lock(shared_->mutex);
    shared_->reader = std::move(published);
}

void BusThreadObject::grantEachSender(double calls) {
    const std::lock_guard lock(shared_->mutex);
    shared_->budget.grant(calls);
}

void BusThreadObject::setIntrospection(const QString& xml) {
    const std::lock_guard lock(shared_->mutex);
    shared_->introspection = xml;
}

}  // namespace tobrel
