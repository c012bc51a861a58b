#include "platform/sni/sni_status_item.h"

#include "interfaces/org.kde.StatusNotifierItem.xml.h"

#include <cassert>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <QCoreApplication>
#include <QCursor>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QtEndian>

#include "platform/icon/history_graph.h"
#include "platform/qt/qt_main_thread.h"
#include "platform/sni/tool_tip_text.h"

namespace tobrel {

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

int nextInstance() {
    static int instance = 0;
    return ++instance;
}

QString iconFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/tobrel");
}

// The process's own folder, so that two sessions of one user (one runtime folder) never remove
// each other's pictures; the last part is "icons", from which Plasma's loader takes the
// application's name.
QString defaultThemeFolder() {
    const QString folder = iconFolder();
    return folder.isEmpty()
               ? QString()
               : QStringLiteral("%1/%2/icons").arg(folder).arg(QCoreApplication::applicationPid());
}

SniPixmap toPixmap(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap;
    pixmap.width = argb.width();
    pixmap.height = argb.height();
    pixmap.bytes.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            qToBigEndian<quint32>(line[x], out);
            out += 4;
        }
    }
    return pixmap;
}

// The item's answers carry its pixmaps, some 20 KB, each worth a dozen menu answers; a host
// reads them a few times per change.
BusThreadObject::Options itemServing(BusThreadObject::Options serving) {
    serving.budget.burst = 64;
    serving.budget.perSecond = 16;
    return serving;
}

// The reads a host makes of the item for one signal: GetAll from each of xfce's two views of it,
// Get per property from others, with room to spare.
constexpr double readsPerSignal = 8;

}  // namespace

SniStatusItem::SniStatusItem(QDBusConnection connection, TitleIconCache& icons,
                             BusThreadObject::Options serving, QObject* parent, QString themeFolder)
    : QDBusVirtualObject(parent),
      connection_(connection),
      icons_(icons),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(nextInstance())),
      menu_(connection, menuPath, serving, this),
      endpoint_(connection, itemPath, *this, itemServing(serving)),
      theme_(themeFolder.isEmpty() ? defaultThemeFolder() : std::move(themeFolder)) {
    registerDBusTypes();
    removeLeftoverIconFiles();
    endpoint_.setIntrospection(introspect(itemPath));
    exported_ =
        endpoint_.isExported() && menu_.isExported() && connection_.registerService(serviceName_);
    updateToolTip();
}

SniStatusItem::~SniStatusItem() {
    if (exported_) {
        connection_.unregisterService(serviceName_);
    }
    for (const QString& path : graphFiles_) {
        QFile::remove(path);
    }
}

void SniStatusItem::setActionHandler(ActionHandler handler) {
    assert(onQtMainThread());
    handler_ = handler;
    menu_.setActionHandler(handler);
    if (popup_) {
        popup_->setActionHandler(std::move(handler));
    }
}

void SniStatusItem::noteReader(const QString& sender) {
    if (sender.isEmpty() || readers_.contains(sender)) {
        return;
    }
    // Bus names are never reused; the set only forgets, now and then, programs long gone
    // (each that comes back is then one more look at who draws).
    constexpr qsizetype forgetAfter = 256;
    if (readers_.size() >= forgetAfter) {
        readers_.clear();
    }
    readers_.insert(sender);
    dropKeptProperties();  // the published answers know the readers seen so far
    if (newReader_) {
        newReader_(sender);
    }
}

void SniStatusItem::setHost(const TrayHost& host) {
    assert(onQtMainThread());
    if (host == host_) {
        return;
    }
    const bool offerChanged = host.offer != host_.offer || host.offerSize != host_.offerSize;
    // A label host that stops being one (another program draws the item too) must clear what
    // it shows: it keeps the last label it was sent.
    const bool leavesLabel =
        host_.label == LabelHost::drawsLabel && host.label != LabelHost::drawsLabel;
    const QString clearedLabel = keepsLabelWidget() ? QStringLiteral("\u200b") : QString();
    host_ = host;
    if (offerChanged) {
        title_ = {};  // the same title, offered otherwise
    }
    dropKeptProperties();  // which properties there are, and the tooltip's encoding
    endpoint_.setIntrospection(introspect(itemPath));
    present();
    if (leavesLabel) {
        emitSignal("XAyatanaNewLabel", {clearedLabel, QString()});
    }
    sentToolTip_ = {};    // the encoding may differ
    graphDrawn_ = false;  // and whether the picture goes in a file
    updateToolTip();
}

