#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tobrel {

// The user's per-user preferences. Main thread only.
class PreferencesStore {
  public:
    virtual ~PreferencesStore() = default;

    // The text stored under `key`; nothing when the key is absent or holds something that is no
    // text.
    virtual std::optional<std::string> string(const std::string& key) const = 0;

    // Whether anything is stored under `key`, a text or not: a hand-edited value that is no text
    // is still there. A store that holds only texts has the default.
    virtual bool contains(const std::string& key) const { return string(key).has_value(); }

    // Replaces any earlier value; returned by string() from now on, in this run and later runs.
    virtual void set(const std::string& key, const std::string& value) = 0;

    // Sets each pair in order as set() does, as one change: a crash leaves all of them or none.
    virtual void setAll(const std::vector<std::pair<std::string, std::string>>& values) = 0;
};

}  // namespace tobrel
