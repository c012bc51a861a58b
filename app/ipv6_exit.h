#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/country_change.h"

namespace tobrel {

inline constexpr std::string_view ipv6MismatchHeadline = "IPv6 выходит из другой страны";

// Where the last cycle's lookup over IPv6 found the public address, when it succeeded. In
// memory only: an IPv6 path is a fact of this moment's network, not worth a restart.
struct Ipv6Exit {
    std::string ip;       // as sent
    std::string flag;     // of its country code
    std::string country;  // as sent

    bool operator==(const Ipv6Exit&) const = default;
};

// Whether IPv6 leaves from another country than IPv4: both lookups of the last cycle succeeded
// (`ipv4IsStale` false) and their flags, that is their country codes, differ.
bool ipv6Mismatch(const std::string& ipv4Flag, bool ipv4IsStale,
                  const std::optional<Ipv6Exit>& ipv6);

// Tells when a mismatch begins, once: not again while it lasts. It has ended when both lookups
// agree again or when there is no IPv6 path any more; a cycle in which either lookup failed
// says nothing either way and changes nothing.
class Ipv6MismatchWatch {
  public:
    // Called at the end of each cycle. `ipv6Looked` tells whether the cycle looked over IPv6 at
    // all; the rest is what it found (ipv4Country as sent).
    std::optional<CountryNotice> observe(bool ipv6Looked, const std::string& ipv4Flag,
                                         const std::string& ipv4Country, bool ipv4IsStale,
                                         const std::optional<Ipv6Exit>& ipv6);

  private:
    bool announced = false;
};

}  // namespace tobrel
