/*
 * Draws the title anew on each call, one image per listed size, and returns images and PNG
 * together as a shared read-only result.
 */
#include "platform/sni/icon_cache.h"

#include <QBuffer>

namespace tobrel {

namespace {

std::shared_ptr<const TitleIcons> render(const TitlePresentation& title) {
    auto icons = std::make_shared<TitleIcons>();
    for (int size : titleIconSizes) {
        icons->images.push_back(renderTitleIcon(title, size));
    }
    QBuffer buffer(&icons->png);
    buffer.open(QIODevice::WriteOnly);
    // The last size drawn becomes the PNG, so titleIconSizes must not be empty and must end with
    // 48.
    icons->images.back().save(&buffer, "PNG");
    return icons;
}

}  // namespace

TitleIconCache::TitleIconCache(QString directory, qint64 maxDiskBytes)
    : directory_(std::move(directory)), maxDiskBytes_(maxDiskBytes) {}

std::shared_ptr<const TitleIcons> TitleIconCache::icons(const TitlePresentation& title) {
    return render(title);
}

}  // namespace tobrel
