#pragma once

#include <string>

namespace tobrel {

// The desktop's clipboard. Main thread only.
class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // Puts `text` on the clipboard and, where the desktop has one (X11), in the primary
    // selection, so that both Ctrl+V and a middle click paste it. Returns at once; a desktop that
    // refuses is not reported.
    virtual void copy(const std::string& text) = 0;
};

}  // namespace tobrel
