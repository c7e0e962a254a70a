// loadTile on any bytes, under every extension the decoders are chosen by, in every view mode,
// with pictures turned upright by their orientation tag or not. Input: extension and the turn
// (byte 0: extension index, plus 10 to leave the turn off), mode and walk (byte 1), tile size
// (bytes 2 and 3), then the file.
#include "tile_input.h"

namespace {

constexpr const char* extensions[] = {".jpg", ".jpeg", ".png", ".tif", ".tiff",
                                      ".bmp", ".gif",  ".psd", ".tga", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::loadTileFromInput(data, size, extensions);
}
