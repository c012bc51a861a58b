#include "platform/icon/icon_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "tests/sni/sample_menu.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::titleOf;

TitlePresentation title(const char* flag, const char* indicator) {
    return presentTitle(titleOf(flag, indicator), LabelHost::drawsNoLabel);
}

TitlePresentation numbered(int ms) {
    return title("🇩🇪", ("\u2009" + std::to_string(ms)).c_str());
}

// What the cache hands out must be exactly what drawing the title gives, as pixels and as PNG
// files, under a name that follows the pictures.
void expectFreshlyDrawn(const TitleIcons& icons, const TitlePresentation& t) {
    ASSERT_EQ(icons.images.size(), titleIconSizes.size());
    for (std::size_t i = 0; i < titleIconSizes.size(); ++i) {
        const int size = titleIconSizes[i];
        EXPECT_EQ(icons.images[i], renderTitleIcon(t, size)) << size;
        QImage png;
        ASSERT_NE(icons.png(size), nullptr);
        ASSERT_TRUE(png.loadFromData(*icons.png(size), "PNG")) << size;
        EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), icons.images[i]) << size;
        ASSERT_NE(icons.image(size), nullptr);
        EXPECT_EQ(*icons.image(size), icons.images[i]);
    }
    EXPECT_EQ(icons.image(17), nullptr);
    EXPECT_EQ(icons.png(17), nullptr);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^tobrel-[0-9a-f]{16}$")).match(icons.name).hasMatch())
        << icons.name.toStdString();
}

class IconCacheTest : public testing::Test {
  protected:
    QStringList glyphFiles() const {
        return QDir(folder).entryList({QStringLiteral("*.glyph")}, QDir::Files | QDir::System);
    }
    QString onlyGlyphFile() const {
        const QStringList files = glyphFiles();
        EXPECT_EQ(files.size(), 1);
        return files.isEmpty() ? QString() : folder + u'/' + files[0];
    }
    // The cache's own files: the glyphs titles are drawn from, and titles of older versions.
    qint64 ourBytes(const QStringList& patterns = {QStringLiteral("*.icons"),
                                                   QStringLiteral("*.glyph")}) const {
        qint64 total = 0;
        for (const QString& name : QDir(folder).entryList(patterns, QDir::Files)) {
            total += QFileInfo(folder + u'/' + name).size();
        }
        return total;
    }

    QTemporaryDir dir;
    // The cache's folder, inside the temporary one so that a file can be put beside it.
    const QString folder = dir.filePath(QStringLiteral("cache"));
    const TitlePresentation german = title("🇩🇪", "\u200923");
};

TEST_F(IconCacheTest, DrawsATitleOnceInARun) {
    TitleIconCache cache({});
    const auto first = cache.icons(german);
    expectFreshlyDrawn(*first, german);
    EXPECT_EQ(cache.icons(german), first);
    EXPECT_EQ(cache.renderCount(), 1u);

    // What does not change the pixels does not make a new entry: the label and the whole title
    // text, or a flag text that is drawn as the white flag anyway.
    EXPECT_EQ(cache.icons(presentTitle(titleOf("🇩🇪", "\u200923"), LabelHost::drawsLabel)),
              cache.icons(presentTitle(titleOf("🇩🇪", "\u200945"), LabelHost::drawsLabel)));
    EXPECT_EQ(cache.icons(title("🇩🇪🇩🇪🇩🇪", " 🚀")), cache.icons(title("🏳️", " 🚀")));
    EXPECT_EQ(cache.renderCount(), 3u);
    EXPECT_TRUE(glyphFiles().isEmpty());
}

TEST_F(IconCacheTest, KeepsOnlyTheLastFewTitlesInMemory) {
    TitleIconCache cache({});
    (void)cache.icons(german);
    for (int ms = 100; ms < 140; ++ms) {
        (void)cache.icons(title("🇩🇪", ("\u2009" + std::to_string(ms)).c_str()));
    }
    EXPECT_EQ(cache.renderCount(), 41u);
    (void)cache.icons(german);
    EXPECT_EQ(cache.renderCount(), 42u) << "an old title is still held";
}

