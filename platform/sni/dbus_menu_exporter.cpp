#include "platform/sni/dbus_menu_exporter.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QMetaObject>

namespace tobrel {

namespace {

constexpr int rootId = 0;

bool isCheckable(const MenuEntry& entry) {
    return entry.action == MenuAction::selectStyle ||
           entry.action == MenuAction::toggleLaunchAtLogin || entry.state;
}

}  // namespace

// The D-Bus face of DBusMenuExporter. Kept apart so the exporter's own interface stays plain.
class DBusMenuAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.canonical.dbusmenu\">\n"
                "    <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
                "    <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
                "    <method name=\"GetLayout\">\n"
                "      <arg type=\"i\" name=\"parentId\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetGroupProperties\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetProperty\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"name\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"value\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Event\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"eventId\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"data\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"EventGroup\">\n"
                "      <arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShow\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"b\" name=\"needUpdate\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShowGroup\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <signal name=\"ItemsPropertiesUpdated\">\n"
                "      <arg type=\"a(ia{sv})\" name=\"updatedProps\" direction=\"out\"/>\n"
                "      <arg type=\"a(ias)\" name=\"removedProps\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"LayoutUpdated\">\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"i\" name=\"parent\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"ItemActivationRequested\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"out\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"out\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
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
        if (!exporter_->hasNode(parentId)) {
            unknownId(message, parentId);
            return 0;
        }
        layout = exporter_->layout(parentId, recursionDepth, propertyNames);
        return exporter_->revision();
    }

    tobrel::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                          const QStringList& propertyNames) {
        DBusMenuItemPropertiesList result;
        if (ids.isEmpty()) {
            for (const auto& [id, node] : exporter_->nodes_) {
                result.append({id, exporter_->filteredProperties(id, propertyNames)});
            }
        }
        for (int id : ids) {
            if (exporter_->hasNode(id)) {
                result.append({id, exporter_->filteredProperties(id, propertyNames)});
            }
        }
        return result;
    }

    QDBusVariant GetProperty(int id, const QString& name, const QDBusMessage& message) {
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
        (void)data;
        (void)timestamp;
        exporter_->handleEvent(id, eventId);
    }

    QList<int> EventGroup(const tobrel::DBusMenuEventList& events) {
        QList<int> idErrors;
        for (const DBusMenuEvent& event : events) {
            if (exporter_->hasNode(event.id)) {
                exporter_->handleEvent(event.id, event.eventId);
            } else {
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

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (int id : ids) {
            if (!exporter_->hasNode(id)) {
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

    void replyError(const QDBusMessage& message, const QString& text) {
        message.setDelayedReply(true);
        exporter_->connection_.send(message.createErrorReply(QDBusError::InvalidArgs, text));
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
    exported_ = connection_.registerObject(objectPath_, this, QDBusConnection::ExportAdaptors);
}

DBusMenuExporter::~DBusMenuExporter() {
    if (exported_) {
        connection_.unregisterObject(objectPath_);
    }
}

void DBusMenuExporter::setActionHandler(StatusItem::ActionHandler handler) {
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
    if (isCheckable(entry)) {
        properties.insert(QStringLiteral("toggle-type"), entry.action == MenuAction::selectStyle
                                                             ? QStringLiteral("radio")
                                                             : QStringLiteral("checkmark"));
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
    for (std::size_t i = 0; i < entries.size(); ++i) {
        path.push_back(static_cast<int>(i));
        const int id = idFor(path);
        Node node;
        node.entry = entries[i];
        node.properties = propertiesFor(entries[i]);
        node.isSeparator = entries[i].isSeparator;
        addNodes(nodes, entries[i].submenu, path, node);
        parent.children.push_back(id);
        nodes.insert_or_assign(id, std::move(node));
        path.pop_back();
    }
}

bool DBusMenuExporter::sameShape(const std::map<int, Node>& a, const std::map<int, Node>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || ia->second.children != ib->second.children ||
            ia->second.isSeparator != ib->second.isSeparator) {
            return false;
        }
    }
    return true;
}

void DBusMenuExporter::setMenu(const std::vector<MenuEntry>& entries) {
    std::map<int, Node> nodes;
    Node root;
    root.properties = nodes_.at(rootId).properties;
    std::vector<int> path;
    addNodes(nodes, entries, path, root);
    nodes.insert_or_assign(rootId, std::move(root));

    if (!sameShape(nodes_, nodes)) {
        nodes_ = std::move(nodes);
        ++revision_;
        emit adaptor_->LayoutUpdated(revision_, rootId);
        return;
    }

    DBusMenuItemPropertiesList updated;
    DBusMenuItemRemovedPropertiesList removed;
    for (const auto& [id, node] : nodes) {
        const QVariantMap& before = nodes_.at(id).properties;
        QVariantMap changed;
        QStringList gone;
        for (auto it = node.properties.begin(); it != node.properties.end(); ++it) {
            const auto old = before.find(it.key());
            if (old == before.end() || *old != it.value()) {
                changed.insert(it.key(), it.value());
            }
        }
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (!node.properties.contains(it.key())) {
                gone.append(it.key());
            }
        }
        if (!changed.isEmpty()) {
            updated.append({id, changed});
        }
        if (!gone.isEmpty()) {
            removed.append({id, gone});
        }
    }
    nodes_ = std::move(nodes);
    if (!updated.isEmpty() || !removed.isEmpty()) {
        emit adaptor_->ItemsPropertiesUpdated(updated, removed);
    }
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
    // Deliver later: the handler usually replaces this very menu, and may run a modal dialog.
    QMetaObject::invokeMethod(
        this,
        [this, action = entry.action, chosen = entry] {
            if (handler_) {
                handler_(action, chosen);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace tobrel

#include "dbus_menu_exporter.moc"
