#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vistrel {

// Where a JPEG stream lies in a file's bytes.
struct EmbeddedJpeg {
    size_t offset = 0;
    size_t size = 0;
};

// Every JPEG stream a TIFF-structured raw file (DNG, NEF, CR2, ARW, ORF, PEF, ...) points to:
// the JPEGInterchangeFormat of any image and the single strip of any JPEG-compressed one, found by
// walking the chain of images and their sub-images. LibRaw names only the largest preview; a
// thumbnail mode wants the smallest that covers it. Each one starts with a JPEG start-of-image
// marker and lies inside the bytes; the walk is bounded (images, entries, depth, loops), so any
// bytes give an answer quickly, empty for a file of another structure.
std::vector<EmbeddedJpeg> tiffJpegStreams(const uint8_t* data, size_t size);

}  // namespace vistrel
