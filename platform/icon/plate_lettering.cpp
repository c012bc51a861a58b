/*
 * Turns a short badge text into a bitmap of ink, one byte per pixel, from glyph tables written out
 * as strings. letterPlate first sorts the badge into digits, middle dots or neither, and works
 * through what may be shown, from the full text down to shorter ones. For each candidate, choose
 * measures the faces at the whole scales the height budget allows; the first candidate with a fit
 * goes to letter, which paints it. The tables are constants and the calls share no other state.
 */
#include "platform/icon/plate_lettering.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace tobrel {

namespace {

constexpr char32_t middleDot = U'\u00B7';

// Rows top to bottom, '#' is ink. A glyph's width is its rows' length.
struct Glyph {
    char32_t c;
    // Nine rows suit the tallest face; shorter faces leave the rest as empty views, so a loop over
    // rows must stop at the face's height. All rows of one glyph need the same length, because the
    // width is read from the first row and the ink buffer is sized by it.
    std::array<std::string_view, 9> rows;
};

struct Face {
    // Only digits are bound to this width. Other glyphs may be narrower, like the 4-column k of
    // the 5x7 face, so text is measured glyph by glyph.
    int width;  // of a digit
    int height;
    std::span<const Glyph> glyphs;
};

// 16 and 17 px: three digits in 14 of the 16 columns. With five rows, 6 curls open at the top
// and 9 at the bottom, so that neither is an 8 with one pixel missing.
constexpr Glyph face4x5[] = {
    {U'0', {".##.", "#..#", "#..#", "#..#", ".##."}},
    {U'1', {"..#.", ".##.", "..#.", "..#.", ".###"}},
    {U'2', {"###.", "...#", ".##.", "#...", "####"}},
    {U'3', {"###.", "...#", ".##.", "...#", "###."}},
    {U'4', {"#..#", "#..#", "####", "...#", "...#"}},
    {U'5', {"####", "#...", "###.", "...#", "###."}},
    {U'6', {".###", "#...", "###.", "#..#", ".##."}},
    {U'7', {"####", "...#", "..#.", ".#..", ".#.."}},
    {U'8', {".##.", "#..#", ".##.", "#..#", ".##."}},
    {U'9', {".##.", "#..#", ".###", "...#", "###."}},
    {U'k', {"#...", "#..#", "###.", "#..#", "#..#"}},
    {U'+', {"...", ".#.", "###", ".#.", "..."}},
    {middleDot, {".", ".", "#", ".", "."}},
};

// 18 to 20 px.
constexpr Glyph face4x6[] = {
    {U'0', {".##.", "#..#", "#..#", "#..#", "#..#", ".##."}},
    {U'1', {"..#.", ".##.", "..#.", "..#.", "..#.", ".###"}},
    {U'2', {".##.", "#..#", "..#.", ".#..", "#...", "####"}},
    {U'3', {"###.", "...#", ".##.", "...#", "...#", "###."}},
    {U'4', {"#..#", "#..#", "#..#", "####", "...#", "...#"}},
    {U'5', {"####", "#...", "###.", "...#", "...#", "###."}},
    {U'6', {".###", "#...", "###.", "#..#", "#..#", ".##."}},
    {U'7', {"####", "...#", "..#.", "..#.", ".#..", ".#.."}},
    {U'8', {".##.", "#..#", ".##.", "#..#", "#..#", ".##."}},
    {U'9', {".##.", "#..#", "#..#", ".###", "...#", ".##."}},
    {U'k', {"#...", "#...", "#..#", "###.", "#..#", "#..#"}},
    {U'+', {"...", "...", ".#.", "###", ".#.", "..."}},
    {middleDot, {"..", "..", "##", "##", "..", ".."}},
};

// 22 to 28 px, four digits: 19 of 22 columns, a plate pixel or two on either side.
constexpr Glyph face4x7[] = {
    {U'0', {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."}},
    {U'1', {"..#.", ".##.", "..#.", "..#.", "..#.", "..#.", ".###"}},
    {U'2', {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"}},
    {U'3', {"###.", "...#", "...#", ".##.", "...#", "...#", "###."}},
    {U'4', {"...#", "..##", ".#.#", "#..#", "####", "...#", "...#"}},
    {U'5', {"####", "#...", "###.", "...#", "...#", "#..#", ".##."}},
    {U'6', {".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."}},
    {U'7', {"####", "...#", "...#", "..#.", "..#.", ".#..", ".#.."}},
    {U'8', {".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."}},
    {U'9', {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."}},
    {U'k', {"#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#"}},
    {U'+', {"...", "...", ".#.", "###", ".#.", "...", "..."}},
    {middleDot, {"..", "..", "..", "##", "##", "..", ".."}},
};

// 22 to 28 px, up to three digits.
constexpr Glyph face5x7[] = {
    {U'0', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {U'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {U'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {U'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {U'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {U'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {U'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {U'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {U'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {U'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {U'k', {"#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#"}},
    {U'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {middleDot, {"..", "..", "..", "##", "##", "..", ".."}},
};

// 29 to 31 px (Enlightenment's shelf), and four digits up to 39 px.
constexpr Glyph face5x9[] = {
    {U'0', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {U'1', {"..#..", ".##..", "#.#..", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {U'2', {".###.", "#...#", "....#", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {U'3', {".###.", "#...#", "....#", "....#", "..##.", "....#", "....#", "#...#", ".###."}},
    {U'4', {"...#.", "..##.", ".#.#.", "#..#.", "#..#.", "#####", "...#.", "...#.", "...#."}},
    {U'5', {"#####", "#....", "#....", "####.", "....#", "....#", "....#", "#...#", ".###."}},
    {U'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {U'7', {"#####", "....#", "....#", "...#.", "..#..", "..#..", ".#...", ".#...", ".#..."}},
    {U'8', {".###.", "#...#", "#...#", "#...#", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {U'9', {".###.", "#...#", "#...#", "#...#", ".####", "....#", "....#", "...#.", ".##.."}},
    {U'k', {"#....", "#....", "#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {U'+', {".....", ".....", "..#..", "..#..", "#####", "..#..", "..#..", ".....", "....."}},
    {middleDot, {"..", "..", "..", "..", "##", "##", "..", "..", ".."}},
};

// Each height must equal the rows filled in that face's table. A Choice keeps a pointer into this
// array, which lives as long as the program.
constexpr Face faces[] = {
    {4, 5, face4x5}, {4, 6, face4x6}, {4, 7, face4x7}, {5, 7, face5x7}, {5, 9, face5x9},
};

// Null tells textWidth that the face cannot set the text at all.
const Glyph* findGlyph(const Face& face, char32_t c) {
    for (const Glyph& g : face.glyphs) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

int glyphWidth(const Glyph& g) {
    return static_cast<int>(g.rows[0].size());
}

// Ink width of `text` in `face` at `scale`, one scaled pixel between glyphs; -1 when a
// character has no glyph.
int textWidth(const Face& face, std::u32string_view text, int scale) {
    int width = 0;
    for (char32_t c : text) {
        const Glyph* g = findGlyph(face, c);
        if (g == nullptr) {
            return -1;
        }
        width += glyphWidth(*g) * scale;
    }
    // The empty text is handled apart because size() - 1 is unsigned and would wrap. "1k+" in the
    // 4x5 face at scale 1 is 4 + 4 + 3 plus two gaps, 13 in all.
    return width + static_cast<int>(text.empty() ? 0 : text.size() - 1) * scale;
}

struct Choice {
    const Face* face;
    int scale;
    int width;
};

// The tallest lettering of `text` that fits, the wider face among equally tall ones.
std::optional<Choice> choose(std::u32string_view text, int size) {
    const int budget = plateInkBudget(size);
    std::optional<Choice> best;
    for (const Face& face : faces) {
        for (int scale = 1; face.height * scale <= budget; ++scale) {
            const int width = textWidth(face, text, scale);
            // One scaled pixel of plate stays free on either side. Four digits at 22 px: 4x7 needs
            // 19 + 2 = 21 and fits, 5x7 needs 23 + 2 = 25 and is passed over.
            if (width < 0 || width + 2 * scale > size) {
                continue;
            }
            const int height = face.height * scale;
            const int bestHeight = best ? best->face->height * best->scale : 0;
            // Height counts first: "123" at 32 px (budget 10) takes 4x5 doubled, 10 tall and 28 +
            // 4 = 32 wide, over 5x9 at scale 1. On equal height the scaled digit width decides,
            // not the width of the text: at 22 px "123" fits both seven-row faces and gets 5x7.
            if (!best || height > bestHeight ||
                (height == bestHeight && face.width * scale > best->face->width * best->scale)) {
                best = Choice{&face, scale, width};
            }
        }
    }
    return best;
}

bool allDigits(std::u32string_view text) {
    // The empty text must be refused here: all_of is true for it, and shortForms subtracts one
    // from the length.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

std::u32string nines(std::size_t count) {
    return std::u32string(count, U'9');
}

// What a number may say instead, most exact first. Each is true of the number: "12k+" is at
// least twelve thousand, "9k+" at least nine thousand, "99+" at least ninety-nine.
std::vector<std::u32string> shortForms(std::u32string_view digits) {
    std::u32string number(digits);
    // The cap keeps one digit when there are only zeros and the search returns npos: "0042"
    // becomes "42", "000" becomes "0".
    const std::size_t leadingZeros = std::min(number.find_first_not_of(U'0'), number.size() - 1);
    number.erase(0, leadingZeros);
    std::vector<std::u32string> forms{number};
    if (number.size() >= 4) {
        const std::u32string thousands = number.substr(0, number.size() - 3);
        forms.push_back(thousands + U"k+");
        // A number of n + 1 digits is greater than n nines, so these forms stay true: 12345 gives
        // "12k+", then "9k+". The unsigned n stops at 1, and a single thousands digit adds nothing
        // here.
        for (std::size_t n = thousands.size() - 1; n >= 1; --n) {
            forms.push_back(nines(n) + U"k+");
        }
    }
    // The same rule without the thousands: 123 gives "99+", then "9+". A single digit has no
    // shorter form, since n starts at 0.
    for (std::size_t n = number.size() - 1; n >= 1; --n) {
        forms.push_back(nines(n) + U"+");
    }
    return forms;
}

// `choice` must come from choose for this same text: that proves each character has a glyph, so
// the pointer below is dereferenced unchecked, and its width is the one the buffer needs.
PlateLettering letter(std::u32string text, const Choice& choice) {
    PlateLettering out;
    out.faceWidth = choice.face->width;
    out.faceHeight = choice.face->height;
    out.scale = choice.scale;
    out.width = choice.width;
    out.height = choice.face->height * choice.scale;
    // Zero is bare plate; the loops below set only the ink, each '#' becoming a square of scale ×
    // scale pixels.
    out.ink.assign(static_cast<std::size_t>(out.width * out.height), 0);
    int x = 0;
    for (char32_t c : text) {
        const Glyph& g = *findGlyph(*choice.face, c);
        for (int row = 0; row < choice.face->height; ++row) {
            const std::string_view line = g.rows[static_cast<std::size_t>(row)];
            for (int col = 0; col < static_cast<int>(line.size()); ++col) {
                if (line[static_cast<std::size_t>(col)] != '#') {
                    continue;
                }
                for (int dy = 0; dy < choice.scale; ++dy) {
                    for (int dx = 0; dx < choice.scale; ++dx) {
                        const int px = x + col * choice.scale + dx;
                        const int py = row * choice.scale + dy;
                        out.ink[static_cast<std::size_t>(py * out.width + px)] = 1;
                    }
                }
            }
        }
        // After the last glyph x lies one gap beyond the ink width, but nothing is drawn there.
        x += (glyphWidth(g) + 1) * choice.scale;
    }
    // Moved only now, because the loop above reads it.
    out.text = std::move(text);
    return out;
}

}  // namespace

// Below 29 px the budget is exactly the height of a face and under twice the shortest one, so only
// scale 1 is possible there. Tiny sizes still get 5 rows; it is the width test in choose that
// turns them down.
int plateInkBudget(int size) {
    if (size < 18) {
        return 5;
    }
    if (size < 21) {
        return 6;
    }
    if (size < 29) {
        return 7;
    }
    // About a third of the icon: 9 at 29, 10 at 32, 14 at 44, 15 at 48.
    return static_cast<int>(std::lround(size * 0.31));
}

std::optional<PlateLettering> letterPlate(std::u32string_view badge, int size) {
    if (badge.size() > 32) {
        return std::nullopt;  // no number of ours is that long
    }
    if (allDigits(badge)) {
        // The first form that fits wins, even if a later one could be drawn taller. 12345 at 16
        // px: the full number is 24 wide and "12k+" 18, but "9k+" is 13 and fits with its margins.
        for (std::u32string& form : shortForms(badge)) {
            if (const auto choice = choose(form, size)) {
                return letter(std::move(form), *choice);
            }
        }
        // Reached when even the last form is too wide: "9+" needs 4 + 3 + 1 and two margin pixels,
        // so 10 px.
        return std::nullopt;
    }
    // The "no measurement" dots: as many as fit.
    if (std::all_of(badge.begin(), badge.end(), [](char32_t c) { return c == middleDot; })) {
        // An empty badge also gets here, as all_of holds for it; the loop is then skipped and
        // nothing is returned. Ten dots at 16 px shrink to seven: 7 dots, 6 gaps and 2 margin
        // pixels make 15, while eight would need 17.
        std::u32string dots(badge);
        while (!dots.empty()) {
            if (const auto choice = choose(dots, size)) {
                return letter(std::move(dots), *choice);
            }
            dots.pop_back();
        }
    }
    return std::nullopt;
}

}  // namespace tobrel
