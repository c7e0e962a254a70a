// loadTile on any bytes under the names of camera raw files, in every view mode, turned upright by
// the file's orientation or not: LibRaw's parsers and decoders behind the choice between the
// embedded preview and a development, and the budget's claims. Input as for load_tile_fuzzer
// (byte 0: extension index modulo 8, 10 or more to leave the turn off); the seeds include DNG
// files with and without previews under index 0.
#include "tile_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // LibRaw tells formats apart by their content; the name only selects it.
    static const ScratchFile files[] = {ScratchFile("input.dng"), ScratchFile("input.cr2"),
                                        ScratchFile("input.nef"), ScratchFile("input.arw"),
                                        ScratchFile("input.raf"), ScratchFile("input.orf"),
                                        ScratchFile("input.rw2"), ScratchFile("input.cr3")};
    return loadTileFromInput(files, data, size);
}
