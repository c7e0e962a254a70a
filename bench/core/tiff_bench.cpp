// Cost of a thumbnail-mode tile of a 36-megapixel 8-bit grey TIFF (7360 x 4912) in each layout
// (uncompressed, LZW and deflate; strips and tiles), next to two decodes of the same file measured
// in the same run: LibTIFF's RGBA reader filling a full-size block (decodeImage, the tiles' source
// before they were read reduced) and a plain read of every strip or tile into one grey buffer that
// is touched (the least any reader of the file does). The target is the ratio of JPEG's "Full
// thumbnail" to its own full-size decode in tile_bench, about 0.8. BM_LoadTile reports the tile's
// PSNR against the tile composed from the full-size decode as a counter.

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "collection/thumb_item.h"
#include "fixtures/image_files.h"
#include "fixtures/tile_bytes.h"
#include "pipeline/decode_image.h"
#include "pipeline/tile_composer.h"

namespace vistrel {}
using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

constexpr int imageWidth = 7360;
constexpr int imageHeight = 4912;
constexpr int cellWidth = 500;
constexpr int cellHeight = 375;

struct Layout {
    const char* name;
    uint16_t compression;
    uint32_t tileSide;
};
const Layout layouts[] = {
    {"none, strips", COMPRESSION_NONE, 0},
    {"LZW, strips", COMPRESSION_LZW, 0},
    {"deflate, strips", COMPRESSION_ADOBE_DEFLATE, 0},
    {"none, tiles", COMPRESSION_NONE, 256},
    {"LZW, tiles", COMPRESSION_LZW, 256},
    {"deflate, tiles", COMPRESSION_ADOBE_DEFLATE, 256},
};

// The files, written once for the whole run from one photograph-like picture.
const std::string& tiffPath(int layout) {
    static fixtures::TempDir dir("vistrel-bench");
    static std::map<int, std::string> paths;
    if (auto found = paths.find(layout); found != paths.end()) return found->second;
    static const fixtures::Rgba picture = fixtures::photoLike(imageWidth, imageHeight, 5);
    const std::string path = dir.file("grey-" + std::to_string(layout) + ".tif");
    fixtures::writeTiff(path, picture,
                        fixtures::TiffLayout{true, false, layouts[layout].compression, 0,
                                             layouts[layout].tileSide, 1});
    return paths[layout] = path;
}

void label(benchmark::State& state, int layout) {
    state.SetLabel(layouts[layout].name);
}

// LibTIFF's RGBA reader into a full-size block, as decodeImage runs it.
void BM_DecodeRgba(benchmark::State& state) {
    const int layout = int(state.range(0));
    const std::string& path = tiffPath(layout);
    for (auto _ : state) {
        std::string error;
        std::optional<DecodedImage> image = decodeImage(path, error);
        if (!image) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image);
    }
    label(state, layout);
}
BENCHMARK(BM_DecodeRgba)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Every strip or tile decoded by LibTIFF into one grey block, touched once before the timing so
// that its page faults are not counted, each byte of it written.
void BM_ReadGrey(benchmark::State& state) {
    const int layout = int(state.range(0));
    const std::string& path = tiffPath(layout);
    std::vector<uint8_t> grey(size_t(imageWidth) * imageHeight + 1, 1);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) {
            state.SkipWithError("TIFFOpen");
            break;
        }
        if (TIFFIsTiled(tif)) {
            uint32_t side = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &side);
            std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
            const uint32_t across = (imageWidth + side - 1) / side;
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
                TIFFReadEncodedTile(tif, t, tile.data(), tmsize_t(tile.size()));
                const uint32_t x0 = t % across * side, y0 = t / across * side;
                for (uint32_t y = y0; y < std::min<uint32_t>(y0 + side, imageHeight); ++y) {
                    std::memcpy(&grey[size_t(y) * imageWidth + x0], &tile[size_t(y - y0) * side],
                                std::min<uint32_t>(side, imageWidth - x0));
                }
            }
        } else {
            const tmsize_t stripBytes = TIFFStripSize(tif);
            for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
                TIFFReadEncodedStrip(tif, s, &grey[s * size_t(stripBytes)], -1);
            }
        }
        benchmark::DoNotOptimize(grey.data());
        TIFFClose(tif);
    }
    label(state, layout);
}
BENCHMARK(BM_ReadGrey)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

fixtures::Tile fullDecodeTile(const std::string& path, const TileRequest& request) {
    std::string error;
    std::optional<DecodedImage> image = decodeImage(path, error);
    if (!image) return {};
    return fixtures::wholeTile(*image, request);
}

// The whole loadTile, as a worker runs it. Arguments: layout, view mode.
void BM_LoadTile(benchmark::State& state) {
    const int layout = int(state.range(0));
    ThumbItem item;
    item.path = tiffPath(layout);
    item.request = TileRequest{cellWidth, cellHeight, ViewMode(state.range(1)), 2, 0};
    for (auto _ : state) {
        if (!loadTile(item)) state.SkipWithError(item.errorText.c_str());
        benchmark::DoNotOptimize(item.tile.get());
        item.tile.reset();
    }
    const fixtures::Tile want = fullDecodeTile(item.path, item.request);
    const fixtures::FastTile got = fixtures::fastTile(item.path, item.request);
    state.counters["psnr_dB"] = fixtures::colourPsnr(want.bytes, got.bytes);
    state.counters["reduction"] = got.reduction;
    label(state, layout);
}
BENCHMARK(BM_LoadTile)
    ->ArgNames({"layout", "mode"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1),
                   {int64_t(FullThumbnail), int64_t(FitWindow)}})
    ->Unit(benchmark::kMillisecond);

// The same tiles from the full-size decode, composed: how they were made before.
void BM_LoadTileFromFullDecode(benchmark::State& state) {
    const int layout = int(state.range(0));
    const std::string& path = tiffPath(layout);
    const auto mode = ViewMode(state.range(1));
    std::vector<uint8_t> tile(size_t(cellWidth) * cellHeight * 4);
    for (auto _ : state) {
        std::string error;
        std::optional<DecodedImage> image = decodeImage(path, error);
        if (!image) state.SkipWithError(error.c_str());
        composeTile(tile.data(), cellWidth, cellHeight, *image, mode, 2, 0);
        swapRedBlue(tile.data(), int64_t(cellWidth) * cellHeight);
        benchmark::DoNotOptimize(tile.data());
    }
    label(state, layout);
}
BENCHMARK(BM_LoadTileFromFullDecode)
    ->ArgNames({"layout", "mode"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1),
                   {int64_t(FullThumbnail), int64_t(FitWindow)}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
