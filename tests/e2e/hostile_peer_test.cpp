// The real program against peers and surroundings that mean it harm or are merely broken: a host
// that floods the menu with clicks and calls, an autostart folder that cannot be written, a ping
// tool that never ends, no session bus at all, and the signals a session sends.

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include "platform/qt/qt_settings_store.h"
#include "tests/curl/tls_test_server.h"
#include "tests/soak/harness.h"

namespace tobrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using soak::Child;
using soak::Clock;
using test::TestCertificate;
using test::TestHost;
using test::TestReply;
using test::TlsTestServer;

const std::string kAnswer =
    R"({"ip":"192.0.2.7","success":true,"type":"IPv4","country":"Germany","country_code":"DE"})";
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Visible top-level windows of `pid` on the session's X server.
int visibleWindowsOf(pid_t pid) {
    const std::string command =
        "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
        return -1;
    }
    int lines = 0;
    for (int c; (c = std::fgetc(output)) != EOF;) {
        lines += c == '\n' ? 1 : 0;
    }
    ::pclose(output);
    return lines;
}

// D-Bus messages marshalled by hand, little-endian, for a client that must never read what the
// bus sends it: QtDBus reads every reply on a thread of its own.
class Marshal {
  public:
    void align(std::size_t to) {
        while (bytes.size() % to != 0) {
            bytes.push_back('\0');
        }
    }
    void byte(std::uint8_t value) { bytes.push_back(static_cast<char>(value)); }
    void u32(std::uint32_t value) {
        align(4);
        for (int i = 0; i < 4; ++i) {
            byte(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    void text(const std::string& value) {
        u32(static_cast<std::uint32_t>(value.size()));
        bytes += value;
        byte(0);
    }
    void signature(const std::string& value) {
        byte(static_cast<std::uint8_t>(value.size()));
        bytes += value;
        byte(0);
    }
    std::string bytes;
};

// A method call, or with an empty `destination` a signal to whoever listens.
std::string message(std::uint32_t serial, const std::string& destination, const std::string& path,
                    const std::string& interface, const std::string& member,
                    const std::string& signature, const std::string& body) {
    Marshal header;
    header.bytes = "l";
    header.byte(destination.empty() ? 4 : 1);  // signal or method call
    header.byte(0);                            // a reply is wanted
    header.byte(1);                            // protocol version
    header.u32(static_cast<std::uint32_t>(body.size()));
    header.u32(serial);
    header.u32(0);  // length of the field array, filled in below
    const std::size_t lengthAt = header.bytes.size() - 4;
    header.align(8);
    const std::size_t fieldsFrom = header.bytes.size();
    const auto field = [&](std::uint8_t code, const char* type, const std::string& value) {
        header.align(8);
        header.byte(code);
        header.signature(type);
        if (std::string(type) == "g") {
            header.signature(value);
        } else {
            header.text(value);
        }
    };
    field(1, "o", path);
    field(2, "s", interface);
    field(3, "s", member);
    if (!destination.empty()) {
        field(6, "s", destination);
    }
    if (!signature.empty()) {
        field(8, "g", signature);
    }
    const auto length = static_cast<std::uint32_t>(header.bytes.size() - fieldsFrom);
    std::memcpy(header.bytes.data() + lengthAt, &length, 4);
    header.align(8);
    return header.bytes + body;
}

// A bus client that writes and never reads, unless told to throw away whatever comes.
class DeafClient {
  public:
    DeafClient() {
        const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        socklen_t size = sizeof(sa_family_t);
        for (const std::string kind : {"unix:path=", "unix:abstract="}) {
            if (address.rfind(kind, 0) == 0) {
                std::string name = address.substr(kind.size());
                name = name.substr(0, name.find(','));
                const std::size_t offset = kind == "unix:abstract=" ? 1 : 0;
                std::memcpy(where.sun_path + offset, name.data(), name.size());
                size += static_cast<socklen_t>(name.size() + offset + (offset == 0 ? 1 : 0));
            }
        }
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), size) != 0) {
            return;
        }
        std::string uid = std::to_string(::getuid());
        std::string hex;
        for (char c : uid) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
            hex += pair;
        }
        writeAll(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n");
        std::string line;
        for (char c; line.find("\r\n") == std::string::npos && ::read(fd, &c, 1) == 1;) {
            line += c;
        }
        if (line.rfind("OK ", 0) != 0) {
            return;
        }
        writeAll("BEGIN\r\n");
        writeAll(message(serial++, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "Hello", "", ""));
        ready = true;
    }
    ~DeafClient() {
        if (drain_.joinable()) {
            ::shutdown(fd, SHUT_RDWR);
            drain_.join();
        }
        ::close(fd);
    }
    DeafClient(const DeafClient&) = delete;
    DeafClient& operator=(const DeafClient&) = delete;

