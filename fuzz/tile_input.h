#pragma once
// The input of the loadTile fuzz targets: extension and the turn (byte 0: extension index, plus
// the number of extensions to leave the turn off), mode and walk (byte 1), tile size (bytes 2
// and 3), then the file, written under that extension into a scratch folder and loaded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "collection/thumb_item.h"

namespace fuzzing {

template <size_t extensionCount>
int loadTileFromInput(const uint8_t* data, size_t size,
                      const char* const (&extensions)[extensionCount]) {
    // One folder per process for the file under test, removed at exit.
    struct ScratchFolder {
        const char* const* names;
        std::string path;
        explicit ScratchFolder(const char* const* extensionNames) : names(extensionNames) {
            const char* base = std::getenv("TMPDIR");
            std::string pattern =
                std::string(base && *base ? base : "/tmp") + "/vistrel-fuzz-XXXXXX";
            if (!mkdtemp(pattern.data())) std::abort();
            path = pattern;
        }
        ~ScratchFolder() {
            for (size_t i = 0; i < extensionCount; ++i)
                unlink((path + "/input" + names[i]).c_str());
            rmdir(path.c_str());
        }
    };
    static ScratchFolder folder(extensions);
    if (size < 4) return 0;
    ThumbItem item;
    item.path = folder.path + "/input" + extensions[data[0] % extensionCount];
    item.autoRotate = data[0] / extensionCount % 2 == 0;
    item.viewMode = data[1] & 3;
    item.cornerOffset = (data[1] >> 2) & 7;
    item.cropStep = data[1] >> 5;
    item.tileWidth = 1 + data[2] % 96;
    item.tileHeight = 1 + data[3] % 96;
    FILE* file = std::fopen(item.path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 4 && std::fwrite(data + 4, 1, size - 4, file) != size - 4) std::abort();
    if (std::fclose(file) != 0) std::abort();

    if (!loadTile(item) && item.errorText.empty()) {
        std::fprintf(stderr, "a failure without a text\n");
        std::abort();
    }
    return 0;
}

}  // namespace fuzzing
