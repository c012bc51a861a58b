/*
 * Holds the UTF-8 checker, decoder, encoder and repairer to the standard. A table names the
 * well-formed and ill-formed boundary cases, then exhaustive short strings are compared with ICU,
 * both for the verdict and for the way each string is divided into steps. The last tests send each
 * scalar value through appendUtf8 and utf8Step, and count the replacement characters that
 * wellFormedUtf8 puts in.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "text/utf8.h"

namespace tobrel {
namespace {

using test::bytes;

struct Utf8Case {
    // Becomes part of the gtest test name through CaseName, so it must be unique in the table and
    // hold only ASCII letters, digits and underscores.
    const char* name;
    std::string text;
    bool valid;

    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class StrictUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(StrictUtf8, AcceptsOnlyWellFormedText) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
}

// The text with a NUL is built with an explicit length, since a plain literal would end at the
// NUL. In ascii_inside_sequence the literal is split because A is a hex digit and would be read
// into the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, StrictUtf8,
    testing::Values(
        Utf8Case{"empty", "", true}, Utf8Case{"ascii", "time=5 ms", true},
        Utf8Case{"nul_inside", std::string("a\0b", 3), true},
        Utf8Case{"two_bytes", "\xD0\x96", true}, Utf8Case{"three_bytes", "\xE2\x82\xAC", true},
        Utf8Case{"last_before_surrogates", "\xED\x9F\xBF", true},
        Utf8Case{"first_after_surrogates", "\xEE\x80\x80", true},
        Utf8Case{"noncharacter_fffe", "\xEF\xBF\xBE", true},
        Utf8Case{"four_bytes", "\xF0\x9F\x87\xA9", true},
        Utf8Case{"largest_scalar", "\xF4\x8F\xBF\xBF", true},
        Utf8Case{"overlong_nul", "\xC0\x80", false},
        Utf8Case{"overlong_two_bytes", "\xC1\xBF", false},
        Utf8Case{"overlong_three_bytes", "\xE0\x9F\xBF", false},
        Utf8Case{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", false},
        Utf8Case{"first_surrogate", "\xED\xA0\x80", false},
        Utf8Case{"last_surrogate", "\xED\xBF\xBF", false},
        Utf8Case{"above_largest_scalar", "\xF4\x90\x80\x80", false},
        Utf8Case{"lead_f5", "\xF5\x80\x80\x80", false}, Utf8Case{"byte_ff", "\xFF", false},
        Utf8Case{"byte_fe", "\xFE", false}, Utf8Case{"lone_continuation", "\x80", false},
        Utf8Case{"truncated_two", "a\xC3", false}, Utf8Case{"truncated_three", "\xE2\x82", false},
        Utf8Case{"truncated_four", "\xF0\x9F\x87", false},
        Utf8Case{"ascii_inside_sequence",
                 "\xE2\x82"
                 "A",
                 false},
        Utf8Case{"two_leads", "\xC3\xC3", false}),
    test::CaseName{});

// ICU's walk, as an independent reference: each step's code point (U+FFFD for an ill-formed
// one, whose length ICU takes as its maximal subpart) and length.
std::vector<std::pair<char32_t, std::size_t>> icuWalk(const std::string& text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::vector<std::pair<char32_t, std::size_t>> steps;
    // The header has no increment because U8_NEXT itself moves i past the sequence it reads.
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // ICU reports an ill-formed sequence as a negative value; mapping it to the replacement
        // character makes the steps comparable with those of ourWalk.
        steps.emplace_back(c < 0 ? replacementCharacter : static_cast<char32_t>(c),
                           static_cast<std::size_t>(i - start));
    }
    return steps;
}

// A replacement character from icuWalk may be genuine or stand for a broken sequence. A length
// other than three proves it broken, but three proves nothing: the cut-off F0 9F 87 is also one
// step of three bytes. The second pass therefore looks at ICU's own negative result, which a
// genuine U+FFFD does not give.
bool icuAccepts(const std::string& text) {
    for (const auto& [c, length] : icuWalk(text)) {
        if (c == replacementCharacter && length != 3) {
            return false;  // U+FFFD itself is three bytes long
        }
    }
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::vector<std::pair<char32_t, std::size_t>> ourWalk(const std::string& text) {
    std::vector<std::pair<char32_t, std::size_t>> steps;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step step = utf8Step(text, at);
        steps.emplace_back(step.codePoint, step.length);
        // The walk ends only if utf8Step reports a length of at least one for broken input too.
        at += step.length;
    }
    return steps;
}

// Every string of up to three bytes, and four-byte strings around each lead byte's limits:
// the table above cannot hold every boundary, the reference can.
TEST(StrictUtf8Exhaustive, AgreesWithIcuOnShortSequences) {
    std::string text;
    for (unsigned a = 0; a < 256; ++a) {
        text.assign(1, static_cast<char>(a));
        // ASSERT ends the test at the first disagreement, where EXPECT could print a message for
        // each of millions of strings.
        ASSERT_EQ(isValidUtf8(text), icuAccepts(text)) << testing::PrintToString(text);
        for (unsigned b = 0; b < 256; ++b) {
            text.assign({static_cast<char>(a), static_cast<char>(b)});
            ASSERT_EQ(isValidUtf8(text), icuAccepts(text)) << testing::PrintToString(text);
            // The letter A stands in for all ASCII first bytes, so that a step starting after an
            // ASCII byte is still compared at this length. With the 128 bytes from 0x80 up, that
            // makes 129 first bytes, each with 65536 endings.
            if (a < 0x80 && a != 'A') {
                continue;  // an ASCII first byte leaves a two-byte case, covered above
            }
            for (unsigned c = 0; c < 256; ++c) {
                text.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                ASSERT_EQ(isValidUtf8(text), icuAccepts(text)) << testing::PrintToString(text);
                // Equal verdicts are not enough: the walks must also agree on where each broken
                // sequence ends, which decides how many replacement characters a text gets.
                ASSERT_EQ(ourWalk(text), icuWalk(text)) << testing::PrintToString(text);
            }
        }
    }
    // Continuation bytes run from 80 to BF, so 7F and C0 lie just outside. 8F/90 and 9F/A0 are the
    // narrower limits that some lead bytes set for the byte after them; they matter here when the
    // second byte is itself a lead.
    const unsigned edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    // Leads from E0 to EF take three bytes, so the fourth starts a new step; F0 to F4 take all
    // four, and F5 to FF can start nothing.
    for (unsigned a = 0xE0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            for (const unsigned c : edges) {
                for (const unsigned d : edges) {
                    text.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                 static_cast<char>(d)});
                    ASSERT_EQ(isValidUtf8(text), icuAccepts(text)) << testing::PrintToString(text);
                    ASSERT_EQ(ourWalk(text), icuWalk(text)) << testing::PrintToString(text);
                }
            }
        }
    }
}

TEST(Utf8, EveryScalarValueGoesOutAndComesBackAsItself) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values and have no well-formed UTF-8 encoding.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        std::string encoded;
        appendUtf8(encoded, c);
        const Utf8Step step = utf8Step(encoded, 0);
        // The code point alone would not do: at U+FFFD a failed decoding would give the same value
        // as a correct one.
        ASSERT_TRUE(step.wellFormed) << static_cast<unsigned>(c);
        ASSERT_EQ(step.codePoint, c);
        ASSERT_EQ(step.length, encoded.size());
    }
}

TEST(WellFormedUtf8, ReplacesEachBrokenSequenceAndKeepsTheRest) {
    EXPECT_EQ(wellFormedUtf8(bytes(u8"ß\U0001F1E9")), bytes(u8"ß\U0001F1E9"));
    // C0 can never start a sequence, so it is replaced alone, and the AF left behind is a stray
    // continuation byte.
    EXPECT_EQ(wellFormedUtf8("\xC0\xAF"), bytes(u8"\uFFFD\uFFFD"));            // overlong
    // After ED only 80 to 9F may follow, so A0 does not join it and each of the three bytes is
    // replaced by itself.
    EXPECT_EQ(wellFormedUtf8("\xED\xA0\x80"), bytes(u8"\uFFFD\uFFFD\uFFFD"));  // surrogate
    // E2 82 is a proper beginning of a three-byte character, so both bytes together give one
    // replacement.
    EXPECT_EQ(wellFormedUtf8("a\xE2\x82"), bytes(u8"a\uFFFD"));  // one cut-off sequence
    EXPECT_EQ(wellFormedUtf8(std::string("\0\n", 2)), std::string("\0\n", 2));
}

}  // namespace
}  // namespace tobrel
