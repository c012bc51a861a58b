#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "platform/icon/title_icon.h"

namespace tobrel {

// Rendered icons of one title, at every size in titleIconSizes, plus the 48 px PNG for IconName.
struct TitleIcons {
    std::vector<QImage> images;
    QByteArray png;
};

// Drawing a title costs the emoji font (milliseconds and megabytes of font state), so what was
// drawn is kept: the last few titles in memory, and every title in files in `directory` for the
// next start, which then shows its first title without loading the font at all. A file is only
// used when its header matches this title, this drawing code, this Qt and this emoji font file
// and its payload matches its checksum; anything else is drawn afresh and the file rewritten.
class TitleIconCache {
  public:
    // `directory`: where icons are kept across runs (main passes $XDG_CACHE_HOME/tobrel, falling
    // back to ~/.cache/tobrel); empty keeps them in memory only.
    explicit TitleIconCache(QString directory, qint64 maxDiskBytes = 4 * 1024 * 1024);
    std::shared_ptr<const TitleIcons> icons(const TitlePresentation& title);

    // $XDG_CACHE_HOME/tobrel when that is an absolute path, else ~/.cache/tobrel; empty when
    // neither is known.
    static QString defaultDirectory();

    // How many titles this cache has drawn rather than found.
    std::size_t renderCount() const { return renderCount_; }

    // Bump when the drawing changes: files drawn by older code are then never used.
    static constexpr int renderVersion = 1;

  private:
    std::shared_ptr<const TitleIcons> fromDisk(const QByteArray& key);
    void toDisk(const QByteArray& key, const TitleIcons& icons);
    void evictBeyondBound();
    QByteArray environmentKey();
    QByteArray fontIdentity();
    void resolveFont();

    QString directory_;
    qint64 maxDiskBytes_;
    std::optional<QByteArray> environment_;
    std::optional<QByteArray> fontIdentity_;  // the emoji font file: path, size, mtime
    bool fontResolved_ = false;               // asked fontconfig in this run
    std::optional<qint64> diskBytes_;         // our files' total, once counted
    bool diskWritable_ = true;
    std::size_t renderCount_ = 0;
    std::list<std::pair<QByteArray, std::shared_ptr<const TitleIcons>>> recent_;
};

}  // namespace tobrel
