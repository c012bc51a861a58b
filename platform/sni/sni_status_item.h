#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include "platform/dbus/bus_thread_object.h"
#include "platform/icon/icon_cache.h"
#include "platform/icon/title_icon.h"
#include "platform/sni/dbus_menu_exporter.h"
#include "platform/sni/dbus_types.h"
#include "platform/sni/entry_menu.h"
#include "platform/sni/host_detection.h"
#include "platform/status_item.h"

namespace tobrel {

// The tray item as an org.kde.StatusNotifierItem of our own, with its menu exported beside it.
// Exporting alone shows nothing: a host learns of the item through the watcher, which
// TrayStatusItem talks to.
//
// The title becomes an icon (flag with an optional badge) as pixmaps for most hosts and as a PNG
// file for those that read only IconName, a label for hosts that draw one, and the tooltip.
// Every Set… only signals what really changed, since each signal makes hosts re-read
// properties.
//
// The object is served by hand rather than through an adaptor, because what it offers depends
// on the host: XAyatanaLabel and its guide exist only for hosts that draw labels (MATE drops
// the icon of any item that has the property at all), and the tooltip is encoded the way the
// host reads it. Its properties are answered on QtDBus's thread from the last set built, which
// is dropped at each change and built again at the next read (BusThreadObject).
class SniStatusItem final : public QDBusVirtualObject, public StatusItem {
    Q_OBJECT

  public:
    // Takes the bus name org.kde.StatusNotifierItem-PID-N and exports the item at
    // /StatusNotifierItem and the menu at /MenuBar on `connection`. Removes icon files that
    // earlier runs left behind.
    SniStatusItem(QDBusConnection connection, TitleIconCache& icons,
                  BusThreadObject::Options serving = {}, QObject* parent = nullptr);
    ~SniStatusItem() override;

    SniStatusItem(const SniStatusItem&) = delete;
    SniStatusItem& operator=(const SniStatusItem&) = delete;

    // How many icon files stay on disk: the one IconName names and the ones just before it,
    // which a host may still be loading.
    static constexpr std::size_t keptIconFiles = 4;

    bool isExported() const { return exported_; }
    QString serviceName() const { return serviceName_; }

    // The host the item is shown by; until told, one that draws no label (safe everywhere).
    // Set before registering with a new watcher: hosts read the properties once registered.
    void setHost(const TrayHost& host);
    const TrayHost& host() const { return host_; }

    // Exported means there is a button as soon as a host looks; whether one looks is the
    // watcher's business.
    bool hasButton() const override { return exported_; }
    void setTitle(const StatusTitle& title) override;
    void setSummary(const StatusSummary& summary) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void setActionHandler(ActionHandler handler) override;
    // Exported for as long as it lives: its button never comes later (TrayStatusItem says when
    // a host comes).
    void setButtonAppearedHandler(std::function<void()>) override {}

    // What hosts read, as they read it.
    QString iconName() const { return iconPath_; }
    SniPixmapList iconPixmaps() const { return pixmaps_; }
    SniToolTip toolTip() const;
    QString label() const { return title_.label; }
    static QString labelGuide() { return QStringLiteral("0000"); }
    QString accessibleDescription() const;
    QVariantMap properties() const;
    // The menu shown on Activate where the host opens none; for tests.
    QMenu* popupMenu() { return popup_ ? &popup_->menu() : nullptr; }

    // Removes icon files of earlier runs whose process no longer runs, in `folder` (our
    // runtime folder when empty). Only our own regular files named icon-PID-N.png.
    static void removeLeftoverIconFiles(QString folder = {});

    // QDBusVirtualObject: what the item's endpoint leaves to the main thread.
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    void present();
    void updateToolTip();
    void writeIconFile(const QByteArray& png);
    bool keepsLabelWidget() const;
    QString sentLabel() const;
    QString sentLabelGuide() const;
    void emitSignal(const char* name, const QVariantList& arguments = {});
    void dropKeptProperties();
    void popUpMenu(int x, int y);

    QDBusConnection connection_;
    TitleIconCache& icons_;
    QString serviceName_;
    bool exported_ = false;
    DBusMenuExporter menu_;
    BusThreadObject endpoint_;
    std::optional<QVariantMap> keptProperties_;  // properties() until a property changes
    TrayHost host_;
    std::optional<StatusTitle> rawTitle_;
    TitlePresentation title_;
    SniPixmapList pixmaps_;
    QString iconPath_;
    std::deque<QString> iconFiles_;  // the files written so far that still exist, oldest first
    std::vector<MenuEntry> entries_;
    ActionHandler handler_;
    std::unique_ptr<EntryMenu> popup_;
    QString locationLine_;
    QString connectionLine_;
    SniToolTip sentToolTip_;
};

// Where the menu opens for an Activate at `given`, the click having left the pointer at
// `pointer`. Hosts pass the click or a corner of the item, but MATE passes a corner of its
// applet's own window (x 0) and others 0,0; a point off every screen or far from the pointer is
// no place of the item, and the pointer is.
QPoint activateMenuPoint(QPoint given, QPoint pointer, const QList<QRect>& screens);

}  // namespace tobrel
