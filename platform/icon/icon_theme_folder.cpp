#include "platform/icon/icon_theme_folder.h"

#include "platform/icon/stored_png.h"
#include "platform/icon/whole_transfer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tobrel {

namespace {

const QString themeName = QStringLiteral("hicolor");
const QString tempPrefix = QStringLiteral(".tmp-");

bool isRegularOfSize(const QByteArray& path, qint64 size) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
}

// Writes `data` under a temporary name beside `path` and renames it over: a host reading the
// name sees a whole picture or none. No fsync: the folder is in memory (XDG_RUNTIME_DIR) and
// drawn again by the next run anyway.
bool writeFile(const QByteArray& path, const QByteArray& data) {
    const QByteArray temp = path + ".tmp";
    const int fd =
        ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, data);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

// A picture's file, written in place: its name is new (it follows the pixels) and no host is
// told of it before publish returns, so nobody can read it half written, and the rename that
// writeFile pays for was a quarter of the theme's file work on every new number.
bool writePicture(const QByteArray& path, const QByteArray& data) {
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, data);
    if (!(::close(fd) == 0 && written)) {
        ::unlink(path.constData());
        return false;
    }
    return true;
}

QByteArray pathOf(const QString& root, const char* folder, const QString& name) {
    return QFile::encodeName(
        QStringLiteral("%1/%2/%3/%4.png").arg(root, themeName, QString::fromLatin1(folder), name));
}

// Removes `path` when it is a regular file or an empty folder of this user, never following a
// link.
void removeOwn(const QString& path, bool folder) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || st.st_uid != ::geteuid()) {
        return;
    }
    if (folder && S_ISDIR(st.st_mode)) {
        ::rmdir(name.constData());
    } else if (!folder && S_ISREG(st.st_mode)) {
        ::unlink(name.constData());
    }
}

}  // namespace

const std::vector<IconThemeFolder::SizeFolder>& IconThemeFolder::sizeFolders() {
    // The panel sizes at scale 1 and the common three at twice the scale. Enlightenment's
    // 29 px goes into a folder of its own (publishFlat): it takes the largest size of a theme.
    static const std::vector<SizeFolder> folders{
        {"16x16/apps", 16, 1}, {"16x16@2/apps", 16, 2}, {"18x18/apps", 18, 1},
        {"20x20/apps", 20, 1}, {"22x22/apps", 22, 1},   {"22x22@2/apps", 22, 2},
        {"24x24/apps", 24, 1}, {"24x24@2/apps", 24, 2}, {"32x32/apps", 32, 1},
        {"44x44/apps", 44, 1}, {"48x48/apps", 48, 1},
    };
    return folders;
}

QByteArray IconThemeFolder::indexTheme() {
    QByteArray directories;
    QByteArray sections;
    for (const SizeFolder& folder : sizeFolders()) {
        directories += (directories.isEmpty() ? "" : ",") + QByteArray(folder.name);
        sections += "\n[" + QByteArray(folder.name) +
                    "]\nSize=" + QByteArray::number(folder.nominal) +
                    (folder.scale != 1 ? "\nScale=" + QByteArray::number(folder.scale) : "") +
                    "\nContext=Applications\nType=Fixed\n";
    }
    return "[Icon Theme]\nName=Hicolor\nComment=Tobrel's pictures of the moment\nDirectories=" +
           directories + "\n" + sections;
}

IconThemeFolder::IconThemeFolder(QString root) : root_(std::move(root)) {}

IconThemeFolder::~IconThemeFolder() {
    for (const QString& flat : flatRoots_) {
        for (const QString& file : QDir(flat).entryList(QDir::Files | QDir::Hidden)) {
            removeOwn(flat + u'/' + file, false);
        }
        removeOwn(flat, true);
    }
    if (!ready_) {
        removeOwn(QFileInfo(root_).path(), true);
        return;
    }
    while (!pictures_.empty()) {
        removePicture(pictures_.front());
        pictures_.pop_front();
    }
    const QString theme = root_ + u'/' + themeName;
    for (const SizeFolder& folder : sizeFolders()) {
        const QString path = theme + u'/' + QString::fromLatin1(folder.name);
        removeOwn(path, true);
        removeOwn(QFileInfo(path).path(), true);
    }
    removeOwn(theme + QStringLiteral("/index.theme"), false);
    removeOwn(theme, true);
    removeOwn(root_, true);
    removeOwn(QFileInfo(root_).path(), true);  // the process's folder
}

bool IconThemeFolder::ensureRoot() {
    if (ready_ || unwritable_) {
        return ready_;
    }
    const QString theme = root_ + u'/' + themeName;
    bool made = true;
    for (const SizeFolder& folder : sizeFolders()) {
        made = made && QDir().mkpath(theme + u'/' + QString::fromLatin1(folder.name));
    }
    const QByteArray index = indexTheme();
    const QByteArray indexPath = QFile::encodeName(theme + QStringLiteral("/index.theme"));
    made = made && (isRegularOfSize(indexPath, index.size()) || writeFile(indexPath, index));
    ready_ = made;
    unwritable_ = !made;
    return ready_;
}