void SniStatusItem::setTitle(const StatusTitle& title) {
    assert(onQtMainThread());
    rawTitle_ = title;
    present();
    updateToolTip();
}

void SniStatusItem::setSummary(const StatusSummary& summary) {
    assert(onQtMainThread());
    const QString location = QString::fromStdString(summary.location);
    const QString connection = QString::fromStdString(summary.connection);
    if (location != locationLine_ || connection != connectionLine_) {
        dropKeptProperties();  // IconAccessibleDesc, which has no signal of its own
    }
    locationLine_ = location;
    connectionLine_ = connection;
    warningLine_ = QString::fromStdString(summary.warning);
    if (summary.history != history_) {
        history_ = summary.history;
        graphDrawn_ = false;
        dropKeptProperties();  // a reader of the tooltip gets the graph as it is now
    }
    updateToolTip();
}

// Most hosts go by Status and the attention icon; MATE's tray and XEmbed trays know neither,
// so the icon itself carries the sign while attention is needed (present()), and the attention
// icon is that same picture. xfce, LXQt and GNOME re-read the attention icon only on
// NewAttentionIcon (so every new picture while it lasts says so too, present()), and xfce keeps
// an attention picture it was once given until it is taken away: it is offered only while it is
// meant.
void SniStatusItem::setAttention(const std::string& reason) {
    assert(onQtMainThread());
    const QString wanted = QString::fromStdString(reason);
    if (wanted == attention_) {
        return;
    }
    const bool statusChanged = wanted.isEmpty() != attention_.isEmpty();
    attention_ = wanted;
    present();
    if (statusChanged) {
        emitSignal("NewStatus", {status()});
    }
}

QString SniStatusItem::status() const {
    return attention_.isEmpty() ? QStringLiteral("Active") : QStringLiteral("NeedsAttention");
}

void SniStatusItem::setSecondaryActivationHandler(std::function<void()> handler) {
    assert(onQtMainThread());
    secondaryActivation_ = std::move(handler);
}

void SniStatusItem::present() {
    if (!rawTitle_) {
        return;
    }
    TitlePresentation title = presentTitle(*rawTitle_, host_.label);
    if (!attention_.isEmpty()) {
        title.attention = true;
        // A label is read before the icon: it says so too.
        if (host_.label == LabelHost::drawsLabel) {
            title.label = title.label.isEmpty() ? QStringLiteral("\u26A0")
                                                : QStringLiteral("\u26A0 ") + title.label;
        }
    }
    if (title == title_) {
        return;
    }
    const bool iconChanged = title.flag != title_.flag || title.badge != title_.badge ||
                             title.attention != title_.attention;
    const bool labelChanged = title.label != title_.label;
    const bool attentionIconChanged = iconChanged && (title.attention || title_.attention);
    title_ = title;

    if (iconChanged) {
        offerIcon(*icons_.icons(title_));
    }
    if (attentionIconChanged) {
        emitSignal("NewAttentionIcon");
    }
    if (labelChanged && host_.label == LabelHost::drawsLabel) {
        emitSignal("XAyatanaNewLabel", {sentLabel(), sentLabelGuide()});
    }
}

