#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include "platform/dbus/bus_thread_object.h"
#include "platform/icon/icon_cache.h"
#include "platform/icon/icon_theme_folder.h"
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
// The title becomes an icon (flag with an optional badge), offered both as a named picture in a
// private icon theme folder (IconName, IconThemePath) and as pixmaps, each in every size a host
// may draw, so that each host draws our own pixels at its size; a label for hosts that draw one;
// and the tooltip. How each host picks is in sni_status_item.cpp.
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
    // earlier runs left behind. The icon theme folder is `themeFolder`, by default
    // $XDG_RUNTIME_DIR/tobrel/PID/icons.
    SniStatusItem(QDBusConnection connection, TitleIconCache& icons,
                  BusThreadObject::Options serving = {}, QObject* parent = nullptr,
                  QString themeFolder = {});
    ~SniStatusItem() override;

    SniStatusItem(const SniStatusItem&) = delete;
    SniStatusItem& operator=(const SniStatusItem&) = delete;

    // The pixmap sizes offered to a host that picks the one it draws: every size drawn but those
    // only one host uses from a folder or a pixmap of its own.
    static constexpr std::array<int, 8> offeredPixmapSizes{16, 18, 20, 22, 24, 32, 44, 48};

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
    void setAttention(const std::string& reason) override;
    void setActionHandler(ActionHandler handler) override;
    void setSecondaryActivationHandler(std::function<void()> handler) override;
    // Exported for as long as it lives: its button never comes later (TrayStatusItem says when
    // a host comes).
    void setButtonAppearedHandler(std::function<void()>) override {}

    // Called, before the answer, with the bus name of each program that sends the item its
    // first message: a panel that draws the item reads it first, and TrayStatusItem can then
    // look again at who draws before the panel gets the answer.
    void setNewReaderHandler(std::function<void(const QString&)> handler) {
        newReader_ = std::move(handler);
    }

    // What hosts read, as they read it.
    QString iconName() const;
    QString iconThemePath() const;
    SniPixmapList iconPixmaps() const { return pixmaps_; }
    SniToolTip toolTip() const;
    QString label() const { return title_.label; }
    // "Active", or "NeedsAttention" while an attention reason is set.
    QString status() const;
    static QString labelGuide() { return QStringLiteral("0000"); }
    QString accessibleDescription() const;
    QVariantMap properties() const;
    // The menu shown on Activate where the host opens none; for tests.
    QMenu* popupMenu() { return popup_ ? &popup_->menu() : nullptr; }

    // The sizes of the history graph: the tooltip's icon pixmap (square, as hosts that show a
    // tooltip icon expect; one size, since every read of the tooltip carries it), and the
    // picture in a rich-text tooltip (one column per check).
    static constexpr int graphIconSizes[] = {48};
    static constexpr QSize graphPictureSize{240, 48};

    // Removes icon files of earlier runs whose process no longer runs, in `folder` (our
    // runtime folder when empty): the icon theme folders (see IconThemeFolder), and the files
    // icon-PID-N.png of older versions and graph-PID-N.png. Only our own regular files.
    static void removeLeftoverIconFiles(QString folder = {});

    // QDBusVirtualObject: what the item's endpoint leaves to the main thread.
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    void noteReader(const QString& sender);
    void present();
    void offerIcon(const TitleIcons& icons);
    bool offersNames() const { return host_.offer != IconOffer::flatFolder; }
    bool writesTheme() const {
        return host_.offer == IconOffer::named || host_.offer == IconOffer::filePath;
    }
    void updateToolTip();
    QString toolTipLines() const;
    void drawGraph() const;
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
    IconThemeFolder theme_;
    QString iconName_;  // the picture's name in theme_; empty when it could not be written
    QString iconFile_;  // the file of host_.offerSize pixels, for IconOffer::filePath
    QString flatName_;  // the picture's name in the flat folder, for IconOffer::flatFolder
    QString sentThemePath_;
    std::vector<MenuEntry> entries_;
    ActionHandler handler_;
    std::unique_ptr<EntryMenu> popup_;
    QString locationLine_;
    QString connectionLine_;
    QString warningLine_;
    SniToolTip sentToolTip_;
    std::function<void(const QString&)> newReader_;
    QSet<QString> readers_;
    QString attention_;  // the reason; empty when nothing needs attention
    std::function<void()> secondaryActivation_;
    std::vector<HistoryBar> history_;
    // The graph of history_, drawn when a host first reads the tooltip after a change.
    mutable bool graphDrawn_ = false;
    mutable SniPixmapList graphPixmaps_;
    mutable QString graphUrl_;
    mutable std::deque<QString> graphFiles_;
};

// Where the menu opens for an Activate at `given`, the click having left the pointer at
// `pointer`. Hosts pass the click or a corner of the item, but MATE passes a corner of its
// applet's own window (x 0) and others 0,0; a point off every screen or far from the pointer is
// no place of the item, and the pointer is.
QPoint activateMenuPoint(QPoint given, QPoint pointer, const QList<QRect>& screens);

}  // namespace tobrel
