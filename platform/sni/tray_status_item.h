#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "platform/diagnostics.h"
#include "platform/icon/icon_cache.h"
#include "platform/sni/host_detection.h"
#include "platform/sni/qt_tray_status_item.h"
#include "platform/sni/sni_status_item.h"
#include "platform/status_item.h"

namespace tobrel {

struct TrayStatusItemOptions {
    TrayLabelChoice labelChoice = TrayLabelChoice::automatic;
    // A watcher that has not answered a registration by then is taken as not answering.
    std::chrono::milliseconds registrationTimeout{5000};
    // Told of every call the item and its menu serve (BusThreadObject::Options::noteWork).
    std::function<void(std::size_t)> noteWork = {};
};

// The program's status item: our StatusNotifierItem wherever a watcher runs, Qt's XEmbed tray
// icon where only an XEmbed tray exists, and nothing (no button, the menu still kept) where
// there is neither, until one appears.
//
// The watcher's bus name is watched: a watcher that appears or is replaced (a panel restart
// forgets every item) gets the item registered again. An XEmbed tray announces itself only on
// the X display, so while there is no watcher its presence is checked every few seconds, which
// costs one lookup of a selection owner that Qt already tracks.
//
// A watcher may also drop the item while both live on: GNOME's AppIndicator extension loses
// an item whose properties it read twice at once in its own start-up, which happens to an
// item already on the bus when the shell restarts. The item is then registered again, a few
// times per watcher owner, so that a host that always drops it cannot make a loop of it.
//
// Each watcher owner is looked at (its process) to know whether the host draws labels, opens
// the menu itself and how it reads tooltips; `labelChoice` can override the label guess. A label
// host keeps its label only while no other program draws the item without one (see drawnBy):
// that is checked again when a host registers with the watcher and, while the owner draws
// labels, a few times in the first minute after the owner came (a session starts its panels in
// any order) and then at most once a minute as titles change, since a program that queues for
// the watcher's name (xfce's status tray) says nothing when it comes.
// What happened is said through `diagnostics`, one line per change, and a line said in the last
// minute is not said again (a flapping watcher must not fill the log): a notice when the item
// has no place (no tray at all, a watcher that refused it, did not answer or keeps dropping it),
// a detail when it found one. Every refused registration and every drop is also noted as a
// detail, each time.
class TrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT

  public:
    using Options = TrayStatusItemOptions;

    // `diagnostics` must outlive the item.
    explicit TrayStatusItem(TitleIconCache& icons, Options options = {},
                            Diagnostics& diagnostics = Diagnostics::silent(),
                            QDBusConnection connection = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);
    ~TrayStatusItem() override;

    TrayStatusItem(const TrayStatusItem&) = delete;
    TrayStatusItem& operator=(const TrayStatusItem&) = delete;

    enum class Presentation { none, statusNotifier, xembed };
    Presentation presentation() const { return presentation_; }
    const SniStatusItem& statusNotifierItem() const { return sni_; }

    bool hasButton() const override { return presentation_ != Presentation::none; }
    void setTitle(const StatusTitle& title) override;
    void setSummary(const StatusSummary& summary) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void setAttention(const std::string& reason) override;
    void setActionHandler(ActionHandler handler) override;
    void setButtonAppearedHandler(std::function<void()> handler) override;
    void setSecondaryActivationHandler(std::function<void()> handler) override;

    static constexpr std::chrono::milliseconds trayCheckInterval{2000};

    // How often a watcher that drops the item while it is still here gets it registered again.
    static constexpr int maxRegainAttempts = 3;

    // How often, at most, a label host's other drawers are looked for again.
    static constexpr std::chrono::milliseconds drawersRecheckInterval{60'000};

  signals:
    void presentationChanged();

  private slots:
    void itemUnregistered(const QString& service);
    void hostRegistered();

  private:
    void watcherOwnerChanged(const QString& newOwner);
    void registerWithWatcher();
    void checkFallback();
    void setPresentation(Presentation presentation);
    void applyHost();
    void recheckDrawers();
    // The watcher's owner draws labels, so another drawer would change what the item offers.
    bool ownerMayDrawLabels() const;
    void scheduleDrawersCheck();
    // Says `line` unless it was the last line or was said in the last minute.
    void report(DiagnosticLevel level, const QString& line);
    // One line under DiagnosticArea::tray, after the watcher's process.
    void noteTray(const std::string& what);
    template <typename Call>
    void toBoth(const Call& call);

    QDBusConnection connection_;
    TitleIconCache& icons_;
    Options options_;
    Diagnostics& diagnostics_;
    TrayHost detected_;
    QString watcherOwner_;
    QElapsedTimer drawersChecked_;
    QTimer drawersSoon_;
    std::size_t drawersSoonStep_ = 0;
    SniStatusItem sni_;
    std::unique_ptr<QtTrayStatusItem> fallback_;
    QDBusServiceWatcher watcher_;
    QTimer trayCheck_;
    Presentation presentation_ = Presentation::none;
    bool watcherPresent_ = false;
    unsigned registration_ = 0;
    int regainAttempts_ = 0;
    QString lastReport_;
    std::map<QString, QElapsedTimer> reported_;
    ActionHandler handler_;
    std::function<void()> buttonAppeared_;
    std::function<void()> secondaryActivation_;
    std::string attention_;
    std::optional<StatusTitle> title_;
    std::optional<StatusSummary> summary_;
    std::optional<std::vector<MenuEntry>> menu_;
};

}  // namespace tobrel
