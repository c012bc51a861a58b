#include "platform/icon/icon_theme_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include "tests/sni/sample_menu.h"

namespace tobrel {
namespace {

using test::titleOf;

struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

class IconThemeFolderTest : public testing::Test {
  protected:
    std::shared_ptr<const TitleIcons> picture(const char* indicator) {
        return cache.icons(presentTitle(titleOf("🇩🇪", indicator), LabelHost::drawsNoLabel));
    }
    QString file(const char* folder, const QString& name) const {
        return root + "/hicolor/" + QString::fromLatin1(folder) + "/" + name + ".png";
    }

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("4242/icons"));
    TitleIconCache cache{QString()};
};

// Each folder the index lists holds the picture of exactly its pixels; a folder of pixels
// another one has already is a link to it, not a second write.
TEST_F(IconThemeFolderTest, HoldsThePictureAtEverySizeItsIndexLists) {
    IconThemeFolder folder(root);
    const auto icons = picture("\u2009128");
    ASSERT_TRUE(folder.publish(*icons));
    const QByteArray index = IconThemeFolder::indexTheme();
    QFile written(root + "/hicolor/index.theme");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), index);
    for (const IconThemeFolder::SizeFolder& entry : IconThemeFolder::sizeFolders()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(index.contains("[" + QByteArray(entry.name) +
                                   "]\nSize=" + QByteArray::number(entry.nominal)));
        const QImage image(file(entry.name, icons->name));
        ASSERT_EQ(image.size(), QSize(entry.pixels(), entry.pixels()));
        EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), *icons->image(entry.pixels()));
    }
    EXPECT_EQ(statOf(file("16x16@2/apps", icons->name)).st_ino,
              statOf(file("32x32/apps", icons->name)).st_ino);
    EXPECT_EQ(folder.pictureFile(icons->name, 22), file("22x22/apps", icons->name));
    EXPECT_EQ(folder.pictureFile(icons->name, 17), QString());
}

// GTK's themes look again only when the root's time has changed, to the second: two pictures in
// one second must still be two times.
TEST_F(IconThemeFolderTest, GivesTheRootAnotherSecondForEveryChange) {
    IconThemeFolder folder(root);
    std::vector<time_t> times;
    for (const char* indicator : {"\u200941", "\u200942", "\u200943"}) {
        ASSERT_TRUE(folder.publish(*picture(indicator)));
        times.push_back(statOf(root).st_mtim.tv_sec);
    }
    EXPECT_LT(times[0], times[1]);
    EXPECT_LT(times[1], times[2]);
    // A picture that is there already changes nothing.
    ASSERT_TRUE(folder.publish(*picture("\u200942")));
    EXPECT_EQ(statOf(root).st_mtim.tv_sec, times[2]);
}

// A picture shown again while it is kept is not written again; one that went is written anew.
TEST_F(IconThemeFolderTest, NeverWritesAKeptPictureAgain) {
    IconThemeFolder folder(root);
    const auto icons = picture("\u2009890");
    ASSERT_TRUE(folder.publish(*icons));
    const struct stat before = statOf(file("24x24/apps", icons->name));
    ::usleep(20000);
    ASSERT_TRUE(folder.publish(*picture("\u2009891")));
    ASSERT_TRUE(folder.publish(*icons));
    const struct stat after = statOf(file("24x24/apps", icons->name));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    for (int ms = 0; ms < static_cast<int>(IconThemeFolder::keptPictures); ++ms) {
        ASSERT_TRUE(folder.publish(*picture(("\u2009" + std::to_string(100 + ms)).c_str())));
    }
    EXPECT_FALSE(QFileInfo::exists(file("24x24/apps", icons->name))) << "old enough to go";
    ASSERT_TRUE(folder.publish(*icons));
    EXPECT_EQ(QImage(file("24x24/apps", icons->name)).convertToFormat(QImage::Format_ARGB32),
              *icons->image(24));
}

TEST_F(IconThemeFolderTest, GoesWithTheRunAndLeavesOthersAlone) {
    {
        IconThemeFolder folder(root);
        ASSERT_TRUE(folder.publish(*picture("\u200942")));
    }
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("4242"))) << "the process's folder";

    // A file not of ours keeps its folder.
    {
        IconThemeFolder folder(root);
        ASSERT_TRUE(folder.publish(*picture("\u200942")));
        QFile other(root + "/hicolor/notes.txt");
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(QFileInfo::exists(root + "/hicolor/notes.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/hicolor/index.theme"));
}

// A run that was killed leaves its folder; the next one removes it, and nothing else.
TEST_F(IconThemeFolderTest, RemovesWhatEndedRunsLeft) {
    QProcess ended;
    ended.start("/bin/true", {});
    ASSERT_TRUE(ended.waitForStarted());
    const QString endedPid = QString::number(ended.processId());
    ASSERT_TRUE(ended.waitForFinished());
    QProcess running;
    running.start("/bin/sleep", {"60"});
    ASSERT_TRUE(running.waitForStarted());
    const QString runningPid = QString::number(running.processId());

    const QString parent = dir.filePath("runtime");
    // A folder that its run never removed: made elsewhere and moved under the run's name
    // before it was cleared.
    const auto leave = [&](const QString& pid) {
        IconThemeFolder folder(parent + "/making/icons");
        EXPECT_TRUE(folder.publish(*picture("\u200977")));
        EXPECT_TRUE(QDir().rename(parent + "/making", parent + "/" + pid));
    };
    leave(endedPid);
    leave(runningPid);
    ASSERT_TRUE(QDir().mkpath(parent + "/notes"));
    ASSERT_TRUE(QDir().mkpath(parent + "/123456789/other"));

    IconThemeFolder::removeLeftovers(parent);
    EXPECT_FALSE(QFileInfo::exists(parent + "/" + endedPid));
    EXPECT_TRUE(QFileInfo::exists(parent + "/" + runningPid + "/icons/hicolor/index.theme"));
    EXPECT_TRUE(QFileInfo::exists(parent + "/notes"));
    EXPECT_TRUE(QFileInfo::exists(parent + "/123456789/other")) << "not ours";
    running.kill();
    running.waitForFinished();
}

TEST_F(IconThemeFolderTest, SaysSoWhenItCannotBeWritten) {
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    IconThemeFolder folder(dir.filePath("file/icons"));
    EXPECT_FALSE(folder.publish(*picture("\u200942")));
    EXPECT_FALSE(folder.publish(*picture("\u200943")));
}

}  // namespace
}  // namespace tobrel
