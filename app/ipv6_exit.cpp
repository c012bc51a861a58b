/*
 * Compares the flags found over IPv4 and IPv6 and turns the start of a difference into one notice,
 * with a single boolean carried from call to call.
 */
#include "app/ipv6_exit.h"

#include "text/display_text.h"

namespace tobrel {

bool ipv6Mismatch(const std::string& ipv4Flag, bool ipv4IsStale,
                  const std::optional<Ipv6Exit>& ipv6) {
    return ipv6 && !ipv4IsStale && ipv6->flag != ipv4Flag;
}

std::optional<CountryNotice> Ipv6MismatchWatch::observe(bool ipv6Looked,
                                                        const std::string& ipv4Flag,
                                                        const std::string& ipv4Country,
                                                        bool ipv4IsStale,
                                                        const std::optional<Ipv6Exit>& ipv6) {
    // Tested before staleness, so a cycle that didn't look over IPv6 rearms the notice even when
    // its IPv4 lookup failed.
    if (!ipv6Looked) {
        announced = false;
        return std::nullopt;
    }
    // The boolean stays as it was: mismatch, failed lookup, mismatch gives one notice, not two.
    if (ipv4IsStale || !ipv6) {
        return std::nullopt;  // one side unknown this time
    }
    if (!ipv6Mismatch(ipv4Flag, ipv4IsStale, ipv6)) {
        announced = false;
        return std::nullopt;
    }
    if (announced) {
        return std::nullopt;
    }
    announced = true;
    // U+00B7 between ordinary spaces, as in the menu's lines.
    return CountryNotice{
        std::string(ipv6MismatchHeadline),
        "IPv4: " + displayText(ipv4Country) + " \u00B7 IPv6: " + displayText(ipv6->country),
        ipv6->flag, CountryNotice::Kind::ipv6Exit};
}

}  // namespace tobrel