// How each host picks the picture it draws, from its own source (Debian 12 versions), and what
// makes it draw our pixels unscaled:
//
// - Plasma 5.27 (plasmashell's tray): IconName first, through a KIconLoader given IconThemePath as
//   an application folder; the pixmaps (one QIcon of all) only when the name is not found. Asks the
//   panel's icon size (16, 22, 32, 48) times the device pixel ratio. Exact: NAME in
//   hicolor/22x22/apps, and 22x22@2 at 2x.
// - LXQt 1.2 (statusnotifier plugin): IconName through the theme, else every
//   IconThemePath/hicolor/*/*/NAME.png in one QIcon (a NAME.png at the top would be taken alone);
//   the pixmaps only without a name. Asks the button's icon size (22) times the ratio; QIcon takes
//   the smallest at least that. Exact: a file of exactly that size.
// - MATE 1.27 (notification area): IconName through the default GTK theme with IconThemePath
//   appended; the pixmaps (the largest not above the size) only without a name. Asks the item's
//   height. Exact: NAME in a size folder of the system's hicolor index (16, 22, 24, 32, 48, @2).
// - xfce4-panel 4.18 status tray: a file path in IconName is loaded and shrunk; a name is looked
//   up in IconThemePath at icon size times scale, in device pixels; else the pixmap, shrunk.
//   Exact: NAME at 16, 22, 32 (16 at 2x), 44.
// - waybar 0.9.17: an existing file is loaded and scaled; else a GTK theme searching only
//   IconThemePath, FORCE_SIZE at icon-size times scale; else the largest pixmap, scaled. Exact:
//   NAME at that size.
// - Cinnamon 5.6 (xapp-sn-watcher): a path is passed on; a name is looked up in the system theme,
//   else IconThemePath at the applet's size (24) times scale, and the file found is passed on;
//   else the largest pixmap, written to a file. Exact: NAME at 24.
// - GNOME Shell 43, AppIndicator 46: "NAME-panel" with generic fallback in the default search path
//   plus IconThemePath, kept by name and size; pixmaps: the smallest at least the size. Asks 16
//   times scale. Exact: NAME at 16 (16x16@2 at 2x).
// - Enlightenment 0.25 (systray module): IconThemePath + IconName gives the LARGEST of
//   hicolor/512x512 down to 16x16; then the pixmap with the most pixels, scaled to the shelf
//   height minus 5 (29). Exact: no name, the largest pixmap of that size.
// - Ayatana indicator service, xfce4-indicator-plugin: IconName only, IconThemePath added to its
//   GTK theme, at the indicator's size. Exact: NAME at that size.
// - XEmbed trays (Budgie, IceWM, Fluxbox, trayer): QtTrayStatusItem's QIcon painted into the
//   tray's slot (24; Fluxbox about 18) times the ratio. Exact: an icon engine that draws the size
//   asked.
//
// So a picture gets a name of its own in a private theme folder with every size, and every host
// is offered that name, its folder and the pixmaps a picking host chooses from; Plasma and MATE
// get only the pixmaps, the Ayatana service the file of the size it draws instead of the name,
// and Enlightenment a folder of its size alone (see IconOffer).
void SniStatusItem::offerIcon(const TitleIcons& icons) {
    SniPixmapList pixmaps;
    iconName_.clear();
    iconFile_.clear();
    flatName_.clear();
    if (offersNames()) {
        for (int size : offeredPixmapSizes) {
            if (const QImage* image = icons.image(size)) {
                pixmaps.append(toPixmap(*image));
            }
        }
        if (writesTheme() && !theme_.root().isEmpty() && theme_.publish(icons)) {
            iconName_ = icons.name;
            if (host_.offer == IconOffer::filePath) {
                iconFile_ = theme_.pictureFile(icons.name, host_.offerSize);
            }
        }
    } else {
        for (int size : titleIconSizes) {
            if (size < host_.offerSize) {
                pixmaps.append(toPixmap(*icons.image(size)));
            }
        }
        const QImage exact = icons_.image(title_, host_.offerSize);
        pixmaps.append(toPixmap(exact));
        if (!theme_.root().isEmpty() && theme_.publishFlat(icons.name, exact)) {
            flatName_ = icons.name;
        }
    }
    pixmaps_ = pixmaps;
    const QString path = iconThemePath();
    if (path != sentThemePath_) {
        sentThemePath_ = path;
        emitSignal("NewIconThemePath", {path});
    }
    emitSignal("NewIcon");
}

QString SniStatusItem::iconName() const {
    switch (host_.offer) {
        case IconOffer::filePath:
            return iconFile_;
        case IconOffer::flatFolder:
            return flatName_;
        case IconOffer::pixmaps:
            return {};
        case IconOffer::named:
            break;
    }
    return iconName_;
}

QString SniStatusItem::iconThemePath() const {
    if (iconName().isEmpty()) {
        return {};
    }
    return host_.offer == IconOffer::flatFolder ? theme_.flatRoot(host_.offerSize) : theme_.root();
}