// A new run draws its first title from the flag kept by the last one: the same pixels, the same
// name, and no font.
TEST_F(IconCacheTest, ANewRunDrawsFromTheKeptFlagWithoutTheFont) {
    ASSERT_TRUE(dir.isValid());
    TitleIconCache first(folder);
    const auto drawn = first.icons(german);
    ASSERT_EQ(glyphFiles().size(), 1) << "the flag, and nothing for the number";

    const std::size_t glyphsBefore = glyphTextDrawn();
    TitleIconCache second(folder);
    const auto again = second.icons(german);
    EXPECT_EQ(glyphTextDrawn(), glyphsBefore) << "the emoji font was used after all";
    EXPECT_EQ(again->images, drawn->images);
    EXPECT_EQ(again->name, drawn->name);

    // Another flag and a dot are two more files.
    (void)second.icons(title("🇯🇵", " 🟢"));
    EXPECT_EQ(glyphFiles().size(), 3);
}

// A file under the flag's name that is not what we wrote for that flag.
struct BadFileCase {
    const char* name;
    // Gets the good file's path and a scratch folder beside the cache's; spoils the file.
    std::function<void(const QString& file, const QString& folder)> spoil;
    bool rewritten;  // whether the next run finds a good file again
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& data) {
    QFile::remove(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

class IconCacheBadFileTest : public IconCacheTest,
                             public testing::WithParamInterface<BadFileCase> {};

TEST_P(IconCacheBadFileTest, IsDrawnAgainAndNeverShown) {
    const BadFileCase& c = GetParam();
    {
        TitleIconCache writer(folder);
        (void)writer.icons(german);
    }
    const QString file = onlyGlyphFile();
    ASSERT_FALSE(file.isEmpty());
    c.spoil(file, dir.path());

    std::size_t before = glyphTextDrawn();
    TitleIconCache reader(folder);
    const auto icons = reader.icons(german);
    EXPECT_GT(glyphTextDrawn(), before) << "a spoilt file was used";
    expectFreshlyDrawn(*icons, german);

    before = glyphTextDrawn();
    TitleIconCache next(folder);
    (void)next.icons(german);
    EXPECT_EQ(glyphTextDrawn() == before, c.rewritten) << "drawn with the font again";
    if (c.rewritten) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the bad entry was not replaced by a file of ours";
    }
}

// Rebuilds a file with `padding` zero bytes after its payload, keeping the key and making the
// length and checksum match: header (magic, key digest, payload length, payload digest), then
// the payload.
QByteArray padPayload(const QByteArray& good, qsizetype padding) {
    constexpr qsizetype header = 8 + 32 + 4 + 32;
    const QByteArray payload = good.mid(header) + QByteArray(padding, '\0');
    QByteArray file = good.left(header - 32 - 4);
    char length[4];
    qToLittleEndian(static_cast<quint32>(payload.size()), length);
    file.append(length, 4);
    file += QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
    return file + payload;
}

void flipByte(const QString& file, qsizetype offset) {
    QByteArray data = readAll(file);
    ASSERT_LT(offset, data.size());
    data[offset] = static_cast<char>(data[offset] ^ 0x40);
    writeAll(file, data);
}

INSTANTIATE_TEST_SUITE_P(
    SpoiltFiles, IconCacheBadFileTest,
    testing::Values(
        BadFileCase{"truncated",
                    [](const QString& f, const QString&) {
                        writeAll(f, readAll(f).left(readAll(f).size() / 2));
                    },
                    true},
        BadFileCase{"empty", [](const QString& f, const QString&) { writeAll(f, {}); }, true},
        BadFileCase{"header_only",
                    [](const QString& f, const QString&) { writeAll(f, readAll(f).left(80)); },
                    true},
        BadFileCase{"pixel_changed",
                    [](const QString& f, const QString&) { flipByte(f, 80 + 4 + 4 + 500); }, true},
        BadFileCase{"png_changed",
                    [](const QString& f, const QString&) { flipByte(f, readAll(f).size() - 10); },
                    true},
        BadFileCase{"key_changed", [](const QString& f, const QString&) { flipByte(f, 12); }, true},
        BadFileCase{"magic_changed", [](const QString& f, const QString&) { flipByte(f, 0); },
                    true},
        BadFileCase{"trailing_bytes",
                    [](const QString& f, const QString&) { writeAll(f, readAll(f) + "x"); }, true},
        BadFileCase{"foreign",
                    [](const QString& f, const QString&) {
                        writeAll(f, QByteArray(readAll(f).size(), 'z'));
                    },
                    true},
        BadFileCase{"oversized",
                    [](const QString& f, const QString&) {
                        writeAll(f, readAll(f) + QByteArray(300 * 1024, '\0'));
                    },
                    true},
        // Consistent in itself (300 KB of padding, header and checksum to match), but no file of
        // ours is that large: refused before it is read.
        BadFileCase{"oversized_but_consistent",
                    [](const QString& f, const QString&) {
                        writeAll(f, padPayload(readAll(f), 300 * 1024));
                    },
                    true},
        // A good file, but another flag's: its key does not match.
        BadFileCase{"other_flags_file",
                    [](const QString& f, const QString& scratch) {
                        const QString other = scratch + QStringLiteral("/other");
                        ASSERT_TRUE(QDir().mkpath(other));
                        TitleIconCache cache(other);
                        (void)cache.icons(title("🇯🇵", ""));
                        const QStringList files = QDir(other).entryList({"*.glyph"});
                        ASSERT_EQ(files.size(), 1);
                        writeAll(f, readAll(other + u'/' + files[0]));
                    },
                    true},
        // The good file moved out of the folder, a link left in its place: never followed.
        BadFileCase{"symlink_out_of_the_folder",
                    [](const QString& f, const QString& scratch) {
                        const QString outside = scratch + QStringLiteral("/outside.glyph");
                        ASSERT_TRUE(QFile::rename(f, outside));
                        ASSERT_TRUE(QFile::link(outside, f));
                    },
                    true},
        // Opening a FIFO for reading would wait for a writer for ever.
        BadFileCase{"fifo",
                    [](const QString& f, const QString&) {
                        QFile::remove(f);
                        ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0600), 0);
                    },
                    true},
        // A good file, but one that someone else could have written: the pictures it holds
        // are not ours to show.
        BadFileCase{"group_writable",
                    [](const QString& f, const QString&) {
                        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0660), 0);
                    },
                    true},
        BadFileCase{"other_writable",
                    [](const QString& f, const QString&) {
                        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0646), 0);
                    },
                    true},
        BadFileCase{"another_users",
                    [](const QString& f, const QString&) {
                        // Another user's uid: only root may give a file away, a user may take
                        // one over only as root too; either way it is not the reader's.
                        ASSERT_EQ(::chown(QFile::encodeName(f).constData(), ::geteuid() + 1, -1), 0)
                            << "needs root";
                    },
                    true},
        // A folder cannot be renamed over: the run draws, and so does the next.
        BadFileCase{"directory",
                    [](const QString& f, const QString&) {
                        QFile::remove(f);
                        ASSERT_TRUE(QDir().mkdir(f));
                    },
                    false}),
    test::CaseName());

