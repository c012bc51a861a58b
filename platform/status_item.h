#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/menu_entry.h"

namespace tobrel {

// The application's one visible presence in the panel. Main thread only.
class StatusItem {
  public:
    // Called on the main thread when the user chooses an item; `entry` is the chosen entry as it
    // was installed.
    using ActionHandler = std::function<void(MenuAction action, const MenuEntry& entry)>;

    virtual ~StatusItem() = default;

    // Whether there is anything to draw a title on right now.
    virtual bool hasButton() const = 0;

    // Asks for digits of equal width in every later title, where the host draws text at all.
    virtual void useMonospacedFont() = 0;

    // Shows `flag` immediately followed by `indicator`; how the two are presented is the
    // adapter's business.
    virtual void setTitle(const std::string& flag, const std::string& indicator) = 0;

    // Replaces the whole menu.
    virtual void setMenu(const std::vector<MenuEntry>& entries) = 0;

    // Where menu choices go. Set once, before the first setMenu.
    virtual void setActionHandler(ActionHandler handler) = 0;

    // Called on the main thread when hasButton() turns true after being false (a panel started
    // late), so the caller can draw the title it skipped. Items whose button never comes and
    // goes need not override it.
    virtual void setButtonAppearedHandler(std::function<void()> handler) { (void)handler; }
};

}  // namespace tobrel
