#pragma once

#include <string>

namespace tobrel {

// A modal warning. Main thread only.
class Alert {
  public:
    virtual ~Alert() = default;

    // Shows `headline` with `detail` beneath and one button; returns once the user closed it.
    virtual void showWarning(const std::string& headline, const std::string& detail) = 0;
};

}  // namespace tobrel
