/*
 * Plays the panel side of the StatusNotifierItem protocol on a bus connection of its own, so a
 * test can watch how an item registers, answers and signals. Registrations arrive at the adaptor,
 * which answers as kind_ says and keeps its results in the host's items_ and registrationCalls_.
 * Reads and clicks go the other way through call(), which returns an error message when no answer
 * comes. Signals end up in signals_ for count() to search, but just for services already passed to
 * listenTo().
 */
#include "test_host.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace tobrel::test {

namespace {

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

template <typename T>
T demarshall(const QVariant& value) {
    // QtDBus leaves structures, arrays of structures and maps unparsed in a QDBusArgument; the >>
    // operator for T does the actual reading.
    T result{};
    value.value<QDBusArgument>() >> result;
    return result;
}

}  // namespace

void settle(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        // The 20 ms caps one pass, so a steady stream of events cannot hold the loop far beyond
        // the deadline. With nothing queued a pass returns at once and the loop polls again until
        // the whole duration is over.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

WatcherAdaptor::WatcherAdaptor(TestHost* host) : QDBusAbstractAdaptor(host), host_(host) {}

QStringList WatcherAdaptor::registeredItems() const {
    return host_->items_;
}

void WatcherAdaptor::RegisterStatusNotifierItem(const QString& service,
                                                const QDBusMessage& message) {
    // Counted before kind_ is looked at, so refused and unanswered calls count too, and the first
    // call already sees 1 below.
    ++host_->registrationCalls_;
    if (host_->kind_ == TestHost::Watcher::silent) {
        // Without this QtDBus would send an empty success reply as soon as the slot returns; now
        // the caller waits until its own time-out.
        message.setDelayedReply(true);
        return;
    }
    if (host_->kind_ == TestHost::Watcher::refusing) {
        // Holds back the automatic success reply, so the error sent by hand is the one answer the
        // caller gets.
        message.setDelayedReply(true);
        host_->connection_.send(
            message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused")));
        return;
    }
    // A path alone means "the caller's connection, at this path", as the protocol allows.
    const QString item = service.startsWith(u'/') ? message.service() + service : service;
    // With the path "/StatusNotifierItem" from connection ":1.42", item is
    // ":1.42/StatusNotifierItem". Registering it again still succeeds but is neither listed twice
    // nor announced again.
    if (!host_->items_.contains(item)) {
        host_->items_.append(item);
        emit StatusNotifierItemRegistered(item);
    }
    // Under droppingFirst the first call has a count of 1 and is dropped; a second attempt has 2
    // and stays.
    const bool drop =
        host_->kind_ == TestHost::Watcher::dropping ||
        (host_->kind_ == TestHost::Watcher::droppingFirst && host_->registrationCalls_ == 1);
    if (drop) {
        // After the reply, as a host finds out only once it reads the item.
        QTimer::singleShot(0, this, [this, item] {
            // The list changes before the signal goes out, so a listener that reads the registered
            // items in response no longer finds this one.
            host_->items_.removeAll(item);
            emit StatusNotifierItemUnregistered(item);
        });
    }
}

// Nothing to store: isHostRegistered() reports true whether or not a host has announced itself.
void WatcherAdaptor::RegisterStatusNotifierHost(const QString& service) {
    (void)service;
}

TestHost::TestHost(QString connectionName)
    : name_(std::move(connectionName)),
      connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)) {
    registerDBusTypes();
}

TestHost::TestHost(QString connectionName, const QString& busAddress)
    : name_(std::move(connectionName)),
      connection_(QDBusConnection::connectToBus(busAddress, name_)) {
    registerDBusTypes();
}

TestHost::~TestHost() {
    connection_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    // The connection was stored under name_ when it was opened. Removing that entry lets a later
    // host with the same name get a new connection instead of this one.
    QDBusConnection::disconnectFromBus(name_);
}

bool TestHost::startWatcher(Watcher kind) {
    kind_ = kind;
    // The host, as parent, deletes the adaptor. It has to exist before the object is exported, and
    // the object is exported before the name is claimed, because a client may call as soon as it
    // sees the name.
    new WatcherAdaptor(this);
    return connection_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                      QDBusConnection::ExportAdaptors) &&
           connection_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

