#include "platform/icon/attention_icon.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace tobrel {

QImage withAttentionMark(const QImage& icon) {
    QImage marked = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int size = std::min(marked.width(), marked.height());
    if (size <= 0) {
        return icon;
    }
    // An odd width puts the "!" on a whole column in the middle.
    int side = std::max(9, static_cast<int>(std::lround(size * 0.56)));
    side += side % 2 == 0 ? 1 : 0;
    const double height = std::ceil(side * 0.88);
    const double left = marked.width() - side;
    const double ring = std::max(1.0, size / 24.0);
    const double inset = ring / 2;  // the ring stays inside the icon
    QPainterPath triangle;
    triangle.moveTo(left + side / 2.0, inset);
    triangle.lineTo(marked.width() - inset, height - inset);
    triangle.lineTo(left + inset, height - inset);
    triangle.closeSubpath();

    QPainter painter(&marked);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(32, 32, 32), ring, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(QColor(255, 193, 7));  // amber, the colour of a warning sign
    painter.drawPath(triangle);

    // The "!" in whole pixels: a bar and a dot, one pixel wide at 16 px.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int stroke = std::max(1, static_cast<int>(std::lround(side / 9.0)));
    const int x = static_cast<int>(left) + (side - stroke) / 2;
    const int barTop = static_cast<int>(std::lround(height * 0.34));
    const int dotTop = static_cast<int>(std::lround(height * 0.72));
    const int barBottom = dotTop - std::max(1, stroke);
    painter.fillRect(x, barTop, stroke, std::max(1, barBottom - barTop), QColor(32, 32, 32));
    painter.fillRect(x, dotTop, stroke, stroke, QColor(32, 32, 32));
    painter.end();
    return marked.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tobrel
