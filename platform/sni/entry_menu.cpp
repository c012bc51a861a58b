/*
 * Keeps a QMenu tree in step with a list of MenuEntry values. setEntries() changes the existing
 * actions in place while the shape stays the same, and otherwise clears the menu and builds it
 * again. A click carries only a path of indexes, which choose() looks up in entries_ on a later
 * turn of the event loop.
 */
#include "platform/sni/entry_menu.h"

#include <QKeySequence>
#include <QMetaObject>

namespace tobrel {

EntryMenu::EntryMenu(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
    top_.menu = menu_.get();
    top_.radios = std::make_unique<QActionGroup>(nullptr);
}

EntryMenu::~EntryMenu() = default;

QString EntryMenu::actionText(const std::string& title) {
    QString text = QString::fromStdString(title);
    // A single `&` would mark a mnemonic; "A & B" becomes "A && B", which the menu shows as "A &
    // B".
    text.replace(u'&', QStringLiteral("&&"));
    return text;
}

// Actions count as shape because only build() connects `triggered` and fills the radio group by
// them; a new title, state or shortcut does not count.
bool EntryMenu::sameShape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].isSeparator != b[i].isSeparator || a[i].submenu.empty() != b[i].submenu.empty() ||
            a[i].action != b[i].action || !sameShape(a[i].submenu, b[i].submenu)) {
            return false;
        }
    }
    return true;
}

void EntryMenu::setEntries(const std::vector<MenuEntry>& entries) {
    if (built_ && sameShape(entries, entries_)) {
        entries_ = entries;
        update(top_, entries_);
        return;
    }
    entries_ = entries;
    menu_->clear();
    // clear() deletes the actions the menu owns, so the pointers kept here must go before build()
    // appends new ones.
    top_.actions.clear();
    top_.submenus.clear();
    top_.radios = std::make_unique<QActionGroup>(nullptr);
    build(top_, entries_, {});
    built_ = true;
}

// `path` holds the indexes from the top down: {2, 0} is the first entry in the submenu of the
// third.
void EntryMenu::build(Level& level, const std::vector<MenuEntry>& entries,
                      std::vector<std::size_t> path) {
    level.radios->setExclusive(true);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries[i];
        path.push_back(i);
        QAction* action = nullptr;
        std::unique_ptr<Level> submenu;
        if (entry.isSeparator) {
            action = level.menu->addSeparator();
        } else if (!entry.submenu.empty()) {
            submenu = std::make_unique<Level>();
            submenu->ownedMenu = std::make_unique<QMenu>();
            submenu->menu = submenu->ownedMenu.get();
            submenu->radios = std::make_unique<QActionGroup>(nullptr);
            build(*submenu, entry.submenu, path);
            action = level.menu->addMenu(submenu->menu);
        } else {
            action = level.menu->addAction(QString());
            if (entry.action != MenuAction::none) {
                connect(action, &QAction::triggered, this, [this, path] { choose(path); });
            }
        }
        if (!entry.isSeparator) {
            if (entry.action == MenuAction::selectStyle) {
                level.radios->addAction(action);
            }
            apply(*action, entry);
        }
        // Separators and plain entries take a slot too, with a null submenu, so index i means the
        // same in both lists and in `entries`.
        level.actions.push_back(action);
        level.submenus.push_back(std::move(submenu));
        path.pop_back();
    }
}

void EntryMenu::update(Level& level, const std::vector<MenuEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].isSeparator) {
            continue;
        }
        apply(*level.actions[i], entries[i]);
        if (level.submenus[i]) {
            update(*level.submenus[i], entries[i].submenu);
        }
    }
}

void EntryMenu::apply(QAction& action, const MenuEntry& entry) {
    const QString text = actionText(entry.title);
    if (action.text() != text) {
        action.setText(text);
    }
    if (QMenu* submenu = action.menu()) {
        submenu->setTitle(text);
    }
    action.setEnabled(entry.enabled);
    // An entry with any other action is checkable only while its state is on.
    const bool checkable = entry.action == MenuAction::selectStyle ||
                           entry.action == MenuAction::toggleLaunchAtLogin || entry.state;
    action.setCheckable(checkable);
    // setChecked() does not emit `triggered`, so an update never reaches choose().
    action.setChecked(checkable && entry.state);
    // "r" gives Ctrl+R; an empty key gives an empty sequence, which removes an earlier shortcut.
    const QKeySequence shortcut =
        entry.keyEquivalent.empty()
            ? QKeySequence()
            : QKeySequence(QStringLiteral("Ctrl+") +
                           QString::fromStdString(entry.keyEquivalent).toUpper());
    if (action.shortcut() != shortcut) {
        action.setShortcut(shortcut);
    }
}

void EntryMenu::choose(const std::vector<std::size_t>& path) {
    // Later, not now: the handler may rebuild this menu, deleting the action that is still
    // delivering its signal, or open a modal dialog.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            // The lookup happens when the queued call runs, so an index past the end of a menu
            // that shrank meanwhile returns without calling the handler.
            const std::vector<MenuEntry>* level = &entries_;
            const MenuEntry* entry = nullptr;
            for (std::size_t index : path) {
                if (level == nullptr || index >= level->size()) {
                    return;
                }
                entry = &(*level)[index];
                level = &entry->submenu;
            }
            if (entry != nullptr && handler_) {
                // The handler may call setEntries(), which replaces entries_ under `entry`; the
                // copy outlives that.
                const MenuEntry chosen = *entry;
                handler_(chosen.action, chosen);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace tobrel
