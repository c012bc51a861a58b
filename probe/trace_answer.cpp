/*
 * Decides whether an HTTP answer proves a working connection, and reads single values out of such
 * an answer. checkTraceAnswer runs its tests in a fixed order and reports the first that fails;
 * the UTF-8 test has to come before the line test, which relies on valid text. The two line
 * readers split differently: hasQualifyingIpLine treats CR LF as one character that ends no line,
 * while traceAnswerValue splits at every line feed.
 */
#include "probe/trace_answer.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "text/utf8.h"

namespace tobrel {

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Plain ASCII ranges, so the result does not depend on the process locale as std::isalpha would.
bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view urlScheme(std::string_view url) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), ended by the first ":".
    if (url.empty() || !isAlpha(url.front())) {
        return {};
    }
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') {
            return url.substr(0, i);
        }
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return {};
}

bool hasQualifyingIpLine(std::string_view body) {
    // Lines are sequences of user-perceived characters: a cluster that is exactly a line feed
    // ends one, while CR LF is a single cluster and ends nothing. Iterating over UTF-8 directly
    // keeps the boundaries as byte offsets into `body`.
    if (body.size() > static_cast<std::size_t>(INT32_MAX)) {
        return false;  // the break iterator counts in 32 bits
    }
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the iterator that reads from it, so it is closed after that iterator.
    const std::unique_ptr<UText, TextCloser> text(
        utext_openUTF8(nullptr, body.data(), static_cast<std::int64_t>(body.size()), &status));
    if (U_FAILURE(status)) {
        return false;
    }
    const std::unique_ptr<UBreakIterator, BreakIteratorCloser> clusters(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) {
        return false;
    }
    ubrk_setUText(clusters.get(), text.get(), &status);
    if (U_FAILURE(status)) {
        return false;
    }

    constexpr std::string_view prefix[] = {"i", "p", "="};
    std::size_t clustersInLine = 0;  // empty lines simply never reach four
    bool prefixHolds = true;
    std::int32_t start = ubrk_first(clusters.get());
    for (std::int32_t end = ubrk_next(clusters.get()); end != UBRK_DONE;
         start = end, end = ubrk_next(clusters.get())) {
        const std::string_view cluster =
            body.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (cluster == "\n") {
            clustersInLine = 0;
            prefixHolds = true;
            continue;
        }
        // One wrong character rules the line out until the next line feed. "ip=1" passes at its
        // fourth cluster, "ip=" stops at three, and a combining mark after "=" joins its cluster,
        // which then no longer equals "=".
        if (clustersInLine < 3 && cluster != prefix[clustersInLine]) {
            prefixHolds = false;
        }
        ++clustersInLine;
        if (prefixHolds && clustersInLine > 3) {
            return true;
        }
    }
    return false;
}

// The returned view points into `body`, which must outlive it. "loc=" gives an empty value, which
// differs from nothing.
std::optional<std::string_view> traceAnswerValue(std::string_view body, std::string_view key) {
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The length test comes first because it keeps line[key.size()] inside the line.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

Result<void> checkTraceAnswer(bool isHttp, long status, std::string_view finalUrl,
                              std::string_view body) {
    if (!isHttp) {
        return Failure{"the answer is not HTTP"};
    }
    if (status != 200) {
        return Failure{"HTTP status " + std::to_string(status)};
    }
    if (urlScheme(finalUrl) != "https") {
        return Failure{"the final URL is not https"};
    }
    if (!isValidUtf8(body)) {
        return Failure{"the body is not UTF-8"};
    }
    if (!hasQualifyingIpLine(body)) {
        return Failure{"the body has no ip= line"};
    }
    return {};
}

bool isAcceptedTraceAnswer(bool isHttp, long status, std::string_view finalUrl,
                           std::string_view body) {
    return checkTraceAnswer(isHttp, status, finalUrl, body).ok();
}

}  // namespace tobrel
