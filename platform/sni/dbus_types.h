#pragma once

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

// (iiay): one square icon, ARGB32 pixels in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniPixmapList = QList<SniPixmap>;

// (sa(iiay)ss): icon name, icon pixmaps, title, description (markup on most hosts).
struct SniToolTip {
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString description;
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
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// (ias): the names of properties that an item no longer has.
struct DBusMenuItemRemovedProperties {
    int id = 0;
    QStringList names;
};
using DBusMenuItemRemovedPropertiesList = QList<DBusMenuItemRemovedProperties>;

// (isvu): one event of EventGroup.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// aas: the shortcut property, e.g. [["Control", "r"]].
using DBusMenuShortcut = QList<QStringList>;

// Registers every type above with QtDBus; cheap to call more than once.
void registerDBusTypes();

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& toolTip);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemRemovedProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemRemovedProperties& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

}  // namespace tobrel

Q_DECLARE_METATYPE(tobrel::SniPixmap)
Q_DECLARE_METATYPE(tobrel::SniToolTip)
Q_DECLARE_METATYPE(tobrel::DBusMenuLayout)
Q_DECLARE_METATYPE(tobrel::DBusMenuItemProperties)
Q_DECLARE_METATYPE(tobrel::DBusMenuItemRemovedProperties)
Q_DECLARE_METATYPE(tobrel::DBusMenuEvent)
