// The real program through a long run of failing servers and a failing ping. Before each cycle
// the servers are scripted with one fault each, the ping target is made to answer or not, and a
// style is chosen; after the cycle the title and the menu must show what that combination means,
// worked out here from the combination alone. At the end nothing may be left behind: no crash,
// no sanitizer report, no zombie, no extra thread or descriptor, and the preferences file holds
// the last location that was accepted.
//
// TOBREL_SOAK_CYCLES sets the number of cycles (a short run by default, as CI runs it);
// TOBREL_SOAK_SEED repeats the random choices of an earlier run.

#include <sys/stat.h>

#include <QSettings>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/qt/qt_settings_store.h"
#include "tests/curl/tls_test_server.h"
#include "tests/soak/harness.h"

namespace tobrel::soak {
namespace {

using namespace std::chrono_literals;
using namespace test;

// What can go wrong with one answer, shared by the lookup and the trace request. lowerCaseCode,
// invalidJson, successFalse and threeLetterCode stand in lookupFaults alone and noAddressLine in
// traceFaults alone; a fault asked of the wrong side gets an empty 500 from the reply functions.
enum class Fault {
    none,
    lowerCaseCode,
    trickleWithinLimit,
    refused,
    reset,
    stallPastIdleLimit,
    noContent,
    notFound,
    serverError,
    redirectToHttp,
    invalidJson,
    successFalse,
    threeLetterCode,
    noAddressLine,
    oversizedBody,
};

// Ties a fault to its expected outcome. expectationFor goes by accepted while the reply functions
// go by fault, so whoever changes a reply has to check the flag by hand.
struct FaultCase {
    Fault fault;
    const char* name;
    bool accepted;  // the answer still counts
    int weight;     // how often it is drawn at random; the slow ones seldom
};

// The lookup gives up after 8 s without data and 10 s in all; the trace request after 3 s
// without data and 4 s in all. Each stall outlasts both limits, so a late timer cannot turn it
// into a success. A body over 1 MiB is refused by both.
constexpr auto lookupStall = 11000ms;
constexpr auto traceStall = 4500ms;
// Four pieces leave three gaps: 1.5 s in all for a lookup and 1.2 s for a trace, so both the
// single gaps and their sums stay well inside the limits above.
constexpr auto lookupTrickleEvery = 500ms;
constexpr auto traceTrickleEvery = 400ms;
constexpr int tricklePieces = 4;
// 1 MiB plus 512 KiB, 1572864 bytes, which passes the limit by half.
constexpr std::size_t oversized = (1u << 20) + (1u << 19);

// The order matters: cycles 1 to 14 take these entries one after another, and cycle 0 picks index
// 7 by number. The weights add up to 47, so a valid answer is drawn in about 21 of 100 random
// cycles and a stall in about 2.
const FaultCase lookupFaults[] = {
    {Fault::none, "valid answer", true, 10},
    {Fault::lowerCaseCode, "lower-case country code", true, 3},
    {Fault::trickleWithinLimit, "trickle within the idle limit", true, 2},
    {Fault::refused, "connection refused", false, 4},
    {Fault::reset, "reset inside the body", false, 4},
    {Fault::stallPastIdleLimit, "stall past the idle limit", false, 1},
    {Fault::noContent, "204", false, 3},
    {Fault::notFound, "404 with a valid body", false, 3},
    {Fault::serverError, "500 with a valid body", false, 3},
    {Fault::redirectToHttp, "redirect to plain http", false, 3},
    {Fault::invalidJson, "invalid JSON", false, 3},
    {Fault::successFalse, "success false", false, 3},
    {Fault::threeLetterCode, "three-letter code", false, 3},
    {Fault::oversizedBody, "body over 1 MiB", false, 2},
};

// Cycles 15 to 25 walk through this table in order for the first trace endpoint, so a new entry
// here makes that stretch one cycle longer.
const FaultCase traceFaults[] = {
    {Fault::none, "valid answer", true, 10},
    {Fault::trickleWithinLimit, "trickle within the idle limit", true, 2},
    {Fault::refused, "connection refused", false, 4},
    {Fault::reset, "reset inside the body", false, 4},
    {Fault::stallPastIdleLimit, "stall past the idle limit", false, 1},
    {Fault::noContent, "204", false, 3},
    {Fault::notFound, "404 with a valid body", false, 3},
    {Fault::serverError, "500 with a valid body", false, 3},
    {Fault::redirectToHttp, "redirect to plain http", false, 3},
    {Fault::noAddressLine, "no ip= line", false, 3},
    {Fault::oversizedBody, "body over 1 MiB", false, 2},
};

// The ip line starts after 17 bytes, so a reply that is reset or stalls after 5 bytes has not yet
// given the address.
const std::string traceBody = "fl=1\nh=127.0.0.1\nip=203.0.113.7\nts=1\n";

TestReply trickled(std::string body, std::chrono::milliseconds every) {
    TestReply reply = TestReply::ok(std::move(body));
    // Rounds up, so the body never needs more than tricklePieces pieces: the 37 bytes of traceBody
    // go out as 10, 10, 10 and 7. Rounding down to 9 would add a fifth piece and with it a fourth
    // gap.
    reply.trickleBytes = (reply.body.size() + tricklePieces - 1) / tricklePieces;
    reply.trickleEvery = every;
    return reply;
}

// The 404 and 500 faults pass a valid body through here, so a program that ignored the status
// would show that answer and the cycle would fail.
TestReply withStatus(int status, std::string body) {
    TestReply reply = TestReply::ok(std::move(body));
    reply.status = status;
    return reply;
}

// Builds the answer for one fault around this cycle's own location. A fault in the content spoils
// one property and leaves the others valid, so acceptance turns on that property alone.
TestReply lookupReply(Fault fault, const Lookup& lookup, const TlsTestServer& server) {
    std::string lowerCode = lookup.code;
    // tolower needs a value that fits unsigned char, hence the parameter type. The expectation
    // still uses lookup.flag(), so the lower-case code must lead to the same flag.
    std::transform(lowerCode.begin(), lowerCode.end(), lowerCode.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    switch (fault) {
        case Fault::none:
            return TestReply::ok(lookup.answer());
        case Fault::lowerCaseCode:
            return TestReply::ok(locationAnswer(lowerCode, lookup.country, lookup.ip));
        case Fault::trickleWithinLimit:
            return trickled(lookup.answer(), lookupTrickleEvery);
        case Fault::refused:
            // The endpoint points at a refusing port; a cycle that reaches us anyway must fail.
            return withStatus(404, lookup.answer());
        case Fault::reset: {
            TestReply reply = TestReply::ok(lookup.answer());
            // Ten bytes end inside the JSON, so what arrives before the reset is no complete
            // answer.
            reply.resetAfterBytes = 10;
            return reply;
        }
        case Fault::stallPastIdleLimit: {
            TestReply reply = TestReply::ok(lookup.answer());
            reply.stallAfterBytes = 10;
            reply.stallFor = lookupStall;
            return reply;
        }
        case Fault::noContent:
            return withStatus(204, "");
        case Fault::notFound:
            return withStatus(404, lookup.answer());
        case Fault::serverError:
            return withStatus(500, lookup.answer());
        case Fault::redirectToHttp:
            // The target holds a valid answer, set in SetUp, with a country and address of its
            // own, so a redirect that was followed shows in the location and address lines.
            return TestReply::redirect(302, server.plainUrl("/plain-lookup"));
        case Fault::invalidJson: {
            std::string body = lookup.answer();
            body.pop_back();  // the closing brace
            return TestReply::ok(body);
        }
        case Fault::successFalse:
            return TestReply::ok(locationAnswer(lookup.code, lookup.country, lookup.ip, false));
        case Fault::threeLetterCode:
            return TestReply::ok(locationAnswer(lookup.code + "X", lookup.country, lookup.ip));
        case Fault::oversizedBody:
            // Still a successful answer with one member more, so its size is the sole reason to
            // refuse it.
            return TestReply::ok(
                locationAnswer(lookup.code, lookup.country, lookup.ip, true,
                               R"(,"padding":")" + std::string(oversized, 'x') + "\""));
        case Fault::noAddressLine:
            // No lookup is scripted with this fault. It is named here instead of being left to a
            // default, so the compiler can warn when a new Fault is missing from the switch.
            break;
    }
    return withStatus(500, "");
}

// The valid body is the same in each cycle, because the checks take the address from the lookup
// and just the source and time from the trace.
TestReply traceReply(Fault fault, const TlsTestServer& server) {
    switch (fault) {
        case Fault::none:
            return TestReply::ok(traceBody);
        case Fault::trickleWithinLimit:
            return trickled(traceBody, traceTrickleEvery);
        case Fault::refused:
            return withStatus(404, traceBody);
        case Fault::reset: {
            TestReply reply = TestReply::ok(traceBody);
            reply.resetAfterBytes = 5;
            return reply;
        }
        case Fault::stallPastIdleLimit: {
            TestReply reply = TestReply::ok(traceBody);
            reply.stallAfterBytes = 5;
            reply.stallFor = traceStall;
            return reply;
        }
        case Fault::noContent:
            return withStatus(204, "");
        case Fault::notFound:
            return withStatus(404, traceBody);
        case Fault::serverError:
            return withStatus(500, traceBody);
        case Fault::redirectToHttp:
            return TestReply::redirect(302, server.plainUrl("/plain-trace"));
        case Fault::noAddressLine:
            return TestReply::ok("fl=1\nh=127.0.0.1\nts=1\n");
        case Fault::oversizedBody: {
            std::string body = traceBody;
            // The padding follows a complete traceBody, so the ip line is present and the size
            // alone must cause the refusal. The loop ends at or just past 1.5 MiB.
            while (body.size() < oversized) {
                body += "pad=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
            }
            return TestReply::ok(body);
        }
        default:
            break;
    }
    return withStatus(500, "");
}

// The least and most an accepted trace request of this kind may be shown to have taken.
std::pair<long, long> traceTimeRange(Fault fault) {
    // Three gaps of 400 ms make 1200 ms; a tenth is left as slack, so the least is 1080 ms. The
    // most is the request's own limit of 4 s.
    if (fault == Fault::trickleWithinLimit) {
        const auto spread = traceTrickleEvery * (tricklePieces - 1);
        return {static_cast<long>(spread.count() * 9 / 10), 4000};
    }
    return {0, 2500};
}

// The script of one cycle. The defaults are a valid lookup, two valid traces and an answering
// ping, so a cycle sets just what differs. The fault pointers lead into the static tables above
// and stay valid when a Step is copied or replaced.
struct Step {
    int number = 0;
    Lookup lookup;
    const FaultCase* lookupFault = &lookupFaults[0];
    const FaultCase* traceFault[2] = {&traceFaults[0], &traceFaults[0]};
    bool pingAnswers = true;
    Style style = Style::latency;

