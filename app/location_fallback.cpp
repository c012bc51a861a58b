/*
 * Reads the fallback's setting, judges whether a failed lookup qualifies for it, and obtains a
 * location from trace endpoints. fetch() walks the endpoints in order over one session. An answer
 * must pass checkTraceAnswer() and then fromTraceAnswer(), and the first to pass both ends the
 * walk. fetch() consults neither the setting nor standsInFor(), so both decisions rest with its
 * caller.
 */
#include "app/location_fallback.h"

#include "app/setting_keys.h"
#include "location/country_name.h"
#include "location/location_validation.h"
#include "probe/connection_probe.h"
#include "probe/trace_answer.h"

namespace tobrel {

LocationFallback::Setting LocationFallback::read(const PreferencesStore& store) {
    const std::string key = keyName(SettingKey::locationFallback);
    const std::optional<std::string> value = store.string(key);
    Setting setting;
    // Only a key that is truly absent gets the silent default; one that is present without text
    // goes on to the complaint.
    if (!value && !store.contains(key)) {
        return setting;
    }
    if (value == "trace") {
        setting.on = true;
        return setting;
    }
    // An empty optional also differs from "off", which is how a value without text gets here.
    if (value != "off") {
        setting.complaint = key + " = " + (value ? "\"" + *value + "\"" : "(no text)") +
                            " is neither off nor trace; treated as off";
    }
    return setting;
}

bool LocationFallback::standsInFor(const std::vector<ServiceAnswer>& answers) {
    if (answers.empty()) {
        return true;
    }
    // Only the last answer counts: a 503 followed by a 404 gives false, a 404 followed by a 503
    // gives true.
    const long status = answers.back().status;
    return status == 200 || status == 429 || (status >= 500 && status <= 599);
}

Result<Location> LocationFallback::fromTraceAnswer(std::string_view body) {
    const std::optional<std::string_view> code = traceAnswerValue(body, "loc");
    if (!code) {
        return Failure{"no loc= line"};
    }
    const std::optional<NamedCountry> country = englishCountryName(*code);
    if (!country) {
        return Failure{"loc=" + excerptForLog(*code, 16) + " is no country ICU knows"};
    }
    const std::optional<std::string_view> ip = traceAnswerValue(body, "ip");
    if (!ip) {
        return Failure{"no ip= line"};
    }
    // The code and name are those of the country found, not the raw loc= text, and the address is
    // copied so that the location doesn't depend on the body.
    Location location{country->code, country->name, std::string(*ip), true};
    if (Result<void> usable = checkUsableLocation(location); !usable) {
        return Failure{usable.reason()};
    }
    return location;
}

std::optional<Location> LocationFallback::fetch(HttpClient& client,
                                                const std::vector<std::string>& endpoints,
                                                std::stop_token stop, Diagnostics& diagnostics) {
    // Returns before a session is made, as there would be nothing to ask.
    if (endpoints.empty()) {
        return std::nullopt;
    }
    const std::unique_ptr<HttpSession> session = client.makeSession(ConnectionProbe::traceLimits());
    for (const std::string& endpoint : endpoints) {
        // Checked before each request, so that a stop during one endpoint doesn't start the next.
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const HttpResult result = session->get(endpoint, {{"Cache-Control", "no-cache"}}, stop);
        if (!result) {
            // A stop can itself make the transfer fail, which says nothing about the endpoint, so
            // no note is made then. The loop's own check, or its end, then returns nothing.
            if (!stop.stop_requested()) {
                diagnostics.note(DiagnosticArea::location,
                                 "fallback " + endpoint + ": transfer failed: " + result.reason());
            }
            continue;
        }
        const HttpResponse& response = *result;
        // Acceptance comes before parsing, so a loc= line in a refused answer is never used as a
        // location.
        if (Result<void> accepted = checkTraceAnswer(response.isHttp, response.status,
                                                     response.finalUrl, response.body);
            !accepted) {
            diagnostics.note(DiagnosticArea::location,
                             "fallback " + endpoint + ": not accepted: " + accepted.reason());
            continue;
        }
        Result<Location> location = fromTraceAnswer(response.body);
        if (!location) {
            diagnostics.note(
                DiagnosticArea::location,
                "fallback " + endpoint + ": no location in the answer: " + location.reason());
            continue;
        }
        // This note must come before the return, which moves from the location whose code it
        // reads.
        diagnostics.note(DiagnosticArea::location,
                         "fallback " + endpoint + ": the location is the trace answer's (loc=" +
                             location->country_code + ")");
        return std::move(location).toOptional();
    }
    // Reached when no endpoint gave a location; the notes made on the way tell why.
    return std::nullopt;
}

}  // namespace tobrel
