#pragma once

#include "platform/clipboard.h"

namespace tobrel {

// Clipboard over QClipboard: the clipboard, and the primary selection where the platform has
// one (X11). The application owns what it offers and serves it to whoever pastes, for as long
// as it runs or until someone else copies. On Wayland a compositor hands the clipboard only to a
// program that has had input focus, which a tray item never has; there the copy may not land.
class QtClipboard final : public Clipboard {
  public:
    void copy(const std::string& text) override;
};

}  // namespace tobrel
