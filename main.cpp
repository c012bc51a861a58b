// The composition root: builds the adapters, hands them to the delegate and runs the loop.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/app_delegate.h"
#include "platform/curl/curl_global.h"
#include "platform/curl/curl_http_session.h"
#include "platform/posix/posix_child_process.h"
#include "platform/posix/steady_clock.h"
#include "platform/qt/qt_alert.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_background.h"
#include "platform/qt/qt_main_thread.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/qt/single_instance.h"
#include "platform/sni/tray_status_item.h"
#include "platform/xdg/xdg_autostart.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

// SIGTERM (a logout), SIGHUP (the end of a login session) and SIGINT end the loop like the quit
// entry does, so the normal shutdown runs and no preference write is cut short.
void quitOnTerminationSignals(QCoreApplication& app) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("tobrel: pipe2");
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        while (read(signalPipe[0], &byte, 1) > 0) {
        }
        // Whatever a peer has queued (thousands of clicks, say) would otherwise run first.
        QCoreApplication::removePostedEvents(nullptr);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A peer that hangs up must fail a write, not end the program. Children start with the
    // default disposition again.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    // libcurl's global state and the CA locations from the environment, before any thread.
    tobrel::CurlGlobal curlGlobal;
    tobrel::CurlHttpClient http(curlGlobal, tobrel::CurlHttpClient::Options::fromEnvironment());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tobrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tobrel"));
    QApplication::setDesktopFileName(QStringLiteral("tobrel"));
    // Closing the alert must never end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    tobrel::SingleInstance instance;
    if (instance.outcome() == tobrel::SingleInstance::Outcome::anotherInstanceRuns) {
        return 0;
    }
    if (instance.outcome() == tobrel::SingleInstance::Outcome::noBus) {
        std::fputs(
            "tobrel: нет сеансовой шины D-Bus (DBUS_SESSION_BUS_ADDRESS), без неё Tobrel не "
            "работает\n",
            stderr);
        return 1;
    }
    quitOnTerminationSignals(app);

    tobrel::QtMainThread mainThread;
    tobrel::QtSettingsStore store;
    tobrel::TrayStatusItem statusItem;
    tobrel::QtApplication application;
    tobrel::XdgAutostart loginItems;
    tobrel::QtAlert alert;
    tobrel::PosixChildProcess process;
    tobrel::SteadyClock clock;
    // Declared last of the services so that it is stopped first: its jobs use the others.
    tobrel::QtBackground background(mainThread);

    auto delegate = std::make_shared<tobrel::AppDelegate>(
        tobrel::AppServices{store, statusItem, application, mainThread, background, loginItems,
                            alert, http, process, clock});
    QTimer::singleShot(0, &app, [&delegate] { delegate->applicationDidFinishLaunching(); });

    QApplication::exec();

    // Results that are still on their way are dropped; the jobs are asked to stop and joined.
    background.shutdown();
    QCoreApplication::removePostedEvents(nullptr);  // tasks that still hold the delegate
    delegate.reset();
    return 0;
}
