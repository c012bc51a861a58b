#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tobrel {

// The actions a menu item can send to the delegate. `none` marks information lines.
enum class MenuAction { none, selectStyle, refreshClicked, toggleLaunchAtLogin, quit };

// How an item shows its `state`: not at all, as a checkmark of its own, or as one choice of the
// radio entries beside it in the same menu.
enum class MenuToggle { none, checkmark, radio };

// One line of the status menu, as plain data so it can be built and compared without a toolkit.
// An item with an action always targets the delegate, so there is no separate target field.
// Built and read on the main thread only, like the menu that holds it.
struct MenuEntry {
    bool isSeparator = false;
    std::string title;
    MenuAction action = MenuAction::none;
    std::string keyEquivalent;  // one lower-case letter, or empty
    bool enabled = true;
    MenuToggle toggle = MenuToggle::none;
    bool state = false;  // on shows the toggle as set
    std::optional<std::string> representedObject;
    std::vector<MenuEntry> submenu;  // empty means no submenu

    static MenuEntry separator() {
        MenuEntry e;
        e.isSeparator = true;
        return e;
    }

    bool operator==(const MenuEntry&) const = default;
};

// How `entry` shows its state: its toggle, or a checkmark for one that is on without a toggle,
// so a set state is never hidden.
inline MenuToggle toggleOf(const MenuEntry& entry) {
    return entry.toggle == MenuToggle::none && entry.state ? MenuToggle::checkmark : entry.toggle;
}

}  // namespace tobrel
