#pragma once

#include <string>

#include "platform/alert.h"

namespace tobrel {

// A QMessageBox with the warning icon and one ОК button, run modally with no parent window.
// Both texts are shown as plain text, never as markup.
//
// One warning at a time: a showWarning() made while the box is open (its modal loop delivers
// further clicks and calls) returns at once without showing anything, so warnings neither nest
// nor queue up behind the open one.
class QtAlert final : public Alert {
  public:
    void showWarning(const std::string& headline, const std::string& detail) override;

  private:
    bool open_ = false;
};

}  // namespace tobrel
