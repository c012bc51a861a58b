#include "location/location.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tobrel {

namespace {

const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) {
        throw LocationDecodingError(std::string("missing member ") + name);
    }
    return *it;
}

std::string stringMember(const nlohmann::json& object, const char* name) {
    const nlohmann::json& value = member(object, name);
    if (!value.is_string()) {  // null included: it is not an empty text
        throw LocationDecodingError(std::string("member is not a string: ") + name);
    }
    return value.get<std::string>();
}

bool booleanMember(const nlohmann::json& object, const char* name) {
    const nlohmann::json& value = member(object, name);
    if (!value.is_boolean()) {  // neither 1 nor "true" counts
        throw LocationDecodingError(std::string("member is not a boolean: ") + name);
    }
    return value.get<bool>();
}

}  // namespace

Location decodeLocation(std::string_view body) {
    // Strict RFC 8259: no comments, nothing after the value, an empty body is an error. A name
    // that occurs twice in one object keeps its last value.
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(body.begin(), body.end(), nullptr,
                                         /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception& error) {
        throw LocationDecodingError(error.what());
    }
    if (!document.is_object()) {
        throw LocationDecodingError("the answer is not a JSON object");
    }
    Location location;
    location.country_code = stringMember(document, "country_code");
    location.country = stringMember(document, "country");
    location.ip = stringMember(document, "ip");
    location.success = booleanMember(document, "success");
    return location;
}

}  // namespace tobrel
