// loadTile on any bytes named as a WebP file: libwebp, still or animated, lossy or lossless, in
// every view mode.
#include "tile_input.h"

namespace vistrel {}
using namespace vistrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile file("input.webp");
    return loadTileFromInput(file, data, size);
}
