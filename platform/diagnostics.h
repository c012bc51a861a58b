#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel {

// The areas that explain themselves; each is one logging category in the adapter
// (tobrel.probe, tobrel.location, ...).
enum class DiagnosticArea {
    probe,      // the ping and the trace requests
    location,   // the geolocation lookup
    autostart,  // the login entry
    store,      // the settings file
    tray,       // the tray item's place with the StatusNotifierWatcher
    notify,     // the desktop notifications
};

// Where the program says why a check or an adapter failed, for a user whose flag stays stale or
// whose icon, settings or notifications go missing. Off unless asked for, so callers ask
// `enabled` before building a line. Safe to call from any thread.
class Diagnostics {
  public:
    virtual ~Diagnostics() = default;

    virtual bool enabled(DiagnosticArea area) const = 0;
    // One line, without a line break; dropped when the area is off.
    virtual void note(DiagnosticArea area, std::string_view line) = 0;

    // A sink that is always off, for callers that have none.
    static Diagnostics& silent();

  private:
    struct Silent;
};

struct Diagnostics::Silent final : Diagnostics {
    bool enabled(DiagnosticArea) const override { return false; }
    void note(DiagnosticArea, std::string_view) override {}
};

inline Diagnostics& Diagnostics::silent() {
    static Silent sink;
    return sink;
}

// At most `limit` bytes of `text` (a response body, say) fit for one log line: control bytes and
// bytes outside printable ASCII become '?', and a cut is marked with "…".
inline std::string excerptForLog(std::string_view text, std::size_t limit = 200) {
    std::string out;
    const std::size_t kept = text.size() < limit ? text.size() : limit;
    out.reserve(kept + 3);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        out += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    if (kept < text.size()) {
        out += "…";
    }
    return out;
}

}  // namespace tobrel
