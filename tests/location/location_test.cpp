/*
 * Tests the two steps that turn a geolocation answer into a usable record. decodeLocation parses
 * the JSON text and requires four members of the right type, but does not judge their values;
 * checkUsableLocation then refuses records whose values cannot serve. Each step has one group of
 * tests for its verdict and another for the exact reason text. A further generated group moves
 * special bytes through long strings to test the string scanner. The shared helpers germany(),
 * withCode() and `minimal` supply a good record or body, which a case then alters in one place.
 */
#include "location/location.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "location/location_validation.h"
#include "tests/support/test_support.h"

namespace tobrel {

// GoogleTest finds this through argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stand outside it. PrintToString puts the strings in quotes, which
// makes an empty value or the spaces in " de " visible in a failure message.
void PrintTo(const Location& l, std::ostream* os) {
    *os << "{country_code=" << testing::PrintToString(l.country_code)
        << ", country=" << testing::PrintToString(l.country)
        << ", ip=" << testing::PrintToString(l.ip) << ", success=" << l.success << "}";
}

namespace {

using test::bytes;

// Must stay equal to what `minimal` decodes to, and must pass checkUsableLocation, because cases
// of both kinds build on it.
Location germany() {
    return Location{"DE", "Germany", "203.0.113.7", true};
}

struct DecodeCase {
    const char* name;
    std::string body;
    std::optional<Location> expected;  // none: decoding must fail

    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class LocationDecoding : public testing::TestWithParam<DecodeCase> {};

// Serves both the Decodes and the Fails instantiations; the optional in the case selects the
// branch. A failure here needs just some reason, as the exact wording is checked by the reason
// tests further down.
TEST_P(LocationDecoding, GivesRecordOrFails) {
    const DecodeCase& c = GetParam();
    const Result<Location> decoded = decodeLocation(c.body);
    if (c.expected) {
        // ASSERT leaves the test on failure, so the record is not dereferenced when there is none.
        ASSERT_TRUE(decoded) << decoded.reason();
        EXPECT_EQ(*decoded, *c.expected);
    } else {
        ASSERT_FALSE(decoded);
        EXPECT_FALSE(decoded.reason().empty());
    }
}

// Arrays and objects in turn, `depth` levels deep.
std::string nested(int depth) {
    std::string open;
    std::string close;
    for (int i = 0; i < depth; ++i) {
        // Even levels open an array and odd ones an object, and both strings must use the same
        // parity so that the brackets match. An object level also needs a name before its value,
        // hence the "k".
        open += i % 2 == 0 ? "[" : "{\"k\":";
        close += i % 2 == 0 ? "]" : "}";
    }
    // The closers were collected from the outermost inwards, so they are reversed. Reversing by
    // character works because each closer is a single character: depth 2 collects "]}" and gives
    // [{"k":0}].
    return open + "0" + std::string(close.rbegin(), close.rend());
}

// Cases splice a member in front by writing their own opening brace, the member and a comma, then
// appending minimal + 1, which skips the brace here. This text must therefore begin with the
// brace, with no space before it. Other cases cut or insert at fixed offsets, so changing its
// length or order moves those faults.
const char* const minimal =
    R"({"country_code":"DE","country":"Germany","ip":"203.0.113.7","success":true})";

INSTANTIATE_TEST_SUITE_P(
    Decodes, LocationDecoding,
    testing::Values(
        DecodeCase{"four_members", minimal, germany()},
        DecodeCase{"many_other_members",
                   R"({"ip":"203.0.113.7","success":true,"type":"IPv4","continent":"Europe",
                       "latitude":51.1657,"is_eu":true,"borders":"AT,BE,CH",
                       "flag":{"img":"https://x/de.svg","emoji":"🇩🇪","codes":[1,2,{"a":null}]},
                       "connection":{"asn":3320,"org":null},"country":"Germany",
                       "timezone":{"id":"Europe/Berlin","utc":"+01:00","is_dst":false},
                       "Country":42,"country_code":"DE","extra":[[[]]]})",
                   germany()},
        DecodeCase{"surrounding_whitespace", std::string(" \n\t") + minimal + "\r\n", germany()},
        DecodeCase{"success_false_still_decodes",
                   R"({"country_code":"DE","country":"Germany","ip":"203.0.113.7",
                       "success":false})",
                   Location{"DE", "Germany", "203.0.113.7", false}},
        DecodeCase{"lower_case_code_kept",
                   R"({"country_code":"de","country":"Germany","ip":"2001:db8::1",
                       "success":true})",
                   Location{"de", "Germany", "2001:db8::1", true}},
        DecodeCase{"empty_strings", R"({"country_code":"","country":"","ip":"","success":true})",
                   Location{"", "", "", true}},
        DecodeCase{
            "escapes_unescaped",
            R"({"country_code":"\u0044E","country":"\u0420\u043e\u0441\u0441\u0438\u044f \"x\"\\",
                       "ip":"\ud83c\udde9","success":true})",
            Location{"DE", bytes(u8"Россия \"x\"\\"), "\xF0\x9F\x87\xA9", true}},
        DecodeCase{"text_kept_unchanged",
                   R"({"country_code":" de ","country":"  Côte d’Ivoire ","ip":" 1.2.3.4",
                       "success":true})",
                   Location{" de ", bytes(u8"  Côte d’Ivoire "), " 1.2.3.4", true}},
        // nlohmann/json keeps the last of two equal names.
        DecodeCase{"duplicate_name_keeps_last",
                   R"({"country_code":"DE","country":"Germany","ip":"1.1.1.1",
                       "success":false,"ip":"203.0.113.7","success":true})",
                   germany()},
        // Skipped members are checked, never converted or kept: no number is too large.
        DecodeCase{"number_beyond_double_range_skipped",
                   std::string(R"({"x":1e400,"y":[-1E+99999,2.5e-400],)") + (minimal + 1),
                   germany()},
        DecodeCase{"huge_integer_skipped",
                   std::string(R"({"n":)") + std::string(400, '9') + "," + (minimal + 1),
                   germany()},
        DecodeCase{"deep_nesting_skipped",
                   std::string(R"({"deep":)") + nested(100000) + "," + (minimal + 1), germany()},
        DecodeCase{"nested_names_do_not_count",
                   R"({"inner":{"country_code":"FR","ip":"1.1.1.1","success":false},
                       "country_code":"DE","country":"Germany","ip":"203.0.113.7",
                       "list":[{"country":"France"}],"success":true})",
                   germany()},
        // Names are compared after unescaping.
        DecodeCase{"escaped_name_counts",
                   R"({"country_code":"DE","country":"Germany","\u0069p":"203.0.113.7",
                       "succ\u0065ss":true})",
                   germany()},
        DecodeCase{"byte_order_mark_skipped", std::string("\xEF\xBB\xBF") + minimal, germany()},
        // A NUL byte after the answer is text after it, like any other; nlohmann/json would stop
        // reading there.
        DecodeCase{"nul_after_the_answer_is_refused", std::string(minimal) + '\0' + "not read",
                   std::nullopt},
        DecodeCase{"nul_alone_after_the_answer_is_refused", std::string(minimal) + '\0',
                   std::nullopt},
        DecodeCase{"empty_name_and_nul_escape_in_skipped_members",
                   std::string(R"({"":"\u0000","a":{"":[]},)") + (minimal + 1), germany()}),
    test::CaseName{});

