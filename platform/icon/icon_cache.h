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

// Rendered icons of one title: every size in titleIconSizes, as pixels and, once asked for, as
// PNG files' bytes (only hosts that read files need them, so they are encoded on first use and
// kept; main thread only).
struct TitleIcons {
    std::vector<QImage> images;  // in the order of titleIconSizes
    // "tobrel-" and 16 hex digits of a digest of what the pictures are drawn from (the title,
    // the drawing code, Qt and the emoji font): another picture, another name, which hosts that
    // keep icons by name (GNOME's extension, Plasma's icon loader) need.
    QString name;

    // The picture of `size` pixels, or null when that size is not drawn.
    const QImage* image(int size) const;
    // The same, as a PNG file's bytes; null when that size is not drawn.
    const QByteArray* png(int size) const;

  private:
    mutable std::vector<QByteArray> pngs_;  // by index of images; empty until encoded
};

// Drawing a title costs the emoji font (milliseconds and megabytes of font state) the first time
// a glyph is drawn, so the glyphs a title is drawn from (its flag, a badge emoji) are kept: in
// memory, and in files in `directory` for the next start. A title is drawn from them, the number
// from the program's own digits (plate_lettering.h), so a new number, and the first title of a
// run, need no font at all; the last few titles are kept in memory. A file is only used when its
// header matches this glyph, this drawing code, this Qt and this emoji font file and its payload
// matches its checksum; anything else is drawn afresh and the file rewritten. The files are a
// cache: written without waiting for the disk, since a lost or torn one is only drawn again.
class TitleIconCache : private GlyphSource {
  public:
    // `directory`: where icons are kept across runs (main passes $XDG_CACHE_HOME/tobrel, falling
    // back to ~/.cache/tobrel); empty keeps them in memory only.
    explicit TitleIconCache(QString directory, qint64 maxDiskBytes = 4 * 1024 * 1024);
    ~TitleIconCache() override;

    std::shared_ptr<const TitleIcons> icons(const TitlePresentation& title);

    // The title at any size: the kept picture for a size of titleIconSizes, else drawn from the
    // kept glyphs (an XEmbed tray of 18 or 26 px).
    QImage image(const TitlePresentation& title, int size);

    // $XDG_CACHE_HOME/tobrel when that is an absolute path, else ~/.cache/tobrel; empty when
    // neither is known.
    static QString defaultDirectory();

    // How many titles this cache has drawn rather than found in memory.
    std::size_t renderCount() const { return renderCount_; }

    // Bump when the drawing changes: files drawn by older code are then never used.
    static constexpr int renderVersion = 2;

  private:
    QImage glyph(const QString& text) override;
    std::shared_ptr<TitleIcons> render(const TitlePresentation& title);
    std::optional<QByteArray> fromDisk(const QByteArray& key, const QString& suffix);
    void toDisk(const QByteArray& key, const QString& suffix, const QByteArray& payload);
    void evictBeyondBound();
    QByteArray environmentKey();
    QByteArray fontIdentity();
    void resolveFont();
    bool folderUsable(bool create);

    QString directory_;
    qint64 maxDiskBytes_;
    std::optional<QByteArray> environment_;
    std::optional<QByteArray> fontIdentity_;  // the emoji font file: path, size, mtime
    bool fontResolved_ = false;               // asked fontconfig in this run
    std::optional<qint64> diskBytes_;         // our files' total, once counted
    bool diskWritable_ = true;
    std::optional<bool> folderUsable_;  // known once the folder exists
    std::size_t renderCount_ = 0;
    std::list<std::pair<QByteArray, std::shared_ptr<const TitleIcons>>> recent_;
    std::list<std::pair<QString, QImage>> recentGlyphs_;
};

}  // namespace tobrel
