#pragma once

#include <functional>

#include <QObject>

#include "platform/linux/netlink_change_filter.h"

class QSocketNotifier;

namespace tobrel {

// Tells when the kernel's view of the network has changed in a way that can move the public
// address (NetlinkChangeFilter says which), read from an rtnetlink socket in the event loop: no
// thread, no polling, no timer. Each batch of messages that holds such a change gives one call;
// spacing the refreshes out is the caller's business. Main thread only.
class NetlinkMonitor final : public QObject {
    Q_OBJECT

  public:
    explicit NetlinkMonitor(std::function<void()> onChange, QObject* parent = nullptr);
    ~NetlinkMonitor() override;

    NetlinkMonitor(const NetlinkMonitor&) = delete;
    NetlinkMonitor& operator=(const NetlinkMonitor&) = delete;

    // False when the socket could not be opened or bound; then nothing is watched.
    bool isWatching() const { return fd_ >= 0; }

  private:
    void readEvents();

    std::function<void()> onChange_;
    NetlinkChangeFilter filter_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tobrel
