#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDBusConnection>
#include <QString>

#include "platform/diagnostics.h"
#include "platform/icon/title_icon.h"

namespace tobrel {

// How a host reads the texts of ToolTip.
enum class ToolTipMarkup {
    pango,   // GTK hosts (xfce status tray, waybar, MATE): always markup
    qtAuto,  // Qt hosts (Plasma, LXQt): rich text only when Qt::mightBeRichText says so
};

// How the icon is offered to the host, so that it draws our own picture of the size it draws;
// sni_status_item.cpp has what each host's source says.
enum class IconOffer {
    named,  // a name in our icon theme folder, and pixmaps of every panel size
    // pixmaps of every panel size and no name: Plasma's icon loader reads a theme folder through
    // the system's hicolor index, whose sizes lack 44, and shrinks the 48 px picture at twice
    // the scale, while from pixmaps it takes the one of its size; MATE's default icon theme at
    // times misses a picture just added
    pixmaps,
    filePath,  // the file of `TrayHost::offerSize` pixels (the Ayatana service: 22), and pixmaps
    // a name in a folder of pictures of `offerSize` pixels only, and pixmaps up to that size:
    // Enlightenment takes the largest size of a theme, and reads pixmaps with green and blue
    // swapped, but a picture at the top of IconThemePath it loads as it is (at 29 px)
    flatFolder,
};

// What the item does when the host calls Activate (a left click on most hosts).
enum class OnActivate {
    showMenu,  // MATE, LXQt and unknown hosts: they open nothing themselves
    nothing,   // the host has opened the menu already, Activate comes on a double click (GNOME)
    refuse,    // Plasma: an error reply makes it open the item's menu itself, and it logs nothing
};

// What the item needs to know about the panel that shows it. The protocol does not say, so it
// is guessed from the process that owns org.kde.StatusNotifierWatcher. A host not in the table
// gets the choices that are safe everywhere: the indicator on the icon (no XAyatanaLabel, which
// MATE punishes by dropping the icon) and our own menu on Activate.
struct TrayHost {
    QString process;  // the owner's program name as found; empty when not found
    LabelHost label = LabelHost::drawsNoLabel;
    OnActivate activate = OnActivate::showMenu;
    ToolTipMarkup toolTip = ToolTipMarkup::pango;
    IconOffer offer = IconOffer::named;
    int offerSize = 0;  // in pixels, for filePath and pixmaps
    // A program besides the watcher's owner that draws the item and no label, which made a
    // label host's label go on the icon; empty when there is none.
    QString alsoDrawnBy;
    // Draws an image given in the tooltip's rich text (Plasma's Qt Quick text), where the
    // tooltip's own icon is not shown.
    bool toolTipImage = false;

    bool operator==(const TrayHost&) const = default;
};

// `comm` is /proc/PID/comm (at most 15 characters), `executable` the file name of
// /proc/PID/exe (empty when unreadable).
TrayHost trayHostFor(const QString& comm, const QString& executable);

// The host behind the bus connection `owner` (a unique name), through
// GetConnectionUnixProcessID and /proc, as far as the other programs that draw the item allow:
// see drawnBy.
TrayHost detectTrayHost(const QDBusConnection& connection, const QString& owner);

// The watcher's owner is not always the only program that draws the item: xfce4-panel's status
// tray queues for the watcher's name behind the Ayatana indicator service (which takes it when
// it starts under XFCE) and reads the items from the service, and Plasma, waybar and MATE own a
// StatusNotifierHost name each. The label is kept only where every one of them draws labels;
// one that draws none (or is not known) puts the indicator on the icon, since a host without a
// label would otherwise show no number at all. The failure left: a program that draws items
// without either sign is not seen, and one that comes later is seen at the next check.
TrayHost drawnBy(TrayHost owner, const std::vector<TrayHost>& others);

// The processes besides `owner` that draw the items: those queued for the watcher's name and
// the owners of StatusNotifierHost names, not counting the owner's process or ours.
std::vector<TrayHost> otherDrawingHosts(const QDBusConnection& connection, const QString& owner);

// The advanced key trayLabel overrides the guess for hosts that guess wrong.
enum class TrayLabelChoice { automatic, label, icon };

// "auto", "label" or "icon"; nothing for any other text.
std::optional<TrayLabelChoice> parseTrayLabelChoice(std::string_view value);

// The choice for the stored key: absent means automatic; anything else that is not one of the
// three (no text at all, such as a list or a section of that name, included) is said in one
// notice and counts as automatic. `present`: whether the store holds anything under the key.
TrayLabelChoice trayLabelChoiceFrom(const std::optional<std::string>& stored, bool present,
                                    Diagnostics& diagnostics);

}  // namespace tobrel
