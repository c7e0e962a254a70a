// loadTile on any bytes named as a HEIF file: libheif with its HEVC and AV1 codecs, and the walk
// over its boxes that finds the turns to undo, in every view mode, turned upright or not.
#include "tile_input.h"

namespace vistrel {}
using namespace vistrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile file("input.heic");
    return loadTileFromInput(file, data, size);
}
