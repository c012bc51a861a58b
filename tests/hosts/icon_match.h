#pragma once

// Whether a panel drew the icon a person should see: the program's own rendering at the size the
// panel uses, laid on the panel's colour, against what the screenshot has there. A host that
// shrinks a larger image, doubles a smaller one or draws another picture leaves an error well
// above what an exact copy leaves (antialiasing and the shade's blending on another colour).

#include <QImage>
#include <QPoint>
#include <QRect>

#include "tests/hosts/shot_reading.h"

namespace tobrel::shots {

// What a host that draws the icon unchanged leaves at most: about 0.03 measured on real panels;
// a 48 px image shrunk to 22 px leaves 0.22 and reads "128" as "12B".
inline constexpr double sharpIconRmse = 0.08;

// `icon` (ARGB, not premultiplied) laid over a plain `background`, as RGB32.
QImage composited(const QImage& icon, Pixel background);

// The root mean square of the channel differences over the red, green and blue channels, each
// scaled to 0..1, as ImageMagick's `compare -metric RMSE` prints it in parentheses. The images
// must have the same size; 1 when they do not.
double normalisedRmse(const QImage& a, const QImage& b);

struct IconMatch {
    double rmse = 1;
    QPoint at;      // the top left corner of the best placement in the screenshot
    QImage crop;    // the screenshot there, as large as the reference
    QImage wanted;  // the reference on the background
};

// The placement of `icon` on `background` whose top left corner lies in `corners` (clipped so
// that the icon stays inside `shot`) with the smallest error.
IconMatch bestMatch(const QImage& shot, const QImage& icon, const QRect& corners, Pixel background);

// The ink of a text line in `area` (pixels at least half as far from `background` as its
// strongest) split into the runs of columns that have ink, left to right: one per glyph where
// the glyphs keep a gap, as digits of a panel font do, bold ones included. Columns with ink in a
// single pixel count as gaps.
int glyphRuns(const QImage& shot, const QRect& area, Pixel background);

}  // namespace tobrel::shots
