#pragma once

namespace tobrel {

// The running program as a whole. Main thread only.
class Application {
  public:
    virtual ~Application() = default;

    // No window and no taskbar entry: the status item is the program's only presence.
    virtual void becomeAccessory() = 0;

    // Ends the event loop; the program then exits with status 0.
    virtual void terminate() = 0;
};

}  // namespace tobrel