    bool writeAll(const std::string& data) {
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && (errno == EAGAIN || errno == EINTR) && !(abandon && abandon->load())) {
                continue;  // a write time limit only lets a flood's writer see its stop
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Writes give up after `limit` once `flag` is set; until then they wait as long as it takes.
    void abandonWritesWhen(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
        abandon = &flag;
        const timeval wait{0, static_cast<suseconds_t>(std::chrono::microseconds(limit).count())};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    bool send(const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& member, const std::string& signature, const std::string& body) {
        return writeAll(message(serial++, destination, path, interface, member, signature, body));
    }
    bool call(const std::string& destination, const std::string& member,
              const std::string& signature, const std::string& body) {
        return send(destination, "/MenuBar", "com.canonical.dbusmenu", member, signature, body);
    }
    // The bus handles a client's messages in order: once this is seen, all before it went out.
    bool mark() {
        return writeAll(message(serial++, "", "/Flood", "org.tobrel.Test", "Sent", "", ""));
    }
    // From now on, everything the bus sends is read and dropped, on a thread of its own.
    void drainReplies() {
        drain_ = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
        });
    }

    bool ready = false;

  private:
    int fd = -1;
    std::uint32_t serial = 1;
    std::thread drain_;
    const std::atomic<bool>* abandon = nullptr;
};

// One call a flooding peer makes again and again, and whether it reads the answers.
struct FloodCase {
    const char* name;
    bool toScriptsName;  // sent to org.tobrel.Tobrel rather than to the item's own name
    const char* path;
    const char* interface;
    const char* member;
    const char* signature;
    std::string body;
    bool reads;
};

void PrintTo(const FloodCase& flood, std::ostream* out) {
    *out << flood.name;
}

std::string marshalledText(const std::string& text) {
    Marshal body;
    body.text(text);
    return body.bytes;
}

std::string marshalledTexts(const std::string& first, const std::string& second) {
    Marshal body;
    body.text(first);
    body.text(second);
    return body.bytes;
}

std::string layoutCall() {
    Marshal body;  // GetLayout(0, -1, [])
    body.u32(0);
    body.u32(static_cast<std::uint32_t>(-1));
    body.u32(0);
    return body.bytes;
}

