#pragma once

#include <QDBusConnection>
#include <QString>

namespace tobrel {

// Owns the well-known bus name that marks the running instance, for as long as it lives.
class SingleInstance {
  public:
    enum class Outcome {
        owned,                // this is the one instance
        anotherInstanceRuns,  // the name is taken: this process should leave at once
        noBus,                // no session bus at all: no tray item can exist either
        unanswered,           // the bus would not answer for the name; the program runs anyway
    };

    explicit SingleInstance(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                            const QString& name = QStringLiteral("org.tobrel.Tobrel"));
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Outcome outcome() const { return outcome_; }

  private:
    QDBusConnection bus_;
    QString name_;
    Outcome outcome_;
};

}  // namespace tobrel
