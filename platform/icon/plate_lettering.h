#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel {

// The latency number (or the "no measurement" dots) as the icon's plate shows it: drawn from the
// program's own pixel digits, never from a font, so that a new number costs no font and every
// pixel is where it was designed to be. Each face is drawn for one ink height (5 rows for a
// 16 px icon, 7 for 22 and 24, 9 for 29) and larger icons use whole multiples; 8 keeps round
// corners so that it never reads as B, 0 has no middle bar, 6 and 5 differ at the left, 1 has a
// foot and 7 a bar.
struct PlateLettering {
    std::u32string text;  // what the plate says: the number itself, or an honest short form
    int faceWidth = 0;    // of one digit, before scaling
    int faceHeight = 0;
    int scale = 1;
    int width = 0;  // of the ink, glyphs and the gaps between them, in pixels
    int height = 0;
    // width × height, row by row: 1 where the ink is.
    std::vector<std::uint8_t> ink;

    bool inkAt(int x, int y) const { return ink[static_cast<std::size_t>(y * width + x)] != 0; }
};

// The lettering for `badge` on an icon of `size` pixels: the tallest face (and whole scale) that
// fits the plate's height budget and leaves at least one pixel (times the scale) of plate on
// either side. A number that does not fit becomes a short form that is still true: "1k+" for
// 1234 (at least a thousand), "9k+" or "99+" when even that is too wide; never fewer digits of
// the number. Only digits and U+00B7 are lettered; anything else gives nothing, as does a size
// too small for any of it.
std::optional<PlateLettering> letterPlate(std::u32string_view badge, int size);

// The tallest ink a plate may have on an icon of `size` pixels: the flag keeps the rest.
int plateInkBudget(int size);

}  // namespace tobrel
