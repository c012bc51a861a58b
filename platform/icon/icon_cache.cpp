#include "platform/icon/icon_cache.h"

#include "platform/icon/attention_icon.h"
#include "platform/icon/stored_png.h"
#include "platform/icon/whole_transfer.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tobrel {

namespace {

constexpr std::size_t memoryEntries = 8;
// The flag and a badge glyph or two: the crops a title is drawn from.
constexpr std::size_t memoryGlyphs = 4;

// A cache file: magic, the key's SHA-256, the payload's length and SHA-256, then the payload: a
// glyph's crop as a PNG. Files of titles (".icons") were kept by older versions; they are only
// counted and removed.
constexpr char magic[8] = {'T', 'B', 'R', 'L', 'I', 'C', 'N', '\2'};
constexpr qsizetype digestBytes = 32;
constexpr qsizetype headerBytes = sizeof magic + digestBytes + 4 + digestBytes;
// A glyph's crop is some tens of KB; nothing near this is ours.
constexpr qint64 maxFileBytes = 256 * 1024;
const QString titleSuffix = QStringLiteral(".icons");
const QString glyphSuffix = QStringLiteral(".glyph");
const QString tempPrefix = QStringLiteral(".tmp-");
const QString fontRecord = QStringLiteral("emoji-font");
// A temporary file this old was left by a process that died while writing.
constexpr qint64 staleTempSeconds = 600;

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

void appendU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Reads from a byte range, refusing to run past its end.
class Reader {
  public:
    explicit Reader(const QByteArray& data) : data_(data) {}
    bool u32(quint32& value) {
        if (data_.size() - pos_ < 4) {
            return false;
        }
        value = qFromLittleEndian<quint32>(data_.constData() + pos_);
        pos_ += 4;
        return true;
    }
    bool bytes(qsizetype n, const char*& out) {
        if (n < 0 || data_.size() - pos_ < n) {
            return false;
        }
        out = data_.constData() + pos_;
        pos_ += n;
        return true;
    }
    bool atEnd() const { return pos_ == data_.size(); }

  private:
    const QByteArray& data_;
    qsizetype pos_ = 0;
};

QByteArray encodePng(const QImage& image) {
    return storedPng(image);
}

QString pictureName(const QByteArray& digest) {
    return QStringLiteral("tobrel-") + QString::fromLatin1(digest.toHex().left(16));
}

// Ours alone: made by this user and writable by nobody else, so that no one else can have put
// pictures in it for us to show.
bool isPrivate(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads a regular file of ours of at most maxFileBytes, never through a symbolic link; marks it
// used so that eviction takes the least recently used first.
std::optional<QByteArray> readOwnFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> result;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && isPrivate(st) &&
        st.st_size <= maxFileBytes) {
        QByteArray data(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
        const bool whole = transferAll(data.size(), [&](qsizetype done, size_t left) {
            return ::read(fd, data.data() + done, left);
        });
        if (whole) {
            result = std::move(data);
            ::futimens(fd, nullptr);
        }
    }
    ::close(fd);
    return result;
}

// A file's size and modification time, empty when it cannot be read: a font package update
// changes them.
QByteArray fileStamp(const QByteArray& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return QByteArray::number(static_cast<qint64>(st.st_size)) + ':' +
           QByteArray::number(static_cast<qint64>(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(static_cast<qint64>(st.st_mtim.tv_nsec));
}

// The file fontconfig picks for the family we draw emoji with.
QByteArray resolveEmojiFont() {
    QByteArray path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Noto Color Emoji"));
    if (pattern == nullptr) {
        return path;
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return path;
    }
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        path = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
    return path;
}

// Writes `data` whole under a temporary name, then renames it over `name`: a reader sees the old
// file or the new one, never half of one. Without an fsync a crash may leave a short file; what
// reads it checks it.
bool writeAtomically(const QString& directory, const QString& name, const QByteArray& data) {
    const QString temp = QStringLiteral("%1/%2%3-%4")
                             .arg(directory, tempPrefix)
                             .arg(::getpid())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd =
        ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, data);
    const bool closed = ::close(fd) == 0;
    const QByteArray finalName = QFile::encodeName(directory + u'/' + name);
    if (!written || !closed || ::rename(tempName.constData(), finalName.constData()) != 0) {
        ::unlink(tempName.constData());
        return false;
    }
    return true;
}

bool isOurFileName(const QString& name) {
    for (const QString& suffix : {titleSuffix, glyphSuffix}) {
        if (name.endsWith(suffix) && name.size() == 32 + suffix.size()) {
            return true;
        }
    }
    return false;
}

QString fileNameFor(const QByteArray& keyDigest, const QString& suffix) {
    return QString::fromLatin1(keyDigest.left(16).toHex()) + suffix;
}

// Only what changes the pixels; a flag text that is not a flag is the white flag's entry.
TitlePresentation drawnPart(const TitlePresentation& title) {
    TitlePresentation drawn;
    drawn.flag = flagToDraw(title.flag);
    drawn.badge = title.badge;
    drawn.badgeKind = title.badgeKind;
    drawn.attention = title.attention;
    return drawn;
}

QByteArray titleKey(const TitlePresentation& drawn) {
    const bool onPlate = !drawn.badge.isEmpty() && drawn.badgeKind != TitleIndicator::Kind::glyph;
    return drawn.flag.toUtf8() + '\n' + drawn.badge.toUtf8() + (onPlate ? "\nplate" : "") +
           (drawn.attention ? "\nattention" : "");
}

}  // namespace

const QImage* TitleIcons::image(int size) const {
    for (std::size_t i = 0; i < titleIconSizes.size() && i < images.size(); ++i) {
        if (titleIconSizes[i] == size) {
            return &images[i];
        }
    }
    return nullptr;
}

const QByteArray* TitleIcons::png(int size) const {
    for (std::size_t i = 0; i < titleIconSizes.size() && i < images.size(); ++i) {
        if (titleIconSizes[i] == size) {
            pngs_.resize(images.size());
            if (pngs_[i].isEmpty()) {
                pngs_[i] = encodePng(images[i]);
            }
            return &pngs_[i];
        }
    }
    return nullptr;
}

TitleIconCache::TitleIconCache(QString directory, qint64 maxDiskBytes)
    : directory_(std::move(directory)), maxDiskBytes_(maxDiskBytes) {}

TitleIconCache::~TitleIconCache() = default;

// The folder is made private to us, and one that is not (another user's, or one others may
// write to) is neither read nor written: the run draws from memory.
bool TitleIconCache::folderUsable(bool create) {
    if (folderUsable_) {
        return *folderUsable_;
    }
    const QByteArray path = QFile::encodeName(directory_);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (!create) {
            return false;  // nothing to read yet
        }
        const QString parent = QFileInfo(directory_).path();
        if (!QDir().mkpath(parent) || (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) ||
            ::stat(path.constData(), &st) != 0) {
            return false;
        }
    }
    folderUsable_ = S_ISDIR(st.st_mode) && isPrivate(st);
    if (!*folderUsable_) {
        diskWritable_ = false;
    }
    return *folderUsable_;
}

