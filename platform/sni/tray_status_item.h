#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>

#include "platform/sni/qt_tray_status_item.h"
#include "platform/sni/sni_status_item.h"
#include "platform/status_item.h"

namespace tobrel {

// The program's status item: our StatusNotifierItem wherever a watcher runs, Qt's XEmbed tray
// icon where only an XEmbed tray exists, and nothing (no button, the menu still kept) where
// there is neither, until one appears.
//
// The watcher's bus name is watched: a watcher that appears or is replaced (a panel restart
// forgets every item) gets the item registered again. An XEmbed tray announces itself only on
// the X display, so while there is no watcher its presence is checked every few seconds, which
// costs one lookup of a selection owner that Qt already tracks.
class TrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT

  public:
    explicit TrayStatusItem(QDBusConnection connection = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);
    ~TrayStatusItem() override;

    TrayStatusItem(const TrayStatusItem&) = delete;
    TrayStatusItem& operator=(const TrayStatusItem&) = delete;

    enum class Presentation { none, statusNotifier, xembed };
    Presentation presentation() const { return presentation_; }
    const SniStatusItem& statusNotifierItem() const { return sni_; }

    bool hasButton() const override { return presentation_ != Presentation::none; }
    // No host offers a choice of font; see SniStatusItem and QtTrayStatusItem.
    void useMonospacedFont() override {}
    void setTitle(const std::string& flag, const std::string& indicator) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void setActionHandler(ActionHandler handler) override;
    void setButtonAppearedHandler(std::function<void()> handler) override;

    static constexpr std::chrono::milliseconds trayCheckInterval{2000};

  signals:
    void presentationChanged();

  private:
    void watcherOwnerChanged(const QString& newOwner);
    void registerWithWatcher();
    void checkFallback();
    void setPresentation(Presentation presentation);

    QDBusConnection connection_;
    SniStatusItem sni_;
    std::unique_ptr<QtTrayStatusItem> fallback_;
    QDBusServiceWatcher watcher_;
    QTimer trayCheck_;
    Presentation presentation_ = Presentation::none;
    bool watcherPresent_ = false;
    bool toldNoTray_ = false;
    unsigned registration_ = 0;
    ActionHandler handler_;
    std::function<void()> buttonAppeared_;
    std::optional<std::pair<std::string, std::string>> title_;
    std::optional<std::vector<MenuEntry>> menu_;
};

}  // namespace tobrel
