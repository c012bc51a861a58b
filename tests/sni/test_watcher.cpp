// A StatusNotifierWatcher in a process of its own, so that the item can look at the process
// that owns the watcher. The tests copy this program under the name of a real host's program.
// Prints "ready" once it owns the name; runs until killed.
//   (no argument)  owns org.kde.StatusNotifierWatcher
//   queue          waits in the name's queue, as xfce4-panel's status tray does behind the
//                  Ayatana service
//   host           owns org.kde.StatusNotifierHost-PID, as Plasma, waybar and MATE do

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnectionInterface>

#include "test_host.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tobrel::test::TestHost host(QStringLiteral("watcher"));
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (mode == QLatin1String("queue") || mode == QLatin1String("host")) {
        QDBusConnectionInterface* bus = host.connection().interface();
        const QString name =
            mode == QLatin1String("queue")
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
