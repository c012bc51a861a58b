#pragma once

#include <optional>
#include <string>

namespace tobrel {

// The user's per-user preferences. Main thread only.
class PreferencesStore {
  public:
    virtual ~PreferencesStore() = default;

    // The text stored under `key`; nothing when the key is absent or holds something that is no
    // text.
    virtual std::optional<std::string> string(const std::string& key) const = 0;

    // Replaces any earlier value; returned by string() from now on, in this run and later runs.
    virtual void set(const std::string& key, const std::string& value) = 0;
};

}  // namespace tobrel