QDBusMessage TestHost::call(const QString& service, const QString& path, const QString& interface,
                            const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The item may live in this process on another connection, so the event loop must keep
    // turning while we wait. QDBus::BlockWithGui can miss a reply that races its local loop and
    // then waits for ever, past its own time-out; an asynchronous call with a loop and a timer
    // of our own cannot.
    QDBusPendingCall pending = connection_.asyncCall(message, 5000);
    if (!pending.isFinished()) {
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // Fires a second after the call's own 5000 ms limit, so it matters just when that limit
        // failed to end the wait.
        QTimer::singleShot(6000, &loop, &QEventLoop::quit);
        if (!pending.isFinished()) {
            loop.exec();
        }
    }
    // Turns a wait ended by the timer into an ordinary error message, so callers need to check
    // nothing but type().
    if (!pending.isFinished()) {
        return QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no reply"));
    }
    return pending.reply();
}

QVariantMap TestHost::itemProperties(const QString& service) {
    const QDBusMessage reply = call(service, QStringLiteral("/StatusNotifierItem"),
                                    propertiesInterface, QStringLiteral("GetAll"), {itemInterface});
    // Failure and an item without properties both give an empty map; a caller cannot tell them
    // apart.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return demarshall<QVariantMap>(reply.arguments().at(0));
}

QVariant TestHost::itemProperty(const QString& service, const QString& name) {
    const QDBusMessage reply =
        call(service, QStringLiteral("/StatusNotifierItem"), propertiesInterface,
             QStringLiteral("Get"), {itemInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // Get wraps its result in a variant. Unwrapped, a simple property is ready to use, while
    // ToolTip and IconPixmap are still a QDBusArgument for demarshall().
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

SniToolTip TestHost::toolTip(const QString& service) {
    return demarshall<SniToolTip>(itemProperty(service, QStringLiteral("ToolTip")));
}

SniPixmapList TestHost::iconPixmaps(const QString& service) {
    return demarshall<SniPixmapList>(itemProperty(service, QStringLiteral("IconPixmap")));
}

std::pair<uint, DBusMenuLayout> TestHost::layout(const QString& service, int parent, int depth,
                                                 const QStringList& names) {
    const QDBusMessage reply = call(service, QStringLiteral("/MenuBar"), menuInterface,
                                    QStringLiteral("GetLayout"), {parent, depth, names});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        // The id -1 marks a failed read, since the menu's root has id 0.
        return {0, DBusMenuLayout{-1, {}, {}}};
    }
    return {reply.arguments().at(0).toUInt(), demarshall<DBusMenuLayout>(reply.arguments().at(1))};
}

bool TestHost::click(const QString& service, int id) {
    // The argument types set the D-Bus signature: int, string, variant, unsigned int. A plain 0 in
    // the last place would be sent as a signed int and no longer match Event.
    const QDBusMessage reply =
        call(service, QStringLiteral("/MenuBar"), menuInterface, QStringLiteral("Event"),
             {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    return reply.type() == QDBusMessage::ReplyMessage;
}

void TestHost::listenTo(const QString& service) {
    for (const char* name : {"NewIcon", "NewToolTip", "NewTitle", "NewStatus", "NewAttentionIcon",
                             "NewOverlayIcon", "NewIconThemePath", "XAyatanaNewLabel"}) {
        // The slot takes the whole QDBusMessage, so one slot serves signals with different
        // arguments.
        connection_.connect(service, QStringLiteral("/StatusNotifierItem"), itemInterface,
                            QString::fromLatin1(name), this, SLOT(onSignal(QDBusMessage)));
    }
    for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
        connection_.connect(service, QStringLiteral("/MenuBar"), menuInterface,
                            QString::fromLatin1(name), this, SLOT(onSignal(QDBusMessage)));
    }
}

int TestHost::count(const QString& signalName) const {
    int n = 0;
    for (const ReceivedSignal& s : signals_) {
        n += s.name == signalName ? 1 : 0;
    }
    return n;
}

void TestHost::onSignal(const QDBusMessage& message) {
    // This total survives clearSignals(), which empties just the list.
    ++messagesReceived_;
    signals_.append({message.member(), message.arguments()});
}

}  // namespace tobrel::test