// A peer that sends one call as fast as the bus takes it, on a thread of its own, until it is
// destroyed; then it leaves the bus with whatever it was sent unread.
class Flood {
  public:
    Flood(const FloodCase& what, const std::string& destination) {
        if (!client_.ready) {
            return;
        }
        if (what.reads) {
            client_.drainReplies();
        }
        client_.abandonWritesWhen(stop_, 100ms);
        ready = true;
        writer_ = std::thread([this, what, destination] {
            while (!stop_.load()) {
                if (!client_.send(destination, what.path, what.interface, what.member,
                                  what.signature, what.body)) {
                    break;
                }
                ++calls_;
            }
        });
    }
    ~Flood() { stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Ends the sending; the calls sent so far.
    long stop() {
        stop_ = true;
        if (writer_.joinable()) {
            writer_.join();
        }
        return calls_.load();
    }

    bool ready = false;

  private:
    DeafClient client_;
    std::atomic<bool> stop_{false};
    std::atomic<long> calls_{0};
    std::thread writer_;
};

// The highest resident set of `pid` since the last reset, in KiB.
long peakResidentKiB(pid_t pid) {
    const std::string status = soak::readFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

void resetPeakResident(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

DBusMenuEventList clicksOn(const std::vector<int>& ids) {
    DBusMenuEventList events;
    for (int id : ids) {
        events.append({id, QStringLiteral("clicked"), QDBusVariant(0), 0});
    }
    return events;
}

// Counts a signal.
class FloodMark final : public QObject {
    Q_OBJECT

  public slots:
    void note() { ++count; }

  public:
    int count = 0;
};

// Ids of the menu entries by label.
struct MenuIds {
    int latency = -1;
    int colour = -1;
    int login = -1;
};

class HostilePeerTest : public ::testing::Test {
  protected:
    TestCertificate certificate;
    TlsTestServer server{certificate};
    std::string config = soak::configHome();
    std::string logPath = config + "/hostile.log";
    std::unique_ptr<TestHost> host;

    void SetUp() override {
        fs::remove_all(config + "/tobrel");
        fs::remove_all(config + "/autostart");
        fs::remove(logPath);
        server.route("/cdn-cgi/trace", TestReply::ok("fl=1\nip=192.0.2.7\n"));
        server.route("/", TestReply::ok(kAnswer));
        QtSettingsStore store(soak::settingsPath());
        store.set("pingTarget", "127.0.0.1");
        store.set("traceEndpoints", server.url("/cdn-cgi/trace"));
        store.set("geolocationEndpoint", server.url("/"));
        host = std::make_unique<TestHost>(QStringLiteral("panel"));
        ASSERT_TRUE(host->startWatcher());
    }

    void TearDown() override {
        host.reset();
        fs::remove_all(config + "/autostart");
    }

    std::unique_ptr<Child> start(std::vector<std::string> argv = {}) {
        Child::Options options;
        options.argv = std::move(argv);
        options.argv.push_back(soak::programUnderTest(TOBREL_PROGRAM));
        options.environment = {"SSL_CERT_FILE=" + certificate.certificatePath(), "SSL_CERT_DIR"};
        options.logPath = logPath;
        return std::make_unique<Child>(options);
    }

    std::string log() const { return soak::readFile(logPath); }

    std::optional<std::string> stored(const std::string& key) const {
        return QtSettingsStore(soak::settingsPath()).string(key);
    }

    // Waits for the item and reads the ids of the entries the tests click.
    std::optional<MenuIds> itemMenu(const QString& service) {
        if (!test::waitUntil([&] { return host->registeredItems().contains(service); }, 20s)) {
            return std::nullopt;
        }
        const DBusMenuLayout root = host->layout(service).second;
        if (root.children.size() != 9 || root.children.at(4).children.size() != 3) {
            return std::nullopt;
        }
        return MenuIds{root.children.at(4).children.at(0).id, root.children.at(4).children.at(1).id,
                       root.children.at(6).id};
    }

    QDBusMessage eventGroup(const QString& service, const std::vector<int>& ids) {
        return host->call(service, kMenuPath, kMenuInterface, QStringLiteral("EventGroup"),
                          {QVariant::fromValue(clicksOn(ids))});
    }

    // Sent without waiting for the answer, as a host that floods does.
    void sendEventGroup(const QString& service, const std::vector<int>& ids) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, kMenuPath, kMenuInterface,
                                                              QStringLiteral("EventGroup"));
        message.setArguments({QVariant::fromValue(clicksOn(ids))});
        host->connection().send(message);
    }

    // How long one menu read takes to be answered.
    std::optional<std::chrono::milliseconds> menuReadTime(const QString& service) {
        const auto asked = Clock::now();
        const QDBusMessage reply = host->call(service, kMenuPath, kMenuInterface,
                                              QStringLiteral("GetLayout"), {0, -1, QStringList{}});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return std::nullopt;
        }
        return since(asked);
    }