// A wrong type is as fatal as a missing member, and nothing is converted: 1 and "true" are not
// booleans. The "skipped" cases put the fault in an unused member x before a complete answer, so a
// decoder that merely jumped over x would wrongly succeed. Among them, C0 AF is an overlong form
// of "/", ED A0 80 encodes the surrogate U+D800, and F4 90 80 80 lies at U+110000, one past the
// last code point. The cut at 40 ends just after "Germany" and its closing quote; the NUL at
// offset 20 lands between members, before the first comma.
INSTANTIATE_TEST_SUITE_P(
    Fails, LocationDecoding,
    testing::Values(
        DecodeCase{"missing_country_code",
                   R"({"country":"Germany","ip":"203.0.113.7","success":true})", std::nullopt},
        DecodeCase{"missing_country", R"({"country_code":"DE","ip":"203.0.113.7","success":true})",
                   std::nullopt},
        DecodeCase{"missing_ip", R"({"country_code":"DE","country":"Germany","success":true})",
                   std::nullopt},
        DecodeCase{"missing_success",
                   R"({"country_code":"DE","country":"Germany","ip":"203.0.113.7"})", std::nullopt},
        DecodeCase{"capitalised_country_does_not_count",
                   R"({"country_code":"DE","Country":"Germany","ip":"203.0.113.7",
                       "success":true})",
                   std::nullopt},
        DecodeCase{"null_ip",
                   R"({"country_code":"DE","country":"Germany","ip":null,"success":true})",
                   std::nullopt},
        DecodeCase{"null_country_code",
                   R"({"country_code":null,"country":"Germany","ip":"1.2.3.4","success":true})",
                   std::nullopt},
        DecodeCase{"null_success",
                   R"({"country_code":"DE","country":"Germany","ip":"1.2.3.4","success":null})",
                   std::nullopt},
        DecodeCase{"number_ip",
                   R"({"country_code":"DE","country":"Germany","ip":1234,"success":true})",
                   std::nullopt},
        DecodeCase{"array_country",
                   R"({"country_code":"DE","country":["Germany"],"ip":"1.2.3.4",
                       "success":true})",
                   std::nullopt},
        DecodeCase{"object_country_code",
                   R"({"country_code":{"a":"DE"},"country":"Germany","ip":"1.2.3.4",
                       "success":true})",
                   std::nullopt},
        DecodeCase{"success_number_one",
                   R"({"country_code":"DE","country":"Germany","ip":"1.2.3.4","success":1})",
                   std::nullopt},
        DecodeCase{"success_string_true",
                   R"({"country_code":"DE","country":"Germany","ip":"1.2.3.4",
                       "success":"true"})",
                   std::nullopt},
        DecodeCase{"top_level_array", std::string("[") + minimal + "]", std::nullopt},
        DecodeCase{"top_level_string", R"("DE")", std::nullopt},
        DecodeCase{"top_level_number", "42", std::nullopt},
        DecodeCase{"top_level_null", "null", std::nullopt},
        DecodeCase{"empty_body", "", std::nullopt},
        DecodeCase{"whitespace_only", " \n ", std::nullopt},
        DecodeCase{"trailing_garbage", std::string(minimal) + "x", std::nullopt},
        DecodeCase{"two_documents", std::string(minimal) + minimal, std::nullopt},
        DecodeCase{"comment", std::string("/* geo */") + minimal, std::nullopt},
        DecodeCase{"trailing_comma",
                   R"({"country_code":"DE","country":"Germany","ip":"1.2.3.4",
                       "success":true,})",
                   std::nullopt},
        DecodeCase{"truncated", std::string(minimal).substr(0, 40), std::nullopt},
        DecodeCase{"single_quotes", "{'country_code':'DE'}", std::nullopt},
        DecodeCase{"invalid_utf8_in_string",
                   "{\"country_code\":\"DE\",\"country\":\"G\xFF\",\"ip\":\"1.2.3.4\","
                   "\"success\":true}",
                   std::nullopt},
        DecodeCase{"last_of_two_names_has_the_wrong_type",
                   R"({"country_code":"DE","country":"Germany","ip":"1.2.3.4",
                       "success":true,"ip":5})",
                   std::nullopt},
        DecodeCase{"number_beyond_double_range_where_a_boolean_belongs",
                   R"({"country_code":"DE","country":"Germany","ip":"1.2.3.4","success":1e400})",
                   std::nullopt},
        // A skipped member must still be well-formed JSON.
        DecodeCase{"skipped_leading_zero", std::string(R"({"x":01,)") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_bare_point", std::string(R"({"x":1.,)") + (minimal + 1), std::nullopt},
        DecodeCase{"skipped_bare_exponent", std::string(R"({"x":1e,)") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_lone_minus", std::string(R"({"x":-,)") + (minimal + 1), std::nullopt},
        DecodeCase{"skipped_lone_low_surrogate", std::string(R"({"x":"\udc00",)") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_high_surrogate_alone",
                   std::string(R"({"x":"\ud83cx",)") + (minimal + 1), std::nullopt},
        DecodeCase{"skipped_bad_escape", std::string(R"({"x":"\x41",)") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_raw_control_character", std::string("{\"x\":\"a\tb\",") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_overlong_utf8", std::string("{\"x\":\"\xC0\xAF\",") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_utf8_surrogate",
                   std::string("{\"x\":\"\xED\xA0\x80\",") + (minimal + 1), std::nullopt},
        DecodeCase{"skipped_utf8_above_unicode",
                   std::string("{\"x\":\"\xF4\x90\x80\x80\",") + (minimal + 1), std::nullopt},
        DecodeCase{"skipped_truncated_utf8", std::string("{\"x\":\"\xE2\x82\",") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_mismatched_brackets", std::string(R"({"x":[1,2},)") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_object_without_value", std::string(R"({"x":{"a"},)") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_trailing_comma_in_array", std::string(R"({"x":[1,],)") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"skipped_bad_literal", std::string(R"({"x":nul,)") + (minimal + 1),
                   std::nullopt},
        DecodeCase{"unclosed_deep_nesting", std::string(R"({"deep":)") + std::string(5000, '['),
                   std::nullopt},
        DecodeCase{"nul_inside_the_answer", std::string(minimal).insert(20, 1, '\0'), std::nullopt},
        DecodeCase{"broken_byte_order_mark", std::string("\xEF\xBB") + minimal, std::nullopt}),
    test::CaseName{});

struct ValidationCase {
    const char* name;
    Location location;
    bool usable;

    friend void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }
};

class LocationValidation : public testing::TestWithParam<ValidationCase> {};

TEST_P(LocationValidation, AcceptsOnlyUsableAnswers) {
    const ValidationCase& c = GetParam();
    EXPECT_EQ(checkUsableLocation(c.location).ok(), c.usable);
    EXPECT_EQ(checkUsableLocation(c.location).ok(), c.usable);
}

// Changes nothing but the code of a record that is otherwise accepted, so a refusal can be put
// down to the code alone.
Location withCode(std::string code) {
    Location l = germany();
    l.country_code = std::move(code);
    return l;
}

// The code is judged after upper-casing, by characters and not by bytes: sharp s becomes "SS" and
// U+FB05 becomes "ST", so both pass, while U+01C6 takes two bytes but maps to one letter, U+01C4,
// and fails. "[" directly follows "Z" and "@" directly precedes "A", which pins both ends of the
// range, the first in the second position and the other in the first. A single space is enough for
// country and ip, because these are tested for emptiness and not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Answers, LocationValidation,
    testing::Values(
        ValidationCase{"complete", germany(), true},
        ValidationCase{"lower_case_code", withCode("de"), true},
        ValidationCase{"sharp_s_upper_cases_to_two_letters", withCode(bytes(u8"\u00DF")), true},
        ValidationCase{"ligature_upper_cases_to_two_letters", withCode(bytes(u8"\uFB05")), true},
        ValidationCase{"spaces_are_not_empty", Location{"DE", " ", " ", true}, true},
        ValidationCase{"success_false", Location{"DE", "Germany", "203.0.113.7", false}, false},
        ValidationCase{"empty_ip", Location{"DE", "Germany", "", true}, false},
        ValidationCase{"empty_country", Location{"DE", "", "203.0.113.7", true}, false},
        ValidationCase{"empty_code", withCode(""), false},
        ValidationCase{"one_letter", withCode("D"), false},
        ValidationCase{"three_letters", withCode("DEU"), false},
        ValidationCase{"digit", withCode("D1"), false},
        ValidationCase{"space", withCode("D "), false},
        ValidationCase{"two_digits", withCode("12"), false},
        ValidationCase{"bracket_above_z", withCode("D["), false},
        ValidationCase{"at_sign_below_a", withCode("@E"), false},
        // Four bytes in UTF-8: two characters are not two bytes.
        ValidationCase{"two_accented_capitals", withCode(bytes(u8"\u00C9\u00C9")), false},
        // Two bytes, but one letter outside A to Z.
        ValidationCase{"one_two_byte_letter", withCode(bytes(u8"\u01C6")), false}),
    test::CaseName{});

// The scanner moves through strings eight bytes at a time, so what it must stop at (a quote, a
// backslash, a control character, a multi-byte sequence) is put at every place of a long
// string, in a member that is skipped and in one that is kept.
struct OffsetCase {
    std::string name;
    std::string body;
    std::optional<std::string> country;  // none: decoding must fail with `reason`
    std::string reason;

    friend void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }
};

// Builds the product of 8 kinds of insertion, 18 places and 2 members, which makes 288 cases. The
// place is counted from the first character of the string, not from the start of the body.
std::vector<OffsetCase> offsetCases() {
    struct Inserted {
        const char* name;
        std::string wire;                  // as it stands in the JSON string
        std::optional<std::string> meant;  // what it decodes to; none: a fault
        // Left empty for kinds that decode, where the test does not read it. It must not be null,
        // because it is turned into a std::string for each case.
        const char* reason;
    };
    // The wire and meant texts differ for the two escapes and are equal for bytes that may stand
    // in a JSON string as they are. 7F belongs to the latter, since JSON bans raw control
    // characters only below 20 hex. C3 announces a two-byte sequence, but "(" is no continuation
    // byte, so the scanner must report the fault rather than swallow the parenthesis.
    const std::vector<Inserted> kinds = {
        {"escape", "\\n", "\n", ""},
        {"unicode_escape", "\\u00e9", bytes(u8"\u00e9"), ""},
        {"two_bytes", bytes(u8"\u00e9"), bytes(u8"\u00e9"), ""},
        {"four_bytes", bytes(u8"\U0001F1E9"), bytes(u8"\U0001F1E9"), ""},
        {"control", "\x01", std::nullopt, "control character in a string"},
        {"lone_continuation", "\x80", std::nullopt, "ill-formed UTF-8"},
        {"cut_sequence", "\xC3(", std::nullopt, "ill-formed UTF-8"},
        {"delete", "\x7F", "\x7F", ""},
    };
    // With 26 letters, at least 9 still follow the insertion at the last place, 17, so a full step
    // of eight plain bytes remains behind it. A shorter filler would lose that.
    const std::string filler = "abcdefghijklmnopqrstuvwxyz";
    std::vector<OffsetCase> cases;
    for (const Inserted& kind : kinds) {
        // Places 0 to 17 cover each position in the first two steps of eight bytes and the first
        // two positions of a third.
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string text = filler.substr(0, at) + kind.wire + filler.substr(at);
            // For a faulty kind this is just the filler, and it goes unused: the kept case below
            // then expects no country at all.
            const std::string meant =
                filler.substr(0, at) + kind.meant.value_or("") + filler.substr(at);
            // The altered string comes first, in a member the decoder does not keep, so the four
            // wanted members are reached only if the scanner finds the right end of it.
            const std::string skipped = R"({"city":")" + text +
                                        R"(","country_code":"DE","country":"Germany",)"
                                        R"("ip":"203.0.113.7","success":true})";
            // Here the altered string is the country itself, so the decoded text is compared too.
            // The plain city at the end is skipped after the kept members.
            const std::string kept =
                R"({"country_code":"DE","country":")" + text +
                R"(","ip":"203.0.113.7","success":true,"city":"abcdefghijklmnopqrstuvwxyz"})";
            const std::string where = "_at_" + std::to_string(at);
            // The inserted text must leave no trace in the record, so a kind that decodes still
            // gives "Germany".
            cases.push_back({std::string(kind.name) + where + "_skipped", skipped,
                             kind.meant ? std::optional<std::string>("Germany") : std::nullopt,
                             kind.reason});
            // The same fault must give the same reason whether the string is skipped or kept.
            cases.push_back({std::string(kind.name) + where + "_kept", kept,
                             kind.meant ? std::optional<std::string>(meant) : std::nullopt,
                             kind.reason});
        }
    }
    return cases;
}

