// A StatusNotifierWatcher in a process of its own, so that the item can look at the process
// that owns the watcher. The tests copy this program under the name of a real host's program.
// Prints "ready" once it owns the name; runs until killed.
//   (no argument)  owns org.kde.StatusNotifierWatcher
//   queue          waits in the name's queue, as xfce4-panel's status tray does behind the
//                  Ayatana service
//   queue-read     as queue, then reads each item the watcher has, as that status tray does,
//                  and prints after "ready" a line per item: "label" when the item offered
//                  it a label, "icon" when not, "unread" when the read failed
//   host           owns org.kde.StatusNotifierHost-PID, as Plasma, waybar and MATE do

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include "test_host.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tobrel::test::TestHost host(QStringLiteral("watcher"));
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    const bool reads = mode == QLatin1String("queue-read");
    if (mode == QLatin1String("queue") || reads || mode == QLatin1String("host")) {
        QDBusConnectionInterface* bus = host.connection().interface();
        const QString name =
            mode != QLatin1String("host")
                ? QStringLiteral("org.kde.StatusNotifierWatcher")
                : QStringLiteral("org.kde.StatusNotifierHost-%1").arg(app.applicationPid());
        const auto reply = bus->registerService(name, QDBusConnectionInterface::QueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
            std::fputs("could not ask for the name\n", stderr);
            return 1;
        }
        std::puts("ready");
        std::fflush(stdout);
        if (reads) {
            const QDBusMessage itemsReply =
                host.call(QStringLiteral("org.kde.StatusNotifierWatcher"),
                          QStringLiteral("/StatusNotifierWatcher"),
                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                          {QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("RegisteredStatusNotifierItems")});
            const QStringList items =
                itemsReply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
            for (const QString& item : items) {
                const QVariantMap properties = host.itemProperties(item.section(u'/', 0, 0));
                std::puts(properties.isEmpty()                                   ? "unread"
                          : properties.contains(QStringLiteral("XAyatanaLabel")) ? "label"
                                                                                 : "icon");
            }
        }
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    if (!host.startWatcher()) {
        std::fputs("could not take the watcher name\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
