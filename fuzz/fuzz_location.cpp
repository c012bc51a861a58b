// Location decoding and validation on arbitrary bodies: the decoder never throws, fails with a
// reason exactly when a full JSON parse fails, succeeds with what that parse would give (except
// that a number out of range in a skipped member does no harm), and whatever validation accepts
// must be a record the refresh cycle can show.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "invariant.h"
#include "location/country_flag.h"
#include "location/location.h"
#include "location/location_validation.h"
#include "location/unicode_case.h"

using tobrel::fuzz::require;

namespace {

enum class TreeResult { decoded, failed, numberOutOfRange };

// The same body read the slow way, through a whole tree. nlohmann/json takes a NUL byte after the
// value for the end of the input; JSON allows a raw NUL nowhere, and the decoder refuses it.
TreeResult decodeAsTree(std::string_view body, tobrel::Location& out) {
    if (body.find('\0') != std::string_view::npos) {
        return TreeResult::failed;
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(body.begin(), body.end(), nullptr, true, false);
    } catch (const nlohmann::json::out_of_range&) {
        return TreeResult::numberOutOfRange;
    } catch (const nlohmann::json::exception&) {
        return TreeResult::failed;
    }
    const auto text = [&](const char* name) -> std::optional<std::string> {
        const auto it = document.find(name);
        if (it == document.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    if (!document.is_object()) {
        return TreeResult::failed;
    }
    const auto code = text("country_code");
    const auto country = text("country");
    const auto ip = text("ip");
    const auto success = document.find("success");
    if (!code || !country || !ip || success == document.end() || !success->is_boolean()) {
        return TreeResult::failed;
    }
    out = tobrel::Location{*code, *country, *ip, success->get<bool>()};
    return TreeResult::decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = tobrel::fuzz::asText(data, size);
    tobrel::Location expected;
    const TreeResult tree = decodeAsTree(body, expected);
    const tobrel::Result<tobrel::Location> decoded = tobrel::decodeLocation(body);
    if (!decoded) {
        require(tree != TreeResult::decoded);
        require(!decoded.reason().empty());
        return 0;
    }
    const tobrel::Location& location = *decoded;
    require(tree != TreeResult::failed);
    require(tree == TreeResult::numberOutOfRange || location == expected);
    if (!tobrel::checkUsableLocation(location).ok()) {
        return 0;
    }
    require(location.success);
    require(!location.ip.empty());
    require(!location.country.empty());

    const std::string code = tobrel::toUpperFull(location.country_code);
    require(code.size() == 2);
    for (const char c : code) {
        require(c >= 'A' && c <= 'Z');
    }

    // Two regional indicator symbols, U+1F1E6 to U+1F1FF: F0 9F 87 A6..BF each.
    const std::string flag = tobrel::countryFlag(location.country_code);
    require(flag.size() == 8);
    for (std::size_t i = 0; i < flag.size(); i += 4) {
        require(flag.compare(i, 3, "\xF0\x9F\x87") == 0);
        const auto last = static_cast<unsigned char>(flag[i + 3]);
        require(last >= 0xA6 && last <= 0xBF);
    }
    return 0;
}
