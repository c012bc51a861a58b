#include "platform/qt/qt_diagnostics.h"

#include <QLoggingCategory>
#include <cstdio>

namespace tobrel {

namespace {

// Debug messages are the ones off by default; nothing here is ever more than that.
Q_LOGGING_CATEGORY(probeCategory, "tobrel.probe", QtInfoMsg)
Q_LOGGING_CATEGORY(locationCategory, "tobrel.location", QtInfoMsg)
Q_LOGGING_CATEGORY(autostartCategory, "tobrel.autostart", QtInfoMsg)
Q_LOGGING_CATEGORY(storeCategory, "tobrel.store", QtInfoMsg)
Q_LOGGING_CATEGORY(trayCategory, "tobrel.tray", QtInfoMsg)
Q_LOGGING_CATEGORY(notifyCategory, "tobrel.notify", QtInfoMsg)

const QLoggingCategory& categoryOf(DiagnosticArea area) {
    switch (area) {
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

bool QtDiagnostics::enabled(DiagnosticArea area) const {
    return categoryOf(area).isDebugEnabled();
}

void QtDiagnostics::note(DiagnosticArea area, std::string_view line) {
    const QLoggingCategory& category = categoryOf(area);
    if (!category.isDebugEnabled()) {
        return;
    }
    // One call per line: stdio locks the stream, so lines of two threads never interleave.
    std::fprintf(stderr, "tobrel: %s: %.*s\n", category.categoryName(),
                 static_cast<int>(line.size()), line.data());
}

}  // namespace tobrel
