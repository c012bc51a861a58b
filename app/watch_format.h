#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/public_state.h"

namespace tobrel {

// What `tobrel --watch FORMAT` prints for text bars: one line whenever the line would change.
enum class WatchFormat {
    waybar,  // a waybar custom module with "return-type": "json"
    i3bar,   // the i3bar/swaybar protocol, as the bar's whole status_command
    plain,   // the title alone, for polybar, i3blocks, lemonbar and scripts
};

std::optional<WatchFormat> watchFormatFromName(std::string_view name);

// Lines printed once before the first line: the i3bar protocol's header and the opening of its
// endless array. Nothing for the other formats.
std::vector<std::string> watchPreamble(WatchFormat format);

// The line for a state, or for no running instance (`state` absent: an empty module, so that a
// bar never shows a title that nothing stands behind any more). `first` is true for the first
// line after the preamble; i3bar separates later ones with a leading comma. No newline.
std::string watchLine(WatchFormat format, const std::optional<PublicState>& state, bool first);

// Text made fit for one line of a line-based protocol, by the rule every outside text is shown
// by (text/display_text.h): ill-formed UTF-8, controls and line separators become U+FFFD.
std::string singleLine(std::string_view text);

// i3bar colours by quality: good, fair, poor, and none for no measurement.
std::string_view i3barColor(std::optional<QualityLevel> quality);

}  // namespace tobrel
