#include "platform/xdg/xdg_autostart.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "platform/xdg/desktop_entry.h"
#include "platform/xdg/exec_line.h"
#include "platform/xdg/xdg_dirs.h"

namespace tobrel {

namespace {

constexpr std::string_view kEntryName = "tobrel.desktop";

// The system's messages are English unless a Russian libc locale is installed, which is rare;
// the usual causes get Russian words of their own.
std::string errorText(int error) {
    switch (error) {
        case EACCES:
            return "Отказано в доступе";
        case EPERM:
            return "Операция не позволена";
        case EROFS:
            return "Файловая система доступна только для чтения";
        case ENOSPC:
            return "На устройстве не осталось свободного места";
        case EDQUOT:
            return "Превышена дисковая квота";
        case ENOTDIR:
            return "Это не каталог";
        case EISDIR:
            return "Это каталог";
        case ENOENT:
            return "Нет такого файла или каталога";
        case EEXIST:
            return "Файл существует";
        case EIO:
            return "Ошибка ввода-вывода";
        case ENAMETOOLONG:
            return "Слишком длинное имя файла";
        case ELOOP:
            return "Слишком много уровней символьных ссылок";
        case EMFILE:
        case ENFILE:
            return "Слишком много открытых файлов";
        case ENOTEMPTY:
            return "Каталог не пуст";
        case EBUSY:
            return "Устройство или ресурс заняты";
        default: {
            char buffer[256];
            return strerror_r(error, buffer, sizeof buffer);
        }
    }
}

std::string userEntryPath() {
    return xdgConfigHome() + "/autostart/" + std::string(kEntryName);
}

// Where entries are looked for, the user's first.
std::vector<std::string> autostartFolders() {
    std::vector<std::string> folders{xdgConfigHome() + "/autostart"};
    for (const std::string& dir : xdgConfigDirs()) {
        folders.push_back(dir + "/autostart");
    }
    return folders;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> systemEntryPath() {
    for (const std::string& dir : xdgConfigDirs()) {
        std::string path = dir + "/autostart/" + std::string(kEntryName);
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> readRegularFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Where a launcher finds `program`: itself when it names a path, else the first executable of
// that name on PATH.
std::string located(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* pathVariable = std::getenv("PATH");
    std::string_view rest = pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return program;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// OnlyShowIn and NotShowIn against the current desktops, in their order, as GLib and systemd's
// autostart generator read them: the first desktop that either list names decides; when neither
// names one, an OnlyShowIn list keeps the entry out. xfce4-session and lxqt-session compare the
// names without regard to case, the others exactly.
bool shownIn(const DesktopEntry& entry, const std::vector<std::string>& desktops) {
    const bool anyCase = std::any_of(desktops.begin(), desktops.end(), [](const std::string& d) {
        return d == "XFCE" || d == "LXQt";
    });
    const auto only = entry.list("OnlyShowIn");
    const auto notShown = entry.list("NotShowIn");
    const auto names = [&](const std::optional<std::vector<std::string>>& list,
                           const std::string& desktop) {
        return list && std::any_of(list->begin(), list->end(), [&](const std::string& name) {
                   return anyCase ? sameIgnoringCase(name, desktop) : name == desktop;
               });
    };
    for (const std::string& desktop : desktops) {
        if (names(only, desktop)) {
            return true;
        }
        if (names(notShown, desktop)) {
            return false;
        }
    }
    return !only || only->empty();
}

// X-GNOME-Autostart-enabled is obeyed by gnome-session and cinnamon-session only;
// xfce4-session, lxqt-session, mate-session and systemd's generator (Plasma) start the entry
// all the same.
bool obeysGnomeEnabledKey(const std::vector<std::string>& desktops) {
    return std::any_of(desktops.begin(), desktops.end(), [](const std::string& desktop) {
        return desktop == "GNOME" || desktop == "Unity" || desktop == "X-Cinnamon";
    });
}

// Whether the entry at `path`, when it is the one that counts, starts `program` at login in a
// session of `desktops`.
bool startsAtLogin(const std::string& path, const std::string& program,
                   const std::vector<std::string>& desktops) {
    std::optional<std::string> text = readRegularFile(path);
    if (!text) {
        return false;
    }
    DesktopEntry entry = DesktopEntry::parse(*text);
    if (entry.boolean("Hidden", false) || !shownIn(entry, desktops) ||
        (obeysGnomeEnabledKey(desktops) && !entry.boolean("X-GNOME-Autostart-enabled", true))) {
        return false;
    }
    // A session skips an entry whose TryExec program is missing (the package was removed).
    if (std::optional<std::string> tryExec = entry.string("TryExec");
        tryExec && !isExecutableFile(located(*tryExec))) {
        return false;
    }
    std::optional<std::string> exec = entry.string("Exec");
    if (!exec) {
        return false;
    }
    auto arguments = splitExecLine(*exec);
    if (!arguments || arguments->empty()) {
        return false;
    }
    return canonical(located(arguments->front())) == canonical(program);
}

// Creates `dir` and any missing parents, private to the user as the base-directory rules ask.
// A failure says why, and which folder when it was one of the parents.
Result<void> makeDirectories(const std::string& dir) {
    const auto failure = [&](int error, const std::string& where) {
        std::string reason = errorText(error);
        if (where != dir) {
            reason += " (" + where + ")";
        }
        return Failure{std::move(reason)};
    };
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string prefix = dir.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0) {
            int error = errno;
            struct stat info {};
            if (error != EEXIST) {
                return failure(error, prefix);
            }
            if (stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                return failure(ENOTDIR, prefix);
            }
        }
        if (slash == std::string::npos) {
            return {};
        }
    }
}

// Writes a sibling temporary file and renames it over `path`, so a reader (or a crash) never
// sees half an entry. A failure says why.
Result<void> writeAtomically(const std::string& path, std::string_view content) {
    std::string dir = path.substr(0, path.rfind('/'));
    // A leading dot and a random tail: not a *.desktop name, so no session picks it up.
    std::string temporary = dir + "/." + std::string(kEntryName) + ".XXXXXX";
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return Failure{errorText(errno)};
    }
    const auto fail = [&](int error) {
        fd.reset();
        unlink(temporary.c_str());
        return Failure{errorText(error)};
    };
    while (!content.empty()) {
        ssize_t written = write(fd.get(), content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (fchmod(fd.get(), 0644) != 0 || fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (fd.close() != 0) {
        return fail(errno);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        return fail(errno);
    }
    // Makes the rename itself durable; an entry that is lost on a crash is no reason to fail.
    if (const UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dirFd.valid()) {
        fsync(dirFd.get());
    }
    return {};
}

LoginItemResult writeEntry(const std::string& path, const std::string& content) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (const Result<void> made = makeDirectories(dir); !made) {
        return Failure{"Не удалось создать папку автозапуска " + dir + ": " + made.reason()};
    }
    if (const Result<void> written = writeAtomically(path, content); !written) {
        return Failure{"Не удалось записать файл автозапуска " + path + ": " + written.reason()};
    }
    return LoginItemResult{};
}

}  // namespace

XdgAutostart::XdgAutostart(std::optional<std::string> programPath)
    : programPath_(std::move(programPath)), thread_(std::this_thread::get_id()) {}

bool XdgAutostart::onItsThread() const {
    return std::this_thread::get_id() == thread_;
}

XdgAutostart::~XdgAutostart() = default;

std::optional<std::string> XdgAutostart::runningProgramPath() {
    if (const char* image = std::getenv("APPIMAGE"); image != nullptr && image[0] == '/') {
        return std::string(image);
    }
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::nullopt;
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    // After an upgrade replaced the file, the link reads "… (deleted)"; the new file is what
    // should start next time.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted) && access(path.c_str(), F_OK) != 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

LoginItemStatus XdgAutostart::status() const {
    assert(onItsThread());
    if (!programPath_) {
        return LoginItemStatus::notFound;
    }
    std::vector<std::string> folders = autostartFolders();
    std::vector<std::string> desktops = xdgCurrentDesktops();
    if (cached_ && folders == watchedFolders_ && desktops == readForDesktops_ &&
        !changedSinceWatched()) {
        return *cached_;
    }
    // Watched before reading, so that a change during the read is not missed.
    watch(folders);
    watchedFolders_ = std::move(folders);
    readForDesktops_ = std::move(desktops);
    cached_ = readStatus();
    return *cached_;
}

void XdgAutostart::watch(const std::vector<std::string>& folders) const {
    watchedNames_.clear();
    inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) {
        return;  // read at every call then
    }
    constexpr uint32_t contents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;
    constexpr uint32_t names = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    for (const std::string& folder : folders) {
        if (isDirectory(folder) &&
            inotify_add_watch(inotify_.get(), folder.c_str(), contents) < 0) {
            inotify_.reset();
            return;
        }
        // The folder above, for the folder itself coming, going or being replaced; while the
        // folder does not exist, the nearest one above that does.
        std::string below = folder;
        std::string above = folder.substr(0, folder.rfind('/'));
        while (!above.empty() && !isDirectory(above)) {
            below = above;
            above = above.substr(0, above.rfind('/'));
        }
        const int watch =
            inotify_add_watch(inotify_.get(), above.empty() ? "/" : above.c_str(), names);
        if (watch < 0) {
            inotify_.reset();
            return;
        }
        // Two folders may share the one above; then any of their names counts.
        std::string& name = watchedNames_[watch];
        if (!name.empty()) {
            name += '/';
        }
        name.append(below, below.rfind('/') + 1);
    }
}

bool XdgAutostart::changedSinceWatched() const {
    if (!inotify_.valid()) {
        return true;
    }
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(inotify_.get(), buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            const auto above = watchedNames_.find(event->wd);
            if (above == watchedNames_.end() || event->len == 0 ||
                (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0) {
                changed = true;
                continue;
            }
            // Only the names that lead to an autostart folder; the rest of ~/.config is busy.
            std::string_view wanted = above->second;
            const std::string_view name(event->name);
            for (std::size_t start = 0; start <= wanted.size();) {
                const std::size_t end = std::min(wanted.find('/', start), wanted.size());
                if (wanted.substr(start, end - start) == name) {
                    changed = true;
                }
                start = end + 1;
            }
        }
    }
    return changed;
}

LoginItemStatus XdgAutostart::readStatus() const {
    // The user's entry, whatever it says, overrides a system-wide one of the same name.
    std::string user = userEntryPath();
    struct stat info {};
    std::optional<std::string> deciding =
        lstat(user.c_str(), &info) == 0 ? std::optional<std::string>(user) : systemEntryPath();
    return deciding && startsAtLogin(*deciding, *programPath_, readForDesktops_)
               ? LoginItemStatus::enabled
               : LoginItemStatus::notRegistered;
}

LoginItemResult XdgAutostart::registerApp() {
    assert(onItsThread());
    cached_.reset();
    if (!programPath_) {
        return Failure{
            "Не удалось определить путь к файлу программы, поэтому автозапуск не настроен"};
    }
    return writeEntry(userEntryPath(), entryText(false));
}

LoginItemResult XdgAutostart::unregisterApp() {
    assert(onItsThread());
    cached_.reset();
    std::string user = userEntryPath();
    // A system-wide entry cannot be removed by the user; a hidden user entry masks it.
    if (systemEntryPath()) {
        return writeEntry(user, entryText(true));
    }
    if (unlink(user.c_str()) != 0) {
        int error = errno;
        if (error != ENOENT) {
            return Failure{"Не удалось удалить файл автозапуска " + user + ": " + errorText(error)};
        }
    }
    return LoginItemResult{};
}

std::string XdgAutostart::entryText(bool hidden) const {
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tobrel\n"
        "Comment=Страна публичного IP-адреса и качество соединения в области уведомлений\n";
    if (programPath_) {
        // TryExec makes a session skip the entry once the program is gone (a removed package)
        // instead of failing to start it at every login. A hidden entry has none: it must keep
        // masking a system-wide one whatever happens to the program.
        if (!hidden) {
            text += "TryExec=" + escapeDesktopString(*programPath_) + "\n";
        }
        text += "Exec=" + escapeDesktopString(quoteExecArgument(*programPath_)) + "\n";
    }
    text += "Terminal=false\n";
    text += hidden ? "Hidden=true\n" : "X-GNOME-Autostart-enabled=true\n";
    return text;
}

}  // namespace tobrel
