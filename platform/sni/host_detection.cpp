#include "platform/sni/host_detection.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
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
    IconOffer offer = IconOffer::named;
    int offerSize = 0;
    bool toolTipImage = false;
};

constexpr LabelHost label = LabelHost::drawsLabel;
constexpr LabelHost noLabel = LabelHost::drawsNoLabel;
constexpr OnActivate showMenu = OnActivate::showMenu;
constexpr OnActivate nothing = OnActivate::nothing;
constexpr OnActivate refuse = OnActivate::refuse;
constexpr IconOffer filePath = IconOffer::filePath;

// The names are what /proc shows for the watcher's owner (Debian 12): a comm is cut at 15
// characters, and xfce4-panel runs each plugin in a wrapper named after the panel and plugin.
// MATE's names are those of its panel and of its out-of-process notification area applet; as
// a host not listed it would get the same choices.
constexpr std::array knownHosts{
    // GNOME Shell with the AppIndicator extension: the watcher lives in the shell.
    KnownHost{"gnome-shell", label, nothing, ToolTipMarkup::pango},
    // The Ayatana (and older Canonical) indicator service, read by xfce4-indicator-plugin, which
    // looks names up in the panel's long-lived icon theme (a picture added a moment ago can be
    // missed) and draws 22 px: it gets the file of that size.
    KnownHost{"ayatana-indicator-application-service", label, nothing, ToolTipMarkup::pango,
              filePath, 22},
    KnownHost{"ayatana-indicat", label, nothing, ToolTipMarkup::pango, filePath, 22},
    KnownHost{"indicator-application-service", label, nothing, ToolTipMarkup::pango, filePath, 22},
    KnownHost{"indicator-appli", label, nothing, ToolTipMarkup::pango, filePath, 22},
    // Plasma: kded owns the watcher, plasmashell shows the items. A left click calls Activate
    // and opens the item's menu only when that fails; an empty answer leaves it with nothing.
    // Its tray shows the tooltip's title and subtitle, not the tooltip's icon, but draws
    // images in a subtitle of rich text.
    KnownHost{"kded5", noLabel, refuse, ToolTipMarkup::qtAuto, IconOffer::pixmaps, 0, true},
    KnownHost{"kded6", noLabel, refuse, ToolTipMarkup::qtAuto, IconOffer::pixmaps, 0, true},
    KnownHost{"plasmashell", noLabel, refuse, ToolTipMarkup::qtAuto, IconOffer::pixmaps, 0, true},
    // xfce4-panel's status tray, in its plugin wrapper ("panel-1-systray").
    KnownHost{"panel-*-systray", noLabel, nothing, ToolTipMarkup::pango},
    KnownHost{"wrapper-2.0", noLabel, nothing, ToolTipMarkup::pango},
    KnownHost{"xfce4-panel", noLabel, nothing, ToolTipMarkup::pango},
    KnownHost{"waybar", noLabel, nothing, ToolTipMarkup::pango},
    // These call Activate on a left click and open nothing themselves. MATE looks a name up in
    // the default icon theme, which at times still misses a picture added a moment ago and shows
    // a broken image; of pixmaps it takes the largest not above its size, unscaled.
    KnownHost{"lxqt-panel", noLabel, showMenu, ToolTipMarkup::qtAuto},
    KnownHost{"mate-panel", noLabel, showMenu, ToolTipMarkup::pango, IconOffer::pixmaps},
    KnownHost{"notification-area-applet", noLabel, showMenu, ToolTipMarkup::pango,
              IconOffer::pixmaps},
    KnownHost{"notification-ar", noLabel, showMenu, ToolTipMarkup::pango, IconOffer::pixmaps},
    // Cinnamon's xapp-sn-watcher hands items to its applet, which calls Activate on a left click
    // and leaves the menu to the right one.
    KnownHost{"xapp-sn-watcher", noLabel, showMenu, ToolTipMarkup::pango},
    // Enlightenment's systray module is watcher and host in the window manager; it opens the
    // item's menu itself on a left click and draws 29 px on its default shelf.
    KnownHost{"enlightenment", noLabel, nothing, ToolTipMarkup::pango, IconOffer::flatFolder, 29},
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
                host.offer = known.offer;
                host.offerSize = known.offerSize;
                host.toolTipImage = known.toolTipImage;
                return host;
            }
        }
    }
    return host;
}

namespace {

std::optional<uint> processOf(QDBusConnectionInterface& bus, const QString& name) {
    const QDBusReply<uint> pid = bus.servicePid(name);
    if (!pid.isValid() || pid.value() == 0) {
        return std::nullopt;
    }
    return pid.value();
}

TrayHost hostOfProcess(uint pid) {
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    QString comm;
    QFile commFile(proc + QStringLiteral("/comm"));
    if (commFile.open(QIODevice::ReadOnly)) {
        comm = QString::fromUtf8(commFile.readAll()).trimmed();
    }
    const QString exe = QFileInfo(QFile::symLinkTarget(proc + QStringLiteral("/exe"))).fileName();
    return trayHostFor(comm, exe);
}

QStringList busCall(const QDBusConnection& connection, const QString& method,
                    const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = connection.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toStringList()
                                                      : QStringList();
}

}  // namespace

TrayHost drawnBy(TrayHost owner, const std::vector<TrayHost>& others) {
    if (owner.label != LabelHost::drawsLabel) {
        return owner;
    }
    for (const TrayHost& other : others) {
        if (other.label != LabelHost::drawsLabel) {
            owner.label = LabelHost::drawsNoLabel;
            owner.alsoDrawnBy = other.process.isEmpty() ? QStringLiteral("?") : other.process;
            return owner;
        }
    }
    return owner;
}

std::vector<TrayHost> otherDrawingHosts(const QDBusConnection& connection, const QString& owner) {
    std::vector<TrayHost> hosts;
    QDBusConnectionInterface* bus = connection.interface();
    if (bus == nullptr) {
        return hosts;
    }
    const std::optional<uint> ownerPid = processOf(*bus, owner);
    const auto ownPid = static_cast<uint>(QCoreApplication::applicationPid());
    QStringList drawers = busCall(connection, QStringLiteral("ListQueuedOwners"),
                                  {QStringLiteral("org.kde.StatusNotifierWatcher")});
    for (const QString& name : busCall(connection, QStringLiteral("ListNames"))) {
        if (name.startsWith(QLatin1String("org.kde.StatusNotifierHost-")) ||
            name.startsWith(QLatin1String("org.freedesktop.StatusNotifierHost-"))) {
            drawers.append(name);
        }
    }
    std::vector<uint> seen;
    for (const QString& name : drawers) {
        const std::optional<uint> pid = name == owner ? ownerPid : processOf(*bus, name);
        if (!pid || pid == ownerPid || *pid == ownPid ||
            std::find(seen.begin(), seen.end(), *pid) != seen.end()) {
            continue;
        }
        seen.push_back(*pid);
        hosts.push_back(hostOfProcess(*pid));
    }
    return hosts;
}

TrayHost detectTrayHost(const QDBusConnection& connection, const QString& owner) {
    QDBusConnectionInterface* bus = connection.interface();
    if (owner.isEmpty() || bus == nullptr) {
        return {};
    }
    const std::optional<uint> pid = processOf(*bus, owner);
    if (!pid) {
        return {};
    }
    const TrayHost host = hostOfProcess(*pid);
    if (host.label != LabelHost::drawsLabel) {
        return host;  // the others cannot make it draw a label
    }
    return drawnBy(host, otherDrawingHosts(connection, owner));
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
