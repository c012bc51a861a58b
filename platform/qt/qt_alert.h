#pragma once

#include <string>

#include "platform/alert.h"

namespace tobrel {

// A QMessageBox with the warning icon and one ОК button, run modally with no parent window.
// Both texts are shown as plain text, never as markup.
class QtAlert final : public Alert {
  public:
    void showWarning(const std::string& headline, const std::string& detail) override;
};

}  // namespace tobrel
