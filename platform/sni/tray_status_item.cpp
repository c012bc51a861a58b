#include "platform/sni/tray_status_item.h"

#include <cassert>

#include <array>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QSystemTrayIcon>

#include "platform/qt/qt_main_thread.h"

namespace tobrel {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

}  // namespace

TrayStatusItem::TrayStatusItem(TitleIconCache& icons, Options options, Diagnostics& diagnostics,
                               QDBusConnection connection, QObject* parent)
    : QObject(parent),
      connection_(connection),
      icons_(icons),
      options_(options),
      diagnostics_(diagnostics),
      sni_(connection, icons, BusThreadObject::Options{.noteWork = options_.noteWork}),
      watcher_(watcherService, connection, QDBusServiceWatcher::WatchForOwnerChange) {
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                watcherOwnerChanged(newOwner);
            });
    connection_.connect(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                        QStringLiteral("StatusNotifierItemUnregistered"), this,
                        SLOT(itemUnregistered(QString)));
    connection_.connect(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                        QStringLiteral("StatusNotifierHostRegistered"), this,
                        SLOT(hostRegistered()));
    // xfce4-panel's status tray, waiting behind the Ayatana service for the watcher, reads
    // the item as soon as it starts and signals nothing else: its first read is when to look
    // again, and the answer to that read is then already the one for the tray.
    sni_.setNewReaderHandler([this](const QString& sender) {
        if (watcherPresent_ && ownerMayDrawLabels() && sender != watcherOwner_) {
            recheckDrawers();
        }
    });
    drawersSoon_.setSingleShot(true);
    connect(&drawersSoon_, &QTimer::timeout, this, [this] {
        recheckDrawers();
        scheduleDrawersCheck();
    });
    trayCheck_.setInterval(trayCheckInterval);
    connect(&trayCheck_, &QTimer::timeout, this, &TrayStatusItem::checkFallback);

    QString owner;
    if (QDBusConnectionInterface* bus = connection_.interface()) {
        const QDBusReply<QString> reply = bus->serviceOwner(watcherService);
        if (reply.isValid()) {
            owner = reply.value();
        }
    }
    watcherOwnerChanged(owner);
}

TrayStatusItem::~TrayStatusItem() = default;

// The setters keep what they were given, for an XEmbed icon made later (checkFallback), and pass
// it to both items there are now.
template <typename Call>
void TrayStatusItem::toBoth(const Call& call) {
    assert(onQtMainThread());
    call(sni_);
    if (fallback_) {
        call(*fallback_);
    }
}

void TrayStatusItem::setActionHandler(ActionHandler handler) {
    handler_ = std::move(handler);
    toBoth([this](StatusItem& item) { item.setActionHandler(handler_); });
}

// Most renders leave the title and the summary as they were (the start of every cycle does):
// one comparison then, instead of presenting and comparing them again in each item.
void TrayStatusItem::setTitle(const StatusTitle& title) {
    if (title_ == title) {
        return;
    }
    if (watcherPresent_ && ownerMayDrawLabels() &&
        drawersChecked_.hasExpired(drawersRecheckInterval.count())) {
        recheckDrawers();
    }
    title_ = title;
    toBoth([&title](StatusItem& item) { item.setTitle(title); });
}

void TrayStatusItem::setSummary(const StatusSummary& summary) {
    if (summary_ == summary) {
        return;
    }
    summary_ = summary;
    toBoth([&summary](StatusItem& item) { item.setSummary(summary); });
}

void TrayStatusItem::setMenu(const std::vector<MenuEntry>& entries) {
    menu_ = entries;
    toBoth([&entries](StatusItem& item) { item.setMenu(entries); });
}

void TrayStatusItem::setAttention(const std::string& reason) {
    if (attention_ == reason) {
        return;
    }
    attention_ = reason;
    toBoth([&reason](StatusItem& item) { item.setAttention(reason); });
}

void TrayStatusItem::setSecondaryActivationHandler(std::function<void()> handler) {
    secondaryActivation_ = std::move(handler);
    toBoth([this](StatusItem& item) { item.setSecondaryActivationHandler(secondaryActivation_); });
}

void TrayStatusItem::applyHost() {
    TrayHost host = detected_;
    if (options_.labelChoice == TrayLabelChoice::label) {
        host.label = LabelHost::drawsLabel;
    } else if (options_.labelChoice == TrayLabelChoice::icon) {
        host.label = LabelHost::drawsNoLabel;
    }
    sni_.setHost(host);
}

