#include "platform/freedesktop/freedesktop_notifier.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QVariantMap>

#include "platform/icon/title_icon.h"

namespace tobrel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kImageSize = 48;  // what daemons show beside the text; they scale it themselves

// The image-data hint, (iiibiiay): width, height, row stride, alpha, bits per sample, channels,
// then the pixels as RGBA bytes.
struct ImageData {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ImageData& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha
             << image.bitsPerSample << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ImageData& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

ImageData flagImage(const QString& flag) {
    const TitlePresentation title{flag, QString(), QString(), flag};
    const QImage rgba = renderTitleIcon(title, kImageSize).convertToFormat(QImage::Format_RGBA8888);
    ImageData image;
    image.width = rgba.width();
    image.height = rgba.height();
    image.rowStride = static_cast<int>(rgba.bytesPerLine());
    image.data = QByteArray(reinterpret_cast<const char*>(rgba.constBits()),
                            static_cast<qsizetype>(rgba.sizeInBytes()));
    return image;
}

}  // namespace

}  // namespace tobrel

Q_DECLARE_METATYPE(tobrel::ImageData)

namespace tobrel {

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, Diagnostics& diagnostics,
                                         QObject* parent)
    : QObject(parent), bus_(std::move(bus)), diagnostics_(diagnostics) {
    qDBusRegisterMetaType<ImageData>();
}

void FreedesktopNotifier::notify(NoticeTopic topic, const std::string& headline,
                                 const std::string& body, const std::string& iconFlag) {
    Bubble& bubble = bubbles_[topic];
    Message message{QString::fromStdString(headline), QString::fromStdString(body),
                    QString::fromStdString(iconFlag)};
    if (bubble.inFlight) {
        bubble.waiting = std::move(message);
        return;
    }
    send(bubble, message);
}

void FreedesktopNotifier::send(Bubble& bubble, const Message& message) {
    if (!bus_.isConnected()) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // Only a daemon that already runs shows it; starting one on our behalf is the session's
    // business, not a side effect of a country change.
    call.setAutoStartService(false);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tobrel"));
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(flagImage(message.flag)));
    call << QStringLiteral("Tobrel") << bubble.lastId << QString() << message.headline
         << message.body << QStringList() << hints << -1;
    bubble.inFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, &bubble](QDBusPendingCallWatcher* done) { onReply(bubble, done); });
}

void FreedesktopNotifier::onReply(Bubble& bubble, QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    bubble.inFlight = false;
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isValid()) {
        bubble.lastId = reply.value();
    } else if (diagnostics_.enabled(DiagnosticArea::notify)) {
        // Most often org.freedesktop.DBus.Error.NameHasNoOwner: no daemon runs.
        diagnostics_.note(DiagnosticArea::notify,
                          "Notify: " + reply.error().name().toStdString() + ": " +
                              excerptForLog(reply.error().message().toStdString()));
    }
    if (bubble.waiting) {
        const Message next = std::move(*bubble.waiting);
        bubble.waiting.reset();
        send(bubble, next);
    }
}

}  // namespace tobrel
