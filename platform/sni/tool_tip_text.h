#pragma once

#include <QSize>
#include <QString>

#include "platform/sni/host_detection.h"

namespace tobrel {

// `text` (plain, lines separated by '\n') encoded so that a host reading ToolTip with `markup`
// shows exactly it: every character as given, the lines separate, runs of spaces kept.
QString toolTipText(const QString& text, ToolTipMarkup markup);

// The same text for a Qt host that draws images in rich text (Plasma), as rich text in any case
// and followed on a line of its own by the picture at `imageUrl` (a file: URL), `size` pixels.
QString toolTipTextWithImage(const QString& text, const QString& imageUrl, QSize size);

}  // namespace tobrel