// The indicator service's client (libayatana-indicator's indicator-application) drops its
// label widget when the label becomes empty and makes a new one when it comes back, detaching
// the menu and re-adding the whole entry each time; xfce4-indicator-plugin then destroys the
// dropped widget a second time (a GTK critical). A label that is never empty keeps the widget:
// a zero-width space, without a guide, takes no room beside the icon.
bool SniStatusItem::keepsLabelWidget() const {
    return host_.process.startsWith(QLatin1String("ayatana-indicat")) ||
           host_.process.startsWith(QLatin1String("indicator-appli"));
}

QString SniStatusItem::sentLabel() const {
    return title_.label.isEmpty() && keepsLabelWidget() ? QStringLiteral("\u200b") : title_.label;
}

QString SniStatusItem::sentLabelGuide() const {
    return title_.label.isEmpty() && keepsLabelWidget() ? QString() : labelGuide();
}

void SniStatusItem::setMenu(const std::vector<MenuEntry>& entries) {
    assert(onQtMainThread());
    menu_.setMenu(entries);
    entries_ = entries;
    if (popup_) {
        popup_->setEntries(entries_);
    }
}

QString SniStatusItem::toolTipLines() const {
    QStringList lines;
    for (const QString& line : {locationLine_, connectionLine_, warningLine_}) {
        if (!line.isEmpty()) {
            lines.append(line);
        }
    }
    return lines.join(u'\n');
}

SniToolTip SniStatusItem::toolTip() const {
    SniToolTip tip;
    tip.title = toolTipText(title_.fullTitle, host_.toolTip);
    const QString lines = toolTipLines();
    tip.description = toolTipText(lines, host_.toolTip);
    if (!history_.empty()) {
        drawGraph();
        tip.pixmaps = graphPixmaps_;
        if (host_.toolTipImage && !graphUrl_.isEmpty()) {
            tip.description =
                toolTipTextWithImage(lines, graphUrl_, SniStatusItem::graphPictureSize);
        }
    }
    return tip;
}

// Drawn only once a host reads the tooltip: most never do between two checks, and a host that
// draws the picture from a file (Plasma) gets a new file name for each graph, since it keeps
// pictures by name.
void SniStatusItem::drawGraph() const {
    if (graphDrawn_) {
        return;
    }
    graphDrawn_ = true;
    graphPixmaps_.clear();
    for (const int size : graphIconSizes) {
        graphPixmaps_.append(toPixmap(renderHistoryGraph(history_, QSize(size, size))));
    }
    graphUrl_.clear();
    if (!host_.toolTipImage) {
        return;
    }
    const QString folder = iconFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return;
    }
    static int generation = 0;
    const QString path = QStringLiteral("%1/graph-%2-%3.png")
                             .arg(folder)
                             .arg(QCoreApplication::applicationPid())
                             .arg(++generation);
    // Written whole under another name, then renamed, so Plasma never reads half a picture; no
    // sync: the picture is made again whenever it is missing.
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    const QImage picture = renderHistoryGraph(history_, SniStatusItem::graphPictureSize);
    const bool written = file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG");
    file.close();
    if (!written || !QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return;
    }
    graphFiles_.push_back(path);
    // The one offered and the one before it, which a host may still be loading.
    while (graphFiles_.size() > 2) {
        QFile::remove(graphFiles_.front());
        graphFiles_.pop_front();
    }
    graphUrl_ = QUrl::fromLocalFile(path).toString();
}

QString SniStatusItem::accessibleDescription() const {
    QStringList lines;
    for (const QString& line : {locationLine_, connectionLine_, warningLine_}) {
        if (!line.isEmpty()) {
            lines.append(line);
        }
    }
    return lines.isEmpty() ? QStringLiteral("Tobrel") : lines.join(QStringLiteral("; "));
}

// Told when the texts change, not for a new check alone: each signal makes a host read every
// property again, and a graph that only moved on by one bar like the last is not worth a round
// of that each cycle. A host that reads the tooltip for any reason gets the graph as it is now,
// and the texts change with nearly every check (the latency's figure, the connection).
void SniStatusItem::updateToolTip() {
    SniToolTip tip;
    tip.title = toolTipText(title_.fullTitle, host_.toolTip);
    tip.description = toolTipText(toolTipLines(), host_.toolTip);
    if (tip.title == sentToolTip_.title && tip.description == sentToolTip_.description) {
        return;
    }
    sentToolTip_ = tip;
    emitSignal("NewToolTip");
}

