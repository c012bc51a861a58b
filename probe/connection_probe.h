#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/http_session.h"

namespace tobrel {

// The two latency probes. Both block the calling thread, so they run in the background.
struct ConnectionProbe {
    static constexpr const char* pingExecutable = "/bin/ping";
    // The tool waits one second for the reply; what takes much longer (a name lookup that
    // hangs, a tool that never exits) is no measurement worth holding the cycle for.
    static constexpr std::chrono::milliseconds pingTimeLimit{3000};
    static constexpr const char* defaultPingTarget = "1.1.1.1";
    static std::vector<std::string> defaultTraceEndpoints();

    // Idle and total limits of one trace request.
    static HttpSessionLimits traceLimits();

    // One ICMP echo through the ping tool; its reported round trip in milliseconds. Absent
    // `target` (an override that is not usable) gives nothing, and so does a tool that has not
    // ended within pingTimeLimit (it is killed). `executable` stands in for the tool in tests.
    static std::optional<double> measureICMP(ChildProcess& process,
                                             const std::optional<std::string>& target,
                                             std::stop_token stop,
                                             const std::string& executable = pingExecutable);
    // The same, saying in `diagnostics` why there is no measurement.
    static std::optional<double> measureICMP(ChildProcess& process,
                                             const std::optional<std::string>& target,
                                             std::stop_token stop, Diagnostics& diagnostics,
                                             const std::string& executable = pingExecutable);

    // Times one complete request to each endpoint in turn on a fresh session and gives the time
    // of the first accepted answer. Absent `endpoints` gives nothing. Why each endpoint failed
    // goes to `diagnostics`.
    static std::optional<double> measureHTTPS(
        HttpClient& client, const Clock& clock,
        const std::optional<std::vector<std::string>>& endpoints, std::stop_token stop,
        Diagnostics& diagnostics = Diagnostics::silent());

    // The same on a session the caller owns; the session is only used.
    static std::optional<double> measureHTTPS(HttpSession& session, const Clock& clock,
                                              const std::vector<std::string>& endpoints,
                                              std::stop_token stop,
                                              Diagnostics& diagnostics = Diagnostics::silent());
};

}  // namespace tobrel
