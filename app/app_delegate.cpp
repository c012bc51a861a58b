#include "app/app_delegate.h"

#include "app/endpoint_settings.h"
#include "app/feature_switches.h"
#include "app/status_menu.h"
#include "location/country_flag.h"
#include "location/location_service.h"
#include "probe/connection_probe.h"

namespace tobrel {

namespace {
constexpr std::chrono::seconds refreshInterval{15};
}

// What one cycle has gathered so far. Results may arrive in either order; the location is
// applied only once the connection has been stored.
struct AppDelegate::Cycle {
    bool connectionDone = false;
    bool locationDone = false;
    std::optional<Location> location;
};

AppDelegate::AppDelegate(AppServices with)
    : services(with),
      statusItem(with.statusItem),
      flag(with.store.string(lastFlagKey).value_or(std::string(whiteFlag))),
      country(with.store.string(lastCountryKey).value_or(std::string(unknownCountry))),
      ip(with.store.string(lastIPKey).value_or(std::string(unknownIP))),
      notifyOnCountryChange(readFeatureSwitches(with.store).notifyOnCountryChange),
      countryChange(with.store.string(lastFlagKey), with.store.string(lastCountryKey)) {}

void AppDelegate::applicationDidFinishLaunching() {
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
    if (statusItem.hasButton()) {
        statusItem.useMonospacedFont();
    }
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
    refresh();
}

void AppDelegate::refresh() {
    if (isRefreshing) {
        return;  // dropped, not deferred
    }
    isRefreshing = true;
    render();
    services.mainThread.post([self = shared_from_this()] { self->runCycle(); });
}

void AppDelegate::runCycle() {
    auto cycle = std::make_shared<Cycle>();
    // Read on the main thread, where the store lives; the jobs get plain values.
    const Endpoints endpoints = readEndpoints(services.store);
    auto self = shared_from_this();

    ChildProcess& process = services.process;
    HttpClient& http = services.http;
    Clock& clock = services.clock;
    Background& background = services.background;

    auto storeConnection = [self, cycle](ConnectionCheck check) {
        self->connection = check;
        cycle->connectionDone = true;
        if (cycle->locationDone) {
            self->finishCycle(cycle);
        }
    };

    runInBackground(
        background, JobPriority::utility,
        [&process, target = endpoints.pingTarget](std::stop_token stop) {
            return ConnectionProbe::measureICMP(process, target, stop);
        },
        [&background, &http, &clock, trace = endpoints.traceEndpoints,
         storeConnection](std::optional<double> icmp) {
            if (icmp) {
                storeConnection(ConnectionCheck{
                    true, LatencyMeasurement{*icmp, LatencyMeasurement::Source::icmp}});
                return;
            }
            runInBackground(
                background, JobPriority::normal,
                [&http, &clock, trace](std::stop_token stop) {
                    return ConnectionProbe::measureHTTPS(http, clock, trace, stop);
                },
                [storeConnection](std::optional<double> https) {
                    if (https) {
                        storeConnection(ConnectionCheck{
                            true, LatencyMeasurement{*https, LatencyMeasurement::Source::https}});
                    } else {
                        storeConnection(ConnectionCheck{false, std::nullopt});
                    }
                });
        });

    runInBackground(
        background, JobPriority::normal,
        [&http, endpoint = endpoints.geolocationEndpoint](std::stop_token stop) {
            return LocationService::fetch(http, endpoint, stop);
        },
        [self, cycle](std::optional<Location> location) {
            cycle->location = std::move(location);
            cycle->locationDone = true;
            if (cycle->connectionDone) {
                self->finishCycle(cycle);
            }
        });
}

void AppDelegate::finishCycle(const std::shared_ptr<Cycle>& cycle) {
    locationIsStale = !cycle->location;
    std::optional<CountryNotice> notice;
    if (cycle->location) {
        flag = flagFor(cycle->location->country_code);
        country = cycle->location->country;
        ip = cycle->location->ip;
        // One change, so that a crash never leaves the keys of two different lookups.
        services.store.setAll({{lastFlagKey, flag}, {lastCountryKey, country}, {lastIPKey, ip}});
        notice = countryChange.observe(*cycle->location, flag);
    }
    isRefreshing = false;
    render();
    if (notice && notifyOnCountryChange) {
        services.notifier.notify(notice->headline, notice->body, notice->iconFlag);
    }
}

QualityStyle AppDelegate::style() const {
    const std::optional<std::string> stored = services.store.string(qualityStyleKey);
    return stored ? qualityStyleFromRaw(*stored).value_or(QualityStyle::latency)
                  : QualityStyle::latency;
}

void AppDelegate::setStyle(QualityStyle newStyle) {
    services.store.set(qualityStyleKey, std::string(rawValue(newStyle)));
}

void AppDelegate::render() {
    if (statusItem.hasButton()) {
        statusItem.setTitle(flag, qualityIndicator(style(), connection));
    }
    rebuildMenu();
    if (stateObserver) {
        stateObserver(publicState());
    }
}

void AppDelegate::rebuildMenu() {
    MenuInputs inputs;
    inputs.flag = flag;
    inputs.country = country;
    inputs.ip = ip;
    inputs.locationIsStale = locationIsStale;
    inputs.connection = connection;
    inputs.isRefreshing = isRefreshing;
    inputs.style = style();
    inputs.launchesAtLogin = services.loginItems.status() == LoginItemStatus::enabled;
    statusItem.setMenu(buildMenu(inputs));
}

void AppDelegate::selectStyle(const MenuEntry& item) {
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
    LoginItems& loginItems = services.loginItems;
    const LoginItemResult result = loginItems.status() == LoginItemStatus::enabled
                                       ? loginItems.unregisterApp()
                                       : loginItems.registerApp();
    if (!result.ok) {
        services.alert.showWarning(std::string(autostartFailedHeadline), result.message);
    }
    render();
}

void AppDelegate::quit() {
    services.application.terminate();
}

void AppDelegate::requestRefresh() {
    refresh();
}

AppDelegate::Snapshot AppDelegate::snapshot() const {
    return Snapshot{flag, country, ip, locationIsStale, connection, isRefreshing, timer != nullptr};
}

PublicState AppDelegate::publicState() const {
    return makePublicState(flag, country, ip, locationIsStale, connection, style());
}

void AppDelegate::setStateObserver(std::function<void(const PublicState&)> observer) {
    stateObserver = std::move(observer);
}

std::string AppDelegate::flagFor(std::string_view countryCode) {
    return countryFlag(countryCode);
}

}  // namespace tobrel
