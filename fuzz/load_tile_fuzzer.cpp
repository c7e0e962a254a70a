// loadTile on any bytes, under every extension the decoders are chosen by, in every view mode,
// with pictures turned upright by their orientation tag or not. Input: extension and the turn
// (byte 0: extension index, plus 10 to leave the turn off), mode and walk (byte 1), tile size
// (bytes 2 and 3), then the file.
#include "tile_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile files[] = {ScratchFile("input.jpg"),  ScratchFile("input.jpeg"),
                                        ScratchFile("input.png"),  ScratchFile("input.tif"),
                                        ScratchFile("input.tiff"), ScratchFile("input.bmp"),
                                        ScratchFile("input.gif"),  ScratchFile("input.psd"),
                                        ScratchFile("input.tga"),  ScratchFile("input")};
    return loadTileFromInput(files, data, size);
}
