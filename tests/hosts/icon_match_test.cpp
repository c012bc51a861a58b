// The icon comparison of the host matrix on panels drawn here, where what the host did is known:
// the program's exact rendering passes wherever on the bar it lies, and each way the hosts were
// seen to spoil it (a larger image shrunk, a smaller one doubled, the number missing, another
// number) fails. Without this the matrix could pass smeared digits, as its ink count once did.

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include "platform/icon/title_icon.h"
#include "tests/hosts/icon_match.h"

namespace tobrel::shots {
namespace {

const char* const germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

TitlePresentation latency(const std::string& number) {
    return presentTitle(
        StatusTitle{germany, TitleIndicator{TitleIndicator::Kind::number, number, "\u2009"}},
        LabelHost::drawsNoLabel);
}

// What a host put on its bar instead of the exact icon.
enum class Drawn { exact, shrunkFrom48, doubledFrom22, withoutNumber, otherNumber };

struct Case {
    const char* name;
    int size;  // what the host's bar has room for
    std::string number;
    Drawn drawn;
    bool sharp;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

QImage drawnIcon(const Case& c) {
    switch (c.drawn) {
        case Drawn::exact:
            return renderTitleIcon(latency(c.number), c.size);
        case Drawn::shrunkFrom48:
            return renderTitleIcon(latency(c.number), 48)
                .scaled(c.size, c.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        case Drawn::doubledFrom22:
            return renderTitleIcon(latency(c.number), c.size / 2)
                .scaled(c.size, c.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        case Drawn::withoutNumber:
            return renderTitleIcon(presentTitle(StatusTitle{germany, {}}, LabelHost::drawsLabel),
                                   c.size);
        case Drawn::otherNumber:
            return renderTitleIcon(latency(c.number == "128" ? "120" : "1284"), c.size);
    }
    return {};
}

class IconMatching : public ::testing::TestWithParam<Case> {};

TEST_P(IconMatching, PassesOnlyTheExactIcon) {
    const Case& c = GetParam();
    const QColor barColour(0x31, 0x36, 0x3b);
    QImage bar(200, c.size + 12, QImage::Format_RGB32);
    bar.fill(barColour);
    const QPoint placed(97, 5);
    {
        QPainter painter(&bar);
        painter.drawImage(placed, drawnIcon(c));
    }
    const Pixel background{barColour.red(), barColour.green(), barColour.blue()};
    const IconMatch match =
        bestMatch(bar, renderTitleIcon(latency(c.number), c.size),
                  QRect(placed - QPoint(c.size, 4), QSize(2 * c.size, 9)), background);
    EXPECT_EQ(match.rmse <= sharpIconRmse, c.sharp) << "RMSE " << match.rmse;
    if (c.sharp) {
        EXPECT_EQ(match.at, placed);
        EXPECT_LT(match.rmse, 0.01);
    }
    EXPECT_EQ(match.crop.size(), QSize(c.size, c.size));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, IconMatching,
    ::testing::Values(
        Case{"exact 16 px, 3 digits", 16, "128", Drawn::exact, true},
        Case{"exact 22 px, 4 digits", 22, "1234", Drawn::exact, true},
        Case{"exact 24 px, 2 digits", 24, "42", Drawn::exact, true},
        Case{"exact 44 px at 2x", 44, "890", Drawn::exact, true},
        Case{"48 px file shrunk to 22 (Plasma)", 22, "128", Drawn::shrunkFrom48, false},
        Case{"48 px shrunk to 16 (xfce)", 16, "128", Drawn::shrunkFrom48, false},
        Case{"22 px doubled to 44 (Plasma 2x)", 44, "128", Drawn::doubledFrom22, false},
        Case{"no number at all (a label nobody draws)", 22, "128", Drawn::withoutNumber, false},
        Case{"another number, 120 for 128", 22, "128", Drawn::otherNumber, false},
        Case{"another number, 1284 for 1234", 22, "1234", Drawn::otherNumber, false}),
    [](const ::testing::TestParamInfo<Case>& param) {
        return "case" + std::to_string(param.index);
    });

TEST(IconMatchingOfSizes, ImagesOfOtherSizesNeverMatch) {
    const QImage a = renderTitleIcon(latency("42"), 22);
    EXPECT_EQ(normalisedRmse(a, renderTitleIcon(latency("42"), 24)), 1);
    EXPECT_EQ(normalisedRmse(a, a), 0);
}

struct Label {
    const char* text;
    int glyphs;
};

void PrintTo(const Label& label, std::ostream* out) {
    *out << label.text;
}

class LabelGlyphs : public ::testing::TestWithParam<Label> {};

// A panel's label at the sizes hosts use, bold as GNOME's top bar draws it: each digit is a run
// of its own, though a bold 8 and 9 leave only a faint column between them.
TEST_P(LabelGlyphs, CountsTheDigitsOfAPanelLabel) {
    for (const int pixels : {12, 13, 15}) {
        for (const bool bold : {false, true}) {
            QImage bar(120, 28, QImage::Format_RGB32);
            bar.fill(QColor(0x23, 0x23, 0x23));
            {
                QPainter painter(&bar);
                QFont font(QStringLiteral("DejaVu Sans"));
                font.setPixelSize(pixels);
                font.setBold(bold);
                painter.setFont(font);
                painter.setPen(QColor(0xee, 0xee, 0xee));
                painter.drawText(QPointF(10, 19), QString::fromUtf8(GetParam().text));
            }
            EXPECT_EQ(glyphRuns(bar, bar.rect(), Pixel{0x23, 0x23, 0x23}), GetParam().glyphs)
                << pixels << " px" << (bold ? ", bold" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, LabelGlyphs,
                         ::testing::Values(Label{"42", 2}, Label{"128", 3}, Label{"890", 3},
                                           Label{"1234", 4}, Label{"", 0}),
                         [](const ::testing::TestParamInfo<Label>& param) {
                             return "text" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace tobrel::shots

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