QVariantMap SniStatusItem::properties() const {
    const QString description = accessibleDescription();
    QVariantMap all{
        {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
        {QStringLiteral("Id"), QStringLiteral("tobrel")},
        {QStringLiteral("Title"), QStringLiteral("Tobrel")},
        {QStringLiteral("Status"), status()},
        {QStringLiteral("IconName"), iconName()},
        {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps_)},
        {QStringLiteral("IconThemePath"), iconThemePath()},
        {QStringLiteral("IconAccessibleDesc"), description},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(SniPixmapList{})},
        {QStringLiteral("AttentionIconName"), attention_.isEmpty() ? QString() : iconName()},
        {QStringLiteral("AttentionIconPixmap"),
         QVariant::fromValue(attention_.isEmpty() ? SniPixmapList{} : pixmaps_)},
        {QStringLiteral("AttentionAccessibleDesc"),
         attention_.isEmpty() ? description : attention_},
        {QStringLiteral("AttentionMovieName"), QString()},
        {QStringLiteral("ToolTip"), QVariant::fromValue(toolTip())},
        {QStringLiteral("ItemIsMenu"), true},
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(menuPath))},
        {QStringLiteral("XAyatanaOrderingIndex"), 0u},
    };
    if (host_.label == LabelHost::drawsLabel) {
        all.insert(QStringLiteral("XAyatanaLabel"), sentLabel());
        all.insert(QStringLiteral("XAyatanaLabelGuide"), sentLabelGuide());
    }
    return all;
}

QString SniStatusItem::introspect(const QString& path) const {
    (void)path;
    return host_.label == LabelHost::drawsLabel
               ? QStringLiteral(TOBREL_INTERFACE_STATUS_NOTIFIER_ITEM)
               : QStringLiteral(TOBREL_INTERFACE_STATUS_NOTIFIER_ITEM_NO_LABEL);
}

namespace {

// The answer to a Properties call from `all`, the item's properties.
QDBusMessage propertiesReply(const QDBusMessage& message, const QVariantMap& all) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    if (member == QLatin1String("Get") && signature == QLatin1String("ss")) {
        if (args[0].toString() != itemInterface) {
            return message.createErrorReply(QDBusError::UnknownInterface, args[0].toString());
        }
        const auto found = all.find(args[1].toString());
        if (found == all.end()) {
            return message.createErrorReply(QDBusError::UnknownProperty, args[1].toString());
        }
        return message.createReply(QVariant::fromValue(QDBusVariant(*found)));
    }
    if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
        const QString interface = args[0].toString();
        if (!interface.isEmpty() && interface != itemInterface) {
            return message.createReply(QVariantMap());
        }
        return message.createReply(all);
    }
    if (member == QLatin1String("Set")) {
        return message.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("read-only"));
    }
    return message.createErrorReply(QDBusError::InvalidArgs,
                                    member + QStringLiteral(" (") + signature + u')');
}

}  // namespace

void SniStatusItem::dropKeptProperties() {
    keptProperties_.reset();
    endpoint_.dropReader();
}

