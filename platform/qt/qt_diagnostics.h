#pragma once

#include "platform/diagnostics.h"

namespace tobrel {

// Diagnostics as Qt logging categories, one per area (tobrel.probe, tobrel.location, ...):
// details are their debug messages, off unless QT_LOGGING_RULES or --verbose turns them on;
// notices are always said: they are what the user must act on. Lines go straight
// to standard error, so that a session's journal keeps them whatever message handler Qt
// picked: "tobrel: LINE" for a notice, "tobrel: tobrel.AREA: LINE" for a detail. Any thread.
class QtDiagnostics final : public Diagnostics {
  public:
    // `verbose` turns every tobrel.* category's details on; QT_LOGGING_RULES still has the last
    // word.
    explicit QtDiagnostics(bool verbose);

    bool enabled(DiagnosticArea area, DiagnosticLevel level) const override;
    void say(DiagnosticArea area, DiagnosticLevel level, std::string_view line) override;
};

}  // namespace tobrel
