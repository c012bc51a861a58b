#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/icon/icon_cache.h"
#include "platform/sni/entry_menu.h"
#include "platform/status_item.h"

namespace tobrel {

// The tray item on desktops that have only an XEmbed tray: a QSystemTrayIcon with a QMenu.
//
// Only for use while no StatusNotifierWatcher exists: with one, QSystemTrayIcon would export a
// second StatusNotifierItem of its own. Starts hidden; TrayStatusItem decides when it shows.
// XEmbed trays draw no text, so the indicator is always on the icon.
class QtTrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT

  public:
    explicit QtTrayStatusItem(TitleIconCache& icons, QObject* parent = nullptr);
    ~QtTrayStatusItem() override;

    QtTrayStatusItem(const QtTrayStatusItem&) = delete;
    QtTrayStatusItem& operator=(const QtTrayStatusItem&) = delete;

    void show();
    void hide();
    bool isVisible() const { return tray_.isVisible(); }

    bool hasButton() const override { return tray_.isVisible(); }
    void setTitle(const StatusTitle& title) override;
    void setSummary(const StatusSummary& summary) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void setAttention(const std::string& reason) override;
    void setActionHandler(ActionHandler handler) override;
    void setSecondaryActivationHandler(std::function<void()> handler) override;
    // Made only once an XEmbed tray is there: its button never comes later.
    void setButtonAppearedHandler(std::function<void()>) override {}

    // For tests: what a person would see.
    QMenu& menu() { return menu_.menu(); }
    QString toolTip() const { return tray_.toolTip(); }
    QIcon icon() const { return tray_.icon(); }

    static QString actionText(const std::string& title) { return EntryMenu::actionText(title); }

  private:
    class TrayRestartWatch;

    void updateToolTip();

    TitleIconCache& icons_;
    QSystemTrayIcon tray_;
    EntryMenu menu_;
    TitlePresentation title_;
    QString fullTitle_;
    QStringList lines_;
    bool attention_ = false;
    std::function<void()> secondaryActivation_;
    std::unique_ptr<TrayRestartWatch> restartWatch_;  // X11 only
    QTimer dockAgain_;
};

}  // namespace tobrel
