#pragma once

#include <memory>
#include <vector>

#include <QActionGroup>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include "platform/status_item.h"

namespace tobrel {

// The tray item on desktops that have only an XEmbed tray: a QSystemTrayIcon with a QMenu.
//
// Only for use while no StatusNotifierWatcher exists: with one, QSystemTrayIcon would export a
// second StatusNotifierItem of its own. Starts hidden; TrayStatusItem decides when it shows.
class QtTrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT

  public:
    explicit QtTrayStatusItem(QObject* parent = nullptr);
    ~QtTrayStatusItem() override;

    QtTrayStatusItem(const QtTrayStatusItem&) = delete;
    QtTrayStatusItem& operator=(const QtTrayStatusItem&) = delete;

    void show();
    void hide();
    bool isVisible() const { return tray_.isVisible(); }

    bool hasButton() const override { return tray_.isVisible(); }
    // The icon is a picture; there is no text whose font could be chosen.
    void useMonospacedFont() override {}
    void setTitle(const std::string& flag, const std::string& indicator) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void setActionHandler(ActionHandler handler) override;

    // For tests: what a person would see.
    QMenu& menu() { return menu_; }
    QString toolTip() const { return tray_.toolTip(); }
    QIcon icon() const { return tray_.icon(); }

    // A QMenu shows `&` as an access-key marker; doubling it shows the text as given.
    static QString actionText(const std::string& title);

  private:
    void fill(QMenu& menu, QActionGroup& radios, const std::vector<MenuEntry>& entries,
              std::size_t& submenusUsed);
    void updateToolTip();

    QSystemTrayIcon tray_;
    QMenu menu_;
    QActionGroup radios_{nullptr};  // the style choices: drawn as radio buttons
    // Submenus are kept and refilled like the menu itself, so rebuilding never piles up
    // widgets and never hands the tray a menu it has not seen.
    struct Submenu {
        std::unique_ptr<QMenu> menu = std::make_unique<QMenu>();
        std::unique_ptr<QActionGroup> radios = std::make_unique<QActionGroup>(nullptr);
    };
    std::vector<Submenu> submenus_;
    ActionHandler handler_;
    QString fullTitle_;
    QStringList lines_;
};

}  // namespace tobrel
