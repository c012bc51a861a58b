/*
 * Walks the line one utf8Step at a time, copying what may be shown and writing a single ? for each
 * sequence that may not.
 */
#include "text/console_text.h"

#include "text/display_text.h"
#include "text/utf8.h"

namespace tobrel {

std::string consoleLine(std::string_view line, std::size_t limit) {
    std::string out;
    out.reserve(line.size() < limit ? line.size() : limit + 3);
    for (std::size_t at = 0; at < line.size();) {
        const Utf8Step step = utf8Step(line, at);
        // The ellipsis comes on top of the limit: with limit 5, abcdé stops after four bytes and
        // returns seven.
        if (out.size() + step.length > limit) {
            out += "…";
            break;
        }
        if (!step.wellFormed || isShownAsReplacement(step.codePoint) ||
            isDirectionControl(step.codePoint)) {
            out += '?';
        } else {
            out.append(line, at, step.length);
        }
        at += step.length;
    }
    return out;
}

}  // namespace tobrel
