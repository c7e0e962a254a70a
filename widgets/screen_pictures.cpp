/*
 * Looks a picture up by identity, not content: entries whose source has gone are dropped first,
 * and only a miss converts.
 */
#include "widgets/screen_pictures.h"

namespace vistrel {

namespace {

// Borrows the pixels without copying, so the result must not outlive picture; the conversion in
// of() allocates its own.
QImage wrap(const LoupePicture& picture) {
    return QImage(picture.pixels.get(), picture.width, picture.height, picture.width * 4,
                  QImage::Format_RGBA8888);
}

bool opaque(const LoupePicture& picture) {
    const uint8_t* bytes = picture.pixels.get();
    for (uint64_t alpha = 3; alpha < picture.bytes(); alpha += 4)
        if (bytes[alpha] != 255) return false;
    return true;
}

}  // namespace

QImage ScreenPictures::of(const std::shared_ptr<const LoupePicture>& picture) {
    if (!picture || !picture->pixels) return {};
    std::erase_if(entries_, [](const Entry& e) { return e.source.expired(); });
    for (const Entry& e : entries_)
        if (e.source.lock() == picture) return e.image;
    // An opaque picture in the backing store's own layout is a plain copy to paint.
    QImage image = wrap(*picture).convertToFormat(
        opaque(*picture) ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // The entry inserted first goes, however recently it was used: a hit does not reorder the
    // list.
    if (entries_.size() >= capacity) entries_.erase(entries_.begin());
    entries_.push_back({picture, image});
    return image;
}

}  // namespace vistrel
