#include "app/app_delegate.h"

#include <cassert>
#include <vector>

#include "app/endpoint_settings.h"
#include "app/setting_keys.h"
#include "app/status_menu.h"
#include "location/country_flag.h"
#include "location/location_service.h"
#include "probe/connection_probe.h"

namespace tobrel {

namespace {
constexpr std::chrono::seconds refreshInterval{15};
}

// The named jobs of a cycle. Each runs on workers and hands its value back on the main thread,
// in whatever order they end; the cycle ends when the last has ended (jobEnded). A new job is
// an enumerator here, its start in `jobStarts`, whether a cycle wants it in `jobWanted` and,
// where the cycle's end applies its result, a field of Cycle.
enum class CycleJob { connection, location, ipv6Location };

constexpr auto enumeratorsOf(CycleJob) {
    return listEnumerators<CycleJob>([](CycleJob job) {
        switch (job) {
            case CycleJob::connection:
            case CycleJob::location:
            case CycleJob::ipv6Location:
                return true;
        }
        return false;
    });
}

// What one cycle has gathered so far. Lives on the main thread only: the workers get plain
// values and hand back theirs. The connection is stored as soon as it comes; what the location
// lookups gave is applied at the end, after every job has ended.
struct AppDelegate::Cycle {
    Endpoints endpoints;
    // Decided at the start: with an IPv6 path the location is looked up once over each family,
    // without one once over whatever the service's name resolves to.
    bool looksOverIpv6 = false;
    std::vector<CycleJob> running;
    std::optional<Location> location;
    std::optional<Location> ipv6Location;
};

namespace {

// The work of the cycle's jobs, each run on a worker. They see only what they are given, never
// the delegate.
namespace onWorker {

std::optional<double> ping(ChildProcess& process, const std::optional<std::string>& target,
                           std::stop_token stop, Diagnostics& diagnostics) {
    return ConnectionProbe::measureICMP(process, target, stop, diagnostics);
}

std::optional<double> trace(HttpClient& http, const Clock& clock,
                            const std::optional<std::vector<std::string>>& endpoints,
                            std::stop_token stop, Diagnostics& diagnostics) {
    return ConnectionProbe::measureHTTPS(http, clock, endpoints, stop, diagnostics);
}

std::optional<Location> locate(HttpClient& http, const std::optional<std::string>& endpoint,
                               AddressFamily family, std::stop_token stop,
                               Diagnostics& diagnostics) {
    return LocationService::fetch(http, endpoint, stop, diagnostics, family);
}

}  // namespace onWorker

// What the last run left in the store, shown until the first lookup ends.
ShownState lastShown(const PreferencesStore& store) {
    ShownState shown;
    shown.flag = store.string(keyName(SettingKey::lastFlag)).value_or(std::string(whiteFlag));
    shown.country =
        store.string(keyName(SettingKey::lastCountry)).value_or(std::string(unknownCountry));
    shown.ip = store.string(keyName(SettingKey::lastIP)).value_or(std::string(unknownIP));
    return shown;
}

}  // namespace

AppDelegate::AppDelegate(AppServices with, AppOptions chosen)
    : services(with),
      statusItem(with.statusItem),
      shown(lastShown(with.store)),
      options(chosen),
      countryChange(with.store.string(keyName(SettingKey::lastFlag)),
                    with.store.string(keyName(SettingKey::lastCountry)),
                    with.store.string(keyName(SettingKey::lastIP))) {}

void AppDelegate::expectMainThread() const {
    assert(services.mainThread.isCurrent() && "the delegate is called off the main thread");
}

void AppDelegate::applicationDidFinishLaunching() {
    expectMainThread();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    statusItem.setActionHandler([weak](MenuAction action, const MenuEntry& entry) {
        if (auto self = weak.lock()) {
            self->handleAction(action, entry);
        }
    });

    // Without a panel at start the title was skipped; draw it once one appears.
    statusItem.setButtonAppearedHandler([weak] {
        if (auto self = weak.lock()) {
            self->render();
        }
    });
    statusItem.setSecondaryActivationHandler([weak] {
        if (auto self = weak.lock()) {
            self->copyAddress();
        }
    });

    services.application.becomeAccessory();
    // A monospaced title font would come here; no panel lets an item choose the font of its
    // label, and the adapters keep the width steady with a label guide instead.
    render();
    refresh();
    // The tick holds the delegate weakly and only queues: the refresh itself runs on a later
    // turn, and not at all once the delegate is gone.
    MainThread& mainThread = services.mainThread;
    timer = mainThread.scheduleRepeating(refreshInterval, [weak, &mainThread] {
        mainThread.post([weak] {
            if (auto self = weak.lock()) {
                self->refresh();
            }
        });
    });
}

void AppDelegate::handleAction(MenuAction action, const MenuEntry& entry) {
    switch (action) {
        case MenuAction::selectStyle:
            selectStyle(entry);
            break;
        case MenuAction::refreshClicked:
            refreshClicked();
            break;
        case MenuAction::toggleLaunchAtLogin:
            toggleLaunchAtLogin(entry);
            break;
        case MenuAction::quit:
            quit();
            break;
        case MenuAction::none:
            break;
    }
}

void AppDelegate::refreshClicked() {
    expectMainThread();
    refresh();
}

void AppDelegate::refresh() {
    if (shown.isRefreshing) {
        return;  // dropped, not deferred
    }
    shown.isRefreshing = true;
    render();
    services.mainThread.post([self = shared_from_this()] { self->runCycle(); });
}

// Each job of the cycle in two named steps: onWorker:: runs on a worker, then the delegate's
// on…Main member runs with its result on the main thread.
void AppDelegate::runCycle() {
    expectMainThread();
    static constexpr EnumTable<CycleJob, void (AppDelegate::*)(const std::shared_ptr<Cycle>&)>
        jobStarts({
            {CycleJob::connection, &AppDelegate::startPing},
            {CycleJob::location, &AppDelegate::startLocationLookup},
            {CycleJob::ipv6Location, &AppDelegate::startIpv6Lookup},
        });
    static constexpr EnumTable<CycleJob, bool (*)(const Cycle&)> jobWanted({
        {CycleJob::connection, [](const Cycle&) { return true; }},
        {CycleJob::location, [](const Cycle&) { return true; }},
        {CycleJob::ipv6Location, [](const Cycle& cycle) { return cycle.looksOverIpv6; }},
    });
    auto cycle = std::make_shared<Cycle>();
    // Read on the main thread, where the store lives; the jobs get plain values.
    cycle->endpoints = readEndpoints(services.store);
    cycle->looksOverIpv6 = options.ipv6Lookup && services.routes.hasGlobalIPv6DefaultRoute();
    for (const CycleJob job : allEnumerators<CycleJob>) {
        if (jobWanted[job](*cycle)) {
            cycle->running.push_back(job);
        }
    }
    // From a copy: a job that ends at once (none does today) must not change the list walked.
    const std::vector<CycleJob> starting = cycle->running;
    for (const CycleJob job : starting) {
        (this->*jobStarts[job])(cycle);
    }
}

void AppDelegate::jobEnded(const std::shared_ptr<Cycle>& cycle, CycleJob job) {
    std::erase(cycle->running, job);
    if (cycle->running.empty()) {
        finishCycle(cycle);
    }
}

void AppDelegate::startPing(const std::shared_ptr<Cycle>& cycle) {
    runInBackground(
        services.background, JobPriority::utility,
        [&process = services.process, &diagnostics = *diagnosticsSink,
         target = cycle->endpoints.pingTarget](std::stop_token stop) {
            return onWorker::ping(process, target, stop, diagnostics);
        },
        [self = shared_from_this(), cycle](std::optional<double> icmp) {
            self->pingedOnMain(cycle, icmp);
        });
}

void AppDelegate::pingedOnMain(const std::shared_ptr<Cycle>& cycle, std::optional<double> icmp) {
    expectMainThread();
    if (icmp) {
        storeConnection(cycle, ConnectionCheck{true, LatencyMeasurement{
                                                         *icmp, LatencyMeasurement::Source::icmp}});
        return;
    }
    runInBackground(
        services.background, JobPriority::normal,
        [&http = services.http, &clock = services.clock, &diagnostics = *diagnosticsSink,
         trace = cycle->endpoints.traceEndpoints](std::stop_token stop) {
            return onWorker::trace(http, clock, trace, stop, diagnostics);
        },
        [self = shared_from_this(), cycle](std::optional<double> https) {
            self->tracedOnMain(cycle, https);
        });
}

void AppDelegate::tracedOnMain(const std::shared_ptr<Cycle>& cycle, std::optional<double> https) {
    expectMainThread();
    if (https) {
        storeConnection(
            cycle,
            ConnectionCheck{true, LatencyMeasurement{*https, LatencyMeasurement::Source::https}});
    } else {
        storeConnection(cycle, ConnectionCheck{false, std::nullopt});
    }
}

void AppDelegate::storeConnection(const std::shared_ptr<Cycle>& cycle, ConnectionCheck check) {
    shown.connection = check;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        services.wallClock.now().time_since_epoch());
    history.add(HistoryEntry{now.count(), check.isReachable ? check.measurement : std::nullopt});
    const std::vector<HistoryEntry> entries = history.entries();
    shownHistory = historyBars(entries);
    publishedHistory = historyPoints(entries);
    jobEnded(cycle, CycleJob::connection);
}

