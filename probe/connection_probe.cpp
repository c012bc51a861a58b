/*
 * Measures how quickly the network answers, in milliseconds, either from one echo of an external
 * ping tool or by timing HTTPS requests. Both ways return nothing when there is no usable
 * measurement and put the reason into the diagnostics; a run ended by the stop token leaves no
 * failure note. The ping path hands the tool's exit status and output to parsePingResult. The
 * HTTPS path walks the endpoints in order, lets checkTraceAnswer judge each completed transfer and
 * stops at the first accepted one.
 */
#include "probe/connection_probe.h"

#include "probe/ping_result.h"
#include "probe/trace_answer.h"

namespace tobrel {

namespace {

// Why one run of the tool gave no round trip; `target` is the user's own setting.
std::string pingFailure(const std::string& target, const ChildOutcome& outcome,
                        const std::string& executable) {
    // The order of these checks matters: a tool that did not start has no exit status to report,
    // and a negative status means that it started but did not end by itself.
    if (!outcome.launched) {
        return "ping " + target + ": could not start " + executable;
    }
    if (outcome.exitStatus < 0) {
        return "ping " + target + ": ended without an exit status (killed after " +
               std::to_string(ConnectionProbe::pingTimeLimit.count()) + " ms, or by a signal)";
    }
    std::string line = "ping " + target + ": exit status " + std::to_string(outcome.exitStatus);
    // This text is built only after parsePingResult gave nothing, so status 0 here means that the
    // tool succeeded but its output held no usable time.
    if (outcome.exitStatus == 0) {
        line += ", but no round trip in its output";
    }
    if (!outcome.output.empty()) {
        line += " (output: " + excerptForLog(outcome.output) + ")";
    }
    return line;
}

}  // namespace

std::vector<std::string> ConnectionProbe::defaultTraceEndpoints() {
    return {"https://1.1.1.1/cdn-cgi/trace", "https://www.cloudflare.com/cdn-cgi/trace"};
}

HttpSessionLimits ConnectionProbe::traceLimits() {
    HttpSessionLimits limits;
    limits.idle = std::chrono::seconds(3);
    limits.total = std::chrono::seconds(4);
    return limits;
}

std::optional<double> ConnectionProbe::measureICMP(ChildProcess& process,
                                                   const std::optional<std::string>& target,
                                                   std::stop_token stop,
                                                   const std::string& executable) {
    return measureICMP(process, target, std::move(stop), Diagnostics::silent(), executable);
}

std::optional<double> ConnectionProbe::measureICMP(ChildProcess& process,
                                                   const std::optional<std::string>& target,
                                                   std::stop_token stop, Diagnostics& diagnostics,
                                                   const std::string& executable) {
    if (!target) {
        diagnostics.note(DiagnosticArea::probe,
                         "ping: the pingTarget setting is not a usable host; no ping is sent");
        return std::nullopt;
    }
    // iputils reads -W in seconds; one echo, one second for its reply. The C locale keeps the
    // reply line untranslated, so the pattern always finds it.
    const ChildOutcome outcome = process.run(executable, {"-c", "1", "-W", "1", *target},
                                             {{"LC_ALL", "C"}}, pingTimeLimit, stop);
    std::optional<double> ms;
    if (outcome.launched) {
        ms = parsePingResult(outcome.exitStatus, outcome.output);
    }
    // A cancelled run is no failure, so it is not reported. Asking enabled() first avoids building
    // the message, with its excerpt of the output, for nobody.
    if (!ms && !stop.stop_requested() && diagnostics.enabled(DiagnosticArea::probe)) {
        diagnostics.note(DiagnosticArea::probe, pingFailure(*target, outcome, executable));
    }
    return ms;
}

std::optional<double> ConnectionProbe::measureHTTPS(
    HttpClient& client, const Clock& clock,
    const std::optional<std::vector<std::string>>& endpoints, std::stop_token stop,
    Diagnostics& diagnostics) {
    if (!endpoints) {
        diagnostics.note(DiagnosticArea::probe,
                         "trace: the traceEndpoints setting is not a list of https URLs; no "
                         "request is made");
        return std::nullopt;
    }
    // A fresh session per call: the timed span always includes connecting and the handshake.
    const std::unique_ptr<HttpSession> session = client.makeSession(traceLimits());
    return measureHTTPS(*session, clock, *endpoints, stop, diagnostics);
}

std::optional<double> ConnectionProbe::measureHTTPS(HttpSession& session, const Clock& clock,
                                                    const std::vector<std::string>& endpoints,
                                                    std::stop_token stop,
                                                    Diagnostics& diagnostics) {
    for (const std::string& endpoint : endpoints) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        // Taken anew for each endpoint, so the time lost on a failed endpoint is not added to the
        // latency of the next one.
        const double start = clock.seconds();
        const HttpResult result = session.get(endpoint, {{"Cache-Control", "no-cache"}}, stop);
        if (!result) {
            // When the stop token ended the transfer, nothing is noted; the loop then leaves at
            // its next stop check or at the end of the list.
            if (!stop.stop_requested()) {
                diagnostics.note(DiagnosticArea::probe,
                                 "trace " + endpoint + ": transfer failed: " + result.reason());
            }
            continue;
        }
        // Read before the answer is checked, so that validating the body does not count as
        // latency. With start 10.0 and end 10.1875 the result is 187.5 ms, unrounded.
        const double end = clock.seconds();
        const HttpResponse& response = *result;
        const Result<void> accepted =
            checkTraceAnswer(response.isHttp, response.status, response.finalUrl, response.body);
        if (accepted) {
            return (end - start) * 1000;
        }
        diagnostics.note(DiagnosticArea::probe,
                         "trace " + endpoint + ": not accepted: " + accepted.reason());
    }
    return std::nullopt;
}

}  // namespace tobrel
