#pragma once

#include <map>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include "platform/menu_entry.h"
#include "platform/sni/dbus_types.h"
#include "platform/status_item.h"

namespace tobrel {

class DBusMenuAdaptor;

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
class DBusMenuExporter final : public QObject {
    Q_OBJECT

  public:
    // Exports at `objectPath` on `connection`; the object is removed again on destruction.
    DBusMenuExporter(QDBusConnection connection, QString objectPath, QObject* parent = nullptr);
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

  private:
    friend class DBusMenuAdaptor;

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

    // For the adaptor.
    bool hasNode(int id) const { return nodes_.count(id) != 0; }
    DBusMenuLayout layout(int id, int depth, const QStringList& names) const;
    QVariantMap filteredProperties(int id, const QStringList& names) const;
    void handleEvent(int id, const QString& eventId);
    void deliverClicks();
    // Large bursts of calls leave freed heap the allocator keeps; it is given back once the
    // burst is over.
    void noteWork(qsizetype units);

    QDBusConnection connection_;
    QString objectPath_;
    bool exported_ = false;
    DBusMenuAdaptor* adaptor_ = nullptr;
    std::map<std::vector<int>, int> idsByPath_;
    int nextId_ = 1;
    std::map<int, Node> nodes_;
    uint revision_ = 0;
    std::size_t entriesConverted_ = 0;
    StatusItem::ActionHandler handler_;
    std::vector<std::pair<int, MenuEntry>> pendingClicks_;  // by node id, oldest first
    bool deliveryQueued_ = false;
    qsizetype workSinceTrim_ = 0;
    int fruitlessTrims_ = 0;
    QTimer trimTimer_;
};

}  // namespace tobrel
