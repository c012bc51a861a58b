#pragma once

#include <QString>

#include "platform/sni/host_detection.h"

namespace tobrel {

// `text` (plain, lines separated by '\n') encoded so that a host reading ToolTip with `markup`
// shows exactly it: every character as given, the lines separate, runs of spaces kept.
QString toolTipText(const QString& text, ToolTipMarkup markup);

}  // namespace tobrel