    std::string describe() const {
        std::ostringstream text;
        text << "cycle " << number << ": lookup " << lookupFault->name << ", ping "
             << (pingAnswers ? "answers" : "fails") << ", trace " << traceFault[0]->name << " then "
             << traceFault[1]->name << ", style " << styleName(style);
        return text.str();
    }
};

// Draws an entry with the probability of its weight over the sum of weights: a trace stall weighs
// 1 of 38. Taking the array by reference lets N be deduced and makes the result point into the
// caller's table, not into a copy.
template <std::size_t N>
const FaultCase* drawn(const FaultCase (&cases)[N], std::mt19937& random) {
    std::vector<int> weights;
    for (const FaultCase& c : cases) {
        weights.push_back(c.weight);
    }
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    return &cases[pick(random)];
}

// What the program must show after a step: worked out from the step and the last accepted
// lookup, never read from the program.
struct Expectation {
    std::string flag;
    std::string country;
    std::string ip;
    bool stale = false;
    std::optional<Source> source;  // none: no connection
    // Inclusive bounds for the time shown; without a source they are not looked at.
    std::pair<long, long> milliseconds{0, 0};
};

Expectation expectationFor(const Step& step, const std::optional<Lookup>& lastAccepted) {
    Expectation expected;
    // Cycle 3 trickles and is accepted, and the lookups of cycles 4 to 14 all fail, so through
    // that stretch the view must keep cycle 3's location and mark it stale. The start-up texts
    // serve until a first lookup is accepted.
    if (step.lookupFault->accepted) {
        expected.flag = step.lookup.flag();
        expected.country = step.lookup.country;
        expected.ip = step.lookup.ip;
    } else if (lastAccepted) {
        expected.flag = lastAccepted->flag();
        expected.country = lastAccepted->country;
        expected.ip = lastAccepted->ip;
        expected.stale = true;
    } else {
        expected.flag = whiteFlag;
        expected.country = unknownCountry;
        expected.ip = unknownAddress;
        expected.stale = true;
    }
    if (step.pingAnswers) {
        // An answering ping settles the source, whatever the traces are scripted with.
        expected.source = Source::icmp;
        expected.milliseconds = {0, 1000};
    } else {
        // The first accepted trace in endpoint order counts, and the range covers that request
        // alone: after a first trace that stalled for three seconds, a valid second one must still
        // show at most 2500 ms. With neither accepted, source stays empty, which means no
        // connection.
        for (const FaultCase* trace : step.traceFault) {
            if (trace->accepted) {
                expected.source = Source::https;
                expected.milliseconds = traceTimeRange(trace->fault);
                break;
            }
        }
    }
    return expected;
}

// Empty when the view is what the expectation says; else what differs.
std::string mismatches(const Expectation& expected, Style style, const ItemWatch::Settled& view) {
    std::ostringstream problems;
    const MenuView& menu = view.menu;
    const std::string location =
        expected.flag + "  " + expected.country + (expected.stale ? staleSuffix : "");
    if (menu.location != location) {
        problems << "\n  location line '" << menu.location << "', expected '" << location << "'";
    }
    if (menu.address != "IP: " + expected.ip) {
        problems << "\n  address line '" << menu.address << "', expected 'IP: " << expected.ip
                 << "'";
    }
    std::optional<Measurement> measurement;
    if (expected.source) {
        measurement = parseConnectionLine(menu.connection);
        if (!measurement || measurement->source != *expected.source ||
            measurement->shownMilliseconds < expected.milliseconds.first ||
            measurement->shownMilliseconds > expected.milliseconds.second) {
            problems << "\n  connection line '" << menu.connection << "', expected "
                     << (*expected.source == Source::icmp ? "ICMP" : "HTTPS") << " within "
                     << expected.milliseconds.first << " to " << expected.milliseconds.second
                     << " ms";
            // Drops a measurement that was parsed but is wrong. The title and label derive from
            // it, and checking them too would report the same fault again.
            measurement.reset();
        }
    } else if (menu.connection != noConnection) {
        problems << "\n  connection line '" << menu.connection << "', expected '" << noConnection
                 << "'";
    }
    if (!expected.source || measurement) {
        // The candidates come from the time shown in the menu, so title and menu must agree on one
        // measurement. With no connection expected, measurement is empty here. The list must hold
        // at least one entry, as the failure texts use front().
        const std::vector<std::string> indicators = possibleIndicators(style, measurement);
        const bool titleFits =
            std::any_of(indicators.begin(), indicators.end(), [&](const std::string& indicator) {
                return view.title.toolTipTitle == expected.flag + indicator;
            });
        if (!titleFits) {
            problems << "\n  title '" << view.title.toolTipTitle << "', expected '" << expected.flag
                     << indicators.front() << "'";
        }
        // The whole indicator is the label, without its separator: numbers, the dots, the
        // coloured dots and the emoji alike.
        const auto labelOf = [](const std::string& indicator) {
            // The separator is a space of one byte, or else a character that takes three bytes in
            // UTF-8, as U+2009 does: U+2009 followed by 23 gives the label 23.
            return indicator.substr(indicator[0] == ' ' ? 1 : 3);
        };
        const bool labelFits = std::any_of(
            indicators.begin(), indicators.end(),
            [&](const std::string& indicator) { return view.title.label == labelOf(indicator); });
        if (!labelFits) {
            problems << "\n  label '" << view.title.label << "', expected '"
                     << labelOf(indicators.front()) << "'";
        }
    }
    // After a cycle the entry must be back at its idle text and enabled, since the next cycle is
    // asked for through it.
    if (menu.refreshLabel != refreshIdle || !menu.refreshEnabled) {
        problems << "\n  refresh entry '" << menu.refreshLabel << "'"
                 << (menu.refreshEnabled ? "" : " (disabled)");
    }
    if (menu.checkedStyle != static_cast<int>(style)) {
        problems << "\n  style entry " << menu.checkedStyle << " checked, expected "
                 << static_cast<int>(style);
    }
    return problems.str();
}

// Tells whether a file was written between two looks. A replacement by rename shows in the inode,
// a write in place in the modification time or the size.
struct FileIdentity {
    ino_t inode = 0;
    timespec modified{};
    off_t size = 0;
    bool operator==(const FileIdentity& other) const {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && size == other.size;
    }
};

// A file that cannot be examined gives zeros, so its appearing later counts as a change too.
FileIdentity identityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {info.st_ino, info.st_mtim, info.st_size};
}

class FaultSoak : public ::testing::Test {
  protected:
    // Declared before server, which is built from it. The program is given the path of this same
    // certificate when it starts.
    TestCertificate certificate;
    TlsTestServer server{certificate};
    RefusingPort refusing;
    std::string logPath = configHome() + "/program.log";