QString TitleIconCache::defaultDirectory() {
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
        return xdg + QStringLiteral("/tobrel");
    }
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) {
        return home + QStringLiteral("/.cache/tobrel");
    }
    return {};
}

std::shared_ptr<TitleIcons> TitleIconCache::render(const TitlePresentation& drawn) {
    auto icons = std::make_shared<TitleIcons>();
    for (int size : titleIconSizes) {
        QImage image = renderTitleIcon(drawn, size, this);
        icons->images.push_back(drawn.attention ? withAttentionMark(image) : std::move(image));
    }
    return icons;
}

std::shared_ptr<const TitleIcons> TitleIconCache::icons(const TitlePresentation& title) {
    const TitlePresentation drawn = drawnPart(title);
    const QByteArray key = titleKey(drawn);
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
        if (it->first == key) {
            recent_.splice(recent_.begin(), recent_, it);
            return recent_.front().second;
        }
    }
    // Drawn from the kept glyphs, which takes less than reading the title's pixels from a file
    // would (measured: 0.18 against 0.34 ms for every size).
    const std::shared_ptr<TitleIcons> icons = render(drawn);
    ++renderCount_;
    // With a folder, the name follows the font file too; without one the font is asked for
    // nothing, and a run has one font.
    icons->name = pictureName(sha256(
        (directory_.isEmpty() ? "tobrel-icons " + QByteArray::number(renderVersion) + qVersion()
                              : environmentKey()) +
        key));
    recent_.emplace_front(key, icons);
    if (recent_.size() > memoryEntries) {
        recent_.pop_back();
    }
    return icons;
}

QImage TitleIconCache::image(const TitlePresentation& title, int size) {
    const std::shared_ptr<const TitleIcons> kept = icons(title);
    if (const QImage* image = kept->image(size)) {
        return *image;
    }
    const TitlePresentation drawn = drawnPart(title);
    QImage image = renderTitleIcon(drawn, size, this);
    return drawn.attention ? withAttentionMark(image) : image;
}

QImage TitleIconCache::glyph(const QString& text) {
    for (auto it = recentGlyphs_.begin(); it != recentGlyphs_.end(); ++it) {
        if (it->first == text) {
            recentGlyphs_.splice(recentGlyphs_.begin(), recentGlyphs_, it);
            return recentGlyphs_.front().second;
        }
    }
    const QByteArray key = "glyph\n" + text.toUtf8();
    QImage image;
    bool found = false;
    if (!directory_.isEmpty()) {
        if (const std::optional<QByteArray> payload = fromDisk(key, glyphSuffix)) {
            // An empty payload is a glyph the font has no ink for.
            found = payload->isEmpty() || image.loadFromData(*payload, "PNG");
        }
    }
    if (!found) {
        image = drawGlyphWithFont(text);
        if (!directory_.isEmpty()) {
            if (!fontResolved_) {
                // Drawing has loaded the font database: asking fontconfig is cheap now, and
                // tells whether the remembered font file is still the one drawn with.
                resolveFont();
            }
            toDisk(key, glyphSuffix, image.isNull() ? QByteArray() : encodePng(image));
        }
    }
    recentGlyphs_.emplace_front(text, image);
    if (recentGlyphs_.size() > memoryGlyphs) {
        recentGlyphs_.pop_back();
    }
    return image;
}

