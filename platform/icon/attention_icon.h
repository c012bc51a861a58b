#pragma once

#include <QImage>

namespace tobrel {

// `icon` (a rendered title icon, square) with a warning sign in its top-right corner: an amber
// triangle ringed dark with a dark "!", about half the icon wide, drawn pixel by pixel at the
// small sizes so it stays sharp at 16 px. The corner is the one no style's indicator uses (the
// plate lies along the bottom, a dot or an emoji in the bottom-right). Format_ARGB32.
QImage withAttentionMark(const QImage& icon);

}  // namespace tobrel
