#pragma once

// Qt's logging rules for the tests of an adapter's own diagnostics category.

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <ostream>
#include <string>
#include <vector>

namespace tobrel::test {

struct LogRulesCase {
    std::string name;
    QString rules;
    bool notes;  // whether the category's lines are written

    friend void PrintTo(const LogRulesCase& c, std::ostream* os) { *os << c.name; }
};

// The rows for `category` (say "tobrel.store"): off as it starts, on by itself, and off while
// every other tobrel category is on.
inline std::vector<LogRulesCase> logRulesCases(const QString& category) {
    return {
        {"off_by_default", QString(), false},
        {"on", category + QStringLiteral(".debug=true"), true},
        {"only_others_on",
         QStringLiteral("tobrel.*.debug=true\n") + category + QStringLiteral(".debug=false"),
         false},
    };
}

// Qt's rules for the life of the object; none again afterwards, since they are the process's.
class ScopedLogRules {
  public:
    explicit ScopedLogRules(const QString& rules) { QLoggingCategory::setFilterRules(rules); }
    ~ScopedLogRules() { QLoggingCategory::setFilterRules(QString()); }

    ScopedLogRules(const ScopedLogRules&) = delete;
    ScopedLogRules& operator=(const ScopedLogRules&) = delete;
};

}  // namespace tobrel::test
