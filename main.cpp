// The composition root: builds the adapters, hands them to the delegate and runs the loop.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "app/command_line.h"
#include "app/feature_switches.h"
#include "app/location_fallback.h"
#include "app/refresh_interval.h"
#include "app/refresh_trigger.h"
#include "app/setting_keys.h"
#include "platform/curl/curl_global.h"
#include "platform/curl/curl_http_session.h"
#include "platform/dbus/dbus_state_object.h"
#include "platform/freedesktop/freedesktop_notifier.h"
#include "platform/freedesktop/logind_wake_monitor.h"
#include "platform/icon/icon_cache.h"
#include "platform/linux/linux_network_routes.h"
#include "platform/linux/netlink_monitor.h"
#include "platform/posix/heap_policy.h"
#include "platform/posix/posix_child_process.h"
#include "platform/posix/steady_clock.h"
#include "platform/posix/system_wall_clock.h"
#include "platform/posix/thread_background.h"
#include "platform/qt/qt_alert.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/qt/qt_diagnostics.h"
#include "platform/qt/qt_main_thread.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/qt/single_instance.h"
#include "platform/sni/host_detection.h"
#include "platform/sni/tray_status_item.h"
#include "platform/xdg/xdg_autostart.h"
#include "run_command.h"

// libcurl brings GnuTLS into the process (through librtmp) beside OpenSSL, and GnuTLS sets itself
// up as soon as it is loaded: some 0.6 MiB resident and a few milliseconds of start-up for a
// library nothing here calls, since only https is let through. Its constructor asks the program
// for this hook first (the one GnuTLS documents as GNUTLS_SKIP_GLOBAL_INIT); anyone who does use
// GnuTLS calls gnutls_global_init itself, as libcurl's and librtmp's GnuTLS code both do. It
// must be in the dynamic symbol table for GnuTLS to find it (see CMakeLists.txt).
extern "C" int _gnutls_global_init_skip() {
    return 1;
}

namespace {

int signalPipe[2] = {-1, -1};

// Where everything the program says goes; set once at the start of runTray, before Qt can call
// the message handler below.
tobrel::Diagnostics* said = &tobrel::Diagnostics::silent();

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

// SIGTERM (a logout), SIGHUP (the end of a login session) and SIGINT end the loop like the quit
// entry does, so the normal shutdown runs and no preference write is cut short.
void quitOnTerminationSignals(QCoreApplication& app) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        said->notice(tobrel::DiagnosticArea::start,
                     std::string("pipe2: ") + std::strerror(errno) +
                         "; SIGTERM ends the program without saving");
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

// Qt ends a start without any usable platform plugin with several lines of advice and an abort
// (a core dump). While the application object is built, its messages are held back; if that
// fails, one line and status 1 instead, otherwise they are passed on as usual.
std::vector<std::pair<QtMsgType, std::string>> heldMessages;
QtMessageHandler usualHandler = nullptr;
QString firstPlatformComplaint;

void holdStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        const QString why =
            firstPlatformComplaint.isEmpty() ? QStringLiteral("—") : firstPlatformComplaint;
        said->notice(tobrel::DiagnosticArea::start,
                     "не удалось открыть экран: ни одна платформа Qt не запустилась "
                     "(QT_QPA_PLATFORM=" +
                         qgetenv("QT_QPA_PLATFORM").toStdString() +
                         ", DISPLAY=" + qgetenv("DISPLAY").toStdString() + ", WAYLAND_DISPLAY=" +
                         qgetenv("WAYLAND_DISPLAY").toStdString() + ": " + why.toStdString() + ")");
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        usualHandler(type, context, text);
        return;
    }
    if (firstPlatformComplaint.isEmpty() && type >= QtWarningMsg) {
        firstPlatformComplaint = text.section(u'\n', 0, 0).trimmed();
    }
    heldMessages.emplace_back(type, text.toStdString());
}

void passOnStartMessages() {
    qInstallMessageHandler(usualHandler);
    for (const auto& [type, text] : heldMessages) {
        usualHandler(type, QMessageLogContext(), QString::fromStdString(text));
    }
    heldMessages.clear();
}

// Types that Qt's D-Bus thread and the main thread both take up in their first moments: each
// socket notifier registers QSocketNotifier's signal types when it is made, and QtDBus its
// message types. Taken up by both at once, a queued call could meet a type half registered and
// warn "Trying to construct an instance of an invalid type" (the id was that of
// QSocketNotifier::Type). Registered here first, before any thread but this one exists.
void registerSharedTypes() {
    qRegisterMetaType<QSocketDescriptor>();
    qRegisterMetaType<QSocketNotifier::Type>();
    qRegisterMetaType<QDBusMessage>();
    qRegisterMetaType<QDBusError>();
    qRegisterMetaType<QDBusArgument>();
    qRegisterMetaType<QDBusVariant>();
}

