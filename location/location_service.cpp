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

std::optional<Location> LocationService::fetch(HttpClient& client,
                                               const std::optional<std::string>& endpoint,
                                               std::stop_token stop, Diagnostics& diagnostics) {
    if (!endpoint) {
        diagnostics.note(DiagnosticArea::location,
                         "lookup: the geolocationEndpoint setting is not an https URL; no lookup "
                         "is made");
        return std::nullopt;
    }
    const std::unique_ptr<HttpSession> session = client.makeSession(limits());
    return fetch(*session, *endpoint, stop, diagnostics);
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
