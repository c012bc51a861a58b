/*
 * Registers the tray and menu structures with QtDBus, and marshals the recursive menu node by
 * hand. registerDBusTypes() has to run before a layout is written, because each child travels
 * inside a variant and QtDBus finds the operator for it by its metatype. Writing and reading both
 * recurse to the depth of the tree.
 */
#include "platform/sni/dbus_types.h"

#include <QDBusMetaType>

namespace tobrel {

void registerDBusTypes() {
    // The static initialiser runs the lambda on the first call and not again, even when threads
    // race to it.
    static const bool registered = [] {
        // Adaptors look parameter types up by the names written in their declarations.
        qRegisterMetaType<SniPixmapList>("tobrel::SniPixmapList");
        qRegisterMetaType<DBusMenuItemPropertiesList>("tobrel::DBusMenuItemPropertiesList");
        qRegisterMetaType<DBusMenuItemRemovedPropertiesList>(
            "tobrel::DBusMenuItemRemovedPropertiesList");
        qRegisterMetaType<DBusMenuEventList>("tobrel::DBusMenuEventList");
        qRegisterMetaType<DBusMenuShortcut>("tobrel::DBusMenuShortcut");
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemRemovedProperties>();
        qDBusRegisterMetaType<DBusMenuItemRemovedPropertiesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<DBusMenuShortcut>();
        return true;
    }();
    (void)registered;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& layout) {
    arg.beginStructure();
    arg << layout.id << layout.properties;
    // Naming the variant type fixes the element signature as `v`, so a leaf still writes an empty
    // `av` and its node keeps the signature `(ia{sv}av)`.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout& child : layout.children) {
        arg << QDBusVariant(QVariant::fromValue(child));
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& layout) {
    arg.beginStructure();
    arg >> layout.id >> layout.properties;
    // Children are appended below, so a node that already held some would keep them ahead of the
    // new ones.
    layout.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // A demarshalled variant holds the raw argument; unpack it into a node.
        const QDBusArgument inner = child.variant().value<QDBusArgument>();
        DBusMenuLayout node;
        inner >> node;
        layout.children.append(node);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

}  // namespace tobrel
