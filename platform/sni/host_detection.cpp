#include "platform/sni/host_detection.h"

#include <array>
#include <utility>

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>

namespace tobrel {

namespace {

struct KnownHost {
    const char* name;  // a program name; one '*' stands for any run of characters
    LabelHost label;
    OnActivate activate;
    ToolTipMarkup toolTip;
};

constexpr LabelHost label = LabelHost::drawsLabel;
constexpr LabelHost noLabel = LabelHost::drawsNoLabel;
constexpr OnActivate showMenu = OnActivate::showMenu;
constexpr OnActivate nothing = OnActivate::nothing;
constexpr OnActivate refuse = OnActivate::refuse;

// The names are what /proc shows for the watcher's owner (Debian 12): a comm is cut at 15
// characters, and xfce4-panel runs each plugin in a wrapper named after the panel and plugin.
// MATE's names are those of its panel and of its out-of-process notification area applet; as
// a host not listed it would get the same choices.
constexpr std::array knownHosts{
    // GNOME Shell with the AppIndicator extension: the watcher lives in the shell.
    KnownHost{"gnome-shell", label, nothing, ToolTipMarkup::pango},
    // The Ayatana (and older Canonical) indicator service, read by xfce4-indicator-plugin.
    KnownHost{"ayatana-indicator-application-service", label, nothing, ToolTipMarkup::pango},
    KnownHost{"ayatana-indicat", label, nothing, ToolTipMarkup::pango},
    KnownHost{"indicator-application-service", label, nothing, ToolTipMarkup::pango},
    KnownHost{"indicator-appli", label, nothing, ToolTipMarkup::pango},
    // Plasma: kded owns the watcher, plasmashell shows the items. A left click calls Activate
    // and opens the item's menu only when that fails; an empty answer leaves it with nothing.
    KnownHost{"kded5", noLabel, refuse, ToolTipMarkup::qtAuto},
    KnownHost{"kded6", noLabel, refuse, ToolTipMarkup::qtAuto},
    KnownHost{"plasmashell", noLabel, refuse, ToolTipMarkup::qtAuto},
    // xfce4-panel's status tray, in its plugin wrapper ("panel-1-systray").
    KnownHost{"panel-*-systray", noLabel, nothing, ToolTipMarkup::pango},
    KnownHost{"wrapper-2.0", noLabel, nothing, ToolTipMarkup::pango},
    KnownHost{"xfce4-panel", noLabel, nothing, ToolTipMarkup::pango},
    KnownHost{"waybar", noLabel, nothing, ToolTipMarkup::pango},
    // These call Activate on a left click and open nothing themselves.
    KnownHost{"lxqt-panel", noLabel, showMenu, ToolTipMarkup::qtAuto},
    KnownHost{"mate-panel", noLabel, showMenu, ToolTipMarkup::pango},
    KnownHost{"notification-area-applet", noLabel, showMenu, ToolTipMarkup::pango},
    KnownHost{"notification-ar", noLabel, showMenu, ToolTipMarkup::pango},
};

constexpr std::pair<std::string_view, TrayLabelChoice> labelChoiceNames[] = {
    {"auto", TrayLabelChoice::automatic},
    {"label", TrayLabelChoice::label},
    {"icon", TrayLabelChoice::icon},
};

bool matches(const char* pattern, const QString& name) {
    const QString p = QString::fromLatin1(pattern);
    const qsizetype star = p.indexOf(u'*');
    if (star < 0) {
        return name == p;
    }
    const QString prefix = p.left(star);
    const QString suffix = p.mid(star + 1);
    return name.size() > prefix.size() + suffix.size() && name.startsWith(prefix) &&
           name.endsWith(suffix);
}

}  // namespace

TrayHost trayHostFor(const QString& comm, const QString& executable) {
    TrayHost host;
    host.process = executable.isEmpty() ? comm : executable;
    // The executable's name is the more reliable (a program may rename its comm), but the
    // wrapper of xfce4-panel is told apart only by its comm.
    for (const QString& name : {executable, comm}) {
        if (name.isEmpty()) {
            continue;
        }
        for (const KnownHost& known : knownHosts) {
            if (matches(known.name, name)) {
                host.label = known.label;
                host.activate = known.activate;
                host.toolTip = known.toolTip;
                return host;
            }
        }
    }
    return host;
}

TrayHost detectTrayHost(const QDBusConnection& connection, const QString& owner) {
    QDBusConnectionInterface* bus = connection.interface();
    if (owner.isEmpty() || bus == nullptr) {
        return {};
    }
    const QDBusReply<uint> pid = bus->servicePid(owner);
    if (!pid.isValid() || pid.value() == 0) {
        return {};
    }
    const QString proc = QStringLiteral("/proc/%1").arg(pid.value());
    QString comm;
    QFile commFile(proc + QStringLiteral("/comm"));
    if (commFile.open(QIODevice::ReadOnly)) {
        comm = QString::fromUtf8(commFile.readAll()).trimmed();
    }
    const QString exe = QFileInfo(QFile::symLinkTarget(proc + QStringLiteral("/exe"))).fileName();
    return trayHostFor(comm, exe);
}

std::optional<TrayLabelChoice> parseTrayLabelChoice(std::string_view value) {
    for (const auto& [name, choice] : labelChoiceNames) {
        if (value == name) {
            return choice;
        }
    }
    return std::nullopt;
}

TrayLabelChoice trayLabelChoiceFrom(const std::optional<std::string>& stored, bool present,
                                    Diagnostics& diagnostics) {
    if (!present) {
        return TrayLabelChoice::automatic;
    }
    if (stored) {
        if (const auto choice = parseTrayLabelChoice(*stored)) {
            return *choice;
        }
    }
    diagnostics.notice(DiagnosticArea::start,
                       "в tobrel.conf trayLabel должен быть auto, label или icon; "
                       "используется auto");
    return TrayLabelChoice::automatic;
}

}  // namespace tobrel
