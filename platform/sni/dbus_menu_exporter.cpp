#include "platform/sni/dbus_menu_exporter.h"

#include "interfaces/com.canonical.dbusmenu.xml.h"

#include <cassert>

#include <QDBusMetaType>
#include <QMetaObject>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/qt/qt_main_thread.h"

namespace tobrel {

namespace {

constexpr int rootId = 0;
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The toggle-type property of an entry, empty for none.
QString toggleTypeOf(const MenuEntry& entry) {
    switch (toggleOf(entry)) {
        case MenuToggle::radio:
            return QStringLiteral("radio");
        case MenuToggle::checkmark:
            return QStringLiteral("checkmark");
        case MenuToggle::none:
            break;
    }
    return {};
}

// The menu object's own properties, which never change.
const QVariantMap& menuProperties() {
    static const QVariantMap all{
        {QStringLiteral("Version"), 3u},
        {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
        {QStringLiteral("Status"), QStringLiteral("normal")},
        {QStringLiteral("IconThemePath"), QStringList()},
    };
    return all;
}

QDBusMessage propertiesReply(const QDBusMessage& call) {
    const QVariantList args = call.arguments();
    const QString member = call.member();
    const QString signature = call.signature();
    const bool ours = args.value(0).toString() == menuInterface;
    if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
        return ours || args.value(0).toString().isEmpty()
                   ? call.createReply(menuProperties())
                   : call.createErrorReply(QDBusError::UnknownInterface, args.value(0).toString());
    }
    if (member == QLatin1String("Get") && signature == QLatin1String("ss")) {
        const auto found = menuProperties().find(args.value(1).toString());
        if (!ours || found == menuProperties().end()) {
            return call.createErrorReply(QDBusError::UnknownProperty, args.value(1).toString());
        }
        return call.createReply(QVariant::fromValue(QDBusVariant(*found)));
    }
    if (member == QLatin1String("Set") && signature == QLatin1String("ssv")) {
        return call.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("read-only"));
    }
    return call.createErrorReply(QDBusError::UnknownMethod, member);
}

QDBusMessage unknownId(const QDBusMessage& call, int id) {
    return call.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown id %1").arg(id));
}

std::optional<QDBusMessage> tooManyIds(const QDBusMessage& call, qsizetype count) {
    if (count <= DBusMenuExporter::maxIdsPerCall) {
        return std::nullopt;
    }
    return call.createErrorReply(QDBusError::LimitsExceeded,
                                 QStringLiteral("%1 ids in one call; at most %2 are taken")
                                     .arg(count)
                                     .arg(DBusMenuExporter::maxIdsPerCall));
}

std::optional<QDBusMessage> tooManyNames(const QDBusMessage& call, const QStringList& names) {
    if (names.size() <= DBusMenuExporter::maxPropertyNamesPerCall) {
        return std::nullopt;
    }
    return call.createErrorReply(
        QDBusError::LimitsExceeded,
        QStringLiteral("%1 property names in one call; at most %2 are taken")
            .arg(names.size())
            .arg(DBusMenuExporter::maxPropertyNamesPerCall));
}

// What a host takes an item to be when it first sees it, and does not look at again when the
// same id comes back in a new layout: libdbusmenu-qt (Plasma) keeps a separator a separator, an
// entry without a submenu without one, and a toggle's kind, for an id it already has.
enum class EntryKind { plain, separator, submenu, radio, checkmark };

EntryKind kindOf(const MenuEntry& entry) {
    if (entry.isSeparator) {
        return EntryKind::separator;
    }
    if (!entry.submenu.empty()) {
        return EntryKind::submenu;
    }
    switch (toggleOf(entry)) {
        case MenuToggle::radio:
            return EntryKind::radio;
        case MenuToggle::checkmark:
            return EntryKind::checkmark;
        case MenuToggle::none:
            break;
    }
    return EntryKind::plain;
}

// Each entry's place among its siblings, told by its kind, its action and how many such come
// before it: lines put in or taken out (information lines, without an action) move only the
// lines after them, an entry with an action keeps its id, and no id ever passes to an entry of
// another kind.
std::vector<int> placesOf(const std::vector<MenuEntry>& entries) {
    std::map<std::pair<EntryKind, MenuAction>, int> seen;
    std::vector<int> places;
    places.reserve(entries.size());
    for (const MenuEntry& entry : entries) {
        const EntryKind kind = kindOf(entry);
        const int ordinal = seen[{kind, entry.action}]++;
        places.push_back(static_cast<int>(kind) << 24 | static_cast<int>(entry.action) << 16 |
                         ordinal);
    }
    return places;
}

// The reads a host makes of the menu for one signal: GetLayout, and GetGroupProperties or
// AboutToShow where it keeps the menu open.
constexpr double readsPerSignal = 8;

}  // namespace

