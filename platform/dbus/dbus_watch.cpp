#include "platform/dbus/dbus_watch.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>

#include "platform/dbus/state_properties.h"

namespace tobrel {

namespace {

// Between taking the name and exporting the object the instance builds its tray item; a fetch
// in that gap finds no object. Retried briefly, then given up until the next owner.
constexpr int retryMilliseconds = 100;
constexpr int maxAttempts = 50;

}  // namespace

DbusWatch::DbusWatch(QDBusConnection connection, WatchFormat format, Output output, QObject* parent)
    : QObject(parent),
      connection_(connection),
      format_(format),
      output_(std::move(output)),
      owners_(tobrelService, connection, QDBusServiceWatcher::WatchForOwnerChange) {
    retry_.setSingleShot(true);
    retry_.setInterval(retryMilliseconds);
    connect(&retry_, &QTimer::timeout, this, &DbusWatch::fetch);
}

void DbusWatch::start() {
    for (const std::string& line : watchPreamble(format_)) {
        if (!output_.line(line)) {
            output_.readerGone();
            return;
        }
    }
    // Subscribed before asking who owns the name, so that no change falls in between; a change
    // that came before is in the answer. Qt follows the name's owner and lets through only its
    // signals.
    connect(&owners_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                onOwnerChanged(newOwner);
            });
    connection_.connect(tobrelService, tobrelObjectPath,
                        QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"), this,
                        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    const QDBusReply<QString> owner = connection_.interface()->serviceOwner(tobrelService);
    onOwnerChanged(owner.isValid() ? owner.value() : QString());
}

void DbusWatch::onOwnerChanged(const QString& newOwner) {
    ++generation_;
    retry_.stop();
    properties_.reset();
    if (newOwner.isEmpty()) {
        output_.note(running_ ? "Tobrel завершился; жду нового запуска"
                              : "Tobrel не запущен; жду его запуска");
        running_ = false;
        show(std::nullopt);
        return;
    }
    running_ = true;
    attempts_ = 0;
    fetch();
}

void DbusWatch::fetch() {
    ++attempts_;
    QDBusMessage call = QDBusMessage::createMethodCall(
        tobrelService, tobrelObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    call << tobrelInterface;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = generation_](QDBusPendingCallWatcher* done) {
                onFetched(done, generation);
            });
}

void DbusWatch::onFetched(QDBusPendingCallWatcher* call, int generation) {
    call->deleteLater();
    if (generation != generation_) {
        return;
    }
    const QDBusPendingReply<QVariantMap> reply = *call;
    if (reply.isError()) {
        if (attempts_ < maxAttempts) {
            retry_.start();
        } else {
            output_.note("Tobrel не отвечает по D-Bus (" + reply.error().message().toStdString() +
                         "); жду нового запуска");
        }
        return;
    }
    properties_ = reply.value();
    show(fromProperties(*properties_));
}

void DbusWatch::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated) {
    if (interface != tobrelInterface || !properties_) {
        return;  // without the whole state a part of it means nothing; the fetch brings it all
    }
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        properties_->insert(it.key(), it.value());
    }
    if (!invalidated.isEmpty()) {
        properties_.reset();
        attempts_ = 0;
        fetch();
        return;
    }
    show(fromProperties(*properties_));
}

void DbusWatch::show(const std::optional<PublicState>& state) {
    // A bar redraws on every line, so a line equal to the last one is left out. The i3bar
    // separator makes later lines differ from the first; they are compared without it.
    std::string line = watchLine(format_, state, true);
    if (lastLine_ == line) {
        return;
    }
    lastLine_ = line;
    if (!first_) {
        line = watchLine(format_, state, false);
    }
    first_ = false;
    if (!output_.line(line)) {
        output_.readerGone();
    }
}

int runWatch(WatchFormat format, int argc, char** argv, Diagnostics& diagnostics) {
    // Blocked before Qt starts its threads, so that only the signalfd sees them.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    const int stopFd = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
    // A closed stdout shows up as a failed write, not as a signal that ends us with status 141.
    signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tobrel"));

    QSocketNotifier stopNotifier(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app,
                     [] { QCoreApplication::exit(0); });

    // A pipe's write end becomes readable (POLLERR) once the reader has closed it: `| head -1`
    // then ends us at once instead of at the next change. Only for pipes: a terminal on fd 1
    // would be readable whenever someone types.
    struct stat out {};
    std::unique_ptr<QSocketNotifier> readerNotifier;
    if (fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode)) {
        readerNotifier = std::make_unique<QSocketNotifier>(STDOUT_FILENO, QSocketNotifier::Read);
        QObject::connect(readerNotifier.get(), &QSocketNotifier::activated, &app,
                         [] { QCoreApplication::exit(0); });
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        diagnostics.notice(DiagnosticArea::watch,
                           "нет сеансовой шины D-Bus: " + bus.lastError().message().toStdString());
        return 1;
    }

    DbusWatch::Output output;
    output.line = [](const std::string& line) {
        return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
               std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    };
    output.note = [&diagnostics](const std::string& note) {
        diagnostics.notice(DiagnosticArea::watch, note);
    };
    output.readerGone = [] { QCoreApplication::exit(0); };
    DbusWatch watch(bus, format, output);
    QTimer::singleShot(0, &watch, [&watch] { watch.start(); });
    const int status = QCoreApplication::exec();
    if (stopFd >= 0) {
        close(stopFd);
    }
    return status;
}

}  // namespace tobrel
