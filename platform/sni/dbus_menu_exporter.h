#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "platform/dbus/bus_thread_object.h"
#include "platform/menu_entry.h"
#include "platform/sni/dbus_types.h"
#include "platform/status_item.h"

namespace tobrel {

// Serves a menu of MenuEntry values as com.canonical.dbusmenu, the way panels read tray menus.
//
// The caller replaces the whole menu at every change, but hosts keep their rendered items by id
// and flicker or close an open menu when the layout is re-sent. So each logical entry keeps one
// id for the life of the exporter: its place in the tree, told at each level by its kind
// (separator, submenu, radio, checkmark, plain), its action and how many such come before it,
// so that lines that come and go (the IPv6 lines) leave every entry with an action its id and
// never hand an id to an entry of another kind, which a host would go on drawing as the old
// kind. A new menu of the same shape becomes
// ItemsPropertiesUpdated with only what changed, and only a change of shape raises the revision
// and sends LayoutUpdated.
//
// Every call but the clicks only reads the menu, and is answered on QtDBus's thread from a
// picture of the menu as installed, made once per change together with the reply to a full
// GetLayout (what panels ask for after every LayoutUpdated and on every open); the clicks come
// to the main thread (BusThreadObject).
class DBusMenuExporter final : public QDBusVirtualObject {
    Q_OBJECT

  public:
    // Exports at `objectPath` on `connection`; the object is removed again on destruction.
    DBusMenuExporter(QDBusConnection connection, QString objectPath,
                     BusThreadObject::Options serving = {}, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    DBusMenuExporter(const DBusMenuExporter&) = delete;
    DBusMenuExporter& operator=(const DBusMenuExporter&) = delete;

    bool isExported() const { return exported_; }
    QString objectPath() const { return objectPath_; }

    // A menu equal to the installed one costs one comparison and sends nothing; otherwise only
    // the entries that differ are converted and compared.
    void setMenu(const std::vector<MenuEntry>& entries);
    // Receives "clicked" events on enabled entries that have an action, on a later turn of the
    // event loop (so a handler may replace the menu or open a modal dialog without holding up
    // the host's call). Clicks that arrive before that turn are taken together as a user means
    // them: each entry acts at most once, in the order of its last click, however many events
    // a host sent.
    void setActionHandler(StatusItem::ActionHandler handler);

    // The most ids (or events) and property names one call may carry; a call with more is
    // answered with org.freedesktop.DBus.Error.LimitsExceeded and does nothing.
    static constexpr int maxIdsPerCall = 16384;
    static constexpr int maxPropertyNamesPerCall = 64;

    uint revision() const { return revision_; }
    // How many entries the last setMenu() had to convert to properties.
    std::size_t entriesConverted() const { return entriesConverted_; }

    // The dbusmenu property map of one entry, as a host receives it.
    static QVariantMap propertiesFor(const MenuEntry& entry);
    // dbusmenu marks access keys with `_`; doubling it shows the text as given.
    static QString labelFor(const std::string& title);

    // QDBusVirtualObject: what the endpoint leaves to the main thread, the clicks.
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    struct Node {
        MenuEntry entry;  // for the root, the whole menu as installed
        QVariantMap properties;
        std::vector<int> children;
        bool isSeparator = false;
        bool operator==(const Node&) const = default;
    };

    int idFor(const std::vector<int>& path);
    void sendSignal(const QString& name, const QVariantList& arguments);
    void addNodes(std::map<int, Node>& nodes, const std::vector<MenuEntry>& entries,
                  std::vector<int>& path, Node& parent);
    // Same items under the same ids: the same number of entries at every level, each of the
    // same kind.
    static bool sameLayout(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b);
    void updateNodes(const std::vector<MenuEntry>& entries, std::vector<int>& path,
                     DBusMenuItemPropertiesList& updated,
                     DBusMenuItemRemovedPropertiesList& removed);

    // The menu as the bus thread reads it: immutable once made.
    struct Picture {
        struct Item {
            QVariantMap properties;
            std::vector<int> children;
        };
        std::map<int, Item> items;
        uint revision = 0;
        QVariantList fullLayout;  // the reply to GetLayout(0, -1, [])
    };
    void publish();
    // The answer to a call that only reads, from `picture`; nothing for the clicks.
    static std::optional<QDBusMessage> read(const Picture& picture, const QDBusMessage& call);
    static DBusMenuLayout layoutOf(const Picture& picture, int id, int depth,
                                   const QStringList& names);
    static QVariantMap filtered(const QVariantMap& all, const QStringList& names);

    bool hasNode(int id) const { return nodes_.count(id) != 0; }
    void handleEvent(int id, const QString& eventId);
    void deliverClicks();

    QDBusConnection connection_;
    QString objectPath_;
    bool exported_ = false;
    std::map<std::vector<int>, int> idsByPath_;
    int nextId_ = 1;
    std::map<int, Node> nodes_;
    uint revision_ = 0;
    std::size_t entriesConverted_ = 0;
    StatusItem::ActionHandler handler_;
    std::vector<std::pair<int, MenuEntry>> pendingClicks_;  // by node id, oldest first
    bool deliveryQueued_ = false;
    std::shared_ptr<const Picture> picture_;
    BusThreadObject endpoint_;
};

}  // namespace tobrel
