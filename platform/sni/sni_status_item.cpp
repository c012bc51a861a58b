#include "platform/sni/sni_status_item.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

namespace tobrel {

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");

int nextInstance() {
    static int instance = 0;
    return ++instance;
}

int nextIconGeneration() {
    static int generation = 0;
    return ++generation;
}

SniPixmap toPixmap(const QImage& argb) {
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

}  // namespace

// The D-Bus face of SniStatusItem.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.kde.StatusNotifierItem\">\n"
                "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
                "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
                "    <property name=\"XAyatanaLabel\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"XAyatanaLabelGuide\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"XAyatanaOrderingIndex\" type=\"u\" access=\"read\"/>\n"
                "    <method name=\"Activate\">\n"
                "      <arg type=\"i\" name=\"x\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"y\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SecondaryActivate\">\n"
                "      <arg type=\"i\" name=\"x\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"y\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"ContextMenu\">\n"
                "      <arg type=\"i\" name=\"x\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"y\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Scroll\">\n"
                "      <arg type=\"i\" name=\"delta\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"orientation\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"ProvideXdgActivationToken\">\n"
                "      <arg type=\"s\" name=\"token\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"NewTitle\"/>\n"
                "    <signal name=\"NewIcon\"/>\n"
                "    <signal name=\"NewAttentionIcon\"/>\n"
                "    <signal name=\"NewOverlayIcon\"/>\n"
                "    <signal name=\"NewToolTip\"/>\n"
                "    <signal name=\"NewStatus\">\n"
                "      <arg type=\"s\" name=\"status\"/>\n"
                "    </signal>\n"
                "    <signal name=\"XAyatanaNewLabel\">\n"
                "      <arg type=\"s\" name=\"label\"/>\n"
                "      <arg type=\"s\" name=\"guide\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(tobrel::SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(tobrel::SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(tobrel::SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(tobrel::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

  public:
    explicit StatusNotifierItemAdaptor(SniStatusItem* item)
        : QDBusAbstractAdaptor(item), item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("tobrel"); }
    QString title() const { return QStringLiteral("Tobrel"); }
    QString status() const { return QStringLiteral("Active"); }
    QString iconName() const { return item_->iconName(); }
    SniPixmapList iconPixmap() const { return item_->iconPixmaps(); }
    QString empty() const { return {}; }
    SniPixmapList noPixmaps() const { return {}; }
    SniToolTip toolTip() const { return item_->toolTip(); }
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(menuPath); }
    QString label() const { return item_->label(); }
    QString labelGuide() const { return SniStatusItem::labelGuide(); }
    uint orderingIndex() const { return 0; }

  public slots:
    // Everything the item offers is in its menu, which hosts open themselves (ItemIsMenu).
    // Hosts that call these anyway take the error as "open the menu instead".
    void Activate(int x, int y, const QDBusMessage& message) { notSupported(x, y, message); }
    void SecondaryActivate(int x, int y, const QDBusMessage& message) {
        notSupported(x, y, message);
    }
    void ContextMenu(int x, int y, const QDBusMessage& message) { notSupported(x, y, message); }
    void Scroll(int delta, const QString& orientation) {
        (void)delta;
        (void)orientation;
    }
    void ProvideXdgActivationToken(const QString& token) { (void)token; }

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

  private:
    void notSupported(int x, int y, const QDBusMessage& message) {
        (void)x;
        (void)y;
        message.setDelayedReply(true);
        item_->connection_.send(message.createErrorReply(QDBusError::NotSupported,
                                                         QStringLiteral("the item is a menu")));
    }

    SniStatusItem* item_;
};

SniStatusItem::SniStatusItem(QDBusConnection connection, QObject* parent)
    : QObject(parent),
      connection_(connection),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(nextInstance())),
      menu_(connection, menuPath, this) {
    registerDBusTypes();
    adaptor_ = new StatusNotifierItemAdaptor(this);
    exported_ = connection_.registerObject(itemPath, this, QDBusConnection::ExportAdaptors) &&
                menu_.isExported() && connection_.registerService(serviceName_);
}

SniStatusItem::~SniStatusItem() {
    if (exported_) {
        connection_.unregisterService(serviceName_);
        connection_.unregisterObject(itemPath);
    }
    if (!iconPath_.isEmpty()) {
        QFile::remove(iconPath_);
    }
}

void SniStatusItem::setActionHandler(ActionHandler handler) {
    menu_.setActionHandler(std::move(handler));
}

void SniStatusItem::setTitle(const std::string& flag, const std::string& indicator) {
    const TitlePresentation title = presentTitle(flag, indicator, LabelHost::drawsLabel);
    if (title == title_) {
        return;
    }
    const bool iconChanged = title.flag != title_.flag || title.badge != title_.badge;
    const bool labelChanged = title.label != title_.label;
    title_ = title;

    if (iconChanged) {
        SniPixmapList pixmaps;
        QImage largest;
        for (int size : titleIconSizes) {
            largest = renderTitleIcon(title_, size);
            pixmaps.append(toPixmap(largest));
        }
        pixmaps_ = pixmaps;
        writeIconFile(largest);
        emit adaptor_->NewIcon();
    }
    if (labelChanged) {
        emit adaptor_->XAyatanaNewLabel(title_.label, labelGuide());
    }
    updateToolTip();
}

void SniStatusItem::setMenu(const std::vector<MenuEntry>& entries) {
    menu_.setMenu(entries);
    // The lines worth a glance without opening the menu: where the address is, and how the
    // connection is. The address itself stays in the menu.
    const auto lineAt = [&](std::size_t index) {
        if (index < entries.size() && !entries[index].isSeparator) {
            return QString::fromStdString(entries[index].title);
        }
        return QString();
    };
    locationLine_ = lineAt(0);
    connectionLine_ = lineAt(2);
    updateToolTip();
}

SniToolTip SniStatusItem::toolTip() const {
    SniToolTip tip;
    // Hosts read both fields as markup, so what came from outside is escaped.
    tip.title = title_.fullTitle.toHtmlEscaped();
    QStringList lines;
    for (const QString& line : {locationLine_, connectionLine_}) {
        if (!line.isEmpty()) {
            lines.append(line.toHtmlEscaped());
        }
    }
    tip.description = lines.join(u'\n');
    return tip;
}

void SniStatusItem::updateToolTip() {
    const SniToolTip tip = toolTip();
    if (tip.title == sentToolTipTitle_ && tip.description == sentToolTipDescription_) {
        return;
    }
    sentToolTipTitle_ = tip.title;
    sentToolTipDescription_ = tip.description;
    emit adaptor_->NewToolTip();
}

// xfce4-indicator-plugin and the Ayatana service read only IconName and cache by name, so
// every new picture gets a new file name; the previous file goes once the new one is in place.
void SniStatusItem::writeIconFile(const QImage& image) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString folder = runtime + QStringLiteral("/tobrel");
    QString path;
    if (!runtime.isEmpty() && QDir().mkpath(folder)) {
        path = QStringLiteral("%1/icon-%2-%3.png")
                   .arg(folder)
                   .arg(QCoreApplication::applicationPid())
                   .arg(nextIconGeneration());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
            path.clear();
        }
    }
    if (!iconPath_.isEmpty() && iconPath_ != path) {
        QFile::remove(iconPath_);
    }
    iconPath_ = path;
}

}  // namespace tobrel

#include "sni_status_item.moc"
