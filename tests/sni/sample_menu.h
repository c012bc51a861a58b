#pragma once

#include <string>
#include <vector>

#include "app/status_menu.h"
#include "platform/menu_entry.h"
#include "platform/status_item.h"

namespace tobrel::test {

// The inputs of the status menu that tests vary.
struct SampleMenu {
    std::string locationLine = "🇩🇪  Germany";
    std::string ip = "203.0.113.7";
    std::string connectionLine = "Соединение активно · Задержка ICMP: 23 мс";
    int style = 0;  // index into styleTitles
    bool isRefreshing = false;
    bool launchesAtLogin = false;
};

inline const std::vector<std::string> styleTitles{"Задержка", "Цвет", "Эмодзи"};

// The title the program sends for an indicator the tests write as it reads on one line (what
// qualityIndicator() gives): "" for none, a thin space and digits for a number, " ···" for the
// placeholder, a space and a sign for a glyph.
inline StatusTitle titleOf(std::string flag, const std::string& oneLine) {
    const std::string thinSpace = "\u2009";
    const std::string placeholder = " \u00B7\u00B7\u00B7";
    TitleIndicator indicator;
    if (oneLine.empty()) {
        indicator = {};
    } else if (oneLine.starts_with(thinSpace)) {
        indicator = {TitleIndicator::Kind::number, oneLine.substr(thinSpace.size()), thinSpace};
    } else if (oneLine == placeholder) {
        indicator = {TitleIndicator::Kind::placeholder, placeholder.substr(1), " "};
    } else {
        indicator = {TitleIndicator::Kind::glyph, oneLine.substr(1), " "};
    }
    return StatusTitle{std::move(flag), std::move(indicator)};
}

// The summary the program sends with a sample menu: its location and connection lines.
inline StatusSummary summaryOf(const std::vector<MenuEntry>& menu) {
    return StatusSummary{menu.at(locationRow).title, menu.at(connectionRow).title, {}, {}};
}

// Installs `menu` on a status item as the program does: its summary first, then the menu.
template <class Item>
void install(Item& item, const std::vector<MenuEntry>& menu) {
    item.setSummary(summaryOf(menu));
    item.setMenu(menu);
}

// The menu the program installs, built by hand so these tests stand on their own.
inline std::vector<MenuEntry> sampleMenu(const SampleMenu& in = {}) {
    auto line = [](std::string title) {
        MenuEntry e;
        e.title = std::move(title);
        e.enabled = false;
        return e;
    };
    std::vector<MenuEntry> menu;
    menu.push_back(line(in.locationLine));
    menu.push_back(line("IP: " + in.ip));
    menu.push_back(line(in.connectionLine));
    menu.push_back(MenuEntry::separator());

    MenuEntry styles;
    styles.title = "Индикатор качества";
    for (int i = 0; i < static_cast<int>(styleTitles.size()); ++i) {
        MenuEntry s;
        s.title = styleTitles[static_cast<std::size_t>(i)];
        s.action = MenuAction::selectStyle;
        s.toggle = MenuToggle::radio;
        s.state = i == in.style;
        s.representedObject = s.title;
        styles.submenu.push_back(s);
    }
    menu.push_back(styles);

    MenuEntry refresh;
    refresh.title = in.isRefreshing ? "Обновление…" : "Обновить сейчас";
    refresh.action = MenuAction::refreshClicked;
    refresh.keyEquivalent = "r";
    refresh.enabled = !in.isRefreshing;
    menu.push_back(refresh);

    MenuEntry login;
    login.title = "Запускать при входе в систему";
    login.action = MenuAction::toggleLaunchAtLogin;
    login.toggle = MenuToggle::checkmark;
    login.state = in.launchesAtLogin;
    menu.push_back(login);

    menu.push_back(MenuEntry::separator());

    MenuEntry quit;
    quit.title = "Завершить Tobrel";
    quit.action = MenuAction::quit;
    quit.keyEquivalent = "q";
    menu.push_back(quit);
    return menu;
}

}  // namespace tobrel::test