void AppDelegate::startLocationLookup(const std::shared_ptr<Cycle>& cycle) {
    // Beside a lookup over IPv6 this one is held to IPv4, or both might leave over IPv6.
    const AddressFamily family = cycle->looksOverIpv6 ? AddressFamily::ipv4 : AddressFamily::any;
    runInBackground(
        services.background, JobPriority::normal,
        [&http = services.http, &diagnostics = *diagnosticsSink,
         endpoint = cycle->endpoints.geolocationEndpoint, family](std::stop_token stop) {
            return onWorker::locate(http, endpoint, family, stop, diagnostics);
        },
        [self = shared_from_this(), cycle](std::optional<Location> location) {
            self->locatedOnMain(cycle, std::move(location));
        });
}

void AppDelegate::startIpv6Lookup(const std::shared_ptr<Cycle>& cycle) {
    runInBackground(
        services.background, JobPriority::normal,
        [&http = services.http, &diagnostics = *diagnosticsSink,
         endpoint = cycle->endpoints.geolocationEndpoint](std::stop_token stop) {
            return onWorker::locate(http, endpoint, AddressFamily::ipv6, stop, diagnostics);
        },
        [self = shared_from_this(), cycle](std::optional<Location> location) {
            self->ipv6LocatedOnMain(cycle, std::move(location));
        });
}

