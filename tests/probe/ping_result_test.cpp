/*
 * Checks how the exit status and output of one ping run become a time in milliseconds.
 * parsePingResult gives a value only for status 0 and output that is well-formed UTF-8, within a
 * length bound, and whose first match holds a valid number. parseDecimal, which reads number text,
 * is tested on its own with forms that a ping reply would hardly contain.
 */
#include "probe/ping_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::bytes;

// What iputils prints for one echo in the C locale.
const std::string reply =
    "PING 1.1.1.1 (1.1.1.1) 56(84) bytes of data.\n"
    "64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=12.345 ms\n"
    "\n"
    "--- 1.1.1.1 ping statistics ---\n"
    "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
    "rtt min/avg/max/mdev = 12.345/12.345/12.345/0.000 ms\n";

struct PingCase {
    const char* name;
    // Only 0 yields a time; 1, 2 and -1 are paired with output that does hold one.
    int exitStatus;
    std::string output;
    // Empty means no measurement, which is not the same as a time of 0.
    std::optional<double> milliseconds;

    friend void PrintTo(const PingCase& c, std::ostream* os) { *os << c.name; }
};

class PingResult : public testing::TestWithParam<PingCase> {};

TEST_P(PingResult, ReadsTheFirstReportedTime) {
    const PingCase& c = GetParam();
    // Comparing whole optionals lets one check serve both the cases that want a number and those
    // that want nothing.
    EXPECT_EQ(parsePingResult(c.exitStatus, c.output), c.milliseconds);
}

// A match is "time", then "=" or "<", the number, a space and "ms", and the first one decides
// alone: "time=1.2.3 ms" matches but is no number, so the valid "time=5 ms" on the next line is
// not tried. No word boundary is needed, so "xtime=7 ms" gives 7. The two length cases sit on
// either side of 4096 bytes: 4087 spaces plus the 9 bytes of "time=5 ms" make 4096 and pass, while
// 4088 make 4097 and fail.
INSTANTIATE_TEST_SUITE_P(
    Outputs, PingResult,
    testing::Values(
        PingCase{"full_reply", 0, reply, 12.345},
        PingCase{"time_below_resolution", 0, "64 bytes from 127.0.0.1: time<1 ms\n", 1.0},
        PingCase{"first_of_two_replies", 0, "a time=3.5 ms\nb time=4.5 ms\n", 3.5},
        PingCase{"leftmost_on_one_line", 0, "xtime=7 ms time=8 ms", 7.0},
        PingCase{"first_match_malformed_no_retry", 0, "time=1.2.3 ms\ntime=5 ms\n", std::nullopt},
        PingCase{"double_point", 0, "time=1..2 ms", std::nullopt},
        PingCase{"lone_point", 0, "time=. ms", std::nullopt},
        PingCase{"point_first", 0, "time=.5 ms", 0.5}, PingCase{"point_last", 0, "time=5. ms", 5.0},
        PingCase{"capital_t", 0, "Time=5 ms", std::nullopt},
        PingCase{"no_space_before_unit", 0, "time=5ms", std::nullopt},
        PingCase{"space_before_number", 0, "time= 5 ms", std::nullopt},
        PingCase{"comma_decimal", 0, "time=5,5 ms", std::nullopt},
        PingCase{"unit_continues", 0, "time=5 msec", 5.0},
        PingCase{"crlf_line", 0, "time=9.25 ms\r\n", 9.25},
        PingCase{"non_ascii_around", 0, bytes(u8"время time=7.5 ms \u2014 ok"), 7.5},
        PingCase{"nonzero_status", 1, reply, std::nullopt},
        PingCase{"status_two", 2, "time=5 ms", std::nullopt},
        PingCase{"killed_by_signal", -1, "time=5 ms", std::nullopt},
        PingCase{"empty_output", 0, "", std::nullopt},
        PingCase{"no_reply_line", 0, "PING 1.1.1.1 (1.1.1.1) 56(84) bytes of data.\n",
                 std::nullopt},
        // The report of one echo is short; output this long is not one, and the regex is
        // never run over it.
        PingCase{"longest_accepted_output", 0, std::string(4087, ' ') + "time=5 ms", 5.0},
        PingCase{"output_over_bound", 0, "time=5 ms" + std::string(4088, ' '), std::nullopt},
        PingCase{"huge_digit_run", 0, "time=" + std::string(1 << 20, '1') + " ms", std::nullopt}),
    test::CaseName{});