DBusMenuExporter::DBusMenuExporter(QDBusConnection connection, QString objectPath,
                                   BusThreadObject::Options serving, QObject* parent)
    : QDBusVirtualObject(parent),
      connection_(std::move(connection)),
      objectPath_(std::move(objectPath)),
      endpoint_(connection_, objectPath_, *this, std::move(serving)) {
    registerDBusTypes();
    Node root;
    root.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    nodes_.emplace(rootId, std::move(root));
    publish();
    // Until the first menu is installed, reads wait for the main thread as clicks do: a host
    // that reads the menu as soon as the item is registered then finds it complete.
    endpoint_.dropReader();
    endpoint_.setIntrospection(introspect(objectPath_));
    exported_ = endpoint_.isExported();
}

DBusMenuExporter::~DBusMenuExporter() = default;

void DBusMenuExporter::setActionHandler(StatusItem::ActionHandler handler) {
    assert(onQtMainThread());
    handler_ = std::move(handler);
}

QString DBusMenuExporter::labelFor(const std::string& title) {
    QString label = QString::fromStdString(title);
    label.replace(u'_', QStringLiteral("__"));
    return label;
}

QVariantMap DBusMenuExporter::propertiesFor(const MenuEntry& entry) {
    QVariantMap properties;
    if (entry.isSeparator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        properties.insert(QStringLiteral("visible"), true);
        return properties;
    }
    properties.insert(QStringLiteral("label"), labelFor(entry.title));
    properties.insert(QStringLiteral("enabled"), entry.enabled);
    properties.insert(QStringLiteral("visible"), true);
    if (const QString toggleType = toggleTypeOf(entry); !toggleType.isEmpty()) {
        properties.insert(QStringLiteral("toggle-type"), toggleType);
        properties.insert(QStringLiteral("toggle-state"), entry.state ? 1 : 0);
    }
    if (!entry.submenu.empty()) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    // No "shortcut": hosts do not honour it in an open menu (Plasma), and GTK hosts fail to
    // bind it (waybar logs Gtk-CRITICAL add_accelerator). The fallback QMenu keeps the keys.
    return properties;
}

int DBusMenuExporter::idFor(const std::vector<int>& path) {
    const auto [it, inserted] = idsByPath_.try_emplace(path, nextId_);
    if (inserted) {
        ++nextId_;
    }
    return it->second;
}

void DBusMenuExporter::addNodes(std::map<int, Node>& nodes, const std::vector<MenuEntry>& entries,
                                std::vector<int>& path, Node& parent) {
    const std::vector<int> places = placesOf(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        path.push_back(places[i]);
        const int id = idFor(path);
        Node node;
        node.entry = entries[i];
        // An entry as installed keeps its properties; only a changed one is converted again.
        const auto installed = nodes_.find(id);
        if (installed != nodes_.end() && installed->second.entry == entries[i]) {
            node.properties = installed->second.properties;
        } else {
            node.properties = propertiesFor(entries[i]);
            ++entriesConverted_;
        }
        node.isSeparator = entries[i].isSeparator;
        addNodes(nodes, entries[i].submenu, path, node);
        parent.children.push_back(id);
        nodes.insert_or_assign(id, std::move(node));
        path.pop_back();
    }
}