    // The same with a time limit of its own; nothing when it passes first.
    std::optional<std::chrono::milliseconds> menuReadTime(const QString& service,
                                                          std::chrono::milliseconds limit) {
        QDBusMessage read = QDBusMessage::createMethodCall(service, kMenuPath, kMenuInterface,
                                                           QStringLiteral("GetLayout"));
        read.setArguments({0, -1, QStringList{}});
        const auto asked = Clock::now();
        const QDBusMessage reply =
            host->connection().call(read, QDBus::Block, static_cast<int>(limit.count()));
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return std::nullopt;
        }
        return since(asked);
    }
};

// A file stands where the autostart folder should be, so registering fails for
// every user, root included; then one EventGroup of 7,000 clicks on the login switch.
TEST_F(HostilePeerTest, ThousandsOfFailingLoginClicksShowOneWarningAndQuitAtOnce) {
    std::ofstream(config + "/autostart") << "not a folder\n";
    auto program = start();
    const QString service = soak::itemService(program->pid());
    const std::optional<MenuIds> ids = itemMenu(service);
    ASSERT_TRUE(ids) << log();

    const QDBusMessage reply = eventGroup(service, std::vector<int>(7000, ids->login));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return visibleWindowsOf(program->pid()) >= 1; }, 10s))
        << "no warning was shown\n"
        << log();
    test::waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(visibleWindowsOf(program->pid()), 1);

    // While the warning is open, further failures are not stacked behind it, and the panel is
    // still served.
    eventGroup(service, std::vector<int>(100, ids->login));
    for (int i = 0; i < 20; ++i) {
        host->click(service, ids->login);
    }
    test::waitUntil([] { return false; }, 1000ms);
    EXPECT_EQ(visibleWindowsOf(program->pid()), 1);
    const auto read = menuReadTime(service);
    ASSERT_TRUE(read) << "the menu does not answer while the warning is open";
    std::printf("menu read with the warning open: %lld ms\n",
                static_cast<long long>(read->count()));
    EXPECT_FALSE(fs::exists(config + "/autostart/tobrel.desktop"));

    // A logout while the warning is open still ends the program at once.
    const auto asked = Clock::now();
    program->signal(SIGTERM);
    const std::optional<int> status = program->wait(5s);
    const auto took = since(asked);
    std::printf("quit with the warning open: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(status, 0) << log();
    EXPECT_LT(took, 1000ms);
}

