#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tobrel {

// The actions a menu item can send to the delegate. `none` marks information lines.
enum class MenuAction { none, selectStyle, refreshClicked, toggleLaunchAtLogin, quit };

// One line of the status menu, as plain data so it can be built and compared without a toolkit.
// An item with an action always targets the delegate, so there is no separate target field.
struct MenuEntry {
    bool isSeparator = false;
    std::string title;
    MenuAction action = MenuAction::none;
    std::string keyEquivalent;  // one lower-case letter, or empty
    bool enabled = true;
    bool state = false;  // on shows a checkmark
    std::optional<std::string> representedObject;
    std::vector<MenuEntry> submenu;  // empty means no submenu

    static MenuEntry separator() {
        MenuEntry e;
        e.isSeparator = true;
        return e;
    }

    bool operator==(const MenuEntry&) const = default;
};

}  // namespace tobrel
