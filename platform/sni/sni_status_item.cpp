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
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QtEndian>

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

int nextIconGeneration() {
    static int generation = 0;
    return ++generation;
}

QString iconFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/tobrel");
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

}  // namespace

SniStatusItem::SniStatusItem(QDBusConnection connection, TitleIconCache& icons,
                             BusThreadObject::Options serving, QObject* parent)
    : QDBusVirtualObject(parent),
      connection_(connection),
      icons_(icons),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(nextInstance())),
      menu_(connection, menuPath, serving, this),
      endpoint_(connection, itemPath, *this, itemServing(serving)) {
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
    for (const QString& path : iconFiles_) {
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

void SniStatusItem::setHost(const TrayHost& host) {
    assert(onQtMainThread());
    if (host == host_) {
        return;
    }
    host_ = host;
    dropKeptProperties();  // which properties there are, and the tooltip's encoding
    endpoint_.setIntrospection(introspect(itemPath));
    present();
    sentToolTip_ = {};  // the encoding may differ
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
    updateToolTip();
}

void SniStatusItem::present() {
    if (!rawTitle_) {
        return;
    }
    const TitlePresentation title = presentTitle(*rawTitle_, host_.label);
    if (title == title_) {
        return;
    }
    const bool iconChanged = title.flag != title_.flag || title.badge != title_.badge;
    const bool labelChanged = title.label != title_.label;
    title_ = title;

    if (iconChanged) {
        const auto rendered = icons_.icons(title_);
        SniPixmapList pixmaps;
        for (const QImage& image : rendered->images) {
            pixmaps.append(toPixmap(image));
        }
        pixmaps_ = pixmaps;
        writeIconFile(rendered->png);
        emitSignal("NewIcon");
    }
    if (labelChanged && host_.label == LabelHost::drawsLabel) {
        emitSignal("XAyatanaNewLabel", {sentLabel(), sentLabelGuide()});
    }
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

SniToolTip SniStatusItem::toolTip() const {
    SniToolTip tip;
    tip.title = toolTipText(title_.fullTitle, host_.toolTip);
    QStringList lines;
    for (const QString& line : {locationLine_, connectionLine_}) {
        if (!line.isEmpty()) {
            lines.append(line);
        }
    }
    tip.description = toolTipText(lines.join(u'\n'), host_.toolTip);
    return tip;
}

QString SniStatusItem::accessibleDescription() const {
    QStringList lines;
    for (const QString& line : {locationLine_, connectionLine_}) {
        if (!line.isEmpty()) {
            lines.append(line);
        }
    }
    return lines.isEmpty() ? QStringLiteral("Tobrel") : lines.join(QStringLiteral("; "));
}

void SniStatusItem::updateToolTip() {
    const SniToolTip tip = toolTip();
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
        {QStringLiteral("Status"), QStringLiteral("Active")},
        {QStringLiteral("IconName"), iconPath_},
        {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps_)},
        {QStringLiteral("IconThemePath"), QString()},
        {QStringLiteral("IconAccessibleDesc"), description},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(SniPixmapList{})},
        {QStringLiteral("AttentionIconName"), QString()},
        {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(SniPixmapList{})},
        {QStringLiteral("AttentionAccessibleDesc"), description},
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
        // answered without this thread.
        if (!keptProperties_) {
            keptProperties_ = properties();
            endpoint_.setReader([all = *keptProperties_](const QDBusMessage& call) {
                return call.interface() == propertiesInterface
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
    // A middle click means nothing here. GNOME's extension tries the Ayatana form first and
    // falls back to SecondaryActivate only on UnknownMethod.
    if ((signature == QLatin1String("ii") && member == QLatin1String("SecondaryActivate")) ||
        (signature == QLatin1String("u") && member == QLatin1String("XAyatanaSecondaryActivate"))) {
        return reply();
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
    QDBusMessage signal =
        QDBusMessage::createSignal(itemPath, itemInterface, QString::fromLatin1(name));
    signal.setArguments(arguments);
    connection_.send(signal);
}

// xfce4-indicator-plugin and the Ayatana service read only IconName and cache by name, so
// every new picture gets a new file name. Hosts read the file some time after NewIcon, in
// another thread (GNOME's extension), and may still be reading an older name when the next
// picture comes: the last few files stay, and only older ones go.
void SniStatusItem::writeIconFile(const QByteArray& png) {
    const QString folder = iconFolder();
    QString path;
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        path = QStringLiteral("%1/icon-%2-%3.png")
                   .arg(folder)
                   .arg(QCoreApplication::applicationPid())
                   .arg(nextIconGeneration());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
            path.clear();
        }
    }
    if (!path.isEmpty()) {
        iconFiles_.push_back(path);
    }
    while (iconFiles_.size() > keptIconFiles) {
        QFile::remove(iconFiles_.front());
        iconFiles_.pop_front();
    }
    iconPath_ = path;
}

// A run ended by SIGKILL or a crash leaves its icon file; the next run clears them.
void SniStatusItem::removeLeftoverIconFiles(QString folder) {
    if (folder.isEmpty()) {
        folder = iconFolder();
        if (folder.isEmpty()) {
            return;
        }
    }
    static const QRegularExpression name(QStringLiteral("^icon-([1-9][0-9]{0,9})-[0-9]+\\.png$"));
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