bool IconThemeFolder::publish(const TitleIcons& icons) {
    if (icons.name.isEmpty() || !ensureRoot()) {
        return false;
    }
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
        if (*it == icons.name) {
            pictures_.erase(it);
            pictures_.push_back(icons.name);
            return true;  // written a moment ago, and nobody else writes here
        }
    }
    // Not among the kept pictures: not in this process's folder either (nothing else writes
    // here), so nothing is looked for before writing.
    bool complete = true;
    bool changed = false;
    std::vector<std::pair<int, QByteArray>> written;  // pixels, path
    for (const SizeFolder& folder : sizeFolders()) {
        const QByteArray* png = icons.png(folder.pixels());
        if (png == nullptr) {
            continue;
        }
        const QByteArray path = pathOf(root_, folder.name, icons.name);
        // A second folder of the same pixels gets a link to the first: no second write.
        bool done = false;
        for (const auto& [pixels, first] : written) {
            if (pixels == folder.pixels()) {
                done = ::link(first.constData(), path.constData()) == 0;
                break;
            }
        }
        done = done || writePicture(path, *png);
        complete = complete && done;
        changed = changed || done;
        if (done) {
            written.emplace_back(folder.pixels(), path);
        }
    }
    pictures_.push_back(icons.name);
    while (pictures_.size() > keptPictures) {
        removePicture(pictures_.front());
        pictures_.pop_front();
        changed = true;
    }
    if (changed) {
        touchRoot();
    }
    return complete;
}

void IconThemeFolder::removePicture(const QString& name) {
    for (const SizeFolder& folder : sizeFolders()) {
        ::unlink(pathOf(root_, folder.name, name).constData());
    }
    for (const QString& flat : flatRoots_) {
        ::unlink(QFile::encodeName(flat + u'/' + name + QStringLiteral(".png")).constData());
    }
}

QString IconThemeFolder::flatRoot(int pixels) const {
    return root_ + u'-' + QString::number(pixels);
}

bool IconThemeFolder::publishFlat(const QString& name, const QImage& image) {
    if (name.isEmpty() || image.isNull()) {
        return false;
    }
    const QString flat = flatRoot(image.width());
    if (std::find(flatRoots_.begin(), flatRoots_.end(), flat) == flatRoots_.end()) {
        if (!QDir().mkpath(flat)) {
            return false;
        }
        flatRoots_.push_back(flat);
    }
    const QByteArray path = QFile::encodeName(flat + u'/' + name + QStringLiteral(".png"));
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        return true;  // there already: the name follows the pixels
    }
    if (!writeFile(path, storedPng(image))) {
        return false;
    }
    // Only the theme's names are kept track of: a flat picture goes with them.
    if (std::find(pictures_.begin(), pictures_.end(), name) == pictures_.end()) {
        pictures_.push_back(name);
        while (pictures_.size() > keptPictures) {
            removePicture(pictures_.front());
            pictures_.pop_front();
        }
    }
    return true;
}

// GTK's icon themes (waybar keeps one for the item's whole life, MATE and the Ayatana indicator
// the panel's default one) look again only when the modification time of a folder they search
// has changed, to the second, and they search the root, not the size folders the pictures are
// in: each change sets another second, a step ahead of the clock when changes come quicker.
void IconThemeFolder::touchRoot() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    stampedSeconds_ = std::max(static_cast<qint64>(now.tv_sec), stampedSeconds_ + 1);
    const struct timespec times[2] = {{static_cast<time_t>(stampedSeconds_), 0},
                                      {static_cast<time_t>(stampedSeconds_), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(root_).constData(), times, 0);
}

QString IconThemeFolder::pictureFile(const QString& name, int pixels) const {
    for (const SizeFolder& folder : sizeFolders()) {
        if (folder.scale == 1 && folder.pixels() == pixels) {
            const QString path = QFile::decodeName(pathOf(root_, folder.name, name));
            return QFileInfo::exists(path) ? path : QString();
        }
    }
    return {};
}

void IconThemeFolder::removeLeftovers(const QString& parent) {
    static const QRegularExpression processFolder(QStringLiteral("^[1-9][0-9]{0,9}$"));
    static const QRegularExpression picture(QStringLiteral("^tobrel-[0-9a-f]{16}\\.png(\\.tmp)?$"));
    const QDir dir(parent);
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!processFolder.match(entry).hasMatch()) {
            continue;
        }
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid > 0x7fffffff || pid == ::getpid()) {
            continue;
        }
        // EPERM: the process runs under another user; only "no such process" is gone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        const QString root = dir.filePath(entry) + QStringLiteral("/icons");
        const QDir process(dir.filePath(entry));
        for (const QString& flat :
             process.entryList({QStringLiteral("icons-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString path = process.filePath(flat);
            for (const QString& file : QDir(path).entryList(QDir::Files | QDir::Hidden)) {
                if (picture.match(file).hasMatch()) {
                    removeOwn(path + u'/' + file, false);
                }
            }
            removeOwn(path, true);
        }
        const QString theme = root + u'/' + themeName;
        for (const SizeFolder& folder : sizeFolders()) {
            const QString path = theme + u'/' + QString::fromLatin1(folder.name);
            for (const QString& file : QDir(path).entryList(QDir::Files | QDir::Hidden)) {
                if (picture.match(file).hasMatch()) {
                    removeOwn(path + u'/' + file, false);
                }
            }
            removeOwn(path, true);
            removeOwn(QFileInfo(path).path(), true);
        }
        removeOwn(theme + QStringLiteral("/index.theme"), false);
        removeOwn(theme, true);
        removeOwn(root, true);
        removeOwn(dir.filePath(entry), true);
    }
}

}  // namespace tobrel
