#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel {

// One argument of a desktop entry's Exec value, quoted so that launchers pass it on unchanged:
// wrapped in double quotes when it holds a reserved character, with " ` $ \ escaped inside, and
// every % doubled. The result still needs escapeDesktopString() before it goes into the file.
std::string quoteExecArgument(std::string_view argument);

// The arguments of an Exec value whose string escapes are already resolved, as a launcher reads
// them: field codes such as %U are left out, %% is a literal %. Nothing when a quote is left
// open. Outside double quotes it is as lenient as a shell (backslash, single quotes), since
// entries written by others are read too.
std::optional<std::vector<std::string>> splitExecLine(std::string_view exec);

}  // namespace tobrel