class LocationStringOffsets : public testing::TestWithParam<OffsetCase> {};

// Compares the country alone, which is enough to show lost, doubled or shifted bytes in a kept
// string. On failure the full reason must match, so an early stop for some other fault does not
// pass.
TEST_P(LocationStringOffsets, StopsAtEveryPlaceOfAString) {
    const OffsetCase& c = GetParam();
    const Result<Location> decoded = decodeLocation(c.body);
    if (c.country) {
        ASSERT_TRUE(decoded) << decoded.reason();
        EXPECT_EQ(decoded->country, *c.country);
    } else {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.reason(), c.reason);
    }
}

// GoogleTest requires names that are unique and made of letters, digits and underscores. Kind,
// place and member together ensure that, as in control_at_8_kept; a new kind needs a name of its
// own in the same alphabet.
INSTANTIATE_TEST_SUITE_P(Offsets, LocationStringOffsets, testing::ValuesIn(offsetCases()),
                         [](const testing::TestParamInfo<OffsetCase>& param) {
                             return param.param.name;
                         });

// Why a lookup failed is what a user with a stale flag reads, so each reason names its step.
struct ReasonCase {
    const char* name;
    std::string body;
    std::string reason;

    friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }
};

class LocationDecodingReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(LocationDecodingReason, NamesTheFirstFault) {
    const ReasonCase& c = GetParam();
    const Result<Location> decoded = decodeLocation(c.body);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.reason(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LocationDecodingReason,
    testing::Values(
        ReasonCase{"missing_country", R"({"country_code":"DE","ip":"203.0.113.7","success":true})",
                   "member missing or not a string: country"},
        ReasonCase{"null_ip",
                   R"({"country_code":"DE","country":"Germany","ip":null,"success":true})",
                   "member missing or not a string: ip"},
        ReasonCase{"first_of_two_missing_members", R"({"ip":"203.0.113.7","success":true})",
                   "member missing or not a string: country_code"},
        ReasonCase{
            "string_success",
            R"({"country_code":"DE","country":"Germany","ip":"203.0.113.7","success":"true"})",
            "member missing or not a boolean: success"},
        ReasonCase{"not_an_object", "[]", "the answer is not a JSON object"},
        ReasonCase{"unterminated_string", R"({"ip":"203.0)", "unterminated string"},
        ReasonCase{"escape_at_the_end", "{\"ip\":\"\\", "malformed escape"},
        ReasonCase{"short_unicode_escape", R"({"ip":"\u12)", "malformed \\u escape"},
        ReasonCase{"cut_utf8_sequence", "{\"ip\":\"\xC3", "ill-formed UTF-8"},
        // A fault in the JSON comes before the members it would have left missing.
        ReasonCase{"garbage_after_a_short_answer", R"({"ip":"x"}x)", "text after the answer"}),
    test::CaseName{});

struct UsabilityReasonCase {
    const char* name;
    Location location;
    std::string reason;

