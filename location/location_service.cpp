#include "location/location_service.h"

#include "location/location_validation.h"

namespace tobrel {

HttpSessionLimits LocationService::limits() {
    HttpSessionLimits limits;
    limits.idle = std::chrono::seconds(8);
    limits.total = std::chrono::seconds(10);
    // The answer is a few hundred bytes; anything near this is not the service we asked.
    limits.maxBodyBytes = 1 << 20;
    return limits;
}

namespace {

// Said in each line of a lookup held to one family, so that the two lookups of a cycle can be
// told apart; a lookup of either family says nothing, as it always has.
std::string familyName(AddressFamily family) {
    switch (family) {
        case AddressFamily::ipv4:
            return " over IPv4";
        case AddressFamily::ipv6:
            return " over IPv6";
        case AddressFamily::any:
            break;
    }
    return {};
}

}  // namespace

std::optional<Location> LocationService::fetch(HttpClient& client,
                                               const std::optional<std::string>& endpoint,
                                               std::stop_token stop, Diagnostics& diagnostics,
                                               AddressFamily family) {
    if (!endpoint) {
        // Said once per cycle: the other family's lookup has the same endpoint.
        if (family != AddressFamily::ipv6) {
            diagnostics.note(DiagnosticArea::location,
                             "lookup: the geolocationEndpoint setting is not an https URL; no "
                             "lookup is made");
        }
        return std::nullopt;
    }
    HttpSessionLimits held = limits();
    held.family = family;
    const std::unique_ptr<HttpSession> session = client.makeSession(held);
    Result<Location> location = lookUp(*session, *endpoint, stop);
    if (!location && !stop.stop_requested()) {
        diagnostics.note(DiagnosticArea::location, "lookup" + familyName(family) + " " + *endpoint +
                                                       ": " + location.reason());
    }
    return std::move(location).toOptional();
}

std::optional<Location> LocationService::fetch(HttpSession& session, const std::string& endpoint,
                                               std::stop_token stop, Diagnostics& diagnostics) {
    Result<Location> location = lookUp(session, endpoint, stop);
    if (!location && !stop.stop_requested()) {
        diagnostics.note(DiagnosticArea::location, "lookup " + endpoint + ": " + location.reason());
    }
    return std::move(location).toOptional();
}

Result<Location> LocationService::lookUp(HttpSession& session, const std::string& endpoint,
                                         std::stop_token stop) {
    const HttpResult result =
        session.get(endpoint, {{"Cache-Control", "no-cache, no-store"}}, stop);
    if (!result) {
        return Failure{"transfer failed: " + result.reason()};
    }
    const HttpResponse& response = *result;
    if (!response.isHttp) {
        return Failure{"the answer is not HTTP"};
    }
    if (response.status != 200) {
        return Failure{"HTTP status " + std::to_string(response.status)};
    }
    Result<Location> location = decodeLocation(response.body);
    if (!location) {
        // A few hundred bytes of the body tell a captive portal from a changed service.
        return Failure{"the answer does not decode: " + location.reason() +
                       " (body starts: " + excerptForLog(response.body) + ")"};
    }
    if (Result<void> usable = checkUsableLocation(*location); !usable) {
        return Failure{"the answer is not usable: " + usable.reason()};
    }
    return location;
}

}  // namespace tobrel
