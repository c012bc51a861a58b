/*
 * Scores how closely a screenshot holds an expected icon, and counts the separate glyphs in a
 * strip of text. bestMatch lays the icon on the background with composited, slides the result over
 * the permitted corners and keeps the place with the lowest squared error, which rmseOf turns into
 * a 0..1 score. normalisedRmse applies the same measure to two whole images, while glyphRuns
 * relies on colour distances to the background instead.
 */
#include "tests/hosts/icon_match.h"

#include <algorithm>
#include <cmath>

namespace tobrel::shots {

QImage composited(const QImage& icon, Pixel background) {
    const QImage source = icon.convertToFormat(QImage::Format_ARGB32);
    QImage out(source.size(), QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int a = qAlpha(in[x]);
            const auto blend = [a](int over, int under) {
                // Adding 127 rounds to the nearest value: 200 over 49 at alpha 128 gives 31950 /
                // 255 = 125, where plain division would give 124.
                return (over * a + under * (255 - a) + 127) / 255;
            };
            line[x] = qRgb(blend(qRed(in[x]), background.r), blend(qGreen(in[x]), background.g),
                           blend(qBlue(in[x]), background.b));
        }
    }
    return out;
}

namespace {

// The sum of squared channel differences of `wanted` against `shot` at `at`.
double squaredError(const QImage& shot, const QImage& wanted, QPoint at) {
    double sum = 0;
    for (int y = 0; y < wanted.height(); ++y) {
        // Nothing is clipped here, so the caller must keep `wanted`, placed at `at`, wholly inside
        // `shot`.
        const auto* a = reinterpret_cast<const QRgb*>(shot.constScanLine(at.y() + y)) + at.x();
        const auto* b = reinterpret_cast<const QRgb*>(wanted.constScanLine(y));
        for (int x = 0; x < wanted.width(); ++x) {
            const int dr = qRed(a[x]) - qRed(b[x]);
            const int dg = qGreen(a[x]) - qGreen(b[x]);
            const int db = qBlue(a[x]) - qBlue(b[x]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    return sum;
}

double rmseOf(double squared, const QSize& size) {
    const double n = 3.0 * size.width() * size.height();
    // An empty image scores 1, the worst, instead of dividing by zero. A difference of 51 in each
    // channel scores 51 / 255 = 0.2.
    return n == 0 ? 1 : std::sqrt(squared / n) / 255.0;
}

}  // namespace

double normalisedRmse(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) {
        return 1;
    }
    const QImage first = a.convertToFormat(QImage::Format_RGB32);
    const QImage second = b.convertToFormat(QImage::Format_RGB32);
    return rmseOf(squaredError(first, second, QPoint(0, 0)), first.size());
}

IconMatch bestMatch(const QImage& shot, const QImage& icon, const QRect& corners,
                    Pixel background) {
    IconMatch match;
    match.wanted = composited(icon, background);
    const QImage screen = shot.convertToFormat(QImage::Format_RGB32);
    // The corners where the whole icon fits: a 22 px icon on a 200 px wide shot leaves x from 0 to
    // 178.
    const QRect fits(0, 0, screen.width() - icon.width() + 1, screen.height() - icon.height() + 1);
    const QRect area = corners.intersected(fits);
    if (area.isEmpty()) {
        return match;
    }
    // Negative means nothing measured yet; the strict comparison below keeps the topmost, then
    // leftmost, of equally good placements.
    double best = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double error = squaredError(screen, match.wanted, QPoint(x, y));
            if (best < 0 || error < best) {
                best = error;
                match.at = QPoint(x, y);
            }
        }
    }
    match.rmse = rmseOf(best, icon.size());
    match.crop = screen.copy(QRect(match.at, icon.size()));
    return match;
}

int glyphRuns(const QImage& shot, const QRect& area, Pixel background) {
    const QRect inside = area.intersected(shot.rect());
    // Half the strongest contrast: the columns between two digits of a bold font still hold
    // their antialiased edges, fainter than any stroke.
    int strongest = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            strongest = std::max(strongest, distance(at(shot, x, y), background));
        }
    }
    // The floor of 90 keeps weak variations from counting as ink: a strongest distance of 120
    // gives 90, one of 300 gives 150.
    const int threshold = std::max(90, strongest / 2);
    int runs = 0;
    bool inRun = false;
    for (int x = inside.left(); x <= inside.right(); ++x) {
        int ink = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            ink += distance(at(shot, x, y), background) > threshold ? 1 : 0;
        }
        const bool inked = ink >= 2;  // one pixel is an edge's blend, no stroke
        // A run counts at its first inked column: ink of 0, 3, 4, 1, 2 across five columns makes
        // two runs.
        runs += inked && !inRun ? 1 : 0;
        inRun = inked;
    }
    return runs;
}

}  // namespace tobrel::shots
