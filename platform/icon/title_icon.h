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

// drawsLabel: a number and the placeholder read well only as text, so they become the label; a
// glyph becomes a badge and the label stays empty, so hosts that show both the icon and the
// label never show the indicator twice.
// drawsNoLabel: the indicator is always on the icon: the number, the placeholder or the glyph
// goes to `badge`; `label` stays empty.
// The separator goes only into `fullTitle`: a host keeps a label or badge apart by itself.
TitlePresentation presentTitle(const StatusTitle& title, LabelHost host);

// True when an indicator is shown as a badge rather than as label text by a host that draws
// labels.
bool indicatorWantsBadge(const TitleIndicator& indicator);

// The sizes hosts pick from; 16 to 24 for panels, 32 and 48 for HiDPI and menus.
inline constexpr std::array<int, 5> titleIconSizes{16, 22, 24, 32, 48};

// The flag drawn with the colour-emoji font into a transparent square of `size` pixels, with a
// thin shade around it so its edges show on dark and light panels. A badge that is a number or
// the placeholder is drawn as digits on a solid plate across the lower part; a glyph (a dot or
// an emoji) is drawn in the bottom-right corner. A flag text that is not one flag is drawn as the
// white flag. Format_ARGB32, not premultiplied.
QImage renderTitleIcon(const TitlePresentation& title, int size);

// The flag text the icon shows for `flag`: itself when it is one flag (a pair of regional
// indicators, or the white flag U+1F3F3 U+FE0F), the white flag for anything else.
QString flagToDraw(const QString& flag);

// How many UTF-16 code units this thread has handed to the emoji font so far (glyphs drawn
// lately are reused and not counted again): lets a test see that a long flag text is never laid
// out, without timing anything.
std::size_t glyphTextDrawn();

}  // namespace tobrel
