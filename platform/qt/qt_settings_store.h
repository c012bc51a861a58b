#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/preferences_store.h"

class QSettings;

namespace tobrel {

// Preferences in an INI file, by default $XDG_CONFIG_HOME/tobrel/tobrel.conf. Every set() is
// written through at once, by a new file renamed over the old one, so neither a crash nor a
// concurrent reader sees half a file.
//
// Texts come back byte for byte. A value edited by hand that QSettings reads as something other
// than a text (an unquoted "a, b" is a list, "@Invalid()" is no value, a [section] is a group)
// reads as nothing; a bare number is a text, since INI cannot tell the two apart. Keys must not
// hold '/' or '\', which QSettings takes as group separators.
//
// When the file cannot be written (read-only folder, a file in the way) the program carries on:
// set() values stay for this run only and one line on stderr says so.
class QtSettingsStore final : public PreferencesStore {
  public:
    explicit QtSettingsStore(const std::string& filePath = defaultFilePath());
    ~QtSettingsStore() override;

    static std::string defaultFilePath();

    std::optional<std::string> string(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override;
    void setAll(const std::vector<std::pair<std::string, std::string>>& values) override;

  private:
    std::unique_ptr<QSettings> settings_;
    bool reportedWriteFailure_ = false;
};

}  // namespace tobrel
