#pragma once

#include <tuple>

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace tobrel {

// The wire types of org.kde.StatusNotifierItem and com.canonical.dbusmenu. Hosts check the
// signatures strictly, so each one is spelled out rather than left to QVariant guessing.
// A structure that is its fields and nothing more lists them once, in wire order, in fields():
// one list for reading and writing, so the two cannot disagree.

// (iiay): one square icon, ARGB32 pixels in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
    static auto fields(auto& self) { return std::tie(self.width, self.height, self.bytes); }
};
using SniPixmapList = QList<SniPixmap>;

// (sa(iiay)ss): icon name, icon pixmaps, title, description (markup on most hosts).
struct SniToolTip {
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString description;
    static auto fields(auto& self) {
        return std::tie(self.iconName, self.pixmaps, self.title, self.description);
    }
};

// (ia{sv}av): one menu node; each child is a variant holding another node.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

// (ia{sv}): the properties of one item, as returned by GetGroupProperties and sent in
// ItemsPropertiesUpdated.
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
    static auto fields(auto& self) { return std::tie(self.id, self.properties); }
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// (ias): the names of properties that an item no longer has.
struct DBusMenuItemRemovedProperties {
    int id = 0;
    QStringList names;
    static auto fields(auto& self) { return std::tie(self.id, self.names); }
};
using DBusMenuItemRemovedPropertiesList = QList<DBusMenuItemRemovedProperties>;

// (isvu): one event of EventGroup.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
    static auto fields(auto& self) {
        return std::tie(self.id, self.eventId, self.data, self.timestamp);
    }
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// aas: the shortcut property, e.g. [["Control", "r"]].
using DBusMenuShortcut = QList<QStringList>;

// Registers every type above with QtDBus; cheap to call more than once.
void registerDBusTypes();

template <typename T>
concept DBusStructure = requires(T& value) {
    T::fields(value);
};

template <DBusStructure T>
QDBusArgument& operator<<(QDBusArgument& arg, const T& value) {
    arg.beginStructure();
    std::apply([&arg](const auto&... field) { (arg << ... << field); }, T::fields(value));
    arg.endStructure();
    return arg;
}

template <DBusStructure T>
const QDBusArgument& operator>>(const QDBusArgument& arg, T& value) {
    arg.beginStructure();
    std::apply([&arg](auto&... field) { (arg >> ... >> field); }, T::fields(value));
    arg.endStructure();
    return arg;
}

// A node's children are variants, each holding another node.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& layout);

}  // namespace tobrel

Q_DECLARE_METATYPE(tobrel::SniPixmap)
Q_DECLARE_METATYPE(tobrel::SniToolTip)
Q_DECLARE_METATYPE(tobrel::DBusMenuLayout)
Q_DECLARE_METATYPE(tobrel::DBusMenuItemProperties)
Q_DECLARE_METATYPE(tobrel::DBusMenuItemRemovedProperties)
Q_DECLARE_METATYPE(tobrel::DBusMenuEvent)
