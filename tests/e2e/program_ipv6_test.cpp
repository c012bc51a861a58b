// The real program in a network namespace of its own (run-in-netns.sh, then run-in-session.sh)
// whose tun device carries a global IPv6 address and the default route, as a VPN with IPv6
// gives one. The geolocation service is a TLS server listening on 127.0.0.1 and ::1 at the same
// port, given as https://localhost:PORT/, that answers by the client's address family: the
// lookup held to IPv4 gets one country, the one over IPv6 another or the same. What the program
// makes of it is read as a panel, a script and a notification daemon read it. The address at
// hand is taken too: tobrel --ip, and the middle click's clipboard and primary selection.

#include <algorithm>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>

#include "tests/e2e/program_fixture.h"
#include "tests/freedesktop/notification_daemon.h"
#include "tests/sni/test_host.h"
#include "tests/support/test_support.h"

namespace tobrel::e2e {
namespace {

using test::TestHost;

const std::string kDutchFlag = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1";
const std::string kGermanV6 =
    R"({"ip":"2001:db8::7","success":true,"country":"Germany","country_code":"DE"})";
const std::string kDutchV6 =
    R"({"ip":"2001:db8::9","success":true,"country":"Netherlands","country_code":"NL"})";
const QString kWarning = QString::fromUtf8("\u26A0\uFE0F IPv6 \u2014 другая страна: ");

bool ip(const std::string& arguments) {
    return std::system(("ip " + arguments).c_str()) == 0;
}

// The tun device of a VPN that carries IPv6: a global address and the default route. Nothing
// reads the device, so no packet leaves; the lookups go to ::1 and 127.0.0.1.
bool addIpv6Path() {
    return ip("tuntap add dev tun7 mode tun") && ip("link set tun7 up") &&
           ip("-6 address add 2001:db8::2/64 dev tun7 nodad") &&
           ip("-6 route add default dev tun7");
}

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// The program once more, with `arguments`, to its end: its exit status and both outputs.
Finished runProgram(const std::vector<std::string>& arguments, const std::string& folder) {
    const std::string outPath = folder + "/run.out";
    const std::string errPath = folder + "/run.err";
    std::string program = TOBREL_PROGRAM;
    std::vector<std::string> words = arguments;
    std::vector<char*> argv{program.data()};
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    Finished run;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int raw = 0;
        waitpid(pid, &raw, 0);
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    run.out = read(outPath);
    run.err = read(errPath);
    return run;
}

class ProgramIpv6Test : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(host.startWatcher());
        QtSettingsStore(configPath).set("geolocationEndpoint", service.localhostUrl("/"));
        service.routeByFamily(false, "/", TestReply::ok(kAnswer));
    }
    void TearDown() override {
        // There may be nothing to delete: not every case makes the link.
        [[maybe_unused]] const int deleted = std::system("ip link delete tun7 2>/dev/null");
        daemon.stop();
    }

    std::unique_ptr<Program> startAndWaitForTheFirstCycle() {
        auto program = start();
        const bool ended = waitUntil([&] { return stored("lastCountry") == "Germany"; }, 15s);
        EXPECT_TRUE(ended) << log();
        // The settings are stored before the cycle's result is shown: wait for the menu to
        // show it.
        waitUntil(
            [&] {
                const std::vector<QString> labels = menuLabels();
                return std::find(labels.begin(), labels.end(), QStringLiteral("IP: 192.0.2.7")) !=
                       labels.end();
            },
            10s);
        return program;
    }

    QString item() const {
        return host.registeredItems().isEmpty() ? QString() : host.registeredItems().first();
    }

    std::vector<QString> menuLabels() {
        std::vector<QString> labels;
        if (item().isEmpty()) {
            return labels;
        }
        for (const DBusMenuLayout& entry : host.layout(item()).second.children) {
            labels.push_back(entry.properties.value(QStringLiteral("label")).toString());
        }
        return labels;
    }

    QVariant property(const char* name) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.tobrel.Tobrel"), QStringLiteral("/org/tobrel/Tobrel"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(
            QDBusMessage(call) << QStringLiteral("org.tobrel.Tobrel1")
                               << QString::fromLatin1(name));
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    std::size_t lookupsOver(bool ipv6) const {
        std::size_t count = 0;
        for (const test::ReceivedRequest& request : service.requests()) {
            count += request.target == "/" && request.overIpv6 == ipv6 ? 1 : 0;
        }
        return count;
    }

    std::string folder() const { return std::filesystem::path(configPath).parent_path(); }

    TlsTestServer service{certificate, TlsTestServer::Listen::bothFamilies};
    test::NotificationDaemon daemon;
    TestHost host{QStringLiteral("panel")};
};