    friend void PrintTo(const UsabilityReasonCase& c, std::ostream* os) { *os << c.name; }
};

class LocationValidationReason : public testing::TestWithParam<UsabilityReasonCase> {};

TEST_P(LocationValidationReason, NamesTheFailedCheck) {
    const UsabilityReasonCase& c = GetParam();
    const Result<void> checked = checkUsableLocation(c.location);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.reason(), c.reason);
}

// Each record breaks one check, so these cases do not fix the order in which the checks run. The
// hostile code is 46 bytes long: the newline and the escape byte each become "?", then "[31m" and
// ten of the forty letters follow, which makes 16 characters before the ellipsis. The code is
// quoted as it was sent, not in its upper-cased form, wherever no byte has to be replaced or cut.
INSTANTIATE_TEST_SUITE_P(
    Reasons, LocationValidationReason,
    testing::Values(
        UsabilityReasonCase{"success_false", Location{"DE", "Germany", "203.0.113.7", false},
                            "success is false"},
        UsabilityReasonCase{"empty_ip", Location{"DE", "Germany", "", true}, "ip is empty"},
        UsabilityReasonCase{"empty_country", Location{"DE", "", "203.0.113.7", true},
                            "country is empty"},
        UsabilityReasonCase{"three_letters", withCode("DEU"),
                            "country_code \"DEU\" is not two letters A to Z"},
        // What the service sent is shown, but never a control byte or more than a few bytes.
        UsabilityReasonCase{"hostile_code", withCode("\n\x1B[31m" + std::string(40, 'A')),
                            "country_code \"??[31mAAAAAAAAAA…\" is not two letters A to Z"}),
    test::CaseName{});

}  // namespace
}  // namespace tobrel