void TrayStatusItem::hostRegistered() {
    if (watcherPresent_) {
        recheckDrawers();
    }
}

// After a label host took the watcher: 2, 5, 15 and 45 s later.
void TrayStatusItem::scheduleDrawersCheck() {
    constexpr std::array<int, 4> delaysMs{2'000, 3'000, 10'000, 30'000};
    if (!watcherPresent_ || !ownerMayDrawLabels() || drawersSoonStep_ >= delaysMs.size()) {
        return;
    }
    drawersSoon_.start(delaysMs[drawersSoonStep_++]);
}

bool TrayStatusItem::ownerMayDrawLabels() const {
    return detected_.label == LabelHost::drawsLabel || !detected_.alsoDrawnBy.isEmpty();
}

// Another program may have come to draw the item, or gone.
void TrayStatusItem::recheckDrawers() {
    drawersChecked_.start();
    const TrayHost host = detectTrayHost(connection_, watcherOwner_);
    if (host == detected_) {
        return;
    }
    detected_ = host;
    if (!host.alsoDrawnBy.isEmpty()) {
        noteTray("draws labels, but " + excerptForLog(host.alsoDrawnBy.toStdString()) +
                 " draws the item too and no label: the indicator goes on the icon");
    }
    applyHost();
}

void TrayStatusItem::watcherOwnerChanged(const QString& newOwner) {
    watcherPresent_ = !newOwner.isEmpty();
    watcherOwner_ = newOwner;
    if (watcherPresent_) {
        // Hosts read the properties right after the registration, so the item must already
        // present itself for this host.
        detected_ = detectTrayHost(connection_, newOwner);
        drawersChecked_.start();
        drawersSoonStep_ = 0;
        drawersSoon_.stop();
        scheduleDrawersCheck();
        if (!detected_.alsoDrawnBy.isEmpty()) {
            noteTray("draws labels, but " + excerptForLog(detected_.alsoDrawnBy.toStdString()) +
                     " draws the item too and no label: the indicator goes on the icon");
        }
        applyHost();
        // Leave the XEmbed icon at once: with a watcher present Qt would turn it into a second
        // StatusNotifierItem.
        trayCheck_.stop();
        if (fallback_) {
            fallback_->hide();
        }
        setPresentation(Presentation::statusNotifier);
        regainAttempts_ = 0;
        registerWithWatcher();
    } else {
        drawersSoon_.stop();
        ++registration_;  // an answer from the old watcher no longer counts
        checkFallback();
        trayCheck_.start();
    }
}

void TrayStatusItem::itemUnregistered(const QString& service) {
    const QString ours = sni_.serviceName();
    // Some watchers name an item by its service and path.
    if (!watcherPresent_ || presentation_ != Presentation::statusNotifier ||
        (service != ours && !service.startsWith(ours + u'/'))) {
        return;
    }
    if (regainAttempts_ >= maxRegainAttempts) {
        noteTray("dropped the item again; it is not registered again with this watcher");
        const QString host =
            detected_.process.isEmpty() ? QStringLiteral("неизвестный процесс") : detected_.process;
        report(DiagnosticLevel::notice,
               QStringLiteral("StatusNotifierWatcher (%1) снова убрал значок; значок "
                              "появится, когда панель перезапустится")
                   .arg(host));
        setPresentation(Presentation::none);
        return;
    }
    ++regainAttempts_;
    noteTray("dropped the item; registering it again, " + std::to_string(regainAttempts_) + " of " +
             std::to_string(maxRegainAttempts));
    registerWithWatcher();
}

