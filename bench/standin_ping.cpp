// A stand-in for ping(8) that the benchmark binds over /usr/bin/ping in a mount namespace of its
// own, for the program and the floor alike: it sends one real ICMP echo to the IPv4 target given
// last, as `ping -c 1 -W 1 TARGET` does, and reports its round trip plus an offset that changes
// at every run, as a real link's latency does, so that the number on the icon changes every
// cycle. The offsets go 18, 19, ... up to 18 + N - 1 ms and round again; N is
// $TOBREL_BENCH_PING_VALUES (28 unless set), and the position is kept in the file
// $TOBREL_BENCH_PING_STATE. Needs a raw ICMP socket (root) or ICMP datagram sockets.
//
// A reference for the benchmark only; prints what iputils prints for one reply.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::uint16_t checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return htons(static_cast<std::uint16_t>(~sum));
}

// The next offset in ms, moving the position in the state file on.
int nextOffset() {
    long values = 28;
    if (const char* text = std::getenv("TOBREL_BENCH_PING_VALUES")) {
        values = std::max(1L, std::atol(text));
    }
    long position = 0;
    if (const char* path = std::getenv("TOBREL_BENCH_PING_STATE")) {
        const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char text[32] = {};
            if (::read(fd, text, sizeof text - 1) > 0) {
                position = std::atol(text);
            }
            const int length = std::snprintf(text, sizeof text, "%ld\n", position + 1);
            if (::pwrite(fd, text, static_cast<std::size_t>(length), 0) != length) {
                position = 0;
            }
            ::close(fd);
        }
    }
    return 18 + static_cast<int>(position % values);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [-c 1 -W 1] IPV4\n", argv[0]);
        return 2;
    }
    const char* target = argv[argc - 1];
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (::inet_pton(AF_INET, target, &to.sin_addr) != 1) {
        std::fprintf(stderr, "ping: %s: only IPv4 literals here\n", target);
        return 2;
    }
    bool raw = true;
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        raw = false;
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd < 0) {
        std::perror("ping: socket");
        return 2;
    }
    unsigned char packet[64] = {};
    auto* header = reinterpret_cast<icmphdr*>(packet);
    header->type = ICMP_ECHO;
    const auto id = static_cast<std::uint16_t>(::getpid());
    header->un.echo.id = htons(id);
    header->un.echo.sequence = htons(1);
    header->checksum = checksum(packet, sizeof packet);
    const auto sent = std::chrono::steady_clock::now();
    if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        std::perror("ping: sendto");
        return 2;
    }
    std::printf("PING %s (%s) 56(84) bytes of data.\n", target, target);
    const auto deadline = sent + std::chrono::seconds(1);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            std::printf(
                "\n--- %s ping statistics ---\n1 packets transmitted, 0 received, 100%% "
                "packet loss, time 0ms\n\n",
                target);
            return 1;
        }
        unsigned char reply[256];
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        std::size_t at = 0;
        if (raw && got > 0) {
            at = static_cast<std::size_t>(reinterpret_cast<const iphdr*>(reply)->ihl) * 4;
        }
        if (got < static_cast<ssize_t>(at + sizeof(icmphdr))) {
            continue;
        }
        const auto* answer = reinterpret_cast<const icmphdr*>(reply + at);
        // A raw socket sees our own request on loopback too; a datagram socket's id is the
        // kernel's.
        if (answer->type != ICMP_ECHOREPLY || (raw && ntohs(answer->un.echo.id) != id)) {
            continue;
        }
        break;
    }
    const double rtt =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    const double time = rtt + nextOffset();
    std::printf("64 bytes from %s: icmp_seq=1 ttl=64 time=%.2f ms\n\n", target, time);
    std::printf("--- %s ping statistics ---\n", target);
    std::printf("1 packets transmitted, 1 received, 0%% packet loss, time 0ms\n");
    std::printf("rtt min/avg/max/mdev = %.3f/%.3f/%.3f/0.000 ms\n", time, time, time);
    return 0;
}
