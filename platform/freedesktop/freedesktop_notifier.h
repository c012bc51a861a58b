#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>

#include "platform/diagnostics.h"
#include "platform/notifier.h"

class QDBusPendingCallWatcher;

namespace tobrel {

// Notifications through org.freedesktop.Notifications on the session bus. Each one replaces the
// previous one of ours (replaces_id), so a run of changes leaves one bubble, not a stack. The
// flag goes along as the image-data hint: no file for the daemon to read, none to clean up.
//
// The body is escaped for a daemon that announces body-markup (it is asked before each
// notification); the texts from outside in it are the caller's to clean.
//
// Calls are asynchronous and never start a daemon: a session without one gets nothing, and no
// error is printed; a call that fails is noted under DiagnosticArea::notify. While a call is on its
// way, a newer notification waits for its reply (it needs the id), and only the newest waiting one
// is sent.
class FreedesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT

  public:
    // `diagnostics` must outlive the notifier.
    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 Diagnostics& diagnostics = Diagnostics::silent(),
                                 QObject* parent = nullptr);

    void notify(const std::string& headline, const std::string& body,
                const std::string& iconFlag) override;

  private:
    struct Message {
        QString headline;
        QString body;
        QString flag;
    };

    void send(const Message& message);
    void sendNotify(const Message& message, bool bodyIsMarkup);
    void onReply(QDBusPendingCallWatcher* watcher);
    // The end of one notification's calls, with the error that ended it if any.
    void finished(const std::optional<QDBusError>& error);

    QDBusConnection bus_;
    Diagnostics& diagnostics_;
    uint lastId_ = 0;
    bool inFlight_ = false;
    std::optional<Message> waiting_;
};

}  // namespace tobrel