TEST_F(IconCacheTest, StaysWithinItsBoundDroppingTheLeastRecentlyUsed) {
    // Each flag is a file of its own, of its own size.
    const char* const flags[] = {"🇩🇪", "🇫🇷", "🇮🇹", "🇪🇸"};
    std::map<std::string, qint64> bytes;
    for (const char* flag : flags) {
        const QString probe =
            dir.filePath(QStringLiteral("probe-") + QString::number(bytes.size()));
        TitleIconCache cache(probe);
        (void)cache.icons(title(flag, ""));
        for (const QString& name : QDir(probe).entryList({QStringLiteral("*.glyph")})) {
            bytes[flag] = QFileInfo(probe + u'/' + name).size();
        }
        ASSERT_GT(bytes[flag], 0) << flag;
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    writeAll(folder + QStringLiteral("/notes.txt"), QByteArray(4 * bytes["🇩🇪"], 'n'));
    // Room for Germany, Italy and Spain, not for France beside them.
    const qint64 bound = bytes["🇩🇪"] + bytes["🇮🇹"] + bytes["🇪🇸"] + 1;

    const auto run = [&](const char* flag) {
        TitleIconCache cache(folder, bound);
        (void)cache.icons(title(flag, "\u200923"));
        EXPECT_LE(ourBytes(), bound) << "after " << flag;
        usleep(20000);  // file times move on with the kernel's coarse clock (up to 10 ms)
    };
    run("🇩🇪");
    run("🇫🇷");
    run("🇩🇪");  // used again by a new run: now the most recently used, France goes first
    run("🇮🇹");
    run("🇪🇸");
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/notes.txt"))) << "not ours to remove";

    const std::size_t before = glyphTextDrawn();
    TitleIconCache last(folder, bound);
    for (const char* kept : {"🇩🇪", "🇮🇹", "🇪🇸"}) {
        (void)last.icons(title(kept, ""));
    }
    EXPECT_EQ(glyphTextDrawn(), before) << "the three most recently used must be kept";
    (void)last.icons(title("🇫🇷", ""));
    EXPECT_GT(glyphTextDrawn(), before) << "the least recently used goes";
}

// The emoji font file is part of every key. It is remembered in the folder and trusted while
// its size and modification time hold; the first drawing of a run checks it with fontconfig.
TEST_F(IconCacheTest, DrawsAgainForAnotherEmojiFontFile) {
    {
        TitleIconCache writer(folder);
        (void)writer.icons(german);
    }
    const QString record = folder + QStringLiteral("/emoji-font");
    const QByteArray realFont = readAll(record);
    ASSERT_TRUE(realFont.contains(".ttf\n") || realFont.contains(".otf\n")) << realFont.data();

    // Another font file, unchanged since it was remembered: the icons drawn with the real one
    // are not used, and drawing finds out which file is really used.
    const QString other = dir.filePath(QStringLiteral("other.ttf"));
    writeAll(other, "not really a font");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &st), 0);
    writeAll(record, QFile::encodeName(other) + '\n' + QByteArray::number(qint64{st.st_size}) +
                         ':' + QByteArray::number(qint64{st.st_mtim.tv_sec}) + '.' +
                         QByteArray::number(qint64{st.st_mtim.tv_nsec}));
    {
        const std::size_t before = glyphTextDrawn();
        TitleIconCache cache(folder);
        (void)cache.icons(german);
        EXPECT_GT(glyphTextDrawn(), before) << "a flag drawn with another font was used";
    }
    EXPECT_EQ(readAll(record), realFont);

    // A remembered file that has changed since is not trusted: fontconfig is asked at once.
    QByteArray changed = realFont;
    changed.chop(1);
    writeAll(record, changed + (realFont.endsWith('1') ? "2" : "1"));
    {
        const std::size_t before = glyphTextDrawn();
        TitleIconCache cache(folder);
        (void)cache.icons(german);
        EXPECT_EQ(glyphTextDrawn(), before);
    }
    EXPECT_EQ(readAll(record), realFont);
}

