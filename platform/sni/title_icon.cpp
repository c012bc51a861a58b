#include "platform/sni/title_icon.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace tobrel {

namespace {

constexpr char32_t thinSpace = U'\u2009';
constexpr char32_t middleDot = U'\u00B7';

// The indicator starts with a space (or a thin space before numbers) that separates it from the
// flag in a single-line title; a label or badge is separated by the host, so it goes.
QString withoutLeadingSpace(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && (text[start] == u' ' || text[start] == QChar(thinSpace))) {
        ++start;
    }
    return text.mid(start);
}

bool isTextual(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (QChar c : text) {
        const bool digitOrDot = (c >= u'0' && c <= u'9') || c == u'.' || c == u',' ||
                                c == QChar(middleDot) || c == u'-';
        if (!digitOrDot) {
            return false;
        }
    }
    return true;
}

// Renders one glyph cluster large and crops it to its visible pixels, so that any emoji font's
// metrics (bitmap strikes, advance wider than the ink) can be fitted into a square afterwards.
QImage renderGlyph(const QString& text) {
    constexpr int pixelSize = 109;  // the Noto Color Emoji strike is 136 px wide at 109 px
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(pixelSize);
    const QFontMetricsF metrics(font);
    const QSize canvas(static_cast<int>(metrics.horizontalAdvance(text)) + pixelSize,
                       static_cast<int>(metrics.height()) + pixelSize / 2);
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(pixelSize / 2.0, metrics.ascent() + pixelSize / 4.0), text);
    }
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return {};
    }
    return image.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
}

// Draws `glyph` scaled to fit `box`, keeping its aspect ratio, centred.
void drawFitted(QPainter& painter, const QImage& glyph, const QRectF& box) {
    if (glyph.isNull()) {
        return;
    }
    const QSizeF fitted = QSizeF(glyph.size()).scaled(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.center().x() - fitted.width() / 2,
                        box.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
    painter.drawImage(target, glyph);
}

}  // namespace

bool indicatorWantsBadge(std::string_view indicator) {
    const QString text = withoutLeadingSpace(
        QString::fromUtf8(indicator.data(), static_cast<qsizetype>(indicator.size())));
    return !text.isEmpty() && !isTextual(text);
}

TitlePresentation presentTitle(std::string_view flag, std::string_view indicator) {
    TitlePresentation title;
    title.flag = QString::fromUtf8(flag.data(), static_cast<qsizetype>(flag.size()));
    const QString indicatorText =
        QString::fromUtf8(indicator.data(), static_cast<qsizetype>(indicator.size()));
    title.fullTitle = title.flag + indicatorText;
    const QString bare = withoutLeadingSpace(indicatorText);
    if (indicatorWantsBadge(indicator)) {
        title.badge = bare;
    } else {
        title.label = bare;
    }
    return title;
}

QImage renderTitleIcon(const TitlePresentation& title, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        drawFitted(painter, renderGlyph(title.flag), QRectF(0, 0, size, size));
        if (!title.badge.isEmpty()) {
            // Just over half the icon: small enough to leave the flag readable, large enough
            // that a 16 px icon still shows the dot's colour.
            const double badge = std::ceil(size * 0.56);
            drawFitted(painter, renderGlyph(title.badge),
                       QRectF(size - badge, size - badge, badge, badge));
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tobrel
