#pragma once

#include "location/location.h"
#include "platform/result.h"

namespace tobrel {

// Whether a decoded answer is usable: success, a non-empty ip and country, and a code whose
// upper-case form is exactly two capital letters A to Z; if not, which of those checks failed.
Result<void> checkUsableLocation(const Location& location);

}  // namespace tobrel
