#include "platform/qt/qt_settings_store.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QLockFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/xdg/xdg_dirs.h"

namespace tobrel {

namespace {

namespace fs = std::filesystem;

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// QSaveFile's temporary name for FILE: "FILE." and six letters or digits.
bool isTemporaryNameOf(const std::string& name, const std::string& file) {
    if (name.size() != file.size() + 7 || name.compare(0, file.size(), file) != 0 ||
        name[file.size()] != '.') {
        return false;
    }
    for (std::size_t i = file.size() + 1; i < name.size(); ++i) {
        if (!isAsciiAlnum(name[i])) {
            return false;
        }
    }
    return true;
}

// A write that dies between creating its new file and renaming it leaves that file behind, and
// nothing else would ever remove it. Only ours (the name QSaveFile gives the new file) and only
// stale ones: QSettings holds its lock file while it writes, so with the lock in hand any such
// file is an orphan, and it must also be older than this look.
void removeStaleTemporaryFiles(const std::string& filePath) {
    const fs::path path(filePath);
    std::error_code error;
    if (!fs::is_directory(path.parent_path(), error)) {
        return;
    }
    QLockFile lock(QString::fromStdString(filePath + ".lock"));
    if (!lock.tryLock(0)) {
        return;  // someone is writing right now; the next start looks again
    }
    const auto now = fs::file_time_type::clock::now();
    const std::string base = path.filename().string();
    for (fs::directory_iterator entries(path.parent_path(), error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        if (!isTemporaryNameOf(entry.path().filename().string(), base) ||
            !entry.is_regular_file(error) || entry.is_symlink(error)) {
            continue;
        }
        const auto written = entry.last_write_time(error);
        if (!error && written < now) {
            fs::remove(entry.path(), error);
        }
    }
}

enum class Target { writable, refused };

// Only a regular file is replaced; a symbolic link is followed (QSaveFile keeps the link and
// writes its target). A device, a pipe, a folder or a dangling link is left alone: QSaveFile
// would replace a device node by a regular file.
Target targetOf(const std::string& filePath) {
    struct stat link {};
    if (lstat(filePath.c_str(), &link) != 0) {
        return errno == ENOENT ? Target::writable : Target::refused;
    }
    if (S_ISREG(link.st_mode)) {
        return Target::writable;
    }
    struct stat target {};
    if (S_ISLNK(link.st_mode) && stat(filePath.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        return Target::writable;
    }
    return Target::refused;
}

std::optional<std::string> textOf(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString().toStdString();
        // How set() keeps bytes that are not UTF-8.
        case QMetaType::QByteArray:
            return value.toByteArray().toStdString();
        default:
            return std::nullopt;
    }
}

}  // namespace

QtSettingsStore::QtSettingsStore(const std::string& filePath) : filePath_(filePath) {
    removeStaleTemporaryFiles(filePath_);
    if (targetOf(filePath_) == Target::writable) {
        open();
    }
}

// Not before the path holds a regular file or nothing: QSettings would read a pipe until a
// writer comes, which is for ever.
void QtSettingsStore::open() {
    settings_ =
        std::make_unique<QSettings>(QString::fromStdString(filePath_), QSettings::IniFormat);
    // Fail rather than fall back to rewriting the file in place, which a crash could truncate.
    settings_->setAtomicSyncRequired(true);
}

QtSettingsStore::~QtSettingsStore() = default;

std::string QtSettingsStore::defaultFilePath() {
    return xdgConfigHome() + "/tobrel/tobrel.conf";
}

std::optional<std::string> QtSettingsStore::string(const std::string& key) const {
    if (const auto held = heldBack_.find(key); held != heldBack_.end()) {
        return held->second;
    }
    if (!settings_) {
        return std::nullopt;
    }
    return textOf(settings_->value(QString::fromStdString(key)));
}

bool QtSettingsStore::contains(const std::string& key) const {
    const QString name = QString::fromStdString(key);
    return heldBack_.count(key) != 0 ||
           (settings_ && (settings_->contains(name) || settings_->childGroups().contains(name)));
}

void QtSettingsStore::set(const std::string& key, const std::string& value) {
    setAll({{key, value}});
}

void QtSettingsStore::setAll(const std::vector<std::pair<std::string, std::string>>& values) {
    const Target target = targetOf(filePath_);
    if (target == Target::writable) {
        if (!settings_) {
            open();
        }
        // Takes in what was edited by hand since the last write (only a stat when nothing was),
        // so that the comparison below is with the file as it stands.
        settings_->sync();
    }
    bool changed = false;
    for (const auto& [key, value] : values) {
        changed = changed || string(key) != value;
    }
    if (!changed) {
        return;
    }

    if (target == Target::refused) {
        for (const auto& [key, value] : values) {
            heldBack_[key] = value;
        }
        reportWriteFailure();
        return;
    }
    // What an earlier refusal held back belongs to this run's values too.
    std::vector<std::pair<std::string, std::string>> all(heldBack_.begin(), heldBack_.end());
    heldBack_.clear();
    all.insert(all.end(), values.begin(), values.end());
    for (const auto& [key, value] : all) {
        QString text = QString::fromStdString(value);
        // QString holds only well-formed UTF-8; anything else is stored as raw bytes so that it
        // still comes back unchanged.
        if (text.toStdString() == value) {
            settings_->setValue(QString::fromStdString(key), text);
        } else {
            settings_->setValue(QString::fromStdString(key), QByteArray::fromStdString(value));
        }
    }
    // One sync, so the new file holds all of the values or the old file stays.
    settings_->sync();
    if (settings_->status() != QSettings::NoError) {
        reportWriteFailure();
    }
}

void QtSettingsStore::reportWriteFailure() {
    if (reportedWriteFailure_) {
        return;
    }
    reportedWriteFailure_ = true;
    std::fprintf(stderr,
                 "tobrel: не удалось записать настройки в %s; они сохранятся только до выхода из "
                 "программы\n",
                 filePath_.c_str());
}

}  // namespace tobrel
