#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/preferences_store.h"

class QSettings;

namespace tobrel {

// Device, inode, size, modification and change times of a file.
struct FileVersion {
    unsigned long device = 0;
    unsigned long inode = 0;
    long long size = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    long long changedSeconds = 0;
    long changedNanoseconds = 0;
    bool operator==(const FileVersion&) const = default;
};

// Preferences in an INI file, by default $XDG_CONFIG_HOME/tobrel/tobrel.conf. A change is
// written through at once, by a new file renamed over the old one, so neither a crash nor a
// concurrent reader sees half a file. Values equal to the stored ones are not written again:
// the file would come out byte for byte the same, at the price of a lock file, a new file, two
// fdatasyncs and a rename after every lookup.
//
// Texts come back byte for byte. A value edited by hand that QSettings reads as something other
// than a text (an unquoted "a, b" is a list, "@Invalid()" is no value, a [section] is a group)
// reads as nothing, but contains() still sees it; a bare number is a text, since INI cannot tell
// the two apart. Keys must not hold '/' or '\', which QSettings takes as group separators.
//
// Only a regular file is written, or a symbolic link to one (the link stays, its target gets the
// new content). When the file cannot be written (read-only folder, a file in the way, a link to
// a device) the program carries on: set() values stay for this run only and one line on stderr
// says so; every failed write, and why, is noted under DiagnosticArea::store.
//
// On construction, what an earlier run left when it died mid-write (a temporary file, a lock file
// without its owner) is removed. Every call comes from the thread that made the store (the
// main thread); in builds with assertions that is checked.
class QtSettingsStore final : public PreferencesStore {
  public:
    // `diagnostics` must outlive the store.
    explicit QtSettingsStore(const std::string& filePath = defaultFilePath(),
                             Diagnostics& diagnostics = Diagnostics::silent());
    ~QtSettingsStore() override;

    static std::string defaultFilePath();

    std::optional<std::string> string(const std::string& key) const override;
    bool contains(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override;
    void setAll(const std::vector<std::pair<std::string, std::string>>& values) override;

  private:
    void open();
    void reportWriteFailure(std::string_view why);
    bool onItsThread() const;

    std::string filePath_;
    Diagnostics& diagnostics_;
    std::thread::id thread_;
    std::unique_ptr<QSettings> settings_;  // none while the path holds something not a file
    std::optional<FileVersion> synced_;    // the file as settings_ last read or wrote it
    // Values of this run that the file refused, in front of what QSettings holds.
    std::map<std::string, std::string> heldBack_;
    bool reportedWriteFailure_ = false;
};

}  // namespace tobrel
