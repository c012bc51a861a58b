#pragma once

#include <string>

#include "platform/result.h"

namespace tobrel {

enum class LoginItemStatus { enabled, notRegistered, requiresApproval, notFound };

// On failure the reason says what failed, in words fit to show the user.
using LoginItemResult = Result<void>;

// Whether the program starts by itself when the user logs in. Main thread only.
class LoginItems {
  public:
    virtual ~LoginItems() = default;

    // The present status; a change made outside the program shows at the next call.
    virtual LoginItemStatus status() const = 0;

    // Makes the program start at login; ok when it now does.
    virtual LoginItemResult registerApp() = 0;

    // Makes the program no longer start at login; ok when it no longer does.
    virtual LoginItemResult unregisterApp() = 0;
};

}  // namespace tobrel
