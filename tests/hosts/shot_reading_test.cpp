// The screenshot reading on panels drawn here, where the truth is known: it must find the flag
// and tell a badge on the icon, a label beside it, both (the indicator shown twice) and a black
// stripe lost on a black bar, or the host matrix would pass or fail for the wrong reason.

#include <ostream>

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include "tests/hosts/shot_reading.h"

namespace tobrel::shots {
namespace {

struct Panel {
    const char* name;
    QColor bar;
    bool outline;  // a grey line around the flag
    bool badge;    // a green dot over the flag's lower right
    int labelAt;   // a "0" this many pixels right of the icon; 0 for none
    int labelGap;  // how far off the checker takes a label as the item's
    bool expectTopEdge;
    bool expectLabel;
};

void PrintTo(const Panel& panel, std::ostream* out) {
    *out << panel.name;
}

// The flag as colour-emoji fonts draw it, cropped to its ink and scaled to a tray's 22 pixels.
QImage flagGlyph() {
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(109);
    const QString text = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    const QFontMetricsF metrics(font);
    QImage image(static_cast<int>(metrics.horizontalAdvance(text)) + 60,
                 static_cast<int>(metrics.height()) + 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.drawText(QPointF(30, metrics.ascent() + 30), text);
    }
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                ink = ink.united(QRect(x, y, 1, 1));
            }
        }
    }
    return image.copy(ink).scaledToWidth(22, Qt::SmoothTransformation);
}

QImage drawPanel(const Panel& panel, QRect* flagBox) {
    QImage image(160, 28, QImage::Format_RGB32);
    image.fill(panel.bar);
    const QImage flag = flagGlyph();
    const QPoint origin(20, (28 - flag.height()) / 2);
    *flagBox = QRect(origin, flag.size());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(origin, flag);
    if (panel.outline) {
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.drawRect(flagBox->adjusted(-1, -1, 0, 0));
    }
    if (panel.badge) {
        painter.setPen(QColor(0x3d, 0x48, 0x2d));
        painter.setBrush(QColor(0x7c, 0xb2, 0x43));
        painter.drawEllipse(QRectF(origin.x() + 11, 11, 11, 11));
    }
    if (panel.labelAt > 0) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(panel.bar.lightness() > 128 ? QColor(0x50, 0x50, 0x50) : Qt::white);
        painter.drawText(QPointF(flagBox->right() + 1 + panel.labelAt, 19), QStringLiteral("0"));
    }
    return image;
}

class ShotReading : public ::testing::TestWithParam<Panel> {};

TEST_P(ShotReading, SeesTheFlagAndWhereTheIndicatorIs) {
    const Panel& panel = GetParam();
    QRect flagBox;
    const QImage image = drawPanel(panel, &flagBox);
    const ItemReading reading = readItem(image, image.rect(), panel.labelGap);

    ASSERT_EQ(reading.flags.size(), 1u);
    EXPECT_TRUE(reading.flags.front().intersects(flagBox)) << rect(reading.flags.front());
    EXPECT_EQ(reading.topEdge, panel.expectTopEdge);
    // The host scripts' measure: a badge is at least 12 pixels of the icon.
    EXPECT_EQ(reading.onIcon >= 12, panel.badge) << reading.onIcon << " px on the icon";
    EXPECT_EQ(reading.labelPixels >= 6, panel.expectLabel)
        << reading.labelPixels << " px at " << rect(reading.label) << ", icon "
        << rect(reading.icon);
    EXPECT_EQ(reading.greenDots, panel.badge ? 1 : 0);
}

const QColor light(0xf6, 0xf5, 0xf4);
const QColor black(0, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Panels, ShotReading,
    ::testing::Values(
        Panel{"light bar, flag alone", light, false, false, 0, 8, true, false},
        Panel{"black bar, the black stripe lost", black, false, false, 0, 8, false, false},
        Panel{"black bar, an outline keeps the edge", black, true, false, 0, 8, true, false},
        Panel{"light bar, outline only", light, true, false, 0, 8, true, false},
        Panel{"badge on the icon", light, true, true, 0, 8, true, false},
        Panel{"label beside it", black, false, false, 4, 8, false, true},
        Panel{"badge and label: shown twice", light, false, true, 4, 8, true, true},
        Panel{"the next item, not a label", light, false, false, 14, 8, true, false},
        Panel{"a label the host draws far off", light, false, false, 14, 20, true, true}),
    [](const ::testing::TestParamInfo<Panel>& param) {
        return "case" + std::to_string(param.index);
    });

TEST(ShotReadingOfTwoFlags, CountsBoth) {
    QRect flagBox;
    QImage image = drawPanel(Panel{"", light, false, false, 0, 8, true, false}, &flagBox);
    {
        QPainter painter(&image);
        painter.drawImage(QPoint(100, flagBox.top()), flagGlyph());
    }
    EXPECT_EQ(readItem(image, image.rect(), 8).flags.size(), 2u);
}

// Cinnamon's mid-grey bar: the flag's shade under it is as dark as the bar, a row that is
// neither ink nor flag between the flag and a number's plate. The plate is on the icon still.
TEST(ShotReadingOfAPlate, KeepsItOnTheIconOnAMidGreyBar) {
    QImage image(160, 40, QImage::Format_RGB32);
    image.fill(QColor(0x55, 0x55, 0x55));
    const QImage flag = flagGlyph();
    const QRect flagBox(QPoint(20, 6), flag.size());
    {
        QPainter painter(&image);
        painter.drawImage(flagBox.topLeft(), flag);
        painter.fillRect(QRect(flagBox.left(), flagBox.bottom() + 1, flagBox.width(), 1),
                         QColor(0x48, 0x48, 0x48));
        const QRect plate(flagBox.left(), flagBox.bottom() + 2, flagBox.width(), 6);
        painter.fillRect(plate, QColor(24, 24, 24));
        for (int digit = 0; digit < 3; ++digit) {
            painter.fillRect(QRect(plate.left() + 3 + 6 * digit, plate.top() + 1, 3, 4), Qt::white);
        }
    }
    const ItemReading reading = readItem(image, image.rect(), 8);
    ASSERT_EQ(reading.flags.size(), 1u);
    EXPECT_GE(reading.icon.bottom(), flagBox.bottom() + 7) << rect(reading.icon);
    EXPECT_GE(reading.onIcon, 12);
    EXPECT_EQ(reading.labelPixels, 0);
}

TEST(ShotReadingOfNoFlag, FindsNone) {
    QImage image(160, 28, QImage::Format_RGB32);
    image.fill(QColor(0xdd, 0x00, 0x00));  // a red bar is no flag
    EXPECT_TRUE(readItem(image, image.rect(), 8).flags.empty());
}

}  // namespace
}  // namespace tobrel::shots

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Drawing only: no display is needed, also when CTest lists the tests.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
