#pragma once

#include "location/location.h"

namespace tobrel {

// Whether a decoded answer is usable: success, a non-empty ip and country, and a code whose
// upper-case form is exactly two capital letters A to Z.
bool isUsableLocation(const Location& location);

}  // namespace tobrel
