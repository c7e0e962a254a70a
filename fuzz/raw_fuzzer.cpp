// loadTile on any bytes under the names of camera raw files, in every view mode, turned upright by
// the file's orientation or not: LibRaw's parsers and decoders behind the choice between the
// embedded preview and a development, and the budget's claims. Input as for load_tile_fuzzer
// (byte 0: extension index, plus 8 to leave the turn off); the seeds include DNG files with and
// without previews under index 0.
#include "tile_input.h"

namespace {

// LibRaw tells formats apart by their content; the name only selects it.
constexpr const char* extensions[] = {".dng", ".cr2", ".nef", ".arw",
                                      ".raf", ".orf", ".rw2", ".cr3"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::loadTileFromInput(data, size, extensions);
}
