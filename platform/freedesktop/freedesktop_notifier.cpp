#include "platform/freedesktop/freedesktop_notifier.h"

#include <cassert>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QVariantMap>

#include "platform/icon/title_icon.h"
#include "platform/qt/qt_main_thread.h"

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

// The body as a daemon that reads markup must get it: our texts hold no markup, so every
// character markup gives a meaning to is written as an entity.
QString markupEscaped(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case u'&':
                escaped += QStringLiteral("&amp;");
                break;
            case u'<':
                escaped += QStringLiteral("&lt;");
                break;
            case u'>':
                escaped += QStringLiteral("&gt;");
                break;
            case u'"':
                escaped += QStringLiteral("&quot;");
                break;
            case u'\'':
                escaped += QStringLiteral("&apos;");
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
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

void FreedesktopNotifier::notify(const std::string& headline, const std::string& body,
                                 const std::string& iconFlag) {
    assert(onQtMainThread());
    Message message{QString::fromStdString(headline), QString::fromStdString(body),
                    QString::fromStdString(iconFlag)};
    if (inFlight_) {
        waiting_ = std::move(message);
        return;
    }
    send(message);
}

// A notification goes out in two calls: the daemon is asked what it draws (it may have been
// replaced since the last one), then given the body in the form it reads.
void FreedesktopNotifier::send(const Message& message) {
    if (!bus_.isConnected()) {
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                      QStringLiteral("GetCapabilities"));
    ask.setAutoStartService(false);
    inFlight_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, message](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                const QDBusPendingReply<QStringList> capabilities = *answered;
                if (capabilities.isError() &&
                    (capabilities.error().type() == QDBusError::ServiceUnknown ||
                     capabilities.error().name() ==
                         QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))) {
                    finished(capabilities.error());  // no daemon: Notify would fail the same way
                    return;
                }
                // A daemon that does not say is taken to read markup: an entity shown as it is
                // spoils a word, markup taken as it is could show or fetch anything.
                const bool markup = !capabilities.isValid() ||
                                    capabilities.value().contains(QStringLiteral("body-markup"));
                sendNotify(message, markup);
            });
}

void FreedesktopNotifier::sendNotify(const Message& message, bool bodyIsMarkup) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // Only a daemon that already runs shows it; starting one on our behalf is the session's
    // business, not a side effect of a country change.
    call.setAutoStartService(false);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tobrel"));
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(flagImage(message.flag)));
    call << QStringLiteral("Tobrel") << lastId_ << QString() << message.headline
         << (bodyIsMarkup ? markupEscaped(message.body) : message.body) << QStringList() << hints
         << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &FreedesktopNotifier::onReply);
}

void FreedesktopNotifier::onReply(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isValid()) {
        lastId_ = reply.value();
    }
    finished(reply.isError() ? std::optional(reply.error()) : std::nullopt);
}

void FreedesktopNotifier::finished(const std::optional<QDBusError>& error) {
    inFlight_ = false;
    if (error && diagnostics_.enabled(DiagnosticArea::notify)) {
        // Most often org.freedesktop.DBus.Error.NameHasNoOwner: no daemon runs.
        diagnostics_.note(DiagnosticArea::notify,
                          "Notify: " + error->name().toStdString() + ": " +
                              excerptForLog(error->message().toStdString()));
    }
    if (waiting_) {
        const Message next = std::move(*waiting_);
        waiting_.reset();
        send(next);
    }
}

}  // namespace tobrel
