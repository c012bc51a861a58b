#include "platform/icon/stored_png.h"

#include <gtest/gtest.h>

#include <QImage>

namespace tobrel {
namespace {

// Every reader must get the pixels back as they were, the half-transparent ones too, whatever
// the size (a picture of more than 64 KB of lines takes a second stored block).
TEST(StoredPngTest, GivesThePixelsBackExactly) {
    for (int size : {1, 16, 22, 29, 48, 140}) {
        SCOPED_TRACE(size);
        QImage image(size, size + 1, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < size; ++x) {
                image.setPixel(x, y,
                               qRgba(x * 7 % 256, y * 13 % 256, (x + y) % 256, (x * y) % 256));
            }
        }
        const QByteArray png = storedPng(image);
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        QImage back;
        ASSERT_TRUE(back.loadFromData(png, "PNG"));
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), image);
    }
    EXPECT_TRUE(storedPng(QImage()).isEmpty());
}

}  // namespace
}  // namespace tobrel
