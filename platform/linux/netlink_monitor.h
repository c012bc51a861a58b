#pragma once

#include <chrono>
#include <functional>

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace tobrel {

// Tells when the kernel's view of the network has changed: links, IPv4 and IPv6 addresses and
// routes, read from an rtnetlink socket in the event loop (no thread, no polling). A burst of
// events gives one call, once they have been quiet for `quiet`; a stream that never pauses
// still gives one call per `longest`. Main thread only.
class NetlinkMonitor final : public QObject {
    Q_OBJECT

  public:
    explicit NetlinkMonitor(std::function<void()> onChange,
                            std::chrono::milliseconds quiet = std::chrono::seconds(1),
                            std::chrono::milliseconds longest = std::chrono::seconds(5),
                            QObject* parent = nullptr);
    ~NetlinkMonitor() override;

    NetlinkMonitor(const NetlinkMonitor&) = delete;
    NetlinkMonitor& operator=(const NetlinkMonitor&) = delete;

    // False when the socket could not be opened or bound; then nothing is watched.
    bool isWatching() const { return fd_ >= 0; }

  private:
    void readEvents();
    void settle();

    std::function<void()> onChange_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* quietTimer_ = nullptr;
    QTimer* longestTimer_ = nullptr;
};

}  // namespace tobrel