void TrayStatusItem::registerWithWatcher() {
    const unsigned attempt = ++registration_;
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
        QStringLiteral("RegisterStatusNotifierItem"));
    call << sni_.serviceName();
    // Asynchronous: the watcher is usually the panel, which may be busy starting up, and the
    // menu must stay responsive meanwhile.
    auto* pending = new QDBusPendingCallWatcher(
        connection_.asyncCall(call, static_cast<int>(options_.registrationTimeout.count())), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, attempt](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<> reply = *finished;
                if (attempt != registration_) {
                    return;
                }
                const QString host = detected_.process.isEmpty()
                                         ? QStringLiteral("неизвестный процесс")
                                         : detected_.process;
                if (!reply.isError()) {
                    report(DiagnosticLevel::detail, QStringLiteral("значок зарегистрирован у "
                                                                   "StatusNotifierWatcher (%1)")
                                                        .arg(host));
                    return;
                }
                // A watcher that refuses the item leaves it without a place. The XEmbed icon is
                // no way out: with a watcher on the bus Qt would make it a StatusNotifierItem
                // of its own. The next watcher gets asked again.
                const QDBusError error = reply.error();
                noteTray("registration failed: " + error.name().toStdString() + ": " +
                         excerptForLog(error.message().toStdString()));
                if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout) {
                    report(DiagnosticLevel::notice,
                           QStringLiteral("StatusNotifierWatcher (%1) не ответил на "
                                          "регистрацию значка за %2 мс; значок появится, "
                                          "когда панель перезапустится")
                               .arg(host)
                               .arg(options_.registrationTimeout.count()));
                } else {
                    report(DiagnosticLevel::notice,
                           QStringLiteral("StatusNotifierWatcher (%1) отказал в "
                                          "регистрации значка: %2: %3; значок появится, когда "
                                          "панель перезапустится")
                               .arg(host, error.name(), error.message().simplified()));
                }
                setPresentation(Presentation::none);
            });
}

void TrayStatusItem::checkFallback() {
    if (watcherPresent_) {
        return;
    }
    // News of a watcher leaving can come after a new one has taken the name (a panel restart).
    // Qt's tray check would then find that watcher, remember it for good and turn the XEmbed
    // icon into a second StatusNotifierItem. The owner change still to come registers ours.
    if (QDBusConnectionInterface* bus = connection_.interface()) {
        if (bus->isServiceRegistered(watcherService).value()) {
            return;
        }
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (fallback_) {
            fallback_->hide();
        }
        report(DiagnosticLevel::notice,
               QStringLiteral("не найдена область уведомлений (ни StatusNotifierWatcher, "
                              "ни XEmbed); значок появится, когда панель запустится"));
        setPresentation(Presentation::none);
        return;
    }
    if (!fallback_) {
        fallback_ = std::make_unique<QtTrayStatusItem>(icons_);
        if (handler_) {
            fallback_->setActionHandler(handler_);
        }
        if (secondaryActivation_) {
            fallback_->setSecondaryActivationHandler(secondaryActivation_);
        }
        fallback_->setAttention(attention_);
        if (title_) {
            fallback_->setTitle(*title_);
        }
        if (summary_) {
            fallback_->setSummary(*summary_);
        }
        if (menu_) {
            fallback_->setMenu(*menu_);
        }
    }
    if (!fallback_->isVisible()) {
        fallback_->show();
    }
    report(DiagnosticLevel::detail,
           QStringLiteral("StatusNotifierWatcher не найден; значок показан в области "
                          "уведомлений XEmbed"));
    setPresentation(Presentation::xembed);
}

void TrayStatusItem::noteTray(const std::string& what) {
    if (diagnostics_.enabled(DiagnosticArea::tray)) {
        const std::string host = detected_.process.isEmpty() ? std::string("unknown process")
                                                             : detected_.process.toStdString();
        diagnostics_.note(DiagnosticArea::tray,
                          "StatusNotifierWatcher (" + excerptForLog(host) + ") " + what);
    }
}

void TrayStatusItem::report(DiagnosticLevel level, const QString& line) {
    constexpr qint64 quietMs = 60'000;
    if (line == lastReport_) {
        return;
    }
    lastReport_ = line;
    if (reported_.size() > 32) {  // a watcher can make its error texts differ every time
        reported_.clear();
    }
    QElapsedTimer& said = reported_[line];
    if (said.isValid() && !said.hasExpired(quietMs)) {
        return;
    }
    said.start();
    diagnostics_.say(DiagnosticArea::tray, level, line.toStdString());
}

void TrayStatusItem::setPresentation(Presentation presentation) {
    if (presentation == presentation_) {
        return;
    }
    const bool appeared = presentation_ == Presentation::none;
    presentation_ = presentation;
    emit presentationChanged();
    if (appeared && buttonAppeared_) {
        buttonAppeared_();
    }
}

void TrayStatusItem::setButtonAppearedHandler(std::function<void()> handler) {
    assert(onQtMainThread());
    buttonAppeared_ = std::move(handler);
}

}  // namespace tobrel