bool DBusMenuExporter::sameLayout(const std::vector<MenuEntry>& a,
                                  const std::vector<MenuEntry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (kindOf(a[i]) != kindOf(b[i]) || !sameLayout(a[i].submenu, b[i].submenu)) {
            return false;
        }
    }
    return true;
}

void DBusMenuExporter::updateNodes(const std::vector<MenuEntry>& entries, std::vector<int>& path,
                                   DBusMenuItemPropertiesList& updated,
                                   DBusMenuItemRemovedPropertiesList& removed) {
    const std::vector<int> places = placesOf(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        path.push_back(places[i]);
        const int id = idFor(path);
        Node& node = nodes_.at(id);
        if (!(node.entry == entries[i])) {
            QVariantMap properties = propertiesFor(entries[i]);
            ++entriesConverted_;
            QVariantMap changed;
            QStringList gone;
            for (auto it = properties.begin(); it != properties.end(); ++it) {
                const auto old = node.properties.find(it.key());
                if (old == node.properties.end() || *old != it.value()) {
                    changed.insert(it.key(), it.value());
                }
            }
            for (auto it = node.properties.begin(); it != node.properties.end(); ++it) {
                if (!properties.contains(it.key())) {
                    gone.append(it.key());
                }
            }
            if (!changed.isEmpty()) {
                updated.append({id, changed});
            }
            if (!gone.isEmpty()) {
                removed.append({id, gone});
            }
            node.properties = std::move(properties);
            node.entry = entries[i];
        }
        updateNodes(entries[i].submenu, path, updated, removed);
        path.pop_back();
    }
}

void DBusMenuExporter::setMenu(const std::vector<MenuEntry>& entries) {
    assert(onQtMainThread());
    entriesConverted_ = 0;
    Node& installed = nodes_.at(rootId);
    if (installed.entry.submenu == entries) {
        return;
    }
    std::vector<int> path;
    if (!sameLayout(installed.entry.submenu, entries)) {
        std::map<int, Node> nodes;
        Node root;
        root.properties = installed.properties;
        addNodes(nodes, entries, path, root);
        root.entry.submenu = entries;
        nodes.insert_or_assign(rootId, std::move(root));
        nodes_ = std::move(nodes);
        ++revision_;
        publish();  // before the signal: no answer from the old menu may follow it
        sendSignal(QStringLiteral("LayoutUpdated"), {revision_, rootId});
        return;
    }
    // The same items: only the entries that changed are converted, in place, and only the
    // properties that changed are sent.
    DBusMenuItemPropertiesList updated;
    DBusMenuItemRemovedPropertiesList removed;
    updateNodes(entries, path, updated, removed);
    nodes_.at(rootId).entry.submenu = entries;
    const auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
    std::sort(updated.begin(), updated.end(), byId);
    std::sort(removed.begin(), removed.end(), byId);
    publish();
    if (!updated.isEmpty() || !removed.isEmpty()) {
        sendSignal(QStringLiteral("ItemsPropertiesUpdated"),
                   {QVariant::fromValue(updated), QVariant::fromValue(removed)});
    }
}

