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
                                               std::stop_token stop) {
    if (!endpoint) {
        return std::nullopt;
    }
    const std::unique_ptr<HttpSession> session = client.makeSession(limits());
    return fetch(*session, *endpoint, stop);
}

std::optional<Location> LocationService::fetch(HttpSession& session, const std::string& endpoint,
                                               std::stop_token stop) {
    const HttpResult result =
        session.get(endpoint, {{"Cache-Control", "no-cache, no-store"}}, stop);
    if (!result.response || !result.response->isHttp || result.response->status != 200) {
        return std::nullopt;
    }
    try {
        Location location = decodeLocation(result.response->body);
        if (!isUsableLocation(location)) {
            return std::nullopt;
        }
        return location;
    } catch (const LocationDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tobrel
