#include "app/app_delegate.h"

#include <cassert>
#include <vector>

#include "app/endpoint_settings.h"
#include "app/location_fallback.h"
#include "app/recording_http_client.h"
#include "app/setting_keys.h"
#include "app/status_menu.h"
#include "location/country_flag.h"
#include "location/location_service.h"
#include "probe/connection_probe.h"

namespace tobrel {

// The named jobs of a cycle. Each runs on workers and hands its value back on the main thread,
// in whatever order they end; the cycle ends when the last has ended (jobEnded). A new job is
// an enumerator here, its start in `jobStarts` and, where the cycle's end applies its result, a
// field of Cycle.
enum class CycleJob { connection, location, fallback };

constexpr auto enumeratorsOf(CycleJob) {
    return listEnumerators<CycleJob>([](CycleJob job) {
        switch (job) {
            case CycleJob::connection:
            case CycleJob::location:
            case CycleJob::fallback:
                return true;
        }
        return false;
    });
}

// What one cycle has gathered so far. Lives on the main thread only: the workers get plain
// values and hand back theirs. The connection is stored as soon as it comes; what the location
// lookup gave (or, when it failed, the fallback) is applied at the end, after every job has ended.
struct AppDelegate::Cycle {
    Endpoints endpoints;
    std::vector<CycleJob> running;
    std::optional<Location> location;
    std::optional<Location> fallback;
};

namespace {

// The work of the cycle's jobs, each run on a worker. They see only what they are given, never
// the delegate.
namespace onWorker {

std::optional<double> ping(ChildProcess& process, const std::optional<std::string>& target,
                           std::stop_token stop, Diagnostics& diagnostics) {
    return ConnectionProbe::measureICMP(process, target, stop, diagnostics);
}

// The two HTTPS jobs bring back, beside their result, what each answer said about waiting.
struct Traced {
    std::optional<double> milliseconds;
    std::vector<ServiceAnswer> answers;
};

Traced trace(HttpClient& http, const Clock& clock,
             const std::optional<std::vector<std::string>>& endpoints, std::stop_token stop,
             Diagnostics& diagnostics) {
    RecordingHttpClient recorder(http);
    std::optional<double> ms =
        ConnectionProbe::measureHTTPS(recorder, clock, endpoints, stop, diagnostics);
    return {ms, recorder.answers()};
}

struct Located {
    std::optional<Location> location;
    std::vector<ServiceAnswer> answers;
};

Located locate(HttpClient& http, const std::optional<std::string>& endpoint, std::stop_token stop,
               Diagnostics& diagnostics) {
    RecordingHttpClient recorder(http);
    std::optional<Location> location =
        LocationService::fetch(recorder, endpoint, stop, diagnostics);
    return {std::move(location), recorder.answers()};
}

Located locateByTrace(HttpClient& http, const std::vector<std::string>& endpoints,
                      std::stop_token stop, Diagnostics& diagnostics) {
    RecordingHttpClient recorder(http);
    std::optional<Location> location =
        LocationFallback::fetch(recorder, endpoints, stop, diagnostics);
    return {std::move(location), recorder.answers()};
}

}  // namespace onWorker

constexpr ServiceBackoff::Service traceService{"trace", DiagnosticArea::probe};
constexpr ServiceBackoff::Service lookupService{"lookup", DiagnosticArea::location};
constexpr ServiceBackoff::Service fallbackService{"fallback", DiagnosticArea::location};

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

AppDelegate::AppDelegate(AppServices with, AppOptions options)
    : services(with),
      statusItem(with.statusItem),
      shown(lastShown(with.store)),
      notifyOnCountryChange(options.notifyOnCountryChange),
      refreshInterval(options.refreshInterval),
      locationFallback(options.locationFallback),
      countryChange(with.store.string(keyName(SettingKey::lastFlag)),
                    with.store.string(keyName(SettingKey::lastCountry))) {}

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
    requestRefresh();
}

bool AppDelegate::refresh() {
    if (shown.isRefreshing) {
        return false;  // dropped, not deferred
    }
    shown.isRefreshing = true;
    render();
    services.mainThread.post([self = shared_from_this()] { self->runCycle(); });
    return true;
}

// Each job of the cycle in two named steps: onWorker:: runs on a worker, then the delegate's
// on…Main member runs with its result on the main thread.
void AppDelegate::runCycle() {
    expectMainThread();
    static constexpr EnumTable<CycleJob, void (AppDelegate::*)(const std::shared_ptr<Cycle>&)>
        jobStarts({
            {CycleJob::connection, &AppDelegate::startPing},
            {CycleJob::location, &AppDelegate::startLocationLookup},
            {CycleJob::fallback, &AppDelegate::awaitFallback},
        });
    auto cycle = std::make_shared<Cycle>();
    // Read on the main thread, where the store lives; the jobs get plain values.
    cycle->endpoints = readEndpoints(services.store);
    cycle->running.assign(allEnumerators<CycleJob>.begin(), allEnumerators<CycleJob>.end());
    for (const CycleJob job : allEnumerators<CycleJob>) {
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
    // An endpoint that asked to be left alone is skipped, as one that failed would be.
    std::optional<std::vector<std::string>> trace = cycle->endpoints.traceEndpoints;
    if (trace) {
        trace = backoff.askable(*trace, backoffNow(), traceService, *diagnosticsSink);
    }
    runInBackground(
        services.background, JobPriority::normal,
        [&http = services.http, &clock = services.clock, &diagnostics = *diagnosticsSink,
         trace = std::move(trace)](std::stop_token stop) {
            return onWorker::trace(http, clock, trace, stop, diagnostics);
        },
        [self = shared_from_this(), cycle](onWorker::Traced traced) {
            // The probe stops at the first answer it accepts: the last one.
            std::optional<std::string> used;
            if (traced.milliseconds && !traced.answers.empty()) {
                used = traced.answers.back().url;
            }
            self->backoff.take(traced.answers, used, self->backoffNow(), traceService,
                               *self->diagnosticsSink);
            self->tracedOnMain(cycle, traced.milliseconds);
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
    jobEnded(cycle, CycleJob::connection);
}

void AppDelegate::startLocationLookup(const std::shared_ptr<Cycle>& cycle) {
    const std::optional<std::string>& endpoint = cycle->endpoints.geolocationEndpoint;
    if (endpoint && !backoff.mayAsk(*endpoint, backoffNow(), lookupService, *diagnosticsSink)) {
        locatedOnMain(cycle, std::nullopt, true);  // as a refused lookup, without asking
        return;
    }
    runInBackground(
        services.background, JobPriority::normal,
        [&http = services.http, &diagnostics = *diagnosticsSink, endpoint](std::stop_token stop) {
            return onWorker::locate(http, endpoint, stop, diagnostics);
        },
        [self = shared_from_this(), cycle, endpoint](onWorker::Located located) {
            self->backoff.take(located.answers, located.location ? endpoint : std::nullopt,
                               self->backoffNow(), lookupService, *self->diagnosticsSink);
            const bool serviceFailed =
                !located.location && endpoint && LocationFallback::standsInFor(located.answers);
            self->locatedOnMain(cycle, std::move(located.location), serviceFailed);
        });
}

void AppDelegate::locatedOnMain(const std::shared_ptr<Cycle>& cycle,
                                std::optional<Location> location, bool serviceFailed) {
    expectMainThread();
    cycle->location = std::move(location);
    if (locationFallback) {
        if (serviceFailed) {
            startFallback(cycle);
        } else {
            jobEnded(cycle, CycleJob::fallback);
        }
    }
    jobEnded(cycle, CycleJob::location);
}

// The fallback waits for the lookup: it runs only once that has failed at the service, and
// not at all without the setting.
void AppDelegate::awaitFallback(const std::shared_ptr<Cycle>& cycle) {
    if (!locationFallback) {
        jobEnded(cycle, CycleJob::fallback);
    }
}

void AppDelegate::startFallback(const std::shared_ptr<Cycle>& cycle) {
    if (!cycle->endpoints.traceEndpoints) {
        jobEnded(cycle, CycleJob::fallback);  // no usable traceEndpoints setting to ask
        return;
    }
    std::vector<std::string> endpoints = backoff.askable(
        *cycle->endpoints.traceEndpoints, backoffNow(), fallbackService, *diagnosticsSink);
    runInBackground(
        services.background, JobPriority::normal,
        [&http = services.http, &diagnostics = *diagnosticsSink,
         endpoints = std::move(endpoints)](std::stop_token stop) {
            return onWorker::locateByTrace(http, endpoints, stop, diagnostics);
        },
        [self = shared_from_this(), cycle](onWorker::Located located) {
            std::optional<std::string> used;
            if (located.location && !located.answers.empty()) {
                used = located.answers.back().url;
            }
            self->backoff.take(located.answers, used, self->backoffNow(), fallbackService,
                               *self->diagnosticsSink);
            cycle->fallback = std::move(located.location);
            self->jobEnded(cycle, CycleJob::fallback);
        });
}

void AppDelegate::finishCycle(const std::shared_ptr<Cycle>& cycle) {
    // The trace's location stands in for a failed lookup as if the service had given it.
    const std::optional<Location>& found = cycle->location ? cycle->location : cycle->fallback;
    shown.locationIsStale = !found;
    std::optional<CountryNotice> notice;
    if (found) {
        shown.flag = flagFor(found->country_code);
        shown.country = found->country;
        shown.ip = found->ip;
        // One change, so that a crash never leaves the keys of two different lookups.
        services.store.setAll({{keyName(SettingKey::lastFlag), shown.flag},
                               {keyName(SettingKey::lastCountry), shown.country},
                               {keyName(SettingKey::lastIP), shown.ip}});
        notice = countryChange.observe(*found, shown.flag);
    }
    shown.isRefreshing = false;
    render();
    if (notice && notifyOnCountryChange) {
        services.notifier.notify(notice->headline, notice->body, notice->iconFlag);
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
    statusItem.setSummary(buildSummary(inputs));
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

bool AppDelegate::requestRefresh() {
    expectMainThread();
    return refresh();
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
    return makePublicState(shown.flag, shown.country, shown.ip, shown.locationIsStale,
                           shown.connection, current);
}

void AppDelegate::setStateObserver(std::function<void(const PublicState&)> observer) {
    expectMainThread();
    stateObserver = std::move(observer);
}

ServiceBackoff::Now AppDelegate::backoffNow() const {
    return {services.clock.seconds(), services.wallClock.now()};
}

void AppDelegate::setDiagnostics(Diagnostics& sink) {
    diagnosticsSink = &sink;
}

std::string AppDelegate::flagFor(std::string_view countryCode) {
    return countryFlag(countryCode);
}

}  // namespace tobrel
