#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diagnostics.h"

namespace tobrel {

// What one request brought back, as far as waiting goes.
struct ServiceAnswer {
    std::string url;                        // as asked, before any redirect
    long status = 0;                        // of the final response
    std::optional<std::string> retryAfter;  // its Retry-After, as sent

    bool operator==(const ServiceAnswer&) const = default;
};

// The wait a 429 or 503 with this Retry-After asks for: delay-seconds or an IMF-fixdate HTTP
// date, at most an hour, none for a date gone by. Nothing for anything else (no header, a
// fraction, a sign, an obsolete date form, garbage), which leaves the caller's default.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value,
                                                    std::chrono::sys_seconds now);

// Per URL, how long a service has asked to be left alone. A 429 or 503 stops requests to that
// URL until the time its Retry-After names, or, without a usable one, for 60 s, doubled with each
// further 429 or 503 up to 15 minutes. An answer that was used ends the URL's record; other
// failures leave it as it is. Free services ban clients that keep going over their limits, and
// everyone behind one VPN exit shares the address they count by.
//
// A wait ends by either clock: the monotonic one (so setting the wall clock back lengthens
// nothing) or the wall clock (which runs on while the machine sleeps). Main thread only.
class ServiceBackoff {
  public:
    struct Now {
        double monotonic = 0;                        // Clock::seconds()
        std::chrono::system_clock::time_point wall;  // WallClock::now()
    };
    // What the URLs are to the log: "lookup" and DiagnosticArea::location, say.
    struct Service {
        std::string_view label;
        DiagnosticArea area;
    };

    static constexpr std::chrono::seconds longestAskedWait{3600};
    static constexpr std::chrono::seconds firstDefaultWait{60};
    static constexpr std::chrono::seconds longestDefaultWait{900};

    static bool isRefusal(long status) { return status == 429 || status == 503; }

    // Whether `url` may be asked now; when not, says in `diagnostics` until when it waits.
    bool mayAsk(const std::string& url, Now now, Service service, Diagnostics& diagnostics) const;
    // The URLs of `urls` that may be asked now, in their order; the others are noted as above.
    std::vector<std::string> askable(const std::vector<std::string>& urls, Now now, Service service,
                                     Diagnostics& diagnostics) const;

    // Takes what one job's requests brought back. Each 429 or 503 starts its URL's wait, noted
    // in `diagnostics` with its end; `used`, the URL whose answer the job took, is cleared.
    void take(const std::vector<ServiceAnswer>& answers, const std::optional<std::string>& used,
              Now now, Service service, Diagnostics& diagnostics);

  private:
    struct Record {
        double until = 0;  // monotonic
        std::chrono::sys_seconds wallUntil;
        int refusals = 0;  // in a row, without an answer that was used
    };

    const Record* waitingRecord(const std::string& url, Now now) const;

    std::map<std::string, Record> records;
};

}  // namespace tobrel
