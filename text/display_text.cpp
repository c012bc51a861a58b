#include "text/display_text.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "text/utf8.h"

namespace tobrel {

namespace {

constexpr char32_t ellipsis = 0x2026;
constexpr char32_t firstStrongIsolate = 0x2068;
constexpr char32_t popDirectionalIsolate = 0x2069;
// Characters looked at beyond the limit, so a cut can find the end of a character there.
constexpr std::size_t lookahead = 32;

bool opensIsolate(char32_t c) {
    return c >= 0x2066 && c <= 0x2068;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// The largest count of leading code points, at most `wanted`, that ends on a boundary between
// user-perceived characters, so a cut never splits a flag or a letter from its accent. Zero
// when the first character is longer than `wanted`; then the caller cuts inside it.
std::size_t characterBoundaryBefore(const std::u32string& points, std::size_t wanted) {
    std::u16string units;
    std::vector<std::size_t> pointAtUnit;
    for (std::size_t i = 0; i < points.size(); ++i) {
        UChar pair[2];
        std::int32_t length = 0;
        U16_APPEND_UNSAFE(pair, length, static_cast<UChar32>(points[i]));
        for (std::int32_t k = 0; k < length; ++k) {
            units.push_back(pair[k]);
            pointAtUnit.push_back(i);
        }
    }
    pointAtUnit.push_back(points.size());
    std::int32_t wantedUnit = 0;
    while (static_cast<std::size_t>(wantedUnit) < units.size() &&
           pointAtUnit[static_cast<std::size_t>(wantedUnit)] < wanted) {
        ++wantedUnit;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(ubrk_open(
        UBRK_CHARACTER, "", units.data(), static_cast<std::int32_t>(units.size()), &status));
    if (U_FAILURE(status)) {
        return wanted;
    }
    const std::int32_t boundary = ubrk_preceding(iterator.get(), wantedUnit + 1);
    if (boundary <= 0) {
        return 0;
    }
    return pointAtUnit[static_cast<std::size_t>(boundary)];
}

std::string utf8Of(const std::u32string& points) {
    std::string shown;
    shown.reserve(points.size() * 3);
    for (const char32_t c : points) {
        appendUtf8(shown, c);
    }
    return shown;
}

// The text in an isolate of its own. Inside an isolate an open embedding or override ends with
// the isolate, and a stray PDF does nothing; only a PDI without its opener could end ours early,
// so it is dropped, and isolates left open are closed before ours.
std::string isolated(const std::u32string& points) {
    std::string shown;
    shown.reserve(points.size() * 3 + 8);
    appendUtf8(shown, firstStrongIsolate);
    std::size_t openIsolates = 0;
    for (const char32_t c : points) {
        if (c == popDirectionalIsolate) {
            if (openIsolates == 0) {
                continue;
            }
            --openIsolates;
        } else if (opensIsolate(c)) {
            ++openIsolates;
        }
        appendUtf8(shown, c);
    }
    for (std::size_t k = 0; k <= openIsolates; ++k) {
        appendUtf8(shown, popDirectionalIsolate);
    }
    return shown;
}

}  // namespace

bool isShownAsReplacement(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool isDirectionControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string displayText(std::string_view outside) {
    // Only the start is decoded: a text of a megabyte costs no more than one at the limit.
    std::u32string points;
    bool changed = false;
    bool directed = false;
    std::size_t i = 0;
    while (i < outside.size() && points.size() <= displayTextLimit + lookahead) {
        const Utf8Step step = utf8Step(outside, i);
        i += step.length;
        if (!step.wellFormed || isShownAsReplacement(step.codePoint)) {
            points.push_back(replacementCharacter);
            changed = true;
            continue;
        }
        directed = directed || isDirectionControl(step.codePoint);
        points.push_back(step.codePoint);
    }
    const bool tooLong = points.size() > displayTextLimit || i < outside.size();
    if (!changed && !directed && !tooLong) {
        return std::string(outside);
    }
    if (tooLong) {
        const std::size_t keep = displayTextLimit - 1;  // room for the ellipsis
        const std::size_t boundary = characterBoundaryBefore(points, keep);
        points.resize(boundary > 0 ? boundary : keep);
        points.push_back(ellipsis);
    }
    return directed ? isolated(points) : utf8Of(points);
}

}  // namespace tobrel
