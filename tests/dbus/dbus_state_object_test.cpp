// The scripts' object on a private session bus, read as scripts read it: gdbus in a child
// process, and a second bus connection for PropertiesChanged.

#include "platform/dbus/dbus_state_object.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <deque>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <thread>

#include "platform/dbus/state_properties.h"
#include "tests/support/event_loop.h"
#include "tests/support/interface_members.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::runUntilQuit;

// The finished child's output is kept whole, so that a test can compare stdout exactly and print
// stderr when a check fails.
struct GdbusRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// gdbus as a script runs it. The loop turns meanwhile: the object answers on the main thread.
GdbusRun gdbus(const QStringList& arguments) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // QProcess does not emit finished when the program cannot be started, so the error signal has
    // to end the loop as well.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("gdbus"), arguments);
    runUntilQuit(loop);
    // An exit code means something only after a normal exit. A gdbus ended by a signal gives -1,
    // which no test takes for success.
    return GdbusRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                    process.readAllStandardOutput().toStdString(),
                    process.readAllStandardError().toStdString()};
}

// The first element of the list follows -m as the full method name, and the rest become its
// arguments in gdbus's text form.
GdbusRun callOnObject(const QStringList& method) {
    return gdbus(
        QStringList{"call", "--session", "-d", tobrelService, "-o", tobrelObjectPath, "-m"} +
        method);
}

GdbusRun getProperty(const QString& name) {
    return callOnObject({"org.freedesktop.DBus.Properties.Get", tobrelInterface, name});
}

// The flag is the UTF-8 of the regional indicators D and E. No country code is passed in, yet the
// tests expect CountryCode to read DE. Most tests compare against this state, so changing a value
// here changes their expected strings too.
PublicState germany() {
    PublicState state =
        makePublicState("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "Germany", "192.0.2.7", false,
                        ConnectionCheck{true, LatencyMeasurement{23.4}}, QualityStyle::latency);
    return state;
}

// Records the PropertiesChanged signals that reach another connection, as a script's would.
class SignalRecorder : public QObject {
    Q_OBJECT

  public:
    explicit SignalRecorder(QDBusConnection connection) : connection_(connection) {
        // QtDBus finds the slot by its signature, so the slot's three parameters must stay in step
        // with the signal's arguments: a string, a map of variants and a list of strings.
        connection_.connect(tobrelService, tobrelObjectPath,
                            QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(onChanged(QString, QVariantMap, QStringList)));
        // The match rule is in place once a call made after it has come back.
        connection_.interface()->serviceOwner(tobrelService);
    }

    // The next signal, waiting for it.
    QVariantMap next() {
        // A signal may already have come in while another loop was turning, such as the one in
        // gdbus(). It is then handed out without waiting.
        if (received.empty()) {
            QEventLoop loop;
            waiting_ = &loop;
            runUntilQuit(loop);
            // The loop lives on this stack frame, so the pointer must be cleared before it goes;
            // otherwise a later signal would call quit on a destroyed loop.
            waiting_ = nullptr;
        }
        // The wait can end with nothing received. The empty map then fails the caller's
        // comparison, whereas front() on an empty deque would be undefined.
        if (received.empty()) {
            return {};
        }
        QVariantMap front = received.front();
        received.pop_front();
        return front;
    }

    std::deque<QVariantMap> received;
    // next() takes signals out of received only. This list and invalidated keep growing, so back()
    // belongs to the newest signal received, which is the one next() returned only if no other is
    // queued.
    std::vector<QString> interfaces;
    std::vector<QStringList> invalidated;

  private slots:
    void onChanged(const QString& interface, const QVariantMap& changed,
                   const QStringList& invalid) {
        interfaces.push_back(interface);
        invalidated.push_back(invalid);
        received.push_back(changed);
        // The signal is stored before the loop is told to quit, so next() finds it as soon as it
        // wakes. Outside a wait the pointer is null and the signal just queues.
        if (waiting_) {
            waiting_->quit();
        }
    }

  private:
    QDBusConnection connection_;
    QEventLoop* waiting_ = nullptr;
};

