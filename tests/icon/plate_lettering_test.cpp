#include "platform/icon/plate_lettering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/icon/title_icon.h"

namespace tobrel {
namespace {

std::u32string digits(const std::string& text) {
    return std::u32string(text.begin(), text.end());
}

std::string narrow(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// The pixels of the glyph at `index` (its cell of faceWidth columns) in a lettering of digits
// only, each digit the face's width, one column of gap.
std::vector<std::uint8_t> glyphCell(const PlateLettering& l, int index) {
    std::vector<std::uint8_t> cell;
    const int left = index * (l.faceWidth + 1) * l.scale;
    for (int y = 0; y < l.height; ++y) {
        for (int x = left; x < left + l.faceWidth * l.scale; ++x) {
            cell.push_back(l.inkAt(x, y) ? 1 : 0);
        }
    }
    return cell;
}

int differingPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        n += a[i] != b[i] ? 1 : 0;
    }
    return n;
}

struct Count {
    const char* name;
    int digitCount;
    int smallestSize;  // from which the number is shown whole
};

void PrintTo(const Count& c, std::ostream* os) {
    *os << c.name;
}

class DigitFaceTest : public testing::TestWithParam<Count> {};

// Every digit must read as itself where it is shown: each pair of digits differs in at least two
// pixels of the face, and the pairs a person confuses at a glance in at least three.
TEST_P(DigitFaceTest, TellsEveryPairOfDigitsApartAtEverySize) {
    const Count& c = GetParam();
    const std::vector<std::pair<char, char>> confusable{
        {'0', '8'}, {'5', '6'}, {'1', '7'}, {'3', '8'}, {'6', '8'}, {'8', '9'}, {'0', '6'}};
    for (int size : titleIconSizes) {
        if (size < c.smallestSize) {
            continue;
        }
        SCOPED_TRACE(size);
        std::vector<std::vector<std::uint8_t>> cells;
        for (char d = '0'; d <= '9'; ++d) {
            // A leading 1, so that zeros are a number too: "100", "188".
            const std::string number = '1' + std::string(c.digitCount - 1, d);
            const auto l = letterPlate(digits(number), size);
            ASSERT_TRUE(l);
            ASSERT_EQ(narrow(l->text), number) << "shown whole";
            cells.push_back(glyphCell(*l, c.digitCount - 1));
        }
        for (int a = 0; a < 10; ++a) {
            for (int b = a + 1; b < 10; ++b) {
                const int apart = differingPixels(cells[a], cells[b]);
                const bool named =
                    std::find(confusable.begin(), confusable.end(),
                              std::pair<char, char>('0' + a, '0' + b)) != confusable.end();
                EXPECT_GE(apart, named ? 3 : 2) << a << " and " << b;
            }
        }
        // 8 has round corners and an open left side between its loops: never a B.
        const auto eight = letterPlate(digits(std::string(c.digitCount, '8')), size);
        const PlateLettering& l = *eight;
        EXPECT_FALSE(l.inkAt(0, 0)) << "top-left corner of 8";
        EXPECT_FALSE(l.inkAt(0, l.height - 1)) << "bottom-left corner of 8";
        int leftColumn = 0;
        for (int y = 0; y < l.height; ++y) {
            leftColumn += l.inkAt(0, y) ? 1 : 0;
        }
        EXPECT_LT(leftColumn, l.height - 2 * l.scale) << "the left side of 8 is not a B's bar";
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, DigitFaceTest,
                         testing::Values(Count{"three_digits_from_16_px", 3, 16},
                                         Count{"four_digits_from_22_px", 4, 22},
                                         Count{"two_digits_from_16_px", 2, 16}),
                         [](const testing::TestParamInfo<Count>& param) {
                             return std::string(param.param.name);
                         });

// Four digits at 22 px and above, and three at 16, each with plate on either side (a pixel
// times the scale, at least) and within the height the flag leaves.
TEST(PlateLetteringTest, KeepsAMarginInsideThePlate) {
    for (int size : titleIconSizes) {
        SCOPED_TRACE(size);
        for (const char* number : {"888", "1234", "8888", "42", "0"}) {
            const auto l = letterPlate(digits(number), size);
            ASSERT_TRUE(l) << number;
            if (std::string(number).size() <= 3 || size >= 22) {
                EXPECT_EQ(narrow(l->text), number);
            }
            EXPECT_GE((size - l->width) / 2, l->scale) << number;
            EXPECT_LE(l->height, plateInkBudget(size)) << number;
            EXPECT_EQ(l->ink.size(), static_cast<std::size_t>(l->width * l->height));
        }
    }
}

// What the plate says for a number is the number, or a short form that is true of it: "Nk+" is
// at least N thousand, "N+" at least N. A number is never cut to fewer digits.
TEST(PlateLetteringTest, ShowsAShortFormThatIsNeverAWrongNumber) {
    std::vector<long long> numbers{0,     7,      42,     99,     100,    128,   890,
                                   999,   1000,   1234,   1999,   9999,   10000, 12345,
                                   99999, 100000, 123456, 999999, 1234567};
    std::mt19937 random(20);
    for (int i = 0; i < 300; ++i) {
        numbers.push_back(std::uniform_int_distribution<long long>(0, 10'000'000)(random));
    }
    const std::regex thousands("([0-9]+)k\\+");
    const std::regex atLeast("([0-9]+)\\+");
    for (int size : {16, 18, 20, 22, 24, 29, 32, 44}) {
        for (long long n : numbers) {
            SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(size));
            const auto l = letterPlate(digits(std::to_string(n)), size);
            ASSERT_TRUE(l);
            const std::string shown = narrow(l->text);
            std::smatch match;
            if (std::regex_match(shown, match, thousands)) {
                EXPECT_GE(n, std::stoll(match[1]) * 1000) << shown;
                EXPECT_GE(n, 1000) << shown;
            } else if (std::regex_match(shown, match, atLeast)) {
                EXPECT_GE(n, std::stoll(match[1])) << shown;
            } else {
                EXPECT_EQ(shown, std::to_string(n)) << "a number is the number itself";
            }
            EXPECT_LE(l->width + 2 * l->scale, size);
        }
    }
    // The thousands as they are where they fit, and not just nines.
    EXPECT_EQ(narrow(letterPlate(U"1234", 16)->text), "1k+");
    EXPECT_EQ(narrow(letterPlate(U"12345", 22)->text), "12k+");
    EXPECT_EQ(narrow(letterPlate(U"12345", 16)->text), "9k+");
    EXPECT_EQ(narrow(letterPlate(U"1234", 22)->text), "1234");
}

TEST(PlateLetteringTest, LettersOnlyDigitsAndTheDots) {
    const auto dots = letterPlate(U"\u00B7\u00B7\u00B7", 16);
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->text, U"\u00B7\u00B7\u00B7");
    for (const std::u32string& other :
         {std::u32string(U"12a"), std::u32string(U"-3"), std::u32string(U"1.5"),
          std::u32string(U""), std::u32string(40, U'1')}) {
        EXPECT_FALSE(letterPlate(other, 22)) << narrow(other);
    }
}

}  // namespace
}  // namespace tobrel
