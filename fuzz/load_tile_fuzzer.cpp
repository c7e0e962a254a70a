// loadTile on any bytes, under every extension the decoders are chosen by, in every view mode,
// with pictures turned upright by their orientation tag or not. Input: extension and the turn
// (byte 0: extension index, plus 10 to leave the turn off), mode and walk (byte 1), tile size
// (bytes 2 and 3), then the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "collection/thumb_item.h"

namespace vistrel {}
using namespace vistrel;

namespace {

constexpr const char* extensions[] = {".jpg", ".jpeg", ".png", ".tif", ".tiff",
                                      ".bmp", ".gif",  ".psd", ".tga", ""};
constexpr size_t extensionCount = sizeof extensions / sizeof *extensions;

// One folder per process for the file under test, removed at exit.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vistrel-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        for (const char* extension : extensions) unlink((path + "/input" + extension).c_str());
        rmdir(path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder;
    if (size < 4) return 0;
    ThumbItem item;
    item.path = folder.path + "/input" + extensions[data[0] % extensionCount];
    item.request.autoRotate = data[0] / extensionCount % 2 == 0;
    item.request.viewMode = static_cast<ViewMode>(data[1] & 3);
    item.request.cornerOffset = (data[1] >> 2) & 7;
    item.request.cropStep = data[1] >> 5;
    item.request.tileWidth = 1 + data[2] % 96;
    item.request.tileHeight = 1 + data[3] % 96;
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