class DbusStateObjectTest : public ::testing::Test {
  protected:
    QDBusConnection bus = QDBusConnection::sessionBus();
    int refreshes = 0;
    std::unique_ptr<DbusStateObject> object;

    void SetUp() override {
        ASSERT_TRUE(bus.isConnected()) << "run this inside run-in-session.sh";
        // The object is exported before the name is claimed, so a client that sees the name on the
        // bus finds the object already there.
        object = std::make_unique<DbusStateObject>(bus, germany(), [this] { ++refreshes; });
        ASSERT_TRUE(object->isExported());
        // This fails when another connection holds the name, and the gdbus calls would then reach
        // a different program.
        ASSERT_TRUE(bus.registerService(tobrelService));
    }
    void TearDown() override {
        // The name goes first and the object after it, the reverse of SetUp, so the name never
        // stands for a missing object.
        bus.unregisterService(tobrelService);
        object.reset();
    }
};

struct PropertyCase {
    const char* name;
    std::string expected;  // gdbus's own printing of the value
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages instead of
// dumping the struct's bytes.
void PrintTo(const PropertyCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadByScript : public DbusStateObjectTest,
                     public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(ReadByScript, GetGivesTheValueWithItsType) {
    const GdbusRun run = getProperty(QString::fromLatin1(GetParam().name));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // gdbus prints a reply as a tuple, with a trailing comma when it holds one value, and puts a
    // variant in angle brackets: DE comes out as (<'DE'>,) and a newline.
    EXPECT_EQ(run.out, "(<" + GetParam().expected + ">,)\n");
}

// The double 23.4 is printed with 17 significant digits, hence 23.399999999999999. The bytes E2 80
// 89 are a thin space; the literals are split after them because a hex escape takes in all hex
// digits that follow and would swallow the 23.
INSTANTIATE_TEST_SUITE_P(
    Properties, ReadByScript,
    ::testing::Values(PropertyCase{"CountryCode", "'DE'"}, PropertyCase{"Country", "'Germany'"},
                      PropertyCase{"Flag", "'\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA'"},
                      PropertyCase{"IP", "'192.0.2.7'"}, PropertyCase{"LocationIsStale", "false"},
                      PropertyCase{"Reachable", "true"},
                      PropertyCase{"LatencyMs", "23.399999999999999"},
                      PropertyCase{"LatencySource", "'icmp'"}, PropertyCase{"Score", "100"},
                      PropertyCase{"Style", "'Задержка'"},
                      PropertyCase{"Indicator",
                                   "'\xE2\x80\x89"
                                   "23'"},
                      PropertyCase{"Title",
                                   "'\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xE2\x80\x89"
                                   "23'"},
                      PropertyCase{"ConnectionLine",
                                   "'Соединение активно · Задержка ICMP: 23 мс'"}),
    test::CaseName());

// In builds with assertions an adapter stops at a call off the application's thread. The object
// is made in the dying process alone: the name is the bus's to give once.
TEST(DbusStateObjectDeathTest, ACallOffTheMainThreadStopsTheProgram) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    // The threadsafe style runs the test binary afresh for the dying process instead of only
    // forking, since a fork carries over just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last argument is a pattern looked for in the dying process's stderr, so a crash for some
    // other reason does not pass. If publish returns, the join completes and the check fails.
    EXPECT_DEATH(
        {
            DbusStateObject object(QDBusConnection::sessionBus(), germany(), [] {});
            std::thread([&] { object.publish(germany()); }).join();
        },
        "onQtMainThread");
#endif
}

// The type shows in the printing: -1.0 is a double and -1 an integer. The flag "x" yields no
// country code, so that reads as an empty string.
TEST_F(DbusStateObjectTest, WithoutAMeasurementNumbersAreMinusOne) {
    object->publish(makePublicState("x", "", "", true, std::nullopt, QualityStyle::color));
    EXPECT_EQ(getProperty("LatencyMs").out, "(<-1.0>,)\n");
    EXPECT_EQ(getProperty("Score").out, "(<-1>,)\n");
    EXPECT_EQ(getProperty("LatencySource").out, "(<''>,)\n");
    EXPECT_EQ(getProperty("CountryCode").out, "(<''>,)\n");
}

TEST_F(DbusStateObjectTest, IntrospectionListsWhatGetAllGives) {
    const GdbusRun xml =
        gdbus({"introspect", "--session", "--xml", "-d", tobrelService, "-o", tobrelObjectPath});
    ASSERT_EQ(xml.exitCode, 0) << xml.err;
    EXPECT_NE(xml.out.find("<interface name=\"org.tobrel.Tobrel1\">"), std::string::npos);
    EXPECT_NE(xml.out.find("<method name=\"Refresh\"/>"), std::string::npos) << xml.out;
    EXPECT_NE(xml.out.find("org.freedesktop.DBus.Properties"), std::string::npos);

    QStringList introspected;
    // The pattern asks for read access and a self-closed element, so a property that became
    // writable would drop out of the list and fail the comparison.
    const QRegularExpression property(
        QStringLiteral("<property name=\"(\\w+)\" type=\"\\w+\" access=\"read\"/>"));
    for (const auto& match : property.globalMatch(QString::fromStdString(xml.out))) {
        introspected << match.captured(1);
    }
    introspected.sort();
    QStringList served = toProperties(germany()).keys();
    served.sort();
    EXPECT_EQ(introspected.join(u',').toStdString(), served.join(u',').toStdString());
    // The comparison above would still hold if a property vanished from both sides; the fixed
    // count catches that.
    EXPECT_EQ(served.size(), 13);
}

// The interface file in the tree is what the object answers, what GetAll gives (names and
// types) and what the man page lists.
TEST_F(DbusStateObjectTest, TheInterfaceFileIsWhatTheObjectAndTheManPageSay) {
    const auto file = test::interfaceMembersOfFile(
        QStringLiteral(TOBREL_SOURCE_DIR "/platform/dbus/org.tobrel.Tobrel1.xml"), tobrelInterface);
    // Stops here if nothing was parsed, since empty sets could otherwise agree with each other
    // below.
    ASSERT_FALSE(file.empty());

    const QDBusMessage introspection =
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            tobrelService, tobrelObjectPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
            QStringLiteral("Introspect")));
    EXPECT_EQ(
        test::interfaceMembers(introspection.arguments().value(0).toString(), tobrelInterface),
        file);

    const QDBusMessage all = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(tobrelService, tobrelObjectPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("GetAll"))
        << tobrelInterface);
    std::set<std::string> served;
    // A failed call leaves no such argument and gives an empty map, so the set comparison fails
    // rather than the test crashing.
    const QVariantMap values = qdbus_cast<QVariantMap>(all.arguments().value(0));
    for (auto it = values.begin(); it != values.end(); ++it) {
        // Builds the same text as the interface file's members, for example "property Score i
        // read".
        served.insert("property " + it.key().toStdString() + " " +
                      QDBusMetaType::typeToSignature(it.value().metaType()) + " read");
    }
    std::set<std::string> fileProperties;
    std::set<std::string> documented;
    for (const std::string& member : file) {
        if (member.starts_with("property ")) {
            fileProperties.insert(member);
            // For "property Score i read" the last space is at 16, so 7 characters from position 9
            // give "Score i".
            documented.insert(member.substr(9, member.rfind(' ') - 9));  // "NAME TYPE"
        } else if (member.starts_with("method ")) {
            documented.insert(member.substr(7, member.find(' ', 7) - 7) + " ()");
        }
    }
    EXPECT_EQ(served, fileProperties);

    // The man page: ".BR Name " (t)"" entries, several to a line, and ".B Method ()".
    std::ifstream page(TOBREL_SOURCE_DIR "/packaging/tobrel.1");
    const std::string text{std::istreambuf_iterator<char>(page), {}};
    // Without the heading, find gives npos and substr throws, which fails the test. The section
    // runs to the end of the page.
    const auto section = text.substr(text.find(".SH D\\-BUS"));
    std::set<std::string> listed;
    // For an entry such as .BR Score " (i)" the groups are the name and the type, joined below to
    // "Score i" as in documented.
    const std::regex property(R"re((?:\.BR |, " |" )([A-Za-z0-9]+) " \(([a-z()]+)\))re");
    const std::regex method(R"re(\.B ([A-Za-z0-9]+) \(\))re");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), property);
         it != std::sregex_iterator(); ++it) {
        listed.insert((*it)[1].str() + " " + (*it)[2].str());
    }
    for (auto it = std::sregex_iterator(section.begin(), section.end(), method);
         it != std::sregex_iterator(); ++it) {
        listed.insert((*it)[1].str() + " ()");
    }
    // Equality works both ways: a member missing from the page fails, and so does an entry the
    // interface no longer has.
    EXPECT_EQ(listed, documented);
}

