#include "location/unicode_case.h"

#include <unicode/ucasemap.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "text/utf8.h"

namespace tobrel {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string toUpperFull(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string(text);  // ICU counts in 32 bits; no code comes near that
    }
    // ICU's UTF-8 case mapping copies ill-formed bytes through unchanged; replacing each broken
    // sequence with U+FFFD first means callers only ever see well-formed text.
    const std::string source = wellFormedUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: the default mapping, never Turkish or Lithuanian rules, whatever
    // the process locale is.
    const std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) {
        return source;
    }
    const auto sourceLength = static_cast<std::int32_t>(source.size());
    // Full mapping can grow the text (ß to SS, ŉ to ʼN, ΐ to three code points); one pass to
    // size the result and a second to fill it is simpler than guessing.
    const std::int32_t needed =
        ucasemap_utf8ToUpper(map.get(), nullptr, 0, source.data(), sourceLength, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return source;
    }
    std::string upper(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    ucasemap_utf8ToUpper(map.get(), upper.data(), needed, source.data(), sourceLength, &status);
    if (U_FAILURE(status)) {
        return source;
    }
    return upper;
}

}  // namespace tobrel
