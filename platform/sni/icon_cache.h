#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "platform/sni/title_icon.h"

namespace tobrel {

// Rendered icons of one title, at every size in titleIconSizes, plus the 48 px PNG for IconName.
struct TitleIcons {
    std::vector<QImage> images;
    QByteArray png;
};

class TitleIconCache {
  public:
    // `directory`: where icons are kept across runs (main passes $XDG_CACHE_HOME/tobrel, falling
    // back to ~/.cache/tobrel); empty keeps them in memory only.
    explicit TitleIconCache(QString directory, qint64 maxDiskBytes = 4 * 1024 * 1024);
    std::shared_ptr<const TitleIcons> icons(const TitlePresentation& title);

  private:
    QString directory_;
    qint64 maxDiskBytes_;
};

}  // namespace tobrel
