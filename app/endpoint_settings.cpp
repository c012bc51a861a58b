/*
 * Reads the addresses the checks use from the preferences store and lets through only well-formed
 * ones. For the ping target and the geolocation address, `setting` picks the stored text or the
 * built-in one and `validated` drops it if its syntax check fails; the trace list is split and
 * checked URL by URL. The checks look at text alone and resolve nothing. An absent field in the
 * result means the user's setting is unusable, and it is not replaced by the built-in value.
 */
#include "app/endpoint_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "app/setting_keys.h"
#include "location/location_service.h"
#include "probe/connection_probe.h"

namespace tobrel {
namespace {

// Plain ranges do not depend on the locale, and a negative char simply fails them, whereas
// std::isalnum must not be given one.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes the text apart at the dots and wants exactly four parts: "1.2.3" stops at three, and
// "1.2.3." fails on its empty last part.
bool isIPv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        int value = 0;
        // The result needs no check: the part is one to three digits, at most 999, which fits an
        // int.
        std::from_chars(part.data(), part.data() + part.size(), value);
        if (value > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// Groups of one to four hex digits separated by ':', at most one "::", optionally ending in
// an IPv4 address.
bool isIPv6(std::string_view text) {
    // The second search starts one character on, not two, so that ":::" counts as two overlapping
    // gaps and is refused.
    const auto gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
        return false;
    }
    int groups = 0;
    // Adds the groups of one side to the shared `groups`. An empty side is valid and adds none,
    // which is what admits "::", "::1" and "1::".
    auto countGroups = [&groups](std::string_view side, bool mayEndInIPv4) {
        if (side.empty()) {
            return true;
        }
        while (true) {
            const auto colon = side.find(':');
            const std::string_view group = side.substr(0, colon);
            if (colon == std::string_view::npos && mayEndInIPv4 && isIPv4(group)) {
                groups += 2;
                return true;
            }
            if (group.empty() || group.size() > 4 ||
                !std::all_of(group.begin(), group.end(), isHexDigit)) {
                return false;
            }
            ++groups;
            if (colon == std::string_view::npos) {
                return true;
            }
            side.remove_prefix(colon + 1);
        }
    };
    if (gap == std::string_view::npos) {
        return countGroups(text, true) && groups == 8;
    }
    const std::string_view left = text.substr(0, gap);
    const std::string_view right = text.substr(gap + 2);
    // Only the right side may end in IPv4, since the left one is not the end of the address. The
    // gap must stand for at least one group, hence fewer than 8. `groups` is compared last, once
    // both sides have been counted.
    return countGroups(left, false) && countGroups(right, true) && groups < 8;
}

bool isHostName(std::string_view text) {
    // One closing dot, the mark of a fully qualified name, is allowed and not counted in the
    // length: "example.com." passes, "." becomes empty and fails.
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 253) {
        return false;
    }
    while (true) {
        const auto dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        // The empty test must come first: front() and back() are undefined on an empty view.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(),
                         [](char c) { return isAsciiAlnum(c) || c == '-'; })) {
            return false;
        }
        if (dot == std::string_view::npos) {
            // An all-digit last label reads as a (malformed) address, never as a name.
            return !std::all_of(label.begin(), label.end(),
                                [](char c) { return c >= '0' && c <= '9'; });
        }
        text.remove_prefix(dot + 1);
    }
}

// RFC 3986 path and query characters, with percent-escapes.
bool isPathAndQuery(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: for "%4" at the end, i + 2 equals the size
            // and the escape is refused. After a good one, i moves 2 here and 1 in the loop
            // header.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
            continue;
        }
        // '#' is not in the set, so a URL with a fragment is refused, as is one with a space or a
        // non-ASCII byte.
        if (isAsciiAlnum(c) ||
            std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos) {
            continue;
        }
        return false;
    }
    return true;
}

// An absent value passes through unchecked, so a setting that held no text stays absent.
std::optional<std::string> validated(std::optional<std::string> value,
                                     bool (*isValid)(std::string_view)) {
    if (value && !isValid(*value)) {
        return std::nullopt;
    }
    return value;
}

