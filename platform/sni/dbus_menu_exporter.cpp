#include "platform/sni/dbus_menu_exporter.h"

#include "interfaces/com.canonical.dbusmenu.xml.h"

#include <cassert>

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QMetaObject>
#include <algorithm>
#include <set>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "platform/qt/qt_main_thread.h"

namespace tobrel {

namespace {

constexpr int rootId = 0;
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
// Ids answered, events taken or calls served before the heap is worth trimming.
constexpr qsizetype trimAfterWork = 20000;
constexpr std::chrono::milliseconds trimWhenQuietFor{500};
constexpr std::chrono::milliseconds trimAgainAfter{2000};
// Rounds in a row that gave nothing back before the trimming stops.
constexpr int idleTrimRounds = 3;
constexpr long worthwhileTrimBytes = 256 * 1024;

#ifdef __GLIBC__
// Resident memory of this process; 0 when it cannot be read.
long residentBytes() {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(statm, "%*s %ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

// Gives free heap pages back; whether that freed a worthwhile amount. malloc_trim's own answer
// says only that free pages were found, released before or not.
bool trimHeap() {
    const long before = residentBytes();
    malloc_trim(0);
    return before - residentBytes() >= worthwhileTrimBytes;
}
#endif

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

}  // namespace

// The D-Bus face of DBusMenuExporter. Kept apart so the exporter's own interface stays plain.
class DBusMenuAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_CLASSINFO("D-Bus Introspection", TOBREL_INTERFACE_DBUSMENU)
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    explicit DBusMenuAdaptor(DBusMenuExporter* exporter)
        : QDBusAbstractAdaptor(exporter), exporter_(exporter) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

  public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   const QDBusMessage& message, tobrel::DBusMenuLayout& layout) {
        exporter_->noteWork(1 + propertyNames.size());
        if (tooManyNames(message, propertyNames)) {
            return 0;
        }
        if (!exporter_->hasNode(parentId)) {
            unknownId(message, parentId);
            return 0;
        }
        layout = exporter_->layout(parentId, recursionDepth, propertyNames);
        return exporter_->revision();
    }

    // Each id is answered once, however often it was asked for, so the reply never outgrows
    // the menu.
    tobrel::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                          const QStringList& propertyNames,
                                                          const QDBusMessage& message) {
        exporter_->noteWork(1 + ids.size() + propertyNames.size());
        DBusMenuItemPropertiesList result;
        if (tooManyIds(message, ids.size()) || tooManyNames(message, propertyNames)) {
            return result;
        }
        if (ids.isEmpty()) {
            for (const auto& [id, node] : exporter_->nodes_) {
                result.append({id, exporter_->filteredProperties(id, propertyNames)});
            }
        }
        std::set<int> answered;
        for (int id : ids) {
            if (exporter_->hasNode(id) && answered.insert(id).second) {
                result.append({id, exporter_->filteredProperties(id, propertyNames)});
            }
        }
        return result;
    }

