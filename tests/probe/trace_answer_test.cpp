/*
 * Tests the rules that decide whether a trace response counts, and what is read out of it.
 * isAcceptedTraceAnswer wants an HTTP response with status 200, a final URL with the scheme https,
 * and a UTF-8 body with a qualifying "ip=" line. The line rule and the scheme reader are then
 * tested alone on finer cases. The last part looks up the value of one key in the same kind of
 * body, with a different treatment of carriage returns.
 */
#include "probe/trace_answer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::bytes;

// This URL and the body below are the good inputs. Each rejected response changes one input and
// keeps the others good, so a rejection has a single cause.
const std::string traceUrl = "https://1.1.1.1/cdn-cgi/trace";
const std::string traceBody =
    "fl=29f1\nh=1.1.1.1\nip=203.0.113.7\nts=1700000000.123\nvisit_scheme=https\n"
    "uag=curl/7.88\ncolo=FRA\nhttp=http/2\nloc=DE\ntls=TLSv1.3\nsni=off\nwarp=off\n";

struct AnswerCase {
    const char* name;
    bool isHttp;
    long status;
    std::string finalUrl;
    std::string body;
    bool accepted;

    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class TraceAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(TraceAnswer, AcceptsOnlyAWorkingAnswer) {
    const AnswerCase& c = GetParam();
    EXPECT_EQ(isAcceptedTraceAnswer(c.isHttp, c.status, c.finalUrl, c.body), c.accepted);
}

// Success codes other than 200 fail too: 204 and 206 come with a body that would pass. The body
// that is not UTF-8 does hold a good ip line, so the stray byte alone rejects it.
INSTANTIATE_TEST_SUITE_P(
    Responses, TraceAnswer,
    testing::Values(AnswerCase{"typical", true, 200, traceUrl, traceBody, true},
                    AnswerCase{"not_http", false, 200, traceUrl, traceBody, false},
                    AnswerCase{"status_204", true, 204, traceUrl, traceBody, false},
                    AnswerCase{"status_206", true, 206, traceUrl, traceBody, false},
                    AnswerCase{"status_301", true, 301, traceUrl, traceBody, false},
                    AnswerCase{"status_404", true, 404, traceUrl, traceBody, false},
                    AnswerCase{"status_500", true, 500, traceUrl, traceBody, false},
                    AnswerCase{"redirected_to_http", true, 200, "http://1.1.1.1/cdn-cgi/trace",
                               traceBody, false},
                    AnswerCase{"scheme_in_capitals", true, 200, "HTTPS://1.1.1.1/cdn-cgi/trace",
                               traceBody, false},
                    AnswerCase{"no_scheme", true, 200, "1.1.1.1/cdn-cgi/trace", traceBody, false},
                    AnswerCase{"no_url", true, 200, "", traceBody, false},
                    AnswerCase{"body_not_utf8", true, 200, traceUrl, "ip=203.0.113.7\n\xFF\n",
                               false},
                    AnswerCase{"empty_body", true, 200, traceUrl, "", false}),
    test::CaseName{});

struct LineCase {
    const char* name;
    std::string body;
    bool qualifies;

    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class IpLine : public testing::TestWithParam<LineCase> {};

TEST_P(IpLine, FollowsTheLineRule) {
    const LineCase& c = GetParam();
    EXPECT_EQ(hasQualifyingIpLine(c.body), c.qualifies);
}

// A line qualifies when its first three characters are "ip=" and a fourth follows. Characters here
// are user-perceived ones, not bytes or code points: in "ip=" plus U+0301 the third character is
// no longer "=", so the prefix is missing. In "ip=\r\nfl=1" the CR LF does not end the line but
// serves as its fourth character, so the body qualifies, while "ip=\n" ends after three and does
// not.
INSTANTIATE_TEST_SUITE_P(
    Bodies, IpLine,
    testing::Values(LineCase{"single_line", "ip=203.0.113.7", true},
                    LineCase{"among_others", "fl=1\nip=2001:db8::1\nts=2\n", true},
                    LineCase{"after_empty_lines", "\n\n\nip=203.0.113.7\n", true},
                    LineCase{"one_character_after_prefix", "ip=x", true},
                    LineCase{"prefix_alone", "ip=", false},
                    LineCase{"prefix_alone_then_newline", "ip=\n", false},
                    LineCase{"prefix_alone_then_a_real_one", "ip=\nip=x\n", true},
                    LineCase{"upper_case", "IP=203.0.113.7\n", false},
                    LineCase{"indented_by_space", " ip=203.0.113.7\n", false},
                    LineCase{"indented_by_tab", "\tip=203.0.113.7\n", false},
                    LineCase{"inside_a_line", "xip=1\nclient_ip=2\n", false},
                    LineCase{"split_across_lines", "ip\n=x\n", false},
                    LineCase{"no_lines", "\n\n\n", false},
                    // CR LF is one character: the body is a single line and only its start counts.
                    LineCase{"crlf_not_first", "fl=1\r\nip=203.0.113.7\r\n", false},
                    LineCase{"crlf_first", "ip=203.0.113.7\r\nfl=1\r\n", true},
                    LineCase{"crlf_counts_as_fourth_character", "ip=\r\nfl=1", true},
                    LineCase{"carriage_return_first", "\rip=1\n", false},
                    // A combining mark joins the "=" into one different character.
                    LineCase{"combining_mark_on_equals", bytes(u8"ip=\u0301"), false},
                    LineCase{"combining_mark_on_equals_then_more", bytes(u8"ip=\u0301x"), false},
                    LineCase{"combining_mark_on_i", bytes(u8"i\u0301p=x"), false},
                    LineCase{"combining_mark_on_value", bytes(u8"ip=x\u0301"), true},
                    LineCase{"accented_value", bytes(u8"ip=\u00E9"), true},
                    LineCase{"emoji_with_modifier_value", bytes(u8"ip=\U0001F44D\U0001F3FD"), true},
                    LineCase{"fullwidth_letters", bytes(u8"\uFF49\uFF50=x"), false}),
    test::CaseName{});

struct SchemeCase {
    const char* name;
    std::string url;
    // Empty when the URL has no valid scheme.
    std::string scheme;

