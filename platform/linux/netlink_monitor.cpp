#include "platform/linux/netlink_monitor.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <QSocketNotifier>
#include <QTimer>

namespace tobrel {

namespace {

// The kernel's NLMSG_* and RTA_* macros cast the C way; these walk the same layout by hand.
constexpr std::size_t align4(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

// Wireless drivers report scans and signal changes as RTM_NEWLINK with IFLA_WIRELESS; those say
// nothing about where our traffic goes.
bool isWirelessEvent(const char* payload, std::size_t length) {
    std::size_t offset = align4(sizeof(ifinfomsg));
    while (offset + sizeof(rtattr) <= length) {
        rtattr attribute;
        std::memcpy(&attribute, payload + offset, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr)) {
            break;
        }
        if (attribute.rta_type == IFLA_WIRELESS) {
            return true;
        }
        offset += align4(attribute.rta_len);
    }
    return false;
}

bool isNetworkChange(const nlmsghdr& header, const char* payload, std::size_t length) {
    switch (header.nlmsg_type) {
        case RTM_NEWLINK:
            return length >= sizeof(ifinfomsg) && !isWirelessEvent(payload, length);
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR:
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            return true;
        default:
            return false;
    }
}

// Whether any message of one datagram is a change we care about.
bool containsNetworkChange(const char* data, std::size_t size) {
    const std::size_t headerLength = align4(sizeof(nlmsghdr));
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
        nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof header);
        if (header.nlmsg_len < headerLength || header.nlmsg_len > size - offset) {
            break;
        }
        if (isNetworkChange(header, data + offset + headerLength,
                            header.nlmsg_len - headerLength)) {
            return true;
        }
        offset += align4(header.nlmsg_len);
    }
    return false;
}

}  // namespace

NetlinkMonitor::NetlinkMonitor(std::function<void()> onChange, std::chrono::milliseconds quiet,
                               std::chrono::milliseconds longest, QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)) {
    quietTimer_ = new QTimer(this);
    quietTimer_->setSingleShot(true);
    quietTimer_->setInterval(quiet);
    connect(quietTimer_, &QTimer::timeout, this, &NetlinkMonitor::settle);
    longestTimer_ = new QTimer(this);
    longestTimer_->setSingleShot(true);
    longestTimer_->setInterval(longest);
    connect(longestTimer_, &QTimer::timeout, this, &NetlinkMonitor::settle);

    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) {
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                        RTMGRP_IPV6_ROUTE;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &NetlinkMonitor::readEvents);
}

NetlinkMonitor::~NetlinkMonitor() {
    delete notifier_;
    if (fd_ >= 0) {
        close(fd_);
    }
}

void NetlinkMonitor::readEvents() {
    std::array<char, 16384> buffer;
    bool changed = false;
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t received = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The kernel dropped events for us: something changed, we just do not know what.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;  // EAGAIN: all read
        }
        if (sender.nl_pid != 0) {
            continue;  // only the kernel speaks for the network
        }
        changed =
            changed || containsNetworkChange(buffer.data(), static_cast<std::size_t>(received));
    }
    if (!changed) {
        return;
    }
    if (!longestTimer_->isActive()) {
        longestTimer_->start();
    }
    quietTimer_->start();  // restarts: wait for a quiet spell
}

void NetlinkMonitor::settle() {
    quietTimer_->stop();
    longestTimer_->stop();
    if (onChange_) {
        onChange_();
    }
}

}  // namespace tobrel
