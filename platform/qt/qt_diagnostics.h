#pragma once

#include "platform/diagnostics.h"

namespace tobrel {

// Diagnostics as Qt logging categories, one per area (tobrel.probe, tobrel.location, ...), off
// unless QT_LOGGING_RULES or --verbose turns them on. Lines go straight to standard error, so
// that a session's journal keeps them whatever message handler Qt picked. Any thread.
class QtDiagnostics final : public Diagnostics {
  public:
    // `verbose` turns every tobrel.* category on; QT_LOGGING_RULES still has the last word.
    explicit QtDiagnostics(bool verbose);

    bool enabled(DiagnosticArea area) const override;
    void note(DiagnosticArea area, std::string_view line) override;
};

}  // namespace tobrel
