#include "platform/sni/qt_tray_status_item.h"

#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMetaObject>
#include <QPixmap>

#include "platform/sni/title_icon.h"

namespace tobrel {

QtTrayStatusItem::QtTrayStatusItem(QObject* parent) : QObject(parent) {
    tray_.setContextMenu(&menu_);
    // The menu is the whole item, so the primary button opens it too.
    connect(&tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    menu_.popup(QCursor::pos());
                }
            });
}

QtTrayStatusItem::~QtTrayStatusItem() {
    tray_.hide();
    tray_.setContextMenu(nullptr);
}

void QtTrayStatusItem::show() {
    tray_.show();
}

void QtTrayStatusItem::hide() {
    menu_.hide();
    tray_.hide();
}

QString QtTrayStatusItem::actionText(const std::string& title) {
    QString text = QString::fromStdString(title);
    text.replace(u'&', QStringLiteral("&&"));
    return text;
}

void QtTrayStatusItem::setActionHandler(ActionHandler handler) {
    handler_ = std::move(handler);
}

void QtTrayStatusItem::setTitle(const std::string& flag, const std::string& indicator) {
    const TitlePresentation title = presentTitle(flag, indicator, LabelHost::drawsNoLabel);
    QIcon icon;
    for (int size : titleIconSizes) {
        icon.addPixmap(QPixmap::fromImage(renderTitleIcon(title, size)));
    }
    tray_.setIcon(icon);
    fullTitle_ = title.fullTitle;
    updateToolTip();
}

void QtTrayStatusItem::setMenu(const std::vector<MenuEntry>& entries) {
    std::size_t submenusUsed = 0;
    fill(menu_, radios_, entries, submenusUsed);
    lines_.clear();
    for (std::size_t index : {std::size_t{0}, std::size_t{2}}) {
        if (index < entries.size() && !entries[index].isSeparator) {
            lines_.append(QString::fromStdString(entries[index].title));
        }
    }
    updateToolTip();
}

void QtTrayStatusItem::fill(QMenu& menu, QActionGroup& radios,
                            const std::vector<MenuEntry>& entries, std::size_t& submenusUsed) {
    menu.clear();
    for (const MenuEntry& entry : entries) {
        if (entry.isSeparator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (!entry.submenu.empty()) {
            if (submenusUsed == submenus_.size()) {
                submenus_.emplace_back();
            }
            Submenu& slot = submenus_[submenusUsed++];
            QMenu& submenu = *slot.menu;
            submenu.setTitle(actionText(entry.title));
            fill(submenu, *slot.radios, entry.submenu, submenusUsed);
            action = menu.addMenu(&submenu);
        } else {
            action = menu.addAction(actionText(entry.title));
        }
        action->setEnabled(entry.enabled);
        if (entry.action == MenuAction::selectStyle ||
            entry.action == MenuAction::toggleLaunchAtLogin || entry.state) {
            action->setCheckable(true);
            action->setChecked(entry.state);
            if (entry.action == MenuAction::selectStyle) {
                radios.addAction(action);
            }
        }
        if (!entry.keyEquivalent.empty()) {
            action->setShortcut(QKeySequence(
                QStringLiteral("Ctrl+") + QString::fromStdString(entry.keyEquivalent).toUpper()));
        }
        if (entry.action != MenuAction::none) {
            connect(action, &QAction::triggered, this, [this, chosen = entry] {
                // Later, not now: the handler rebuilds this menu, deleting the action that is
                // still delivering its signal.
                QMetaObject::invokeMethod(
                    this,
                    [this, chosen] {
                        if (handler_) {
                            handler_(chosen.action, chosen);
                        }
                    },
                    Qt::QueuedConnection);
            });
        }
    }
}

void QtTrayStatusItem::updateToolTip() {
    QStringList all{fullTitle_};
    all.append(lines_);
    // Qt guesses whether a tooltip is rich text; escaped text in a pre-formatted paragraph
    // shows every character as received, "<b>" included.
    tray_.setToolTip(
        QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(all.join(u'\n').toHtmlEscaped()));
}

}  // namespace tobrel