    QDBusVariant GetProperty(int id, const QString& name, const QDBusMessage& message) {
        exporter_->noteWork(1);
        if (!exporter_->hasNode(id)) {
            unknownId(message, id);
            return {};
        }
        const QVariantMap& properties = exporter_->nodes_.at(id).properties;
        const auto found = properties.find(name);
        if (found == properties.end()) {
            replyError(message, QStringLiteral("no property ") + name);
            return {};
        }
        return QDBusVariant(*found);
    }

    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp) {
        exporter_->noteWork(1);
        (void)data;
        (void)timestamp;
        exporter_->handleEvent(id, eventId);
    }

    QList<int> EventGroup(const tobrel::DBusMenuEventList& events, const QDBusMessage& message) {
        exporter_->noteWork(1 + events.size());
        QList<int> idErrors;
        if (tooManyIds(message, events.size())) {
            return idErrors;
        }
        std::set<int> reported;  // each unknown id once
        for (const DBusMenuEvent& event : events) {
            if (exporter_->hasNode(event.id)) {
                exporter_->handleEvent(event.id, event.eventId);
            } else if (reported.insert(event.id).second) {
                idErrors.append(event.id);
            }
        }
        return idErrors;
    }

    // The menu is always complete when it is installed; nothing is filled in lazily.
    bool AboutToShow(int id) {
        (void)id;
        return false;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, const QDBusMessage& message,
                                QList<int>& idErrors) {
        exporter_->noteWork(1 + ids.size());
        if (tooManyIds(message, ids.size())) {
            return {};
        }
        std::set<int> reported;
        for (int id : ids) {
            if (!exporter_->hasNode(id) && reported.insert(id).second) {
                idErrors.append(id);
            }
        }
        return {};
    }

  signals:
    void ItemsPropertiesUpdated(const tobrel::DBusMenuItemPropertiesList& updatedProps,
                                const tobrel::DBusMenuItemRemovedPropertiesList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    void unknownId(const QDBusMessage& message, int id) {
        replyError(message, QStringLiteral("unknown id %1").arg(id));
    }

    bool tooManyIds(const QDBusMessage& message, qsizetype count) {
        if (count <= DBusMenuExporter::maxIdsPerCall) {
            return false;
        }
        replyError(message,
                   QStringLiteral("%1 ids in one call; at most %2 are taken")
                       .arg(count)
                       .arg(DBusMenuExporter::maxIdsPerCall),
                   QDBusError::LimitsExceeded);
        return true;
    }

    bool tooManyNames(const QDBusMessage& message, const QStringList& names) {
        if (names.size() <= DBusMenuExporter::maxPropertyNamesPerCall) {
            return false;
        }
        replyError(message,
                   QStringLiteral("%1 property names in one call; at most %2 are taken")
                       .arg(names.size())
                       .arg(DBusMenuExporter::maxPropertyNamesPerCall),
                   QDBusError::LimitsExceeded);
        return true;
    }

    void replyError(const QDBusMessage& message, const QString& text,
                    QDBusError::ErrorType type = QDBusError::InvalidArgs) {
        message.setDelayedReply(true);
        exporter_->connection_.send(message.createErrorReply(type, text));
    }

    DBusMenuExporter* exporter_;
};

DBusMenuExporter::DBusMenuExporter(QDBusConnection connection, QString objectPath, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), objectPath_(std::move(objectPath)) {
    registerDBusTypes();
    Node root;
    root.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    nodes_.emplace(rootId, std::move(root));
    adaptor_ = new DBusMenuAdaptor(this);
    trimTimer_.setSingleShot(true);
    // Replies of a burst are freed only once the bus has taken them, which for a peer that
    // reads slowly or never may be minutes after the last call; so the heap is trimmed again
    // for as long as it keeps giving memory back.
    connect(&trimTimer_, &QTimer::timeout, this, [this] {
        workSinceTrim_ = 0;
#ifdef __GLIBC__
        fruitlessTrims_ = trimHeap() ? 0 : fruitlessTrims_ + 1;
        if (fruitlessTrims_ < idleTrimRounds) {
            trimTimer_.start(trimAgainAfter);
        }
#endif
    });
    exported_ = connection_.registerObject(objectPath_, this, QDBusConnection::ExportAdaptors);
}

DBusMenuExporter::~DBusMenuExporter() {
    if (exported_) {
        connection_.unregisterObject(objectPath_);
    }
}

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
    connection_.send(signal);
}

QVariantMap DBusMenuExporter::filteredProperties(int id, const QStringList& names) const {
    const QVariantMap& all = nodes_.at(id).properties;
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

DBusMenuLayout DBusMenuExporter::layout(int id, int depth, const QStringList& names) const {
    DBusMenuLayout result;
    result.id = id;
    result.properties = filteredProperties(id, names);
    if (depth != 0) {
        for (int child : nodes_.at(id).children) {
            result.children.append(layout(child, depth < 0 ? depth : depth - 1, names));
        }
    }
    return result;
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

void DBusMenuExporter::noteWork(qsizetype units) {
    workSinceTrim_ += units;
    if (workSinceTrim_ >= trimAfterWork) {
        fruitlessTrims_ = 0;
        trimTimer_.start(trimWhenQuietFor);  // restarted by every call of the burst
    }
}

}  // namespace tobrel

#include "dbus_menu_exporter.moc"
