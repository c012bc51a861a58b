#pragma once

#include <string>
#include <vector>

#include "platform/menu_entry.h"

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

// Positions in the main menu, top to bottom.
enum MenuRow {
    locationRow = 0,
    addressRow = 1,
    connectionRow = 2,
    firstSeparatorRow = 3,
    styleRow = 4,
    refreshRow = 5,
    loginRow = 6,
    secondSeparatorRow = 7,
    quitRow = 8
};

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
