#pragma once

#include <memory>
#include <vector>

#include <QActionGroup>
#include <QMenu>
#include <QObject>

#include "platform/menu_entry.h"
#include "platform/status_item.h"

namespace tobrel {

// The menu as a QMenu: for the XEmbed fallback and for hosts that call Activate and open
// nothing themselves.
//
// The menu is refreshed every few seconds while it may be open. A new menu of the same shape
// changes the existing actions in place, so an open menu stays open and keeps the row under
// the pointer; only a change of shape rebuilds it.
class EntryMenu final : public QObject {
    Q_OBJECT

  public:
    explicit EntryMenu(QObject* parent = nullptr);
    ~EntryMenu() override;

    EntryMenu(const EntryMenu&) = delete;
    EntryMenu& operator=(const EntryMenu&) = delete;

    QMenu& menu() { return *menu_; }
    void setEntries(const std::vector<MenuEntry>& entries);
    // Choices arrive on a later turn of the event loop, with the entry as installed.
    void setActionHandler(StatusItem::ActionHandler handler) { handler_ = std::move(handler); }

    // A QMenu shows `&` as an access-key marker; doubling it shows the text as given.
    static QString actionText(const std::string& title);

  private:
    // One menu level: its QMenu, its radio group and the action of each entry.
    struct Level {
        QMenu* menu = nullptr;
        std::unique_ptr<QMenu> ownedMenu;  // submenus; the top level is menu_
        std::unique_ptr<QActionGroup> radios;
        std::vector<QAction*> actions;
        std::vector<std::unique_ptr<Level>> submenus;  // per entry; empty when it has none
    };

    static bool sameShape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b);
    void build(Level& level, const std::vector<MenuEntry>& entries, std::vector<std::size_t> path);
    void update(Level& level, const std::vector<MenuEntry>& entries);
    static void apply(QAction& action, const MenuEntry& entry);
    void choose(const std::vector<std::size_t>& path);

    std::unique_ptr<QMenu> menu_;
    Level top_;
    std::vector<MenuEntry> entries_;
    bool built_ = false;
    StatusItem::ActionHandler handler_;
};

}  // namespace tobrel