    friend void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }
};

class UrlScheme : public testing::TestWithParam<SchemeCase> {};

TEST_P(UrlScheme, IsTheTextBeforeTheFirstColon) {
    const SchemeCase& c = GetParam();
    EXPECT_EQ(urlScheme(c.url), c.scheme);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlScheme,
    testing::Values(SchemeCase{"https", "https://1.1.1.1/cdn-cgi/trace", "https"},
                    SchemeCase{"http", "http://example.org/", "http"},
                    SchemeCase{"case_kept", "HTTPS://example.org/", "HTTPS"},
                    SchemeCase{"all_allowed_characters", "a1+b-c.d://x", "a1+b-c.d"},
                    SchemeCase{"nothing_after_colon", "https:", "https"},
                    SchemeCase{"opaque", "mailto:ip@example.org", "mailto"},
                    SchemeCase{"empty", "", ""}, SchemeCase{"no_colon", "https//x", ""},
                    SchemeCase{"host_and_path", "1.1.1.1/cdn-cgi/trace", ""},
                    SchemeCase{"starts_with_digit", "1http://x", ""},
                    SchemeCase{"starts_with_colon", "://x", ""},
                    SchemeCase{"underscore", "ht_tp://x", ""}, SchemeCase{"space", "ht tp://x", ""},
                    SchemeCase{"leading_space", " https://x", ""},
                    SchemeCase{"relative_path_with_colon", "/a:b", ""}),
    test::CaseName{});

}  // namespace
}  // namespace tobrel

namespace tobrel {
namespace {

struct ValueCase {
    const char* name;
    std::string body;
    std::string key;
    // Nothing means that no line has the key; an empty string means that the key is there with
    // nothing after its "=".
    std::optional<std::string> value;

    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class TraceValue : public testing::TestWithParam<ValueCase> {};

TEST_P(TraceValue, IsTheRestOfTheFirstLineWithTheKey) {
    const ValueCase& c = GetParam();
    const std::optional<std::string_view> value = traceAnswerValue(c.body, c.key);
    // Copies the view into a string so that both sides have one type, and keeps an absent value
    // apart from an empty one.
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value);
}

// The key must start the line and be followed at once by "=": for "loc", the line "locale=en" is
// skipped and the next one gives "FR". The first matching line wins, so "loc=NL" hides a later
// "loc=DE". In "ip=1\r\nloc=NL\r\n" the lines split at the line feed and the carriage return is
// dropped, which gives "NL"; the ip line rule would see that body as a single line. traceBody is
// visible here because reopened unnamed namespaces in one source file are the same namespace.
INSTANTIATE_TEST_SUITE_P(
    Lines, TraceValue,
    testing::Values(ValueCase{"country", traceBody, "loc", "DE"},
                    ValueCase{"address", traceBody, "ip", "203.0.113.7"},
                    ValueCase{"first_line", "loc=NL\nip=1\n", "loc", "NL"},
                    ValueCase{"last_line_without_line_feed", "ip=1\nloc=NL", "loc", "NL"},
                    ValueCase{"carriage_return_dropped", "ip=1\r\nloc=NL\r\n", "loc", "NL"},
                    ValueCase{"the_first_of_two", "loc=NL\nloc=DE\n", "loc", "NL"},
                    ValueCase{"empty_value", "loc=\n", "loc", ""},
                    ValueCase{"a_longer_key_is_another", "locale=en\nloc=FR\n", "loc", "FR"},
                    ValueCase{"no_such_line", "ip=1\ncolo=FRA\n", "loc", std::nullopt},
                    ValueCase{"key_without_equals", "loc\n", "loc", std::nullopt},
                    ValueCase{"indented", " loc=DE\n", "loc", std::nullopt},
                    ValueCase{"capitals", "LOC=DE\n", "loc", std::nullopt},
                    ValueCase{"empty_body", "", "loc", std::nullopt}),
    test::CaseName());

}  // namespace
}  // namespace tobrel