// One EventGroup of 5,000 alternating style clicks.
TEST_F(HostilePeerTest, ThousandsOfStyleClicksWriteLittleAndQuitAtOnce) {
    auto program = start();
    const QString service = soak::itemService(program->pid());
    const std::optional<MenuIds> ids = itemMenu(service);
    ASSERT_TRUE(ids) << log();
    ASSERT_TRUE(test::waitUntil([&] { return stored("lastCountry") == "Germany"; }, 20s)) << log();

    // Every rewrite of the store renames a new file over the old one.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (config + "/tobrel").c_str(), IN_MOVED_TO), 0);

    std::vector<int> alternating;
    for (int i = 0; i < 5000; ++i) {
        alternating.push_back(i % 2 == 0 ? ids->latency : ids->colour);
    }
    const auto clicked = Clock::now();
    const QDBusMessage reply = eventGroup(service, alternating);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const auto read = menuReadTime(service);
    ASSERT_TRUE(read) << "the menu does not answer after the clicks";
    std::printf("menu read after 5,000 style clicks: %lld ms after the clicks\n",
                static_cast<long long>(since(clicked).count()));
    ASSERT_TRUE(test::waitUntil([&] { return stored("qualityStyle") == "Цвет"; }, 5s))
        << "the last click is what the user meant";
    test::waitUntil([] { return false; }, 500ms);

    int rewrites = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            rewrites += event->len > 0 && std::string(event->name) == "tobrel.conf" ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    std::printf("settings rewrites for 5,000 style clicks: %d\n", rewrites);
    EXPECT_GE(rewrites, 1);
    EXPECT_LE(rewrites, 3) << "at most one write per style entry, and perhaps a cycle's";

    // SIGTERM with thousands of clicks still queued ends the program within a second.
    for (int i = 0; i < 3; ++i) {
        sendEventGroup(service, std::vector<int>(alternating.begin(), alternating.begin() + 1500));
    }
    const auto asked = Clock::now();
    program->signal(SIGTERM);
    const std::optional<int> status = program->wait(30s);
    const auto took = since(asked);
    std::printf("quit with queued clicks: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(status, 0) << log();
    EXPECT_LT(took, 1000ms);
}

// A client that sends tens of thousands of GetLayout calls (TOBREL_FLOOD_CALLS, 50,000 unless
// told; 200,000 for the full run) and never reads an answer, asks for the properties of
// 200,000 ids, then leaves.
TEST_F(HostilePeerTest, AFloodClientLeavesNoMemoryBehind) {
    auto program = start();
    const QString service = soak::itemService(program->pid());
    ASSERT_TRUE(itemMenu(service)) << log();
    ASSERT_TRUE(test::waitUntil([&] { return stored("lastCountry") == "Germany"; }, 20s)) << log();
    const long before = soak::settledFootprint(program->pid()).residentKiB;

#if defined(__SANITIZE_ADDRESS__)
    constexpr int defaultCalls = 10000;  // memory is not compared there, the run is slow
#else
    constexpr int defaultCalls = 50000;
#endif
    const int calls = soak::countFromEnvironment("TOBREL_FLOOD_CALLS", defaultCalls);
    long peak = 0;
    {
        DeafClient flood;
        ASSERT_TRUE(flood.ready) << "could not join the session bus";
        const std::string destination = service.toStdString();
        Marshal layout;  // GetLayout(0, -1, [])
        layout.u32(0);
        layout.u32(static_cast<std::uint32_t>(-1));
        layout.u32(0);
        for (int i = 0; i < calls; ++i) {
            ASSERT_TRUE(flood.call(destination, "GetLayout", "iias", layout.bytes));
            if (i % 10000 == 0) {
                peak = std::max(peak, soak::footprint(program->pid()).residentKiB);
            }
        }
        Marshal ids;  // GetGroupProperties([1, 1, ...], [])
        ids.u32(200000 * 4);
        for (int i = 0; i < 200000; ++i) {
            ids.u32(1);
        }
        ids.u32(0);
        ASSERT_TRUE(flood.call(destination, "GetGroupProperties", "aias", ids.bytes));
        // Every call has reached the program once the bus passes on the client's mark, and has
        // been served once a menu read sent after that is answered.
        FloodMark seen;
        ASSERT_TRUE(host->connection().connect(QString(), QStringLiteral("/Flood"),
                                               QStringLiteral("org.tobrel.Test"),
                                               QStringLiteral("Sent"), &seen, SLOT(note())));
        // QtDBus sends the match rule without waiting for the bus, which may route the mark
        // before it and drop it unseen; an answered call after it means the rule is in place.
        const QDBusMessage ping = host->connection().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorMessage().toStdString();
        ASSERT_TRUE(flood.mark());
        // The client's writes have all been made by now, so only the bus's own routing is left;
        // a lost mark must fail here with its message, not run into the test's time limit.
        ASSERT_TRUE(test::waitUntil([&] { return seen.count > 0; }, 120s))
            << "the bus lost the mark";
        // A read may time out behind the backlog and is asked again, but not past the deadline:
        // a program that never answers must fail here, not at the test's time limit.
        const auto servedBy = Clock::now() + 150s;
        bool served = false;
        while (!served && Clock::now() < servedBy) {
            served = menuReadTime(service).has_value();
        }
        ASSERT_TRUE(served) << "the menu was not answered after the flood\n" << log();
        peak = std::max(peak, soak::footprint(program->pid()).residentKiB);
    }  // the client leaves with every answer unread

    // The heap is given back in rounds once the calls stop and the bus has taken the replies.
    constexpr long marginKiB = 8 * 1024;
    test::waitUntil(
        [&] { return soak::footprint(program->pid()).residentKiB - before < marginKiB; }, 10s);
    const long after = soak::settledFootprint(program->pid()).residentKiB;
    std::printf("resident before the flood %ld KiB, highest seen %ld KiB, after %ld KiB\n", before,
                peak, after);
#if defined(__SANITIZE_ADDRESS__)
    std::printf("AddressSanitizer keeps freed memory in quarantine; not compared\n");
#else
    EXPECT_LT(after - before, marginKiB) << "the flood's memory was not given back";
#endif
    EXPECT_TRUE(menuReadTime(service));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(5s), 0) << log();
}