    // Without a preferences file this is a first run with no earlier location to fall back on,
    // which expectationFor assumes until a lookup is accepted. The old log goes as well, or its
    // sanitizer reports would be counted against this run.
    void SetUp() override {
        std::filesystem::remove(settingsPath());
        std::filesystem::remove(logPath);
        // Where the redirects lead: valid answers, which must not count over plain http.
        server.route("/plain-lookup",
                     TestReply::ok(locationAnswer("PL", "Plain http", "192.0.2.80")));
        server.route("/plain-trace", TestReply::ok("ip=192.0.2.80\n"));
    }

    // Scripts the servers and the preferences for `step`.
    void arrange(const Step& step) {
        server.route("/lookup", lookupReply(step.lookupFault->fault, step.lookup, server));
        const char* traceTargets[] = {"/trace-a", "/trace-b"};
        std::string traceEndpoints;
        for (int i = 0; i < 2; ++i) {
            server.route(traceTargets[i], traceReply(step.traceFault[i]->fault, server));
            // The endpoints are joined by one space, in the order in which expectationFor goes
            // through the faults.
            if (i > 0) {
                traceEndpoints += ' ';
            }
            traceEndpoints += step.traceFault[i]->fault == Fault::refused
                                  ? refusing.url(traceTargets[i])
                                  : server.url(traceTargets[i]);
        }
        // An unusable target fails the ping at once; 127.0.0.1 always answers.
        const std::string pingTarget = step.pingAnswers ? "127.0.0.1" : "-x";
        const std::string lookupEndpoint = step.lookupFault->fault == Fault::refused
                                               ? refusing.url("/lookup")
                                               : server.url("/lookup");
        QtSettingsStore store(settingsPath());
        // The test host is no panel the program knows, so it would get the number on the icon;
        // trayLabel asks for the label, which the checks read.
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"pingTarget", pingTarget},
              {"traceEndpoints", traceEndpoints},
              {"geolocationEndpoint", lookupEndpoint},
              {"trayLabel", "label"}}) {
            // A value that is already there is not set again, so the keys that stay the same from
            // cycle to cycle cause no write.
            if (store.string(key) != value) {
                store.set(key, value);
            }
        }
    }

    std::string log() const { return readFile(logPath); }
};

