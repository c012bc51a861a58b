// The least a tray item on Qt's D-Bus can be: a QGuiApplication that exports one
// StatusNotifierItem with a 22 px icon and registers it with the watcher. A reference for the
// benchmark's start-up time only.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QImage>
#include <QtEndian>

namespace {

// Marshalled as the D-Bus structure (iiay): width, height, then four bytes for each pixel.
struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// The fields go out in the order in which operator>> reads them back; changing one side alone
// breaks the pairing and the signature.
QDBusArgument& operator<<(QDBusArgument& out, const Pixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.bytes;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Pixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.bytes;
    in.endStructure();
    return in;
}

}  // namespace

// Has to stand at global scope, hence the break between the two unnamed namespaces, and ahead of
// the QVariant::fromValue call in Item.
Q_DECLARE_METATYPE(Pixmap)

namespace {

class Item final : public QDBusVirtualObject {
  public:
    Item() {
        QImage image(22, 22, QImage::Format_ARGB32);
        image.fill(qRgb(0, 120, 200));
        Pixmap pixmap{22, 22, QByteArray(22 * 22 * 4, '\0')};
        auto* out = reinterpret_cast<uchar*>(pixmap.bytes.data());
        for (int y = 0; y < 22; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < 22; ++x, out += 4) {
                // A QRgb is a host-order 0xAARRGGBB number, so storing it big-endian gives the
                // bytes A, R, G, B on any machine: the fill colour 0xFF0078C8 becomes FF 00 78 C8.
                qToBigEndian<quint32>(line[x], out);
            }
        }
        properties_ = {{QStringLiteral("Id"), QStringLiteral("minimal")},
                       {QStringLiteral("Title"), QStringLiteral("Minimal")},
                       {QStringLiteral("Status"), QStringLiteral("Active")},
                       {QStringLiteral("IconPixmap"), QVariant::fromValue(QList<Pixmap>{pixmap})}};
    }

    QString introspect(const QString&) const override {
        return QStringLiteral("  <interface name=\"org.kde.StatusNotifierItem\"/>\n");
    }

    // Answers property reads straight from properties_; false leaves any other message to Qt as
    // not handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("GetAll")) {
            connection.send(message.createReply(properties_));
            return true;
        }
        if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
            // Argument 0 is the interface name, which is not checked, and argument 1 the property.
            // The QDBusVariant wrapper makes the reply's type "v", as Properties.Get requires.
            connection.send(message.createReply(QVariant::fromValue(
                QDBusVariant(properties_.value(message.arguments()[1].toString())))));
            return true;
        }
        return false;
    }

  private:
    QVariantMap properties_;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Both the structure and its list need registering before a reply carrying IconPixmap can be
    // marshalled.
    qDBusRegisterMetaType<Pixmap>();
    qDBusRegisterMetaType<QList<Pixmap>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    Item item;
    const QString service =
        QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    // The object is exported before the name is claimed and the watcher told, so a host that reads
    // at once finds it there.
    if (!bus.registerVirtualObject(QStringLiteral("/StatusNotifierItem"), &item) ||
        !bus.registerService(service)) {
        return 1;
    }
    QDBusMessage registration = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("RegisterStatusNotifierItem"));
    registration << service;
    // Does not wait, and the reply is dropped, so the event loop starts whether or not a watcher
    // answers.
    bus.asyncCall(registration);
    return QGuiApplication::exec();
}