bool SniStatusItem::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    noteReader(message.service());
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    const auto reply = [&](const QVariantList& out = {}) {
        connection.send(message.createReply(out));
        return true;
    };
    const auto error = [&](QDBusError::ErrorType type, const QString& text) {
        connection.send(message.createErrorReply(type, text));
        return true;
    };

    if (message.interface() == propertiesInterface) {
        // Built once per change and shared by every reader until the next one; from then on
        // answered without this thread. A sender not seen before still comes here first, since
        // a new program reading the item may be one more host that draws it.
        if (!keptProperties_) {
            keptProperties_ = properties();
            endpoint_.setReader(
                [all = *keptProperties_, known = readers_](const QDBusMessage& call) {
                    return call.interface() == propertiesInterface && known.contains(call.service())
                               ? std::optional<QDBusMessage>(propertiesReply(call, all))
                               : std::nullopt;
                });
        }
        connection.send(propertiesReply(message, *keptProperties_));
        return true;
    }
    if (message.interface().isEmpty()
            ? member == QLatin1String("Introspect") || member == QLatin1String("Ping") ||
                  member == QLatin1String("GetMachineId")
            : message.interface() != itemInterface) {
        return false;  // introspection and the peer interface: Qt answers those
    }
    if (signature == QLatin1String("ii") &&
        (member == QLatin1String("Activate") || member == QLatin1String("ContextMenu"))) {
        const bool activate = member == QLatin1String("Activate");
        if (activate && host_.activate == OnActivate::refuse) {
            return error(QDBusError::NotSupported, QStringLiteral("the host opens the menu"));
        }
        reply();
        // Hosts that open the menu themselves call Activate only on a double click (GNOME);
        // the others expect the program to show something, and the menu is all there is.
        if (!activate || host_.activate == OnActivate::showMenu) {
            popUpMenu(args[0].toInt(), args[1].toInt());
        }
        return true;
    }
    // A middle click on most hosts. GNOME's extension tries the Ayatana form first and falls
    // back to SecondaryActivate only on UnknownMethod.
    if ((signature == QLatin1String("ii") && member == QLatin1String("SecondaryActivate")) ||
        (signature == QLatin1String("u") && member == QLatin1String("XAyatanaSecondaryActivate"))) {
        reply();
        if (secondaryActivation_) {
            secondaryActivation_();
        }
        return true;
    }
    if (signature == QLatin1String("is") && member == QLatin1String("Scroll")) {
        return reply();
    }
    if (signature == QLatin1String("s") && member == QLatin1String("ProvideXdgActivationToken")) {
        return reply();
    }
    // Qt's own answer would be UnknownInterface, which hosts take as a broken item.
    return error(QDBusError::UnknownMethod,
                 QStringLiteral("no method %1 with signature \"%2\"").arg(member, signature));
}

void SniStatusItem::popUpMenu(int x, int y) {
    // Only X11 lets a program place a menu at a point of the screen; on Wayland the hosts
    // (waybar) open the menu themselves.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    if (!popup_) {
        popup_ = std::make_unique<EntryMenu>();
        popup_->setActionHandler(handler_);
        popup_->setEntries(entries_);
    }
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.append(screen->geometry());
    }
    // QMenu::popup keeps the menu on the screen of the point.
    popup_->menu().popup(activateMenuPoint(QPoint(x, y), QCursor::pos(), screens));
}

QPoint activateMenuPoint(QPoint given, QPoint pointer, const QList<QRect>& screens) {
    // Far enough for a large panel's item, whose corner is half its size from the click.
    constexpr int nearby = 128;
    const bool onScreen = std::any_of(screens.begin(), screens.end(),
                                      [&](const QRect& screen) { return screen.contains(given); });
    const QPoint distance = given - pointer;
    const bool nearPointer = std::abs(distance.x()) <= nearby && std::abs(distance.y()) <= nearby;
    return given != QPoint(0, 0) && onScreen && nearPointer ? given : pointer;
}

void SniStatusItem::emitSignal(const char* name, const QVariantList& arguments) {
    // Before the signal goes out, so that no answer from the old properties can follow it.
    dropKeptProperties();
    if (!exported_) {
        return;
    }
    // A host reads the item again for each signal (xfce twice, with GetAll), however often
    // the number changes.
    endpoint_.grantEachSender(readsPerSignal);
    QDBusMessage signal =
        QDBusMessage::createSignal(itemPath, itemInterface, QString::fromLatin1(name));
    signal.setArguments(arguments);
    connection_.send(signal);
}

// A run ended by SIGKILL or a crash leaves its icon files; the next run clears them.
void SniStatusItem::removeLeftoverIconFiles(QString folder) {
    if (folder.isEmpty()) {
        folder = iconFolder();
        if (folder.isEmpty()) {
            return;
        }
    }
    IconThemeFolder::removeLeftovers(folder);
    static const QRegularExpression name(
        QStringLiteral("^(?:icon|graph)-([1-9][0-9]{0,9})-[0-9]+\\.png$"));
    const QDir dir(folder);
    for (const QString& file : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = name.match(file);
        if (!match.hasMatch()) {
            continue;
        }
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        if (!ok || pid > 0x7fffffff || pid == QCoreApplication::applicationPid()) {
            continue;
        }
        // EPERM: the process runs under another user; only "no such process" is gone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        const QByteArray path = QFile::encodeName(dir.filePath(file));
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        ::unlink(path.constData());
    }
}

}  // namespace tobrel
