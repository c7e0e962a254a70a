#pragma once
// The file under test and the input layout that the loadTile fuzz targets share.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "collection/thumb_item.h"

// The file under test, one per process in a folder of its own, removed at exit. The decoders are
// chosen by the name's extension and read from the file system, as the loader has them do.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vistrel-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        path_ = folder_ + "/" + name;
    }
    ~ScratchFile() {
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

    void write(const uint8_t* data, size_t size) const {
        FILE* file = std::fopen(path_.c_str(), "wb");
        if (!file) std::abort();
        if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
        if (std::fclose(file) != 0) std::abort();
    }

private:
    std::string folder_;
    std::string path_;
};

// loadTile on the input as load_tile_fuzzer lays it out, whose seeds the targets share: byte 0
// (10 or more leaves the turn off; with 20 to 39, 60 to 79 and so on the loader's way runs too: a
// tile from part of a JPEG, then the check of the rest), mode and walk (byte 1), tile size (bytes
// 2 and 3), then the file's bytes. A failure must come with a text.
inline int loadTileFromInput(const ScratchFile& file, const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    file.write(data + 4, size - 4);
    vistrel::ThumbItem item;
    item.path = file.path();
    item.request.autoRotate = data[0] / 10 % 2 == 0;
    item.request.viewMode = static_cast<vistrel::ViewMode>(data[1] & 3);
    item.request.cornerOffset = (data[1] >> 2) & 7;
    item.request.cropStep = data[1] >> 5;
    item.request.tileWidth = 1 + data[2] % 96;
    item.request.tileHeight = 1 + data[3] % 96;
    if (!vistrel::loadTile(item) && item.errorText.empty()) {
        std::fprintf(stderr, "a failure without a text\n");
        std::abort();
    }
    if (data[0] / 20 % 2 == 1) {
        vistrel::ThumbItem first = item.withoutTile();
        if (vistrel::loadTile(first, vistrel::RestCheck::Later) && first.restUnchecked) {
            vistrel::ThumbItem check = first.withoutTile();
            if (!vistrel::checkTileRest(check) && !check.tile && check.errorText.empty()) {
                std::fprintf(stderr, "a failure of the rest check without a text\n");
                std::abort();
            }
        }
    }
    return 0;
}

// loadTileFromInput on the file of the extension byte 0 picks (its index modulo their count).
template <size_t count>
int loadTileFromInput(const ScratchFile (&files)[count], const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    return loadTileFromInput(files[data[0] % count], data, size);
}
