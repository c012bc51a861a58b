#pragma once

#include <QDBusConnection>
#include <QString>

namespace tobrel {

// Owns the well-known bus name that marks the running instance, for as long as it lives.
class SingleInstance {
  public:
    enum class Outcome {
        owned,                // this is the one instance
        anotherInstanceRuns,  // a Tobrel holds the name: this process should leave at once
        otherProgramHolds,    // some other program holds the name (ownerProgram() says which)
        noBus,                // no session bus at all: no tray item can exist either
        unanswered,           // the bus would not answer for the name; the program runs anyway
    };

    explicit SingleInstance(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                            const QString& name = QStringLiteral("org.tobrel.Tobrel"));
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Outcome outcome() const { return outcome_; }
    // The program that holds the name when it is taken: its executable's file name, or its
    // /proc comm when that cannot be read; empty when the bus does not say who.
    const QString& ownerProgram() const { return ownerProgram_; }

  private:
    QDBusConnection bus_;
    QString name_;
    Outcome outcome_;
    QString ownerProgram_;
};

}  // namespace tobrel
