/*
 * Converts between text and UTC seconds: a strict parser for HTTP dates and a formatter for log
 * lines. The parser checks the length and the fixed punctuation first, which keeps the fixed
 * offsets it hands to its helpers within the text. It then converts the fields, checks them
 * against the calendar and adds the time of day last. A failure at one of these stages gives
 * nothing, not a partial date.
 */
#include "app/http_date.h"

#include <array>
#include <cstdio>

namespace tobrel {

namespace {

constexpr std::array<std::string_view, 7> dayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The number in `digits` characters from `at`, or nothing unless they are all ASCII digits.
std::optional<int> number(std::string_view text, std::size_t at, std::size_t digits) {
    // There is no bounds check here: the caller must ensure that at + digits stays within the
    // text. With the four digits asked for at most, the value can't overflow an int.
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

template <std::size_t N>
std::optional<unsigned> indexOf(const std::array<std::string_view, N>& names,
                                std::string_view name) {
    for (unsigned i = 0; i < N; ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parseImfFixdate(std::string_view text) {
    using namespace std::chrono;
    // Sun, 06 Nov 1994 08:49:37 GMT
    // 0123456789012345678901234567 8
    constexpr std::string_view layout = "ddd, dd mmm yyyy hh:mm:ss GMT";
    // The length must be tested first: on a shorter text the indexing would read past the end and
    // substr(25) could throw.
    if (text.size() != layout.size() || text.substr(3, 2) != ", " || text[7] != ' ' ||
        text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
        text.substr(25) != " GMT") {
        return std::nullopt;
    }
    const std::optional<unsigned> weekdayIndex = indexOf(dayNames, text.substr(0, 3));
    const std::optional<unsigned> monthIndex = indexOf(monthNames, text.substr(8, 3));
    const std::optional<int> dayNumber = number(text, 5, 2);
    const std::optional<int> yearNumber = number(text, 12, 4);
    const std::optional<int> hour = number(text, 17, 2);
    const std::optional<int> minute = number(text, 20, 2);
    const std::optional<int> second = number(text, 23, 2);
    // The clock's ranges are tested by hand because chrono durations accept any count: 25 hours
    // would quietly roll into the next day. The day and month are left to date.ok().
    if (!weekdayIndex || !monthIndex || !dayNumber || !yearNumber || !hour || !minute || !second ||
        *hour > 23 || *minute > 59 || *second > 60) {  // 60: a leap second
        return std::nullopt;
    }
    // indexOf() counts from 0 and chrono's months from 1: "Nov" is found at 10 and becomes month
    // 11.
    const year_month_day date{year{*yearNumber}, month{*monthIndex + 1},
                              day{static_cast<unsigned>(*dayNumber)}};
    // This must come before the conversion to sys_days, which would turn 30 Feb into a day in
    // March instead of failing.
    if (!date.ok()) {
        return std::nullopt;
    }
    const sys_days midnight{date};
    // c_encoding() counts from Sunday as 0, the order of dayNames, so the two compare directly.
    if (weekday{midnight}.c_encoding() != *weekdayIndex) {
        return std::nullopt;
    }
    // A second of 60 lands on the next minute, since sys_seconds has no leap seconds: 23:59:60
    // gives midnight of the following day.
    return midnight + hours{*hour} + minutes{*minute} + seconds{*second};
}

std::string utcText(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // floor rounds towards the past, so a time before 1970 keeps a clock that isn't negative: -1 s
    // gives 1969-12-31 23:59:59.
    const sys_days midnight = floor<days>(time);
    const year_month_day date{midnight};
    const hh_mm_ss clock{time - midnight};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()));
    return text;
}

}  // namespace tobrel