// Rendered tray icons are kept between runs in $XDG_CACHE_HOME/tobrel (~/.cache/tobrel).
QString iconCacheFolder() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.cache");
    }
    return base + QStringLiteral("/tobrel");
}

void sayStartFailed(const std::string& why) {
    said->notice(tobrel::DiagnosticArea::start, "не удалось запуститься: " + why);
}

void nameApplication() {
    QApplication::setApplicationName(QStringLiteral("tobrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tobrel"));
    QApplication::setDesktopFileName(QStringLiteral("tobrel"));
    // Closing the alert must never end the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

// The exit status of a start that must not go on: another instance runs, another program holds
// the instance's name, or there is no session bus. Nothing when this is the one instance.
std::optional<int> statusOfRefusedStart(const tobrel::SingleInstance& instance) {
    using Outcome = tobrel::SingleInstance::Outcome;
    switch (instance.outcome()) {
        case Outcome::anotherInstanceRuns:
            said->notice(tobrel::DiagnosticArea::start, "Tobrel уже запущен");
            return 0;
        case Outcome::otherProgramHolds:
            said->notice(tobrel::DiagnosticArea::start,
                         "имя org.tobrel.Tobrel на сеансовой шине занято другой программой (" +
                             instance.ownerProgram().toStdString() +
                             "); Tobrel не запускается, пока она его держит");
            return 1;
        case Outcome::noBus:
            said->notice(tobrel::DiagnosticArea::start,
                         "нет сеансовой шины D-Bus (DBUS_SESSION_BUS_ADDRESS), без неё Tobrel не "
                         "работает");
            return 1;
        case Outcome::owned:
        case Outcome::unanswered:
            break;
    }
    return std::nullopt;
}

// The adapters behind the delegate's ports, made once the application object exists, in this
// order, and destroyed in the reverse one.
struct Adapters {
    explicit Adapters(tobrel::Diagnostics& sink) : diagnostics(sink) {}

    tobrel::Diagnostics& diagnostics;
    tobrel::QtMainThread mainThread;
    tobrel::HeapPolicy heap{mainThread};
    tobrel::QtSettingsStore store{tobrel::QtSettingsStore::defaultFilePath(), diagnostics};
    tobrel::TitleIconCache iconCache{iconCacheFolder()};
    tobrel::TrayStatusItem statusItem{
        iconCache,
        {.labelChoice = tobrel::trayLabelChoiceFrom(
             store.string(tobrel::keyName(tobrel::SettingKey::trayLabel)),
             store.contains(tobrel::keyName(tobrel::SettingKey::trayLabel)), diagnostics),
         .noteWork = heap.workNoter()},
        diagnostics};
    tobrel::QtApplication application;
    tobrel::XdgAutostart loginItems;
    tobrel::QtAlert alert;
    tobrel::PosixChildProcess process;
    tobrel::SteadyClock clock;
    tobrel::SystemWallClock wallClock;
    tobrel::FreedesktopNotifier notifier{QDBusConnection::sessionBus(), diagnostics};
    tobrel::LinuxNetworkRoutes routes;
    tobrel::QtClipboard clipboard;
    // Declared last of the services so that it is stopped first: its jobs use the others.
    tobrel::ThreadBackground background{mainThread};

    tobrel::AppServices services(tobrel::HttpClient& http) {
        return {store, statusItem, application, mainThread, background, loginItems, alert,
                http,  process,    clock,       notifier,   wallClock,  routes,     clipboard};
    }
};

// A VPN coming or going, another network, a wake from sleep: the country may have changed. Both
// watchers go through one trigger, so that together they still refresh at most once per 10 s.
struct ChangeWatches {
    std::unique_ptr<tobrel::RefreshTrigger> trigger;
    std::unique_ptr<tobrel::NetlinkMonitor> network;
    std::unique_ptr<tobrel::LogindWakeMonitor> wake;
};

ChangeWatches refreshOnChanges(tobrel::MainThread& mainThread,
                               const std::shared_ptr<tobrel::AppDelegate>& delegate) {
    ChangeWatches watches;
    watches.trigger =
        std::make_unique<tobrel::RefreshTrigger>(mainThread, [weak = std::weak_ptr(delegate)] {
            const auto self = weak.lock();
            return !self || self->requestRefresh();
        });
    auto changed = [trigger = watches.trigger.get()] { trigger->changed(); };
    watches.network = std::make_unique<tobrel::NetlinkMonitor>(changed);
    watches.wake = std::make_unique<tobrel::LogindWakeMonitor>(changed);
    return watches;
}

// The delegate on the adapters, published for scripts, until the event loop ends.
int runDelegate(QApplication& app, Adapters& adapters, tobrel::HttpClient& http,
                tobrel::Diagnostics& diagnostics) {
    const tobrel::FeatureSwitches switches = tobrel::readFeatureSwitches(adapters.store);
    for (const std::string& complaint : switches.complaints) {
        diagnostics.notice(tobrel::DiagnosticArea::start, complaint);
    }
    const tobrel::RefreshIntervalSetting interval = tobrel::readRefreshInterval(adapters.store);
    if (interval.complaint) {
        diagnostics.notice(tobrel::DiagnosticArea::start, *interval.complaint);
    }
    const tobrel::LocationFallback::Setting fallback =
        tobrel::LocationFallback::read(adapters.store);
    if (fallback.complaint) {
        diagnostics.notice(tobrel::DiagnosticArea::start, *fallback.complaint);
    }
    auto delegate = std::make_shared<tobrel::AppDelegate>(
        adapters.services(http),
        tobrel::AppOptions{.notifyOnCountryChange = switches.notifyOnCountryChange,
                           .refreshInterval = interval.interval,
                           .locationFallback = fallback.on,
                           .notifyOnAddressChange = switches.notifyOnAddressChange,
                           .ipv6Lookup = switches.ipv6Lookup});
    // For scripts and `tobrel --watch`, beside the name the instance owns.
    tobrel::DbusStateObject scripts(QDBusConnection::sessionBus(), delegate->publicState(),
                                    [&delegate] { delegate->requestRefresh(); },
                                    {.noteWork = adapters.heap.workNoter()});
    delegate->setStateObserver([&scripts](const tobrel::PublicState& s) { scripts.publish(s); });
    delegate->setDiagnostics(diagnostics);

    ChangeWatches watches;
    QTimer::singleShot(0, &app, [&] {
        delegate->applicationDidFinishLaunching();
        if (switches.refreshOnNetworkChange) {
            watches = refreshOnChanges(adapters.mainThread, delegate);
        }
    });

    QApplication::exec();

    // Results that are still on their way are dropped; the jobs are asked to stop and joined.
    adapters.background.shutdown();
    QCoreApplication::removePostedEvents(nullptr);  // tasks that still hold the delegate
    delegate.reset();
    return 0;
}

int runTray(const tobrel::CommandLine& command, int argc, char** argv) {
    tobrel::HeapPolicy::applyAtStart();
    tobrel::QtDiagnostics diagnostics(command.verbose);
    said = &diagnostics;
    // libcurl's global state and the CA locations from the environment, before any thread.
    const auto curlGlobal = tobrel::CurlGlobal::setUp();
    if (!curlGlobal) {
        sayStartFailed(curlGlobal.reason());
        return 1;
    }
    tobrel::CurlHttpClient http(**curlGlobal, tobrel::CurlHttpClient::Options::fromEnvironment());

    usualHandler = qInstallMessageHandler(holdStartMessages);
    QApplication app(argc, argv);
    passOnStartMessages();
    nameApplication();

    tobrel::SingleInstance instance;
    if (const std::optional<int> status = statusOfRefusedStart(instance)) {
        return *status;
    }
    quitOnTerminationSignals(app);

    Adapters adapters(diagnostics);
    return runDelegate(app, adapters, http, diagnostics);
}

}  // namespace

int main(int argc, char** argv) {
    const tobrel::CommandLine command =
        tobrel::parseCommandLine(std::vector<std::string_view>(argv + (argc > 0), argv + argc));
    registerSharedTypes();  // the clients (--watch, --ip) talk D-Bus from two threads as well
    if (command.action != tobrel::CommandLine::Action::startTray) {
        return tobrel::runCommand(command, argc, argv);
    }
    // No adapter is meant to throw; should one fail all the same, one line and status 1 rather
    // than std::terminate and a core dump.
    // `said` may point at runTray's channel, which is gone by the time a throw reaches here.
    tobrel::QtDiagnostics lastWords(command.verbose);
    try {
        return runTray(command, argc, argv);
    } catch (const std::exception& error) {
        said = &lastWords;
        sayStartFailed(error.what());
    } catch (...) {
        said = &lastWords;
        sayStartFailed("неизвестная ошибка");
    }
    return 1;
}