// Sent as a message of our own rather than through the adaptor's signals: Qt relays an adaptor
// signal by looking up its parameter types and searching the object tree at every emission,
// which cost its D-Bus thread some 70 µs a signal, twice in every refresh cycle.
void DBusMenuExporter::sendSignal(const QString& name, const QVariantList& arguments) {
    if (!exported_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(objectPath_, menuInterface, name);
    signal.setArguments(arguments);
    endpoint_.grantEachSender(readsPerSignal);  // a host reads the menu again for each
    connection_.send(signal);
}

void DBusMenuExporter::publish() {
    auto picture = std::make_shared<Picture>();
    for (const auto& [id, node] : nodes_) {
        picture->items.emplace(id, Picture::Item{node.properties, node.children});
    }
    picture->revision = revision_;
    picture->fullLayout = {revision_, QVariant::fromValue(layoutOf(*picture, rootId, -1, {}))};
    picture_ = picture;
    endpoint_.setReader(
        [picture = picture_](const QDBusMessage& call) { return read(*picture, call); });
}

QVariantMap DBusMenuExporter::filtered(const QVariantMap& all, const QStringList& names) {
    if (names.isEmpty()) {
        return all;
    }
    QVariantMap some;
    for (const QString& name : names) {
        const auto found = all.find(name);
        if (found != all.end()) {
            some.insert(name, *found);
        }
    }
    return some;
}

DBusMenuLayout DBusMenuExporter::layoutOf(const Picture& picture, int id, int depth,
                                          const QStringList& names) {
    const Picture::Item& item = picture.items.at(id);
    DBusMenuLayout result;
    result.id = id;
    result.properties = filtered(item.properties, names);
    if (depth != 0) {
        for (int child : item.children) {
            result.children.append(layoutOf(picture, child, depth < 0 ? depth : depth - 1, names));
        }
    }
    return result;
}

std::optional<QDBusMessage> DBusMenuExporter::read(const Picture& picture,
                                                   const QDBusMessage& call) {
    if (call.interface() == propertiesInterface) {
        return propertiesReply(call);
    }
    const QString member = call.member();
    const QString signature = call.signature();
    if (!call.interface().isEmpty() && call.interface() != menuInterface) {
        return call.createErrorReply(QDBusError::UnknownInterface, call.interface());
    }
    const QVariantList args = call.arguments();
    const auto known = [&](int id) { return picture.items.count(id) != 0; };
    if (member == QLatin1String("GetLayout") && signature == QLatin1String("iias")) {
        const int parent = args[0].toInt();
        const int depth = args[1].toInt();
        const QStringList names = args[2].toStringList();
        if (auto refused = tooManyNames(call, names)) {
            return refused;
        }
        if (parent == rootId && depth < 0 && names.isEmpty()) {
            return call.createReply(picture.fullLayout);  // made once per change
        }
        if (!known(parent)) {
            return unknownId(call, parent);
        }
        return call.createReply(
            {picture.revision, QVariant::fromValue(layoutOf(picture, parent, depth, names))});
    }
    // Each id is answered once, however often it was asked for, so the reply never outgrows
    // the menu.
    if (member == QLatin1String("GetGroupProperties") && signature == QLatin1String("aias")) {
        const auto ids = qdbus_cast<QList<int>>(args[0]);
        const QStringList names = args[1].toStringList();
        if (auto refused = tooManyIds(call, ids.size())) {
            return refused;
        }
        if (auto refused = tooManyNames(call, names)) {
            return refused;
        }
        DBusMenuItemPropertiesList result;
        if (ids.isEmpty()) {
            for (const auto& [id, item] : picture.items) {
                result.append({id, filtered(item.properties, names)});
            }
        }
        std::set<int> answered;
        for (int id : ids) {
            if (known(id) && answered.insert(id).second) {
                result.append({id, filtered(picture.items.at(id).properties, names)});
            }
        }
        return call.createReply(QVariant::fromValue(result));
    }
    if (member == QLatin1String("GetProperty") && signature == QLatin1String("is")) {
        const int id = args[0].toInt();
        if (!known(id)) {
            return unknownId(call, id);
        }
        const QVariantMap& properties = picture.items.at(id).properties;
        const auto found = properties.find(args[1].toString());
        if (found == properties.end()) {
            return call.createErrorReply(QDBusError::InvalidArgs,
                                         QStringLiteral("no property ") + args[1].toString());
        }
        return call.createReply(QVariant::fromValue(QDBusVariant(*found)));
    }
    // The menu is always complete when it is installed; nothing is filled in lazily.
    if (member == QLatin1String("AboutToShow") && signature == QLatin1String("i")) {
        return call.createReply(false);
    }
    if (member == QLatin1String("AboutToShowGroup") && signature == QLatin1String("ai")) {
        const auto ids = qdbus_cast<QList<int>>(args[0]);
        if (auto refused = tooManyIds(call, ids.size())) {
            return refused;
        }
        QList<int> idErrors;
        std::set<int> reported;
        for (int id : ids) {
            if (!known(id) && reported.insert(id).second) {
                idErrors.append(id);
            }
        }
        return call.createReply({QVariant::fromValue(QList<int>()), QVariant::fromValue(idErrors)});
    }
    if ((member == QLatin1String("Event") && signature == QLatin1String("isvu")) ||
        (member == QLatin1String("EventGroup") && signature == QLatin1String("a(isvu)"))) {
        return std::nullopt;  // the clicks: the main thread's
    }
    return call.createErrorReply(
        QDBusError::UnknownMethod,
        QStringLiteral("no method %1 with signature \"%2\"").arg(member, signature));
}

QString DBusMenuExporter::introspect(const QString& path) const {
    (void)path;
    return QString::fromLatin1(TOBREL_INTERFACE_DBUSMENU);
}

bool DBusMenuExporter::handleMessage(const QDBusMessage& message,
                                     const QDBusConnection& connection) {
    assert(onQtMainThread());
    if (std::optional<QDBusMessage> reply = read(*picture_, message)) {
        connection.send(*reply);
        return true;
    }
    const QVariantList args = message.arguments();
    if (message.member() == QLatin1String("Event")) {
        connection.send(message.createReply());
        handleEvent(args[0].toInt(), args[1].toString());
        return true;
    }
    const auto events = qdbus_cast<DBusMenuEventList>(args[0]);
    if (auto refused = tooManyIds(message, events.size())) {
        connection.send(*refused);
        return true;
    }
    QList<int> idErrors;
    std::set<int> reported;  // each unknown id once
    for (const DBusMenuEvent& event : events) {
        if (hasNode(event.id)) {
            handleEvent(event.id, event.eventId);
        } else if (reported.insert(event.id).second) {
            idErrors.append(event.id);
        }
    }
    connection.send(message.createReply(QVariant::fromValue(idErrors)));
    return true;
}

void DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    if (eventId != QLatin1String("clicked")) {
        return;
    }
    const auto found = nodes_.find(id);
    if (found == nodes_.end() || id == rootId) {
        return;
    }
    const MenuEntry& entry = found->second.entry;
    if (entry.isSeparator || entry.action == MenuAction::none || !entry.enabled) {
        return;
    }
    // A later click on the same entry replaces the earlier one and moves to the end.
    const auto same = std::find_if(pendingClicks_.begin(), pendingClicks_.end(),
                                   [id](const auto& pending) { return pending.first == id; });
    if (same != pendingClicks_.end()) {
        pendingClicks_.erase(same);
    }
    pendingClicks_.emplace_back(id, entry);
    if (deliveryQueued_) {
        return;
    }
    // Deliver later: the handler usually replaces this very menu, and may run a modal dialog.
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { deliverClicks(); }, Qt::QueuedConnection);
}

void DBusMenuExporter::deliverClicks() {
    deliveryQueued_ = false;
    // Taken out first: a handler that runs a modal loop may see further clicks come in.
    const std::vector<std::pair<int, MenuEntry>> clicks = std::exchange(pendingClicks_, {});
    for (const auto& [id, entry] : clicks) {
        if (handler_) {
            handler_(entry.action, entry);
        }
    }
}

}  // namespace tobrel