void AppDelegate::ipv6LocatedOnMain(const std::shared_ptr<Cycle>& cycle,
                                    std::optional<Location> location) {
    expectMainThread();
    cycle->ipv6Location = std::move(location);
    jobEnded(cycle, CycleJob::ipv6Location);
}

void AppDelegate::locatedOnMain(const std::shared_ptr<Cycle>& cycle,
                                std::optional<Location> location) {
    expectMainThread();
    cycle->location = std::move(location);
    jobEnded(cycle, CycleJob::location);
}

void AppDelegate::finishCycle(const std::shared_ptr<Cycle>& cycle) {
    shown.locationIsStale = !cycle->location;
    std::optional<CountryNotice> notice;
    if (cycle->location) {
        shown.flag = flagFor(cycle->location->country_code);
        shown.country = cycle->location->country;
        shown.ip = cycle->location->ip;
        // One change, so that a crash never leaves the keys of two different lookups.
        services.store.setAll({{keyName(SettingKey::lastFlag), shown.flag},
                               {keyName(SettingKey::lastCountry), shown.country},
                               {keyName(SettingKey::lastIP), shown.ip}});
        notice = countryChange.observe(*cycle->location, shown.flag);
    }
    // Only this cycle's: an IPv6 exit seen a while ago says nothing about the path now.
    shown.ipv6.reset();
    if (const std::optional<Location>& ipv6 = cycle->ipv6Location) {
        shown.ipv6 = Ipv6Exit{ipv6->ip, flagFor(ipv6->country_code), ipv6->country};
    }
    const std::optional<CountryNotice> mismatch = ipv6MismatchWatch.observe(
        cycle->looksOverIpv6, shown.flag, shown.country, shown.locationIsStale, shown.ipv6);
    shown.isRefreshing = false;
    render();
    if (notice) {
        const bool wanted = notice->kind == CountryNotice::Kind::country
                                ? options.notifyOnCountryChange
                                : options.notifyOnAddressChange;
        if (wanted) {
            notify(notice, NoticeTopic::location);
        }
    }
    notify(mismatch, NoticeTopic::ipv6Exit);
}

