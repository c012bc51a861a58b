#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <QImage>
#include <QString>

#include "platform/status_item.h"

namespace tobrel {

// How one title (flag + indicator) is split over what panels can show: an icon that carries the
// flag, a badge on that icon, a text label beside it, and the whole title for tooltips.
struct TitlePresentation {
    QString flag;
    QString badge;  // drawn on the icon; empty for none
    QString label;  // shown beside the icon by hosts that draw labels; empty for none
    QString fullTitle;
    // What the badge is: a number or the placeholder go on a plate of digits, a glyph into a
    // corner.
    TitleIndicator::Kind badgeKind = TitleIndicator::Kind::none;
    // The item needs attention: the icon carries a warning sign (attention_icon.h). Not drawn
    // by renderTitleIcon; the icon cache adds it.
    bool attention = false;

    bool operator==(const TitlePresentation&) const = default;
};

// Whether the panel shows a text label beside the icon.
enum class LabelHost { drawsLabel, drawsNoLabel };

// drawsLabel: the whole indicator, number, placeholder or glyph, becomes the label, which the
// host draws with its own font at its own size (a dot or an emoji drawn on a 16 px icon is a
// smudge, the same glyph in the panel's text is not); the icon is the flag alone.
// drawsNoLabel: the indicator is always on the icon: the number, the placeholder or the glyph
// goes to `badge`; `label` stays empty.
// The separator goes only into `fullTitle`: a host keeps a label or badge apart by itself.
TitlePresentation presentTitle(const StatusTitle& title, LabelHost host);

// The sizes drawn for every title, in pixels. Panels draw 16 (GNOME, xfce), 18 and 20 (smaller
// panels), 22 (Plasma, LXQt, waybar), 24 (Cinnamon, MATE, XEmbed trays) and 29 (Enlightenment's
// shelf); 32, 44 and 48 are 16, 22 and 24 at twice the scale, and the larger panels. An XEmbed
// slot of another size is drawn when asked (TitleIconCache::image).
inline constexpr std::array<int, 9> titleIconSizes{16, 18, 20, 22, 24, 29, 32, 44, 48};

// Where the icon's glyphs come from: the flag and a badge glyph, cropped to their ink. A glyph
// is drawn with the colour-emoji font, which costs milliseconds and megabytes the first time;
// a source may keep what it has drawn (TitleIconCache keeps them across runs).
class GlyphSource {
  public:
    GlyphSource();
    virtual ~GlyphSource() = default;
    // `text` is one flag or one badge glyph; a null image when the font has nothing for it.
    virtual QImage glyph(const QString& text) = 0;

    // Tells one source from every other in the process: what is drawn from a source's glyphs is
    // kept for that source only.
    std::size_t identity() const { return identity_; }

  private:
    std::size_t identity_;
};

// The glyph as the emoji font draws it, cropped to its visible pixels; counted by
// glyphTextDrawn().
QImage drawGlyphWithFont(const QString& text);

// The flag drawn with the colour-emoji font into a transparent square of `size` pixels, with a
// thin shade around it so its edges show on dark and light panels. A badge that is a number or
// the placeholder is drawn as the program's own pixel digits on a solid plate across the lower
// part (see plate_lettering.h); a glyph (a dot or an emoji) is drawn in the bottom-right corner.
// A flag text that is not one flag is drawn as the white flag. Format_ARGB32, not
// premultiplied. This is exactly what every host is offered at that size (pixmap, icon file,
// XEmbed icon). `glyphs` gives the flag and the badge glyph; without one they are drawn with the
// font, the last few kept in memory.
QImage renderTitleIcon(const TitlePresentation& title, int size, GlyphSource* glyphs = nullptr);

// The flag text the icon shows for `flag`: itself when it is one flag (a pair of regional
// indicators, or the white flag U+1F3F3 U+FE0F), the white flag for anything else.
QString flagToDraw(const QString& flag);

// How many UTF-16 code units this thread has handed to the emoji font so far (glyphs drawn
// lately are reused and not counted again): lets a test see that a long flag text is never laid
// out, and that a new number needs no font, without timing anything.
std::size_t glyphTextDrawn();

}  // namespace tobrel
