#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/service_backoff.h"
#include "location/location.h"
#include "platform/diagnostics.h"
#include "platform/http_session.h"
#include "platform/preferences_store.h"
#include "platform/result.h"

namespace tobrel {

// Where the location comes from when the geolocation service fails: a trace endpoint's own
// answer, whose loc= and ip= lines say in which country it sees the address, named in English
// by ICU. For users behind a shared VPN exit whose service is rate-limited. Off unless the
// locationFallback key says "trace".
struct LocationFallback {
    struct Setting {
        bool on = false;
        std::optional<std::string> complaint;  // one notice, for a value that is neither
    };
    // "off" (also when absent) or "trace"; anything else is off, with a complaint.
    static Setting read(const PreferencesStore& store);

    // Whether a lookup that gave nothing failed in a way the fallback stands in for, told by
    // what its request brought back: nothing (the transfer failed), a 429 or a 5xx, or a 200
    // that did not decode or was not usable. Other statuses (a 404, say) point at a setting to
    // mend, and a fallback would hide them.
    static bool standsInFor(const std::vector<ServiceAnswer>& answers);

    // The location one trace answer gives: its loc= code as a country ICU knows, with ICU's
    // English name, and its ip=. Why not, otherwise.
    static Result<Location> fromTraceAnswer(std::string_view body);

    // Asks `endpoints` in turn, on a session of their own with the trace's limits, and gives the
    // location of the first answer that the trace probe would accept and that holds one. Why
    // each endpoint gave none goes to `diagnostics`.
    static std::optional<Location> fetch(HttpClient& client,
                                         const std::vector<std::string>& endpoints,
                                         std::stop_token stop, Diagnostics& diagnostics);
};

}  // namespace tobrel
