#pragma once

#include <QImage>
#include <memory>
#include <vector>

#include "loupe/loupe_loader.h"

namespace vistrel {

// The loupe's pictures in the screen's pixel format, each converted once and kept while the loader
// keeps its picture: a conversion at every paint cost most of a frame between a key and the image.
class ScreenPictures {
public:
    // As many as the loupe may show and prepare at once: four compared, two on either side.
    static constexpr size_t capacity = 8;

    // The converted picture, from the cache or made now; a null image for no picture.
    QImage of(const std::shared_ptr<const LoupePicture>& picture);

private:
    struct Entry {
        std::weak_ptr<const LoupePicture> source;
        QImage image;
    };
    std::vector<Entry> entries_;  // newest last
};

}  // namespace vistrel
