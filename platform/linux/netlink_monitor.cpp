#include "platform/linux/netlink_monitor.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <QSocketNotifier>

#include "platform/posix/unique_fd.h"

namespace tobrel {

namespace {

constexpr std::size_t align4(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

// One dump request: the message header and the zeroed header of what is asked for (family
// AF_UNSPEC: IPv4 and IPv6 alike), as the kernel expects it for each kind.
template <class Header>
bool askForDump(int fd, std::uint16_t type, std::uint32_t sequence) {
    struct {
        nlmsghdr header;
        Header body;
    } request{};
    request.header.nlmsg_len =
        static_cast<std::uint32_t>(align4(sizeof(nlmsghdr)) + sizeof(Header));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &request, request.header.nlmsg_len, 0,
                  reinterpret_cast<const sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(request.header.nlmsg_len);
}

// Whether the datagram ends the dump `sequence`: its NLMSG_DONE, or an error.
bool endsDump(const char* data, std::size_t size, std::uint32_t sequence, bool& failed) {
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
        nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) {
            failed = true;
            return true;
        }
        if (header.nlmsg_seq == sequence &&
            (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)) {
            failed = header.nlmsg_type == NLMSG_ERROR;
            return true;
        }
        offset += align4(header.nlmsg_len);
    }
    return false;
}

// Teaches `filter` the links, addresses and default routes there are now, asked for on a socket
// of its own so that the answers never mix with the events. Links first: the others refer to
// them. False when the kernel could not be asked or did not answer within a second.
bool dumpInto(NetlinkChangeFilter& filter) {
    const UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) {
        return false;
    }
    const timeval limit{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::array<char, 32768> buffer;
    const auto dump = [&](std::uint16_t type, std::uint32_t sequence, auto header) {
        if (!askForDump<decltype(header)>(fd.get(), type, sequence)) {
            return false;
        }
        for (;;) {
            const ssize_t received = recv(fd.get(), buffer.data(), buffer.size(), 0);
            if (received < 0 && errno == EINTR) {
                continue;
            }
            if (received <= 0) {
                return false;
            }
            const auto size = static_cast<std::size_t>(received);
            filter.learn(std::span<const char>(buffer.data(), size));
            bool failed = false;
            if (endsDump(buffer.data(), size, sequence, failed)) {
                return !failed;
            }
        }
    };
    return dump(RTM_GETLINK, 1, ifinfomsg{}) && dump(RTM_GETADDR, 2, ifaddrmsg{}) &&
           dump(RTM_GETROUTE, 3, rtmsg{});
}

}  // namespace

NetlinkMonitor::NetlinkMonitor(std::function<void()> onChange, QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)) {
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
    // Subscribed first, then asked: a change in between is seen twice, never missed. Should the
    // dump fail, the filter starts empty and learns the routes and links as they change.
    dumpInto(filter_);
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
    std::array<char, 32768> buffer;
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
            // The kernel dropped events for us: something changed, and what is known may be
            // wrong now. Ask again.
            if (errno == ENOBUFS) {
                changed = true;
                filter_.forget();
                dumpInto(filter_);
                continue;
            }
            break;  // EAGAIN: all read
        }
        if (sender.nl_pid != 0) {
            continue;  // only the kernel speaks for the network
        }
        // Every batch is taken, even once one counted: each keeps the picture right.
        if (filter_.apply(
                std::span<const char>(buffer.data(), static_cast<std::size_t>(received)))) {
            changed = true;
        }
    }
    if (changed && onChange_) {
        onChange_();
    }
}

}  // namespace tobrel
