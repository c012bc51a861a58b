/*
 * Keeps one record per URL that answered with a refusal and uses it to hold back later requests.
 * take() writes the records from a job's answers; mayAsk and askable consult them before the next
 * requests, through waitingRecord. A wait that has run out stops blocking, but its record stays
 * with its refusal count until an answer from that URL is used.
 */
#include "app/service_backoff.h"

#include <algorithm>

#include "app/http_date.h"

namespace tobrel {

namespace {

// Wall times are compared in whole seconds, so the fraction is dropped both when a wait is set and
// when it is checked.
std::chrono::sys_seconds wallSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::floor<std::chrono::seconds>(time);
}

// Digits only; a value too long to fit is at least the longest wait anyway.
std::optional<std::chrono::seconds> delaySeconds(std::string_view text) {
    // The empty check is needed because all_of is true for an empty range, and an empty header
    // would then read as a wait of zero.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (text.size() > 9) {
        return ServiceBackoff::longestAskedWait;
    }
    long value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return std::chrono::seconds(value);
}

// Without a usable Retry-After: 60 s, doubled for each refusal in a row before this one, up to
// 15 minutes.
std::chrono::seconds defaultWait(int refusals) {
    std::chrono::seconds wait = ServiceBackoff::firstDefaultWait;
    // One refusal gives 60 s, then 120, 240 and 480; the fifth reaches 960 and is cut to 900
    // below. Stopping at the limit also keeps a long run of refusals from overflowing the value.
    for (int i = 1; i < refusals && wait < ServiceBackoff::longestDefaultWait; ++i) {
        wait *= 2;
    }
    return std::min(wait, ServiceBackoff::longestDefaultWait);
}

}  // namespace

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value,
                                                    std::chrono::sys_seconds now) {
    std::optional<std::chrono::seconds> delay = delaySeconds(value);
    if (!delay) {
        if (const std::optional<std::chrono::sys_seconds> date = parseImfFixdate(value)) {
            // A date in the past gives a negative difference, raised here to zero.
            delay = std::max(*date - now, std::chrono::sys_seconds::duration::zero());
        }
    }
    if (!delay) {
        return std::nullopt;
    }
    // Limits both forms alike: "7200" and a date two hours ahead each give 3600 s.
    return std::min(*delay, ServiceBackoff::longestAskedWait);
}

const ServiceBackoff::Record* ServiceBackoff::waitingRecord(const std::string& url, Now now) const {
    const auto found = records.find(url);
    // The end itself is no longer part of the wait: 60 s set at monotonic 100 block until just
    // before 160, and a wait of zero blocks nothing.
    if (found == records.end() || now.monotonic >= found->second.until ||
        wallSeconds(now.wall) >= found->second.wallUntil) {
        return nullptr;
    }
    return &found->second;
}

bool ServiceBackoff::mayAsk(const std::string& url, Now now, Service service,
                            Diagnostics& diagnostics) const {
    const Record* waiting = waitingRecord(url, now);
    // The diagnostics affect only the note; the answer is the same with the area switched off.
    if (waiting && diagnostics.enabled(service.area)) {
        diagnostics.note(service.area, std::string(service.label) + " " + url +
                                           ": not asked: the service asked to wait until " +
                                           utcText(waiting->wallUntil));
    }
    return waiting == nullptr;
}

std::vector<std::string> ServiceBackoff::askable(const std::vector<std::string>& urls, Now now,
                                                 Service service, Diagnostics& diagnostics) const {
    std::vector<std::string> free;
    for (const std::string& url : urls) {
        if (mayAsk(url, now, service, diagnostics)) {
            free.push_back(url);
        }
    }
    return free;
}

void ServiceBackoff::take(const std::vector<ServiceAnswer>& answers,
                          const std::optional<std::string>& used, Now now, Service service,
                          Diagnostics& diagnostics) {
    for (const ServiceAnswer& answer : answers) {
        if (!isRefusal(answer.status)) {
            continue;
        }
        // The first refusal creates the record here, with its count at zero.
        Record& record = records[answer.url];
        // Counted even when Retry-After is usable, so a second refusal without one already waits
        // 120 s. Two refusals of the same URL in one job count twice, and the later one sets the
        // wait.
        ++record.refusals;
        const std::optional<std::chrono::seconds> asked =
            answer.retryAfter ? retryAfterDelay(*answer.retryAfter, wallSeconds(now.wall))
                              : std::nullopt;
        const std::chrono::seconds wait = asked ? *asked : defaultWait(record.refusals);
        record.until = now.monotonic + static_cast<double>(wait.count());
        record.wallUntil = wallSeconds(now.wall) + wait;
        if (diagnostics.enabled(service.area)) {
            const std::string header =
                !answer.retryAfter ? "no Retry-After"
                                   : "Retry-After: " + excerptForLog(*answer.retryAfter, 64) +
                                         (asked ? "" : ", not usable");
            diagnostics.note(service.area, std::string(service.label) + " " + answer.url +
                                               ": HTTP status " + std::to_string(answer.status) +
                                               " (" + header + "): no request for " +
                                               std::to_string(wait.count()) + " s, until " +
                                               utcText(record.wallUntil));
        }
    }
    // Comes after the loop so that a used answer wins: a refusal of the same URL earlier in this
    // job leaves no record behind.
    if (used) {
        records.erase(*used);
    }
}

}  // namespace tobrel
