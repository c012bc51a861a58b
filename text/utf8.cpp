/*
 * Decodes, checks, repairs and writes UTF-8. All decoding goes through utf8Step, and the loops
 * here advance by the length it returns, which is at least one even for a broken sequence, so they
 * always end. The starting position must lie inside the text, because the lead byte is read
 * without a bounds check.
 */
#include "text/utf8.h"

namespace tobrel {

// Well-formed byte sequences as Unicode lays them out: the second byte's range depends on the
// lead byte, which is what rules out overlong forms, surrogates and values above U+10FFFF.
Utf8Step utf8Step(std::string_view text, std::size_t at) {
    // The cast matters where char is signed: bytes from 0x80 up would turn negative and fail the
    // range comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        value = lead & 0x07;
    } else {
        // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence, so the
        // default step consumes just that byte.
        return {};
    }
    // For E2 82 41 the loop stops at i = 2 and returns length 2, so the walk resumes at 41 and
    // keeps that letter.
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size() || byte(i) < low || byte(i) > high) {
            return {replacementCharacter, i, false};  // the maximal subpart ends before byte i
        }
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
        // Only the second byte has a narrowed range; later ones may be anything from 0x80 to 0xBF.
        low = 0x80;
        high = 0xBF;
    }
    return {value, length, true};
}

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const Utf8Step step = utf8Step(text, at);
    return step.wellFormed ? step.length : 0;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = utf8Step(bytes, at);
        if (!step.wellFormed) {
            return false;
        }
        at += step.length;
    }
    return true;
}

// The branch depends on size alone, so c must already be a scalar value. U+00E9 takes the second
// branch and gives C3 A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string wellFormedUtf8(std::string_view text) {
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    // The result can outgrow the input, since one stray byte becomes the three bytes of U+FFFD.
    out.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step step = utf8Step(text, at);
        if (step.wellFormed) {
            out.append(text, at, step.length);
        } else {
            appendUtf8(out, replacementCharacter);
        }
        at += step.length;
    }
    return out;
}

}  // namespace tobrel