// A number is drawn from the program's own digits and the flag kept from an earlier run: a new
// number, and a style's glyph seen before, need no font at all. Any size the tray asks for is
// drawn the same way.
TEST_F(IconCacheTest, ANewNumberWithAKnownFlagNeedsNoFont) {
    {
        TitleIconCache first(folder);
        (void)first.icons(german);
        (void)first.icons(title("🇯🇵", " 🟢"));
        (void)first.icons(title("🇯🇵", " 🚀"));
    }
    const std::size_t before = glyphTextDrawn();
    TitleIconCache second(folder);
    for (const TitlePresentation& shown : {numbered(42), numbered(1234), title("🇩🇪", " ···"),
                                           title("🇩🇪", " 🟢"), title("🇩🇪", " 🚀")}) {
        (void)second.icons(shown);
    }
    EXPECT_EQ(second.renderCount(), 5u) << "every one of them is a new picture";
    EXPECT_EQ(glyphTextDrawn(), before) << "the font was used";

    // A glyph not seen before is drawn with the font, once.
    (void)second.icons(title("🇩🇪", " 🔴"));
    (void)second.icons(title("🇯🇵", " 🔴"));
    EXPECT_EQ(glyphTextDrawn() - before, QStringLiteral("🔴").size());
}

TEST_F(IconCacheTest, DrawsAnySizeFromTheKeptGlyphs) {
    {
        TitleIconCache first(folder);
        (void)first.icons(german);
    }
    const std::size_t before = glyphTextDrawn();
    TitleIconCache second(folder);
    std::vector<QImage> drawn;
    for (int size : {17, 26, 29}) {
        drawn.push_back(second.image(numbered(890), size));
    }
    EXPECT_EQ(glyphTextDrawn() - before, 0u) << "the flag came from the folder";
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i], renderTitleIcon(numbered(890), drawn[i].width())) << drawn[i].width();
    }
    EXPECT_EQ(*second.icons(german)->image(24), second.image(german, 24));
}