// Any ill-formed UTF-8 makes the whole output unreadable, wherever it sits.
INSTANTIATE_TEST_SUITE_P(
    IllFormedUtf8, PingResult,
    testing::Values(PingCase{"stray_byte_before", 0, "\xFFtime=5 ms", std::nullopt},
                    PingCase{"stray_byte_after", 0, "time=5 ms\n\xFF", std::nullopt},
                    PingCase{"lone_continuation", 0, "\x80 time=5 ms", std::nullopt},
                    PingCase{"overlong_slash", 0, "\xC0\xAF time=5 ms", std::nullopt},
                    PingCase{"overlong_three_bytes", 0, "\xE0\x80\xAF time=5 ms", std::nullopt},
                    PingCase{"surrogate", 0, "\xED\xA0\x80 time=5 ms", std::nullopt},
                    PingCase{"above_u10ffff", 0, "\xF4\x90\x80\x80 time=5 ms", std::nullopt},
                    PingCase{"truncated_at_end", 0, "time=5 ms \xE2\x82", std::nullopt},
                    PingCase{"truncated_in_middle", 0, "\xE2\x82 time=5 ms", std::nullopt}),
    test::CaseName{});

struct DecimalCase {
    const char* name;
    std::string text;
    // Empty when the text has no digit, a second point or a foreign character, or when its value
    // is too large for a double.
    std::optional<double> value;

    friend void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }
};

class Decimal : public testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, ReadsDigitsAndOnePoint) {
    const DecimalCase& c = GetParam();
    // Exact equality, not a tolerance, is what makes the 0.1 and halfway cases test correct
    // rounding.
    EXPECT_EQ(parseDecimal(c.text), c.value);
}

// Digits and a single point are the whole grammar, so signs, exponents, spaces and "inf" give
// nothing, although general number readers such as strtod take them. Size is refused only at the
// top: 400 nines give nothing, while a 1 behind 400 zeros after the point rounds to 0.0.
INSTANTIATE_TEST_SUITE_P(
    Texts, Decimal,
    testing::Values(
        DecimalCase{"fraction", "12.345", 12.345}, DecimalCase{"integer", "12", 12.0},
        DecimalCase{"point_first", ".5", 0.5}, DecimalCase{"point_last", "5.", 5.0},
        DecimalCase{"zero", "0", 0.0}, DecimalCase{"leading_zeros", "007.50", 7.5},
        DecimalCase{"nearest_of_one_tenth", "0.1", 0.1},
        // 2^53 + 1 lies halfway between two doubles; the nearest even one is 2^53.
        DecimalCase{"ties_to_even", "9007199254740993", 9007199254740992.0},
        DecimalCase{"lone_point", ".", std::nullopt}, DecimalCase{"empty", "", std::nullopt},
        DecimalCase{"two_points", "1.2.3", std::nullopt},
        DecimalCase{"adjacent_points", "1..2", std::nullopt},
        DecimalCase{"exponent", "1e5", std::nullopt}, DecimalCase{"minus", "-1", std::nullopt},
        DecimalCase{"plus", "+1", std::nullopt}, DecimalCase{"space", " 1", std::nullopt},
        DecimalCase{"comma", "1,5", std::nullopt}, DecimalCase{"hex", "0x1", std::nullopt},
        DecimalCase{"infinity_word", "inf", std::nullopt},
        // Beyond the largest double there is no finite nearest value; far below the smallest
        // one the nearest is zero.
        DecimalCase{"too_large", std::string(400, '9'), std::nullopt},
        DecimalCase{"too_small", "0." + std::string(400, '0') + "1", 0.0}),
    test::CaseName{});

}  // namespace
}  // namespace tobrel