// The text under `key`, the built-in value when the key is absent, and nothing when the key
// holds something that is no text (a hand-edited list, say): that is a setting the user made,
// just not a usable one.
std::optional<std::string> setting(const PreferencesStore& store, const std::string& key,
                                   std::string builtIn) {
    if (std::optional<std::string> text = store.string(key)) {
        return text;
    }
    // string() gives nothing both for a missing key and for a value that is no text; contains()
    // tells the two apart.
    if (store.contains(key)) {
        return std::nullopt;
    }
    return builtIn;
}

// A port from 1 to 65535, in at most five digits.
bool isPortNumber(std::string_view port) {
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    int number = 0;
    // At most five digits, so no more than 99999 and no overflow; the range test then refuses 0
    // and 65536.
    std::from_chars(port.data(), port.data() + port.size(), number);
    return number >= 1 && number <= 65535;
}

// A host name, an IPv4 address or an IPv6 one in brackets, and perhaps a port. No user
// information: a password in a setting would sit there in the clear.
bool isAuthority(std::string_view authority) {
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // For "[::1]:443" this is ":443", and the address checked below is "::1". Anything else
        // after the bracket, even a lone ':', is refused.
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && (after.front() != ':' || !isPortNumber(after.substr(1)))) {
            return false;
        }
        return isIPv6(authority.substr(1, close - 1));
    }
    // The first colon starts the port, so an IPv6 address without brackets fails here: "::1" would
    // have the port ":1". A user name before '@' fails too, either as part of a bad port or as a
    // bad host name.
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos && !isPortNumber(authority.substr(colon + 1))) {
        return false;
    }
    const std::string_view host = authority.substr(0, colon);
    return isIPv4(host) || isHostName(host);
}

}  // namespace

bool isAbsoluteHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.substr(0, scheme.size()) != scheme) {
        return false;
    }
    url.remove_prefix(scheme.size());
    // npos is the largest value, so min gives the earlier of the two marks, or npos when there is
    // neither. In "example.com?x=/y" the query starts the rest at 11, before the slash.
    const auto pathStart = std::min(url.find('/'), url.find('?'));
    // substr(npos) would throw, so a URL that is only an authority gets an empty rest, which
    // isPathAndQuery accepts.
    const std::string_view rest =
        pathStart == std::string_view::npos ? std::string_view{} : url.substr(pathStart);
    return isAuthority(url.substr(0, pathStart)) && isPathAndQuery(rest);
}

bool isValidPingTarget(std::string_view target) {
    return isIPv4(target) || isIPv6(target) || isHostName(target);
}

Endpoints readEndpoints(const PreferencesStore& store) {
    Endpoints endpoints;
    // The built-in value goes through the same check as a stored one.
    endpoints.pingTarget = validated(
        setting(store, keyName(SettingKey::pingTarget), ConnectionProbe::defaultPingTarget),
        isValidPingTarget);
    endpoints.geolocationEndpoint = validated(
        setting(store, keyName(SettingKey::geolocationEndpoint), LocationService::defaultEndpoint),
        isAbsoluteHttpsUrl);

    if (const std::optional<std::string> list = store.string(keyName(SettingKey::traceEndpoints))) {
        std::vector<std::string> urls;
        // Split by hand: a stream costs more than the rest of reading the settings, every cycle.
        const std::string_view text = *list;
        const auto space = [](char c) {
            return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos;
        };
        for (std::size_t at = 0; at < text.size();) {
            if (space(text[at])) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < text.size() && !space(text[end])) {
                ++end;
            }
            std::string url(text.substr(at, end - at));
            if (!isAbsoluteHttpsUrl(url)) {
                // One bad URL discards the whole list, including the good ones already gathered.
                return endpoints;  // traceEndpoints stays absent
            }
            urls.push_back(std::move(url));
            at = end;
        }
        // A text that is empty or all whitespace leaves the field absent; it does not bring back
        // the built-in list.
        if (!urls.empty()) {
            endpoints.traceEndpoints = std::move(urls);
        }
    } else if (!store.contains(keyName(SettingKey::traceEndpoints))) {
        // Only a missing key gets here; a key whose value is no text leaves the field absent.
        endpoints.traceEndpoints = ConnectionProbe::defaultTraceEndpoints();
    }
    return endpoints;
}

}  // namespace tobrel
