#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "location/location.h"
#include "platform/diagnostics.h"
#include "platform/http_session.h"

namespace tobrel {

// Asks the geolocation service where the public address is. Every failure gives nothing; why
// goes to `diagnostics` (the transfer error, the status, the decoding or validation step).
struct LocationService {
    static constexpr const char* defaultEndpoint = "https://ipwho.is/";

    // Idle and total limits and the body cap of one lookup.
    static HttpSessionLimits limits();

    // One lookup on a session of its own, held to `family` unless it is `any`. Absent
    // `endpoint` (an override that is not usable) gives nothing.
    static std::optional<Location> fetch(HttpClient& client,
                                         const std::optional<std::string>& endpoint,
                                         std::stop_token stop,
                                         Diagnostics& diagnostics = Diagnostics::silent(),
                                         AddressFamily family = AddressFamily::any);

    // The lookup on a session the caller owns; the session is only used.
    static std::optional<Location> fetch(HttpSession& session, const std::string& endpoint,
                                         std::stop_token stop,
                                         Diagnostics& diagnostics = Diagnostics::silent());

    // The same lookup as a result: the location, or the reason there is none.
    static Result<Location> lookUp(HttpSession& session, const std::string& endpoint,
                                   std::stop_token stop);
};

}  // namespace tobrel
