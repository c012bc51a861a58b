#pragma once

#include <vector>

#include <QImage>
#include <QSize>

#include "platform/status_item.h"

namespace tobrel {

// The history as a bar graph of `size`, oldest on the left, newest at the right edge: a column
// of one pixel per check where there is room, else the worst of the checks that share a column
// (what a glance must not miss). Bars stand on a dark rounded plate that reads on light and
// dark tooltips alike, coloured by their tone (green, amber, red), a failed check a full-height
// red bar with a lighter cap. Fewer checks than columns leave the left part empty.
// Format_ARGB32.
QImage renderHistoryGraph(const std::vector<HistoryBar>& bars, QSize size);

}  // namespace tobrel
