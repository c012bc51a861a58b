#pragma once

#include <string_view>

namespace tobrel {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no stray bytes.
bool isValidUtf8(std::string_view bytes);

}  // namespace tobrel