QByteArray TitleIconCache::environmentKey() {
    if (!environment_) {
        QByteArray env = "tobrel-icons " + QByteArray::number(renderVersion) +
                         "\nqt:" + qVersion() + "\nfont:" + fontIdentity() + "\nsizes:";
        for (int size : titleIconSizes) {
            env += QByteArray::number(size) + ' ';
        }
        environment_ = env + '\n';
    }
    return *environment_;
}

// Asking fontconfig costs milliseconds and most of a megabyte at start-up, before anything else
// needs it. So the font file drawn with is remembered in the folder, and trusted while its size
// and modification time stay the same; the first drawing of a run checks it against fontconfig.
QByteArray TitleIconCache::fontIdentity() {
    if (!fontIdentity_ && folderUsable(false)) {
        const std::optional<QByteArray> recorded = readOwnFile(directory_ + u'/' + fontRecord);
        const qsizetype newline = recorded ? recorded->indexOf('\n') : -1;
        if (newline > 0) {
            const QByteArray path = recorded->left(newline);
            const QByteArray stamp = fileStamp(path);
            if (!stamp.isEmpty() && recorded->mid(newline + 1) == stamp) {
                fontIdentity_ = *recorded;
            }
        }
    }
    if (!fontIdentity_) {
        resolveFont();
    }
    return *fontIdentity_;
}

void TitleIconCache::resolveFont() {
    fontResolved_ = true;
    const QByteArray path = resolveEmojiFont();
    const QByteArray identity = path + '\n' + fileStamp(path);
    if (fontIdentity_ == identity) {
        return;
    }
    fontIdentity_ = identity;
    environment_.reset();
    if (diskWritable_ && folderUsable(true)) {
        writeAtomically(directory_, fontRecord, identity);
    }
}

std::optional<QByteArray> TitleIconCache::fromDisk(const QByteArray& key, const QString& suffix) {
    if (!folderUsable(false)) {
        return std::nullopt;
    }
    const QByteArray keyDigest = sha256(environmentKey() + key);
    const std::optional<QByteArray> data =
        readOwnFile(directory_ + u'/' + fileNameFor(keyDigest, suffix));
    if (!data || data->size() < headerBytes ||
        std::memcmp(data->constData(), magic, sizeof magic) != 0 ||
        data->mid(sizeof magic, digestBytes) != keyDigest) {
        return std::nullopt;
    }
    const quint32 length =
        qFromLittleEndian<quint32>(data->constData() + sizeof magic + digestBytes);
    if (static_cast<qsizetype>(length) != data->size() - headerBytes) {
        return std::nullopt;
    }
    QByteArray payload = data->mid(headerBytes);
    if (sha256(payload) != data->mid(sizeof magic + digestBytes + 4, digestBytes)) {
        return std::nullopt;
    }
    return payload;
}

void TitleIconCache::toDisk(const QByteArray& key, const QString& suffix,
                            const QByteArray& payload) {
    if (!diskWritable_) {
        return;
    }
    const QByteArray keyDigest = sha256(environmentKey() + key);
    QByteArray file(magic, sizeof magic);
    file += keyDigest;
    appendU32(file, static_cast<quint32>(payload.size()));
    file += sha256(payload);
    file += payload;
    if (file.size() > maxFileBytes || file.size() > maxDiskBytes_) {
        return;
    }

    if (!folderUsable(true)) {
        diskWritable_ = false;
        return;
    }
    if (!writeAtomically(directory_, fileNameFor(keyDigest, suffix), file)) {
        return;
    }
    if (diskBytes_) {
        *diskBytes_ += file.size();
    }
    if (!diskBytes_ || *diskBytes_ > maxDiskBytes_) {
        evictBeyondBound();
    }
}

// Counts our files (never following a link) and removes the least recently used until the total
// is within the bound; temporary files of dead writers go as well. Other files are left alone.
void TitleIconCache::evictBeyondBound() {
    struct Entry {
        QByteArray name;
        qint64 bytes;
        qint64 usedNs;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    const QDir dir(directory_);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QString& name :
         dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const bool ours = isOurFileName(name);
        const bool temp = name.startsWith(tempPrefix);
        if (!ours && !temp) {
            continue;
        }
        const QByteArray path = QFile::encodeName(directory_ + u'/' + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            continue;
        }
        if (temp) {
            if (S_ISREG(st.st_mode) && now - st.st_mtim.tv_sec > staleTempSeconds) {
                ::unlink(path.constData());
            }
            continue;
        }
        const qint64 bytes = S_ISREG(st.st_mode) ? static_cast<qint64>(st.st_size) : 0;
        total += bytes;
        entries.push_back({path, bytes, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.usedNs < b.usedNs; });
    for (const Entry& e : entries) {
        if (total <= maxDiskBytes_) {
            break;
        }
        if (::unlink(e.name.constData()) == 0) {
            total -= e.bytes;
        }
    }
    diskBytes_ = total;
}

}  // namespace tobrel