TEST_F(DbusStateObjectTest, WritesAreRefusedAndChangeNothing) {
    const GdbusRun set =
        callOnObject({"org.freedesktop.DBus.Properties.Set", tobrelInterface, "Country", "<'X'>"});
    EXPECT_NE(set.exitCode, 0);
    EXPECT_NE(set.err.find("org.freedesktop.DBus.Error.PropertyReadOnly"), std::string::npos)
        << set.err;
    // Reads the value back, because an error reply alone would not show that the state was left as
    // it was.
    EXPECT_EQ(getProperty("Country").out, "(<'Germany'>,)\n");

    const GdbusRun unknown = getProperty("Nothing");
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_NE(unknown.err.find("org.freedesktop.DBus.Error.UnknownProperty"), std::string::npos);
    const GdbusRun otherInterface =
        callOnObject({"org.freedesktop.DBus.Properties.GetAll", "org.example.Other"});
    EXPECT_NE(otherInterface.exitCode, 0);
}

TEST_F(DbusStateObjectTest, RefreshAsksOnceAndAnswersAtOnce) {
    const GdbusRun run = callOnObject({"org.tobrel.Tobrel1.Refresh"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "()\n");
    EXPECT_EQ(refreshes, 1);
}

TEST_F(DbusStateObjectTest, SignalsOnlyWhatChangedAndNothingWhenNothingDid) {
    // A named connection is separate from the shared session one, so the signals really pass
    // through the bus.
    QDBusConnection script =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
    SignalRecorder recorder(script);

    // The same state again sends nothing: had it sent, that signal would come first.
    object->publish(germany());
    PublicState moved = germany();
    moved.country = "Deutschland";
    object->publish(moved);
    EXPECT_EQ(recorder.next(), (QVariantMap{{"Country", "Deutschland"}}));
    EXPECT_EQ(recorder.interfaces.back(), tobrelInterface);
    EXPECT_TRUE(recorder.invalidated.back().isEmpty());

    // Only the latency differs from the state before, 150 ms against 23.4, so Style, Reachable and
    // LatencySource must stay out of the signal.
    const PublicState slower =
        makePublicState(moved.flag, moved.country, moved.ip, false,
                        ConnectionCheck{true, LatencyMeasurement{150}}, QualityStyle::latency);
    object->publish(slower);
    const QVariantMap changed = recorder.next();
    QStringList keys = changed.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"ConnectionLine", "Indicator", "LatencyMs", "Score", "Title"}));
    EXPECT_EQ(changed.value("Score"), QVariant(74));
    EXPECT_EQ(changed.value("LatencyMs"), QVariant(150.0));
    EXPECT_EQ(getProperty("Score").out, "(<74>,)\n");

    // Ill-formed bytes cannot travel on the bus; they arrive as U+FFFD.
    PublicState broken = slower;
    // The byte FF never occurs in UTF-8, and this one bad byte becomes one replacement character.
    broken.country = "a\xFF";
    object->publish(broken);
    EXPECT_EQ(recorder.next(), (QVariantMap{{"Country", QStringLiteral("a\uFFFD")}}));
    // Four publishes gave three signals, all taken by now; anything left would be an extra one.
    EXPECT_TRUE(recorder.received.empty());
    // This gives up the name "script"; the connection itself closes once the handles held here and
    // in the recorder are gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("script"));
}

}  // namespace
}  // namespace tobrel

#include "dbus_state_object_test.moc"
