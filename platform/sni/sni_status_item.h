#pragma once

#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "platform/sni/dbus_menu_exporter.h"
#include "platform/sni/dbus_types.h"
#include "platform/sni/title_icon.h"
#include "platform/status_item.h"

namespace tobrel {

class StatusNotifierItemAdaptor;

// The tray item as an org.kde.StatusNotifierItem of our own, with its menu exported beside it.
// Exporting alone shows nothing: a host learns of the item through the watcher, which
// TrayStatusItem talks to.
//
// The title becomes an icon (flag with an optional badge) as pixmaps for most hosts and as a PNG
// file for those that read only IconName, a label for hosts that draw one, and the tooltip.
// Every Set… only signals what really changed, since each signal makes hosts re-read
// properties.
class SniStatusItem final : public QObject, public StatusItem {
    Q_OBJECT

  public:
    // Takes the bus name org.kde.StatusNotifierItem-PID-N and exports the item at
    // /StatusNotifierItem and the menu at /MenuBar on `connection`.
    explicit SniStatusItem(QDBusConnection connection, QObject* parent = nullptr);
    ~SniStatusItem() override;

    SniStatusItem(const SniStatusItem&) = delete;
    SniStatusItem& operator=(const SniStatusItem&) = delete;

    bool isExported() const { return exported_; }
    QString serviceName() const { return serviceName_; }

    // Exported means there is a button as soon as a host looks; whether one looks is the
    // watcher's business.
    bool hasButton() const override { return exported_; }
    // Hosts draw the label with their own font and offer no way to choose it; the label guide
    // keeps the width steady instead.
    void useMonospacedFont() override {}
    void setTitle(const std::string& flag, const std::string& indicator) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void setActionHandler(ActionHandler handler) override;

    // What hosts read, as they read it.
    QString iconName() const { return iconPath_; }
    SniPixmapList iconPixmaps() const { return pixmaps_; }
    SniToolTip toolTip() const;
    QString label() const { return title_.label; }
    static QString labelGuide() { return QStringLiteral("0000"); }

  private:
    friend class StatusNotifierItemAdaptor;

    void updateToolTip();
    void writeIconFile(const QImage& image);

    QDBusConnection connection_;
    QString serviceName_;
    bool exported_ = false;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    DBusMenuExporter menu_;
    TitlePresentation title_;
    SniPixmapList pixmaps_;
    QString iconPath_;
    QString locationLine_;
    QString connectionLine_;
    QString sentToolTipTitle_;
    QString sentToolTipDescription_;
};

}  // namespace tobrel