void AppDelegate::notify(const std::optional<CountryNotice>& notice, NoticeTopic topic) {
    if (notice) {
        services.notifier.notify(topic, notice->headline, notice->body, notice->iconFlag);
    }
}

QualityStyle AppDelegate::style() const {
    const std::optional<std::string> stored =
        services.store.string(keyName(SettingKey::qualityStyle));
    return stored ? qualityStyleFromRaw(*stored).value_or(QualityStyle::latency)
                  : QualityStyle::latency;
}

void AppDelegate::setStyle(QualityStyle newStyle) {
    // Always: the store compares with its file as it stands, not with what it read earlier.
    services.store.set(keyName(SettingKey::qualityStyle), std::string(rawValue(newStyle)));
}

void AppDelegate::render() {
    expectMainThread();
    const QualityStyle current = style();  // once: each read goes to the preferences store
    statusItem.setAttention(ipv6MismatchLine(shown));
    if (statusItem.hasButton()) {
        // The stored flag may be anything a hand or a service put there; it is kept as it came.
        statusItem.setTitle(
            StatusTitle{displayText(shown.flag), titleIndicator(current, shown.connection)});
    }
    rebuildMenu(current);
    if (stateObserver) {
        stateObserver(publicState(current));
    }
}

void AppDelegate::rebuildMenu(QualityStyle current) {
    const MenuInputs inputs{shown, current,
                            services.loginItems.status() == LoginItemStatus::enabled};
    StatusSummary summary = buildSummary(inputs);
    summary.history = shownHistory;
    statusItem.setSummary(summary);
    statusItem.setMenu(buildMenu(inputs));
}

void AppDelegate::selectStyle(const MenuEntry& item) {
    expectMainThread();
    if (!item.representedObject) {
        return;
    }
    const std::optional<QualityStyle> chosen = qualityStyleFromRaw(*item.representedObject);
    if (!chosen) {
        return;
    }
    setStyle(*chosen);
    render();
}

void AppDelegate::toggleLaunchAtLogin(const MenuEntry&) {
    expectMainThread();
    LoginItems& loginItems = services.loginItems;
    const LoginItemResult result = loginItems.status() == LoginItemStatus::enabled
                                       ? loginItems.unregisterApp()
                                       : loginItems.registerApp();
    if (!result) {
        diagnosticsSink->note(DiagnosticArea::autostart, result.reason());
        services.alert.showWarning(std::string(autostartFailedHeadline), result.reason());
    }
    render();
}

void AppDelegate::quit() {
    expectMainThread();
    services.application.terminate();
}

void AppDelegate::requestRefresh() {
    refreshClicked();
}

void AppDelegate::copyAddress() {
    expectMainThread();
    if (shown.ip == unknownIP) {
        return;  // nothing known yet; the placeholder is no address
    }
    services.clipboard.copy(displayText(shown.ip));
}

ShownState AppDelegate::snapshot() const {
    expectMainThread();
    return shown;
}

PublicState AppDelegate::publicState() const {
    return publicState(style());
}

PublicState AppDelegate::publicState(QualityStyle current) const {
    expectMainThread();
    PublicState state = makePublicState(shown.flag, shown.country, shown.ip, shown.locationIsStale,
                                        shown.connection, current);
    addIpv6Exit(state, shown.ipv6);
    state.history = publishedHistory;
    return state;
}

void AppDelegate::setStateObserver(std::function<void(const PublicState&)> observer) {
    expectMainThread();
    stateObserver = std::move(observer);
}

void AppDelegate::setDiagnostics(Diagnostics& sink) {
    diagnosticsSink = &sink;
}

std::string AppDelegate::flagFor(std::string_view countryCode) {
    return countryFlag(countryCode);
}

}  // namespace tobrel
