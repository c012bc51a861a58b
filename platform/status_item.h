#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/menu_entry.h"

namespace tobrel {

// What follows the flag in the title, with what kind of thing it is, so that an adapter can
// choose between a text label and a mark on the icon without reading the text.
struct TitleIndicator {
    enum class Kind {
        none,         // nothing follows the flag
        number,       // the latency in whole milliseconds, as digits
        placeholder,  // text standing in for a number not measured yet ("···")
        glyph,        // one sign read as a picture: a coloured dot, an emoji
    };
    Kind kind = Kind::none;
    std::string text;       // as shown on its own: "23", "···", "🟢"
    std::string separator;  // what goes between the flag and `text` when both share one line

    bool operator==(const TitleIndicator&) const = default;
};

// The title: the flag and its indicator.
struct StatusTitle {
    std::string flag;
    TitleIndicator indicator;

    // Both on one line, as a text-only host or a tooltip shows them.
    std::string oneLine() const { return flag + indicator.separator + indicator.text; }

    bool operator==(const StatusTitle&) const = default;
};

// The lines worth a glance without opening the menu, for hosts that show a tooltip. The
// address itself stays in the menu.
struct StatusSummary {
    std::string location;
    std::string connection;

    bool operator==(const StatusSummary&) const = default;
};

// The application's one visible presence in the panel. Every member is called on the main
// thread only, and every handler is called there.
class StatusItem {
  public:
    // Called on the main thread when the user chooses an item; `entry` is the chosen entry as it
    // was installed.
    using ActionHandler = std::function<void(MenuAction action, const MenuEntry& entry)>;

    virtual ~StatusItem() = default;

    // Whether there is anything to draw a title on right now.
    virtual bool hasButton() const = 0;

    // Shows `title`; how the flag and the indicator are laid out is the adapter's business.
    virtual void setTitle(const StatusTitle& title) = 0;

    // Replaces the summary shown beside the title where the host shows one.
    virtual void setSummary(const StatusSummary& summary) = 0;

    // Replaces the whole menu.
    virtual void setMenu(const std::vector<MenuEntry>& entries) = 0;

    // Where menu choices go. Set once, before the first setMenu.
    virtual void setActionHandler(ActionHandler handler) = 0;

    // Called on the main thread when hasButton() turns true after being false (a panel started
    // late), so the caller can draw the title it skipped. An item whose button never comes and
    // goes never calls it.
    virtual void setButtonAppearedHandler(std::function<void()> handler) = 0;
};

}  // namespace tobrel
