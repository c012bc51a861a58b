#include "platform/qt/qt_diagnostics.h"

#include <QLoggingCategory>
#include <cstdio>
#include <string>

#include "text/console_text.h"

namespace tobrel {

namespace {

// Details are debug messages, off by default. Notices are always said, whatever the rules.
Q_LOGGING_CATEGORY(startCategory, "tobrel.start", QtInfoMsg)
Q_LOGGING_CATEGORY(watchCategory, "tobrel.watch", QtInfoMsg)
Q_LOGGING_CATEGORY(probeCategory, "tobrel.probe", QtInfoMsg)
Q_LOGGING_CATEGORY(locationCategory, "tobrel.location", QtInfoMsg)
Q_LOGGING_CATEGORY(autostartCategory, "tobrel.autostart", QtInfoMsg)
Q_LOGGING_CATEGORY(storeCategory, "tobrel.store", QtInfoMsg)
Q_LOGGING_CATEGORY(trayCategory, "tobrel.tray", QtInfoMsg)
Q_LOGGING_CATEGORY(notifyCategory, "tobrel.notify", QtInfoMsg)

const QLoggingCategory& categoryOf(DiagnosticArea area) {
    switch (area) {
        case DiagnosticArea::start:
            return startCategory();
        case DiagnosticArea::watch:
            return watchCategory();
        case DiagnosticArea::probe:
            return probeCategory();
        case DiagnosticArea::location:
            return locationCategory();
        case DiagnosticArea::autostart:
            return autostartCategory();
        case DiagnosticArea::store:
            return storeCategory();
        case DiagnosticArea::tray:
            return trayCategory();
        case DiagnosticArea::notify:
            break;
    }
    return notifyCategory();
}

}  // namespace

QtDiagnostics::QtDiagnostics(bool verbose) {
    if (verbose) {
        // Rules set here come before QT_LOGGING_RULES, which can still turn an area off.
        QLoggingCategory::setFilterRules(QStringLiteral("tobrel.*.debug=true"));
    }
}

bool QtDiagnostics::enabled(DiagnosticArea area, DiagnosticLevel level) const {
    return level == DiagnosticLevel::notice || categoryOf(area).isDebugEnabled();
}

void QtDiagnostics::say(DiagnosticArea area, DiagnosticLevel level, std::string_view line) {
    const QLoggingCategory& category = categoryOf(area);
    if (!enabled(area, level)) {
        return;
    }
    std::string out = "tobrel: ";
    if (level == DiagnosticLevel::detail) {
        out += category.categoryName();
        out += ": ";
    }
    out += consoleLine(line);
    out += '\n';
    // One write per line: stdio locks the stream, so lines of two threads never interleave.
    std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace tobrel
