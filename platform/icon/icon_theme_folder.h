#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include <QImage>
#include <QString>

#include "platform/icon/icon_cache.h"

namespace tobrel {

// A private icon theme in the hicolor layout, handed to hosts as IconThemePath, so that a host
// that looks IconName up at the size it draws finds our own picture of exactly that size
// instead of shrinking a large one: ROOT/hicolor/index.theme, ROOT/hicolor/22x22/apps/NAME.png
// and so on for every size, and NAME.png of twice the pixels in 16x16@2, 22x22@2 and 24x24@2
// for scaled panels. How each host reads it is in sni_status_item.cpp.
//
// Every picture has a name of its own (TitleIcons::name, from its pixels), so hosts that keep
// icons by name never show an old one, and a picture shown again is found where it is: a file
// that is there is never written again. The last few pictures stay, since a host may still be
// loading one it was told of a moment ago; older ones go. The files are regenerated at will,
// so nothing waits for the disk. The folder is the process's own and goes with it.
class IconThemeFolder {
  public:
    // `root`: the folder hosts are given; it and its parents are made on first use.
    explicit IconThemeFolder(QString root);
    ~IconThemeFolder();

    IconThemeFolder(const IconThemeFolder&) = delete;
    IconThemeFolder& operator=(const IconThemeFolder&) = delete;

    const QString& root() const { return root_; }

    // Makes every size of `icons` available under icons.name; false when the folder cannot be
    // written (then hosts must do with pixmaps).
    bool publish(const TitleIcons& icons);

    // A picture of one size only, as NAME.png in a folder of its own beside the theme (see
    // flatRoot), for a host that takes the largest size a theme has; false when it cannot be
    // written. Kept and removed with the theme's pictures.
    bool publishFlat(const QString& name, const QImage& image);
    // ROOT-PIXELS: the folder publishFlat writes pictures of that size into.
    QString flatRoot(int pixels) const;

    // The file of the published picture `name` at `pixels` (a folder at scale 1), for a host
    // that loads a file; empty when there is none.
    QString pictureFile(const QString& name, int pixels) const;

    // How many pictures stay: the one announced last and the ones just before it.
    static constexpr std::size_t keptPictures = 6;

    // The folders of the theme, each with the size in pixels of the pictures in it.
    struct SizeFolder {
        const char* name;  // under hicolor/, e.g. "22x22@2/apps"
        int nominal;       // the size a host asks for
        int scale;
        int pixels() const { return nominal * scale; }
    };
    static const std::vector<SizeFolder>& sizeFolders();

    // The theme's index: the folders above, each Fixed, so that no host scales a picture that
    // is of the size it asked for.
    static QByteArray indexTheme();

    // Removes what runs that have ended left in `parent` (folders named after a process id that
    // no longer runs, made by this class): a run killed or crashed cannot clear its own.
    static void removeLeftovers(const QString& parent);

  private:
    bool ensureRoot();
    void removePicture(const QString& name);
    void touchRoot();

    QString root_;
    bool ready_ = false;
    bool unwritable_ = false;
    std::vector<QString> flatRoots_;  // made by publishFlat
    qint64 stampedSeconds_ = 0;       // the root's modification time, last set
    std::deque<QString> pictures_;    // oldest first
};

}  // namespace tobrel