TestReply failing() {
    TestReply reply = TestReply::ok("down");
    reply.status = 500;
    return reply;
}

struct ExitCase {
    const char* name;
    bool ipv6Path;
    std::optional<TestReply> overIpv6;  // nothing: no route for ::1 clients either
    std::vector<QString> ipv6Lines;     // between the address and the connection line
    bool mismatch;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class Ipv6ExitTest : public ProgramIpv6Test, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(Ipv6ExitTest, TheMenuTheItemAndTheScriptsShowWhatTheIpv6LookupFound) {
    const ExitCase& c = GetParam();
    if (c.ipv6Path) {
        ASSERT_TRUE(addIpv6Path());
    }
    if (c.overIpv6) {
        service.routeByFamily(true, "/", *c.overIpv6);
    }
    auto program = startAndWaitForTheFirstCycle();
    ASSERT_TRUE(program);

    const std::vector<QString> labels = menuLabels();
    std::vector<QString> expected{QString::fromStdString(kGermanFlag + "  Germany"),
                                  QStringLiteral("IP: 192.0.2.7")};
    expected.insert(expected.end(), c.ipv6Lines.begin(), c.ipv6Lines.end());
    ASSERT_GE(labels.size(), expected.size()) << log();
    EXPECT_EQ(std::vector<QString>(labels.begin(), labels.begin() + expected.size()), expected);
    EXPECT_EQ(labels.size(), 9 + c.ipv6Lines.size());
    EXPECT_TRUE(labels[expected.size()].startsWith(QStringLiteral("Соединение активно")))
        << labels[expected.size()].toStdString();

    EXPECT_EQ(property("IPv6Mismatch").toBool(), c.mismatch);
    EXPECT_EQ(property("IPv6Address").toString().isEmpty(), c.ipv6Lines.empty());
    EXPECT_EQ(host.itemProperty(item(), "Status").toString(),
              c.mismatch ? "NeedsAttention" : "Active");
    // One lookup held to each family where there is a path, and none over IPv6 without one.
    EXPECT_EQ(lookupsOver(false), 1u);
    EXPECT_EQ(lookupsOver(true), c.ipv6Path ? 1u : 0u);

    if (c.mismatch) {
        ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == 1; }, 5s)) << log();
        EXPECT_EQ(daemon.calls[0].summary, QStringLiteral("IPv6 выходит из другой страны"));
        EXPECT_EQ(daemon.calls[0].body,
                  QString::fromUtf8("IPv4: Germany \u00B7 IPv6: Netherlands"));
    } else {
        test::runFor(500ms);
        EXPECT_TRUE(daemon.calls.empty());
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv6ExitTest,
    ::testing::Values(
        ExitCase{"same_country", true, TestReply::ok(kGermanV6), {"IPv6: 2001:db8::7"}, false},
        ExitCase{"another_country",
                 true,
                 TestReply::ok(kDutchV6),
                 {"IPv6: 2001:db8::9",
                  kWarning + QString::fromStdString(kDutchFlag) + QStringLiteral("  Netherlands")},
                 true},
        ExitCase{"ipv6_failing", true, failing(), {}, false},
        // Without the path the one lookup goes as it always has; ::1 would answer if asked.
        ExitCase{"no_ipv6_route", false, TestReply::ok(kDutchV6), {}, false}),
    test::CaseName());

TEST_F(ProgramIpv6Test, TheAddressesAreAtHandOnTheCommandLineAndTheMiddleClick) {
    const Finished none = runProgram({"--ip"}, folder());
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "tobrel: Tobrel не запущен\n");

    ASSERT_TRUE(addIpv6Path());
    service.routeByFamily(true, "/", TestReply::ok(kDutchV6));
    auto program = startAndWaitForTheFirstCycle();
    ASSERT_TRUE(waitUntil([&] { return property("IPv6Mismatch").toBool(); }, 5s)) << log();
    const Finished both = runProgram({"--ip"}, folder());
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, "192.0.2.7\n2001:db8::9\n");
    EXPECT_EQ(both.err, "");

    // What a middle click on most panels sends; another program then pastes it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Selection);
    const QDBusMessage reply = host.call(item(), QStringLiteral("/StatusNotifierItem"),
                                         QStringLiteral("org.kde.StatusNotifierItem"),
                                         QStringLiteral("SecondaryActivate"), {10, 10});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(waitUntil(
        [] {
            return QGuiApplication::clipboard()->text(QClipboard::Clipboard) ==
                   QStringLiteral("192.0.2.7");
        },
        5s))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection),
              QStringLiteral("192.0.2.7"));

    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

}  // namespace
}  // namespace tobrel::e2e