TEST_F(FaultSoak, EveryCycleShowsWhatItsFaultsMean) {
    const int cycles = countFromEnvironment("TOBREL_SOAK_CYCLES", 80);
    // One generator feeds the choices in a fixed order, so the same seed repeats the run. A draw
    // added anywhere shifts those after it.
    std::mt19937 random = seededRandom("fault soak");
    // The ping fails in about 35 of 100 draws; in those cycles the traces decide the connection
    // line.
    std::bernoulli_distribution pingAnswers(0.65);
    // Added to the style number modulo 3, a 1 or 2 can never lead back to the same style: from 2
    // it gives 0 or 1.
    std::uniform_int_distribution<int> otherStyle(1, 2);

    // A first run whose first lookup fails: the start-up texts stay, marked stale.
    Step step;
    step.lookup = lookupNumber(0);
    step.lookupFault = &lookupFaults[7];
    // Guards the index: an entry inserted earlier in the table would otherwise start the run with
    // another fault.
    ASSERT_EQ(step.lookupFault->fault, Fault::notFound);
    arrange(step);

    // Starts after arrange, since the first cycle must find the endpoints written there. Cycle 0
    // is the one the program runs by itself at start; the later ones are asked for through the
    // menu.
    auto program = startProgram(TOBREL_PROGRAM, certificate.certificatePath(), logPath);
    const pid_t pid = program->pid();
    test::TestHost host(QStringLiteral("soak-panel"));
    ASSERT_TRUE(host.startWatcher());
    ASSERT_TRUE(waitUntil([&] { return host.registeredItems().contains(itemService(pid)); }, 30s))
        << log();
    ItemWatch item(host, itemService(pid));

    std::optional<Lookup> lastAccepted;
    std::vector<std::string> failures;
    std::optional<Footprint> baseline;
    std::map<std::string, int> seen;
    const auto started = Clock::now();

    // Mismatches are collected, so one bad cycle does not hide the next; ten of them end the run
    // early. The baseline is taken in cycle 5, so a run needs at least six cycles.
    for (int number = 0; number < cycles && failures.size() < 10; ++number) {
        if (number > 0) {
            // Kept before the reset below, which puts the style back to latency.
            const Style previousStyle = step.style;
            step = Step{};
            step.number = number;
            step.lookup = lookupNumber(number);
            // First every fault once, then at random.
            const int lookupCount = static_cast<int>(std::size(lookupFaults));
            const int traceCount = static_cast<int>(std::size(traceFaults));
            if (number <= lookupCount) {
                // Cycle 1 takes entry 0 and cycle 14 entry 13, while the ping and the traces are
                // already random.
                step.lookupFault = &lookupFaults[number - 1];
                step.pingAnswers = pingAnswers(random);
                step.traceFault[0] = drawn(traceFaults, random);
                step.traceFault[1] = drawn(traceFaults, random);
            } else if (number <= lookupCount + traceCount) {
                step.lookupFault = drawn(lookupFaults, random);
                // Under an answering ping the traces would leave no mark on the view, so it fails
                // throughout this stretch. Cycle 15 takes trace entry 0 and cycle 25 entry 10.
                step.pingAnswers = false;
                step.traceFault[0] = &traceFaults[number - lookupCount - 1];
                step.traceFault[1] = drawn(traceFaults, random);
            } else {
                // With the default of 80 cycles this branch gets 54 of them, numbers 26 to 79.
                step.lookupFault = drawn(lookupFaults, random);
                step.pingAnswers = pingAnswers(random);
                step.traceFault[0] = drawn(traceFaults, random);
                step.traceFault[1] = drawn(traceFaults, random);
            }
            // Another style than the last one: choosing the same one again writes nothing.
            step.style =
                static_cast<Style>((static_cast<int>(previousStyle) + otherStyle(random)) % 3);
            arrange(step);

            // Choosing a style writes the preferences, and the program reads the file again
            // whenever it writes it, so the new endpoints count from the next cycle on.
            const FileIdentity ours = identityOf(settingsPath());
            // The identity was taken after arrange had finished, so the change awaited below is
            // the program's own write. A refresh before that write could still run with the former
            // endpoints.
            ASSERT_TRUE(item.chooseStyle(static_cast<int>(step.style))) << step.describe();
            ASSERT_TRUE(waitUntil([&] { return !(identityOf(settingsPath()) == ours); }, 10s))
                << step.describe() << ": the style was not written";
            // 40 s is more than the slowest cycle takes: a lookup may last 10 s and two traces 4 s
            // each, 18 s even one after another.
            ASSERT_TRUE(item.refresh(40s)) << step.describe() << ": no cycle ran\n" << log();
        }
        ++seen[std::string("lookup ") + step.lookupFault->name];
        // Traces are counted when the ping fails, as otherwise they do not affect the view. The
        // tally leaves the second one out.
        if (!step.pingAnswers) {
            ++seen[std::string("trace ") + step.traceFault[0]->name];
        }

        const Expectation expected = expectationFor(step, lastAccepted);
        // Moves on with accepted answers alone, so a run of failures keeps pointing at the same
        // older location. The preferences are compared with it at the end.
        if (step.lookupFault->accepted) {
            lastAccepted = step.lookup;
        }
        const std::optional<ItemWatch::Settled> view = item.settled(40s);
        ASSERT_TRUE(view) << step.describe() << ": the item did not settle\n" << log();
        if (const std::string problems = mismatches(expected, step.style, *view);
            !problems.empty()) {
            failures.push_back(step.describe() + problems);
        }
        // Checked in each cycle, so the failure names the step after which a child was left
        // unreaped.
        if (const auto zombies = zombieChildrenOf(pid); !zombies.empty()) {
            failures.push_back(step.describe() + ": " + std::to_string(zombies.size()) +
                               " zombie children");
        }
        // Taken after some cycles and not at the start, so that what is set up once on first use
        // does not count as left behind.
        if (number == 5) {
            baseline = settledFootprint(pid);
        }
    }

    for (const std::string& failure : failures) {
        ADD_FAILURE() << failure;
    }
    ASSERT_TRUE(baseline);
    // Measured while the program still runs. The thread and descriptor counts must match the
    // baseline exactly; the resident size is just printed.
    const Footprint end = settledFootprint(pid);
    EXPECT_EQ(end.threads, baseline->threads) << "threads after warm-up and at the end";
    EXPECT_EQ(end.descriptors, baseline->descriptors) << "descriptors after warm-up and at the end";
    EXPECT_TRUE(childrenOf(pid).empty()) << "children left at the end";

    // The program is asked to end by itself, and an orderly exit gives 0. A leak checker reports
    // at exit, so the log is searched after the wait.
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0) << log();
    const std::vector<std::string> reports = sanitizerReports(logPath);
    EXPECT_TRUE(reports.empty()) << reports.front() << "\n" << log();

    // Opened directly because status() tells whether the file parses as INI; the values are then
    // read through the store class that arrange uses. The program has ended by now, so its last
    // write is in.
    QSettings file(QString::fromStdString(settingsPath()), QSettings::IniFormat);
    EXPECT_EQ(file.status(), QSettings::NoError);
    const QtSettingsStore store(settingsPath());
    if (lastAccepted) {
        EXPECT_EQ(store.string("lastFlag"), lastAccepted->flag());
        EXPECT_EQ(store.string("lastCountry"), lastAccepted->country);
        EXPECT_EQ(store.string("lastIP"), lastAccepted->ip);
    } else {
        EXPECT_FALSE(store.string("lastCountry"));
    }
    // step still holds the last cycle that ran, whose style was the last one chosen in the menu.
    EXPECT_EQ(store.string("qualityStyle"), styleName(step.style));

    std::cout << cycles << " cycles in "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
              << " s; faults seen:";
    // Sorted by name, as the map keeps them; a fault that was not counted has no line.
    for (const auto& [name, count] : seen) {
        std::cout << "\n  " << name << ": " << count;
    }
    std::cout << "\nfootprint after warm-up: " << baseline->threads << " threads, "
              << baseline->descriptors << " descriptors, " << baseline->residentKiB
              << " KiB; at the end: " << end.threads << ", " << end.descriptors << ", "
              << end.residentKiB << " KiB" << std::endl;
}

}  // namespace
}  // namespace tobrel::soak
