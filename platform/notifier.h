#pragma once

#include <string>

namespace tobrel {

// Desktop notifications. Main thread only.
class Notifier {
  public:
    virtual ~Notifier() = default;

    // Shows `headline` and `body` with the flag glyph `iconFlag` as the picture, in place of the
    // previous notification sent through this object; returns at once. Without a notification
    // service nothing is shown and nothing is reported.
    virtual void notify(const std::string& headline, const std::string& body,
                        const std::string& iconFlag) = 0;
};

}  // namespace tobrel
