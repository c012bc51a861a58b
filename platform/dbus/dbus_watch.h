#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include "app/public_state.h"
#include "app/watch_format.h"
#include "platform/diagnostics.h"

class QDBusPendingCallWatcher;

namespace tobrel {

// Follows the running instance over its D-Bus interface and prints a line for a text bar at
// once and whenever the line would change. Waits for the instance when none runs, and again
// after it has gone. Never takes the instance's name. Main thread.
class DbusWatch final : public QObject {
    Q_OBJECT

  public:
    struct Output {
        std::function<bool(const std::string& line)> line;  // false: nobody reads any more
        std::function<void(const std::string& note)> note;  // to stderr
        std::function<void()> readerGone;
    };

    DbusWatch(QDBusConnection connection, WatchFormat format, Output output,
              QObject* parent = nullptr);

    // Prints the preamble and the first line, and starts following the instance.
    void start();

  private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

  private:
    void onOwnerChanged(const QString& newOwner);
    void fetch();
    void onFetched(QDBusPendingCallWatcher* call, int generation);
    void show(const std::optional<PublicState>& state);

    QDBusConnection connection_;
    WatchFormat format_;
    Output output_;
    QDBusServiceWatcher owners_;
    QTimer retry_;
    int generation_ = 0;  // counts owners, so that a late answer from an old one is dropped
    int attempts_ = 0;
    bool running_ = false;
    std::optional<QVariantMap> properties_;
    std::optional<std::string> lastLine_;
    bool first_ = true;
};

// `tobrel --watch FORMAT`: its own event loop without a display; returns the exit status. What
// it has to say about the instance it follows goes to `diagnostics`, as notices.
int runWatch(WatchFormat format, int argc, char** argv, Diagnostics& diagnostics);

}  // namespace tobrel