class FloodTest : public HostilePeerTest, public ::testing::WithParamInterface<FloodCase> {};

// A peer sends one call as fast as it can for a few seconds (TOBREL_FLOOD_SECONDS, 3 unless
// told) while the panel reads the menu now and then; then it leaves. The panel's reads are
// answered promptly throughout, and the memory the flood took is given back.
TEST_P(FloodTest, ThePanelIsServedAndTheMemoryGivenBack) {
    const FloodCase& what = GetParam();
    auto program = start();
    const pid_t pid = program->pid();
    const QString service = soak::itemService(pid);
    ASSERT_TRUE(itemMenu(service)) << log();
    ASSERT_TRUE(test::waitUntil([&] { return stored("lastCountry") == "Germany"; }, 20s)) << log();
    const long before = soak::settledFootprint(pid).residentKiB;
    resetPeakResident(pid);

    const auto floodFor =
        std::chrono::seconds(soak::countFromEnvironment("TOBREL_FLOOD_SECONDS", 3));
    constexpr auto readLimit = 15s;
    std::vector<long long> readTimes;  // ms, one a read
    int unanswered = 0;
    long calls = 0;
    {
        Flood flood(what, what.toScriptsName ? "org.tobrel.Tobrel" : service.toStdString());
        ASSERT_TRUE(flood.ready) << "could not join the session bus";
        const auto until = Clock::now() + floodFor;
        while (Clock::now() < until) {
            test::waitUntil([] { return false; }, 200ms);
            if (const auto read = menuReadTime(service, readLimit)) {
                readTimes.push_back(read->count());
            } else {
                ++unanswered;
            }
        }
        calls = flood.stop();
    }  // the peer leaves
    const long peak = peakResidentKiB(pid);

    // The heap is given back once the calls stop and the bus has taken the replies.
    constexpr long marginKiB = 10 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    constexpr auto giveBackWithin = 0s;  // its quarantine keeps freed memory: not compared
#else
    constexpr auto giveBackWithin = 60s;
#endif
    const auto left = Clock::now();
    test::waitUntil([&] { return soak::footprint(pid).residentKiB - before < marginKiB; },
                    giveBackWithin);
    const auto settledAfter = since(left);
    const long after = soak::settledFootprint(pid).residentKiB;
    const long long slowest =
        readTimes.empty() ? -1 : *std::max_element(readTimes.begin(), readTimes.end());
    std::printf(
        "%s: %ld calls in %lld s; menu read during the flood: %zu answered, slowest "
        "%lld ms, %d not within %lld s; resident before %ld KiB, highest %ld KiB, after "
        "%ld KiB (%lld ms after the peer left)\n",
        what.name, calls, static_cast<long long>(floodFor.count()), readTimes.size(), slowest,
        unanswered, static_cast<long long>(readLimit.count()), before, peak, after,
        static_cast<long long>(settledAfter.count()));
    EXPECT_GT(calls, 1000) << "the flood never got going";
    EXPECT_EQ(unanswered, 0) << "the menu went unanswered during the flood";
#if defined(__SANITIZE_ADDRESS__)
    std::printf("AddressSanitizer: memory and reply times are not compared\n");
#else
    EXPECT_LT(slowest, 1000) << "the menu was answered late during the flood";
    EXPECT_LT(after - before, marginKiB) << "the flood's memory was not given back";
#endif
    EXPECT_TRUE(menuReadTime(service));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(5s), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FloodTest,
    ::testing::Values(FloodCase{"ItemGetAllUnread", false, "/StatusNotifierItem",
                                "org.freedesktop.DBus.Properties", "GetAll", "s",
                                marshalledText("org.kde.StatusNotifierItem"), false},
                      FloodCase{"ItemGetAllRead", false, "/StatusNotifierItem",
                                "org.freedesktop.DBus.Properties", "GetAll", "s",
                                marshalledText("org.kde.StatusNotifierItem"), true},
                      FloodCase{"ItemGetIconPixmapUnread", false, "/StatusNotifierItem",
                                "org.freedesktop.DBus.Properties", "Get", "ss",
                                marshalledTexts("org.kde.StatusNotifierItem", "IconPixmap"), false},
                      FloodCase{"ScriptsGetAllUnread", true, "/org/tobrel/Tobrel",
                                "org.freedesktop.DBus.Properties", "GetAll", "s",
                                marshalledText("org.tobrel.Tobrel1"), false},
                      FloodCase{"MenuGetLayoutUnread", false, "/MenuBar", "com.canonical.dbusmenu",
                                "GetLayout", "iias", layoutCall(), false}),
    [](const ::testing::TestParamInfo<FloodCase>& param) { return std::string(param.param.name); });