TEST_F(IconCacheTest, RemovesTemporaryFilesOfDeadWriters) {
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString stale = folder + QStringLiteral("/.tmp-1-deadbeef");
    const QString fresh = folder + QStringLiteral("/.tmp-2-cafecafe");
    writeAll(stale, "half");
    writeAll(fresh, "being written");
    const struct timeval hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(stale).constData(), hourAgo), 0);

    TitleIconCache cache(folder);
    (void)cache.icons(german);
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(fresh)) << "another run may be writing it";
}

// A folder another user owns, or that others may write to, could hold anyone's pictures under
// our names: it is neither read nor written, and a folder the cache makes is private whatever
// the umask.
TEST_F(IconCacheTest, UsesOnlyAFolderOfItsOwn) {
    const QByteArray path = QFile::encodeName(folder);
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"group_writable", [&] { ASSERT_EQ(::chmod(path.constData(), 0770), 0); }},
        {"other_writable", [&] { ASSERT_EQ(::chmod(path.constData(), 0757), 0); }},
        {"another_users",
         [&] { ASSERT_EQ(::chown(path.constData(), ::geteuid() + 1, -1), 0) << "needs root"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        const mode_t umask = ::umask(0);
        {
            TitleIconCache writer(folder);
            (void)writer.icons(german);
        }
        ::umask(umask);
        struct stat st {};
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        const QString file = onlyGlyphFile();
        const QByteArray kept = readAll(file);
        c.spoil();

        const std::size_t before = glyphTextDrawn();
        TitleIconCache reader(folder);
        expectFreshlyDrawn(*reader.icons(german), german);
        EXPECT_GT(glyphTextDrawn(), before) << "a file in the folder was used";
        (void)reader.icons(title("🇯🇵", ""));
        EXPECT_EQ(glyphFiles(), QStringList{QFileInfo(file).fileName()}) << "written to";
        EXPECT_EQ(readAll(file), kept);
        ASSERT_EQ(::chown(path.constData(), ::geteuid(), -1), 0);
    }
}

TEST_F(IconCacheTest, WorksFromMemoryWhereTheFolderCannotBeWritten) {
    // Tests may run as root, for whom no mode bits stop a write: the folder's path goes through
    // a regular file instead.
    writeAll(dir.filePath(QStringLiteral("file")), "x");
    TitleIconCache cache(dir.filePath(QStringLiteral("file/tobrel")));
    const auto icons = cache.icons(german);
    expectFreshlyDrawn(*icons, german);
    EXPECT_EQ(cache.icons(german), icons);
    (void)cache.icons(title("🇯🇵", " 🟢"));
    EXPECT_EQ(cache.renderCount(), 2u);
}

TEST(IconCacheDirectoryTest, FollowsXdgCacheHome) {
    const QByteArray savedXdg = qgetenv("XDG_CACHE_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", "/home/someone");
    qputenv("XDG_CACHE_HOME", "/var/cache/someone");
    EXPECT_EQ(TitleIconCache::defaultDirectory(), QStringLiteral("/var/cache/someone/tobrel"));
    qputenv("XDG_CACHE_HOME", "relative/path");
    EXPECT_EQ(TitleIconCache::defaultDirectory(), QStringLiteral("/home/someone/.cache/tobrel"));
    qunsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(TitleIconCache::defaultDirectory(), QStringLiteral("/home/someone/.cache/tobrel"));
    qputenv("XDG_CACHE_HOME", savedXdg);
    qputenv("HOME", savedHome);
}

}  // namespace
}  // namespace tobrel
