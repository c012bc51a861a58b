#include "platform/qt/qt_settings_store.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cassert>

#include <QByteArray>
#include <QLockFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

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

// When this process started, on the clock file times use; now when that cannot be read.
fs::file_time_type processStart() {
    const auto now = fs::file_time_type::clock::now();
    std::ifstream statFile("/proc/self/stat");
    const std::string stat{std::istreambuf_iterator<char>(statFile), {}};
    const auto fieldsAt = stat.rfind(')');
    timespec boot{};
    if (fieldsAt == std::string::npos || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
        return now;
    }
    std::istringstream fields(stat.substr(fieldsAt + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double startedAfterBoot =
        std::strtod(field.c_str(), nullptr) / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double age = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9 -
                       startedAfterBoot;
    if (!(age >= 0)) {
        return now;
    }
    return now - std::chrono::duration_cast<fs::file_time_type::duration>(
                     std::chrono::duration<double>(age));
}

// After an abnormal end, at start: what a write that died left behind. Only ours and only stale
// ones.
// - The lock file when it names no owner: its writer died between making it and writing its
//   pid into it, which takes a moment; QLockFile would take it for a live lock for 30 s and
//   block the first write, on the main thread, for that long. One older than this process is
//   such a leftover. (A lock that names a dead owner QLockFile removes by itself.)
// - QSaveFile's new file of a write that died before renaming it; nothing else would ever
//   remove it. QSettings holds its lock while it writes, so with the lock in hand such a file
//   is an orphan; it must also be older than this process.
void removeLeftoversOfDeadWrites(const std::string& filePath) {
    const fs::path path(filePath);
    std::error_code error;
    if (!fs::is_directory(path.parent_path(), error)) {
        return;
    }
    const fs::file_time_type started = processStart();
    const std::string lockPath = filePath + ".lock";
    QLockFile lock(QString::fromStdString(lockPath));
    if (!lock.tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString application;
        const auto made = fs::last_write_time(lockPath, error);
        if (lock.getLockInfo(&pid, &host, &application) || error || made >= started) {
            return;  // someone is writing right now; the next start looks again
        }
        fs::remove(lockPath, error);
        if (!lock.tryLock(0)) {
            return;
        }
    }
    const std::string base = path.filename().string();
    for (fs::directory_iterator entries(path.parent_path(), error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        if (!isTemporaryNameOf(entry.path().filename().string(), base) ||
            !entry.is_regular_file(error) || entry.is_symlink(error)) {
            continue;
        }
        const auto written = entry.last_write_time(error);
        if (!error && written < started) {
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

// What tells one version of the file from the next; nothing when there is no file.
std::optional<FileVersion> versionOf(const std::string& filePath) {
    struct stat status {};
    if (::stat(filePath.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileVersion{status.st_dev,         status.st_ino,          status.st_size,
                       status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_ctim.tv_sec,
                       status.st_ctim.tv_nsec};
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

QtSettingsStore::QtSettingsStore(const std::string& filePath, Diagnostics& diagnostics)
    : filePath_(filePath), diagnostics_(diagnostics), thread_(std::this_thread::get_id()) {
    removeLeftoversOfDeadWrites(filePath_);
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

bool QtSettingsStore::onItsThread() const {
    return std::this_thread::get_id() == thread_;
}

std::string QtSettingsStore::defaultFilePath() {
    return xdgConfigHome() + "/tobrel/tobrel.conf";
}

std::optional<std::string> QtSettingsStore::string(const std::string& key) const {
    assert(onItsThread());
    if (const auto held = heldBack_.find(key); held != heldBack_.end()) {
        return held->second;
    }
    if (!settings_) {
        return std::nullopt;
    }
    return textOf(settings_->value(QString::fromStdString(key)));
}

bool QtSettingsStore::contains(const std::string& key) const {
    assert(onItsThread());
    const QString name = QString::fromStdString(key);
    return heldBack_.count(key) != 0 ||
           (settings_ && (settings_->contains(name) || settings_->childGroups().contains(name)));
}

void QtSettingsStore::set(const std::string& key, const std::string& value) {
    setAll({{key, value}});
}

void QtSettingsStore::setAll(const std::vector<std::pair<std::string, std::string>>& values) {
    assert(onItsThread());
    const Target target = targetOf(filePath_);
    if (target == Target::writable) {
        if (!settings_) {
            open();
        }
        // Takes in what was edited by hand since the last read or write, so that the
        // comparison below is with the file as it stands; an unchanged file costs one stat.
        if (const std::optional<FileVersion> now = versionOf(filePath_); !now || now != synced_) {
            settings_->sync();
            synced_ = versionOf(filePath_);
        }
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
        reportWriteFailure(
            "something other than a regular file stands there, or a file stands "
            "where a folder goes");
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
    // One sync, so the new file holds all of the values or the old file stays. Whether it was
    // written shows in the file itself: every write puts a new file in place. QSettings' status
    // cannot tell: it keeps the first error it met for good (one full disk would make every
    // later write look failed), and a line it could not read (a # comment) counts as one.
    const std::optional<FileVersion> before = synced_;
    settings_->sync();
    synced_ = versionOf(filePath_);
    if (!synced_ || synced_ == before) {
        reportWriteFailure(settings_->status() == QSettings::FormatError
                               ? "QSettings could not format the file"
                               : "the file or its folder cannot be written");
    }
}

void QtSettingsStore::reportWriteFailure(std::string_view why) {
    // Every time, with the reason: the line below is said once a run.
    if (diagnostics_.enabled(DiagnosticArea::store)) {
        diagnostics_.note(DiagnosticArea::store, "write " + filePath_ + ": " + std::string(why) +
                                                     "; the values are kept for this run only");
    }
    if (reportedWriteFailure_) {
        return;
    }
    reportedWriteFailure_ = true;
    diagnostics_.notice(DiagnosticArea::store,
                        "не удалось записать настройки в " + filePath_ +
                            "; они сохранятся только до выхода из программы");
}

}  // namespace tobrel