// A ping tool that never exits, put over /bin/ping for the program alone by a
// mount namespace. The cycle must end all the same, with the HTTPS measurement.
TEST_F(HostilePeerTest, APingThatNeverEndsCostsTheCycleOnlyItsTimeLimit) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no mount namespace here (needs root or user namespaces)";
    }
    const std::string fakePing = config + "/never-ending-ping";
    std::ofstream(fakePing) << "#!/bin/sh\nexec sleep 1000\n";
    fs::permissions(fakePing,
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    const auto started = Clock::now();
    auto program = start({"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh",
                          "-c", "mount --bind \"$0\" /bin/ping && exec \"$1\"", fakePing});
    const QString service = soak::itemService(program->pid());
    ASSERT_TRUE(itemMenu(service)) << log();
    soak::ItemWatch watch(*host, service);
    ASSERT_TRUE(watch.waitUntilIdle(20s)) << "the first cycle never ended\n" << log();
    const auto cycleEnd = since(started);
    const std::optional<soak::MenuView> menu = watch.menu();
    ASSERT_TRUE(menu);
    std::printf("first cycle with a never-ending ping ended %lld ms after the start\n",
                static_cast<long long>(cycleEnd.count()));
    const std::optional<soak::Measurement> shown = soak::parseConnectionLine(menu->connection);
    ASSERT_TRUE(shown) << menu->connection;
    EXPECT_EQ(shown->source, soak::Source::https);

    // The next cycle runs and ends as well, and no stand-in is left running.
    const std::optional<Clock::duration> next = watch.refresh(20s);
    ASSERT_TRUE(next) << "a second cycle did not end";
    std::printf("a refresh with a never-ending ping took %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*next).count()));
    EXPECT_TRUE(test::waitUntil([&] { return soak::childrenOf(program->pid()).empty(); }, 2s));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(5s), 0) << log();
}

TEST_F(HostilePeerTest, SighupQuitsLikeSigterm) {
    auto program = start();
    ASSERT_TRUE(itemMenu(soak::itemService(program->pid()))) << log();
    program->signal(SIGHUP);
    EXPECT_EQ(program->wait(5s), 0) << "SIGHUP must run the normal shutdown\n" << log();
}

TEST_F(HostilePeerTest, WithoutASessionBusItSaysSoOnceAndExitsWithOne) {
    Child::Options options;
    options.argv = {soak::programUnderTest(TOBREL_PROGRAM)};
    options.environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
    options.logPath = logPath;
    Child program(options);
    EXPECT_EQ(program.wait(20s), 1) << log();
    const std::string text = log();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("D-Bus"), std::string::npos) << text;
}

}  // namespace
}  // namespace tobrel::e2e

#include "hostile_peer_test.moc"
