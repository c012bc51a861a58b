#pragma once

#include <optional>
#include <string>
#include <string_view>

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

    bool operator==(const TrayHost&) const = default;
};

// `comm` is /proc/PID/comm (at most 15 characters), `executable` the file name of
// /proc/PID/exe (empty when unreadable).
TrayHost trayHostFor(const QString& comm, const QString& executable);

// The host behind the bus connection `owner` (a unique name), through
// GetConnectionUnixProcessID and /proc.
TrayHost detectTrayHost(const QDBusConnection& connection, const QString& owner);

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
