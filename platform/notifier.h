#pragma once

#include <string>

namespace tobrel {

// What a notification is about. Each topic keeps one bubble: a new notification replaces the
// previous one of its topic and leaves the others standing.
enum class NoticeTopic {
    location,  // where the public address is: a new country, a new address
    ipv6Exit,  // IPv6 leaving from another country than IPv4
};

// Desktop notifications. Main thread only.
class Notifier {
  public:
    virtual ~Notifier() = default;

    // Shows `headline` and `body` with the flag glyph `iconFlag` as the picture, in place of the
    // previous notification of `topic` sent through this object; returns at once. Without a
    // notification service nothing is shown and nothing is reported.
    virtual void notify(NoticeTopic topic, const std::string& headline, const std::string& body,
                        const std::string& iconFlag) = 0;
};

}  // namespace tobrel
