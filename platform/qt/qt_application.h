#pragma once

#include "platform/application.h"

namespace tobrel {

// The running QApplication. Construct it after the application object.
class QtApplication final : public Application {
  public:
    // Only stops the last closed window (the alert) from ending the program: on Linux a program
    // with no window has no taskbar entry anyway.
    void becomeAccessory() override;

    // Queued, so the caller's handler finishes first; exec() then returns 0.
    void terminate() override;
};

}  // namespace tobrel
