#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel {

// The areas that explain themselves; each is one logging category in the adapter
// (tobrel.probe, tobrel.location, ...).
enum class DiagnosticArea {
    start,      // the command line, the settings read at start, the program's own start
    probe,      // the ping and the trace requests
    location,   // the geolocation lookup
    autostart,  // the login entry
    store,      // the settings file
    tray,       // the tray item's place with the StatusNotifierWatcher
    notify,     // the desktop notifications
    watch,      // `tobrel --watch` and the other commands that talk to a running instance
};

enum class DiagnosticLevel {
    notice,  // something the user must act on (a setting to mend, no tray, a failed start)
    detail,  // why a check failed, what the panel did: only when asked for (--verbose)
};

// Everything the program says on standard error goes through here, in one line each: notices
// always, details when asked for. The sink cleans each line (controls and broken UTF-8 become
// '?') and cuts it, so a text from outside inside a line can never start a line of its own or
// move the terminal. Callers ask `enabled` before building a detail. Safe from any thread.
class Diagnostics {
  public:
    virtual ~Diagnostics() = default;

    virtual bool enabled(DiagnosticArea area,
                         DiagnosticLevel level = DiagnosticLevel::detail) const = 0;
    // One line; dropped when the area is off at that level.
    virtual void say(DiagnosticArea area, DiagnosticLevel level, std::string_view line) = 0;

    void note(DiagnosticArea area, std::string_view line) {
        say(area, DiagnosticLevel::detail, line);
    }
    void notice(DiagnosticArea area, std::string_view line) {
        say(area, DiagnosticLevel::notice, line);
    }

    // A sink that is always off, for callers that have none.
    static Diagnostics& silent();

  private:
    struct Silent;
};

struct Diagnostics::Silent final : Diagnostics {
    bool enabled(DiagnosticArea, DiagnosticLevel) const override { return false; }
    void say(DiagnosticArea, DiagnosticLevel, std::string_view) override {}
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
