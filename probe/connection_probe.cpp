#include "probe/connection_probe.h"

#include "probe/ping_result.h"
#include "probe/trace_answer.h"

namespace tobrel {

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
    if (!target) {
        return std::nullopt;
    }
    // iputils reads -W in seconds; one echo, one second for its reply. The C locale keeps the
    // reply line untranslated, so the pattern always finds it.
    const ChildOutcome outcome = process.run(executable, {"-c", "1", "-W", "1", *target},
                                             {{"LC_ALL", "C"}}, pingTimeLimit, stop);
    if (!outcome.launched) {
        return std::nullopt;
    }
    return parsePingResult(outcome.exitStatus, outcome.output);
}

std::optional<double> ConnectionProbe::measureHTTPS(
    HttpClient& client, const Clock& clock,
    const std::optional<std::vector<std::string>>& endpoints, std::stop_token stop) {
    if (!endpoints) {
        return std::nullopt;
    }
    // A fresh session per call: the timed span always includes connecting and the handshake.
    const std::unique_ptr<HttpSession> session = client.makeSession(traceLimits());
    return measureHTTPS(*session, clock, *endpoints, stop);
}

std::optional<double> ConnectionProbe::measureHTTPS(HttpSession& session, const Clock& clock,
                                                    const std::vector<std::string>& endpoints,
                                                    std::stop_token stop) {
    for (const std::string& endpoint : endpoints) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const double start = clock.seconds();
        const HttpResult result = session.get(endpoint, {{"Cache-Control", "no-cache"}}, stop);
        if (!result.response) {
            continue;
        }
        const double end = clock.seconds();
        const HttpResponse& response = *result.response;
        if (isAcceptedTraceAnswer(response.isHttp, response.status, response.finalUrl,
                                  response.body)) {
            return (end - start) * 1000;
        }
    }
    return std::nullopt;
}

}  // namespace tobrel
