#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/country_change.h"
#include "app/public_state.h"
#include "app/quality_style.h"
#include "app/refresh_interval.h"
#include "app/service_backoff.h"
#include "app/status_menu.h"
#include "location/location.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/background.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/http_session.h"
#include "platform/login_items.h"
#include "platform/main_thread.h"
#include "platform/menu_entry.h"
#include "platform/notifier.h"
#include "platform/preferences_store.h"
#include "platform/status_item.h"
#include "platform/wall_clock.h"
#include "probe/latency_measurement.h"

namespace tobrel {

// Everything the delegate reaches outside itself. All must outlive the delegate and every job
// it starts.
struct AppServices {
    PreferencesStore& store;
    StatusItem& statusItem;
    Application& application;
    MainThread& mainThread;
    Background& background;
    LoginItems& loginItems;
    Alert& alert;
    HttpClient& http;
    ChildProcess& process;
    Clock& clock;
    Notifier& notifier;
    WallClock& wallClock;
};

// The settings the delegate acts on, read once at start by whoever makes it.
struct AppOptions {
    bool notifyOnCountryChange = true;
    std::chrono::seconds refreshInterval = defaultRefreshInterval;
    bool locationFallback = false;  // the trace answer's location when the lookup fails
};

inline constexpr std::string_view unknownCountry = "Определяем страну…";
inline constexpr std::string_view unknownIP = "—";
inline constexpr std::string_view autostartFailedHeadline = "Не удалось изменить автозапуск";

enum class CycleJob;  // the named jobs of a refresh cycle (app_delegate.cpp)

// The one object that holds the running program's state. Lives in a shared_ptr: a running cycle
// keeps it alive, the timer does not. Main thread only: in builds with assertions every entry
// point checks it.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
  public:
    explicit AppDelegate(AppServices with, AppOptions options = {});

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Once, when the event loop is about to run.
    void applicationDidFinishLaunching();

    // Menu actions.
    void selectStyle(const MenuEntry& item);
    void refreshClicked();
    void toggleLaunchAtLogin(const MenuEntry& item);
    void quit();

    // Starts a cycle unless one runs, as the menu's refresh entry does; whether it started one.
    bool requestRefresh();

    // What the state is, for whoever needs to look without touching.
    ShownState snapshot() const;

    // What scripts may see, as of now.
    PublicState publicState() const;
    // Called at the end of every render with the state it drew; one observer, replaced by the
    // next call. Main thread.
    void setStateObserver(std::function<void(const PublicState&)> observer);
    // Where the checks say why they failed; silent until set. Must outlive the delegate and its
    // jobs. Main thread, before the first cycle.
    void setDiagnostics(Diagnostics& sink);

    static std::string flagFor(std::string_view countryCode);

  private:
    struct Cycle;

    void render();
    void rebuildMenu(QualityStyle current);
    PublicState publicState(QualityStyle current) const;
    bool refresh();
    void runCycle();
    // The cycle's jobs: start… posts the worker's step, …OnMain takes its result on the main
    // thread.
    void startPing(const std::shared_ptr<Cycle>& cycle);
    void pingedOnMain(const std::shared_ptr<Cycle>& cycle, std::optional<double> icmp);
    void tracedOnMain(const std::shared_ptr<Cycle>& cycle, std::optional<double> https);
    void storeConnection(const std::shared_ptr<Cycle>& cycle, ConnectionCheck check);
    void startLocationLookup(const std::shared_ptr<Cycle>& cycle);
    // `serviceFailed`: the lookup failed in a way the fallback may stand in for.
    void locatedOnMain(const std::shared_ptr<Cycle>& cycle, std::optional<Location> location,
                       bool serviceFailed);
    void awaitFallback(const std::shared_ptr<Cycle>& cycle);
    void startFallback(const std::shared_ptr<Cycle>& cycle);
    void jobEnded(const std::shared_ptr<Cycle>& cycle, CycleJob job);
    void finishCycle(const std::shared_ptr<Cycle>& cycle);
    void expectMainThread() const;
    void handleAction(MenuAction action, const MenuEntry& entry);

    QualityStyle style() const;
    void setStyle(QualityStyle newStyle);

    AppServices services;

    StatusItem& statusItem;
    std::unique_ptr<RepeatingTimer> timer;
    ShownState shown;
    std::function<void(const PublicState&)> stateObserver;
    Diagnostics* diagnosticsSink = &Diagnostics::silent();

    bool notifyOnCountryChange = true;
    std::chrono::seconds refreshInterval;
    bool locationFallback = false;
    CountryChange countryChange;
    // Which services asked to be left alone, and until when.
    ServiceBackoff backoff;
    ServiceBackoff::Now backoffNow() const;
};

}  // namespace tobrel
