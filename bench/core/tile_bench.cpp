// Cost of one tile: decoding a 24-megapixel 4:2:0 photograph and composing it in each view mode,
// next to a full-size decode. Targets: "Center crop" at most 1/3 of BM_DecodeJpeg, "Center +
// corners" at most 2/3.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "collection/thumb_item.h"
#include "fixtures/image_files.h"
#include "pipeline/decode_image.h"
#include "pipeline/tile_composer.h"

namespace vistrel {}
using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

constexpr int imageWidth = 6000;
constexpr int imageHeight = 4000;
// A grid cell of a 2000-pixel-wide window with four columns.
constexpr int cellWidth = 500;
constexpr int cellHeight = 375;

// The photograph, written once for the whole run.
const std::string& photoPath() {
    static fixtures::TempDir dir("vistrel-bench");
    static const std::string path = [] {
        const std::string file = dir.file("photo.jpg");
        fixtures::writeFile(
            file, fixtures::encodeJpeg(fixtures::photoLike(imageWidth, imageHeight, 7), 90));
        return file;
    }();
    return path;
}

void BM_DecodeJpeg(benchmark::State& state) {
    const std::string& path = photoPath();
    for (auto _ : state) {
        std::string error;
        std::optional<DecodedImage> image = decodeImage(path, error);
        if (!image) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(imageWidth) * imageHeight);
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

// The whole loadTile, as a worker runs it. Arguments: view mode, pixel zoom (the crop modes make
// the tile the cell divided by the zoom).
void BM_LoadTile(benchmark::State& state) {
    const auto mode = ViewMode(state.range(0));
    const auto zoom = int32_t(state.range(1));
    ThumbItem item;
    item.path = photoPath();
    item.request.viewMode = mode;
    item.request.cornerOffset = 2;
    const bool crop = mode == CenterCrop || mode == CenterCorners;
    item.request.tileWidth = crop ? cellWidth / zoom : cellWidth;
    item.request.tileHeight = crop ? cellHeight / zoom : cellHeight;
    for (auto _ : state) {
        if (!loadTile(item)) state.SkipWithError(item.errorText.c_str());
        benchmark::DoNotOptimize(item.tile.get());
        item.tile.reset();
    }
}
BENCHMARK(BM_LoadTile)
    ->ArgNames({"mode", "zoom"})
    ->Args({int64_t(CenterCrop), 1})
    ->Args({int64_t(CenterCrop), 2})
    ->Args({int64_t(CenterCorners), 1})
    ->Args({int64_t(CenterCorners), 2})
    ->Args({int64_t(FullThumbnail), 1})
    ->Args({int64_t(FitWindow), 1})
    ->Unit(benchmark::kMillisecond);

// The same tiles the way they were made before JPEG tiles were decoded in part or reduced: the
// whole image at full size, then composed. The reference for the gain of each mode.
void BM_LoadTileFromFullDecode(benchmark::State& state) {
    const auto mode = ViewMode(state.range(0));
    const auto zoom = int32_t(state.range(1));
    const bool crop = mode == CenterCrop || mode == CenterCorners;
    const int32_t tw = crop ? cellWidth / zoom : cellWidth;
    const int32_t th = crop ? cellHeight / zoom : cellHeight;
    std::vector<uint8_t> tile(size_t(tw) * th * 4);
    for (auto _ : state) {
        std::string error;
        std::optional<DecodedImage> image = decodeImage(photoPath(), error);
        if (!image) state.SkipWithError(error.c_str());
        composeTile(tile.data(), tw, th, *image, mode, 2, 0);
        swapRedBlue(tile.data(), int64_t(tw) * th);
        benchmark::DoNotOptimize(tile.data());
    }
}
BENCHMARK(BM_LoadTileFromFullDecode)
    ->ArgNames({"mode", "zoom"})
    ->Args({int64_t(CenterCrop), 1})
    ->Args({int64_t(CenterCorners), 1})
    ->Args({int64_t(FullThumbnail), 1})
    ->Args({int64_t(FitWindow), 1})
    ->Unit(benchmark::kMillisecond);

// The composition alone, on an image decoded once. "Fit window" crops in place, so it gets a
// fresh copy of the image outside the timed part.
void BM_ComposeTile(benchmark::State& state) {
    const auto mode = ViewMode(state.range(0));
    std::string error;
    std::optional<DecodedImage> decoded = decodeImage(photoPath(), error);
    if (!decoded) {
        state.SkipWithError(error.c_str());
        return;
    }
    const size_t bytes = size_t(imageWidth) * imageHeight * 4;
    std::vector<uint8_t> tile(size_t(cellWidth) * cellHeight * 4);
    DecodedImage fresh;
    for (auto _ : state) {
        if (mode == FitWindow) {
            state.PauseTiming();
            auto* copy = static_cast<uint8_t*>(std::malloc(bytes));
            std::memcpy(copy, decoded->pixels, bytes);
            fresh = DecodedImage(imageWidth, imageHeight, copy);  // frees the last copy
            state.ResumeTiming();
            composeTile(tile.data(), cellWidth, cellHeight, fresh, mode, 2, 0);
        } else {
            composeTile(tile.data(), cellWidth, cellHeight, *decoded, mode, 2, 0);
        }
        benchmark::DoNotOptimize(tile.data());
    }
}
BENCHMARK(BM_ComposeTile)
    ->ArgName("mode")
    ->Arg(int64_t(CenterCrop))
    ->Arg(int64_t(CenterCorners))
    ->Arg(int64_t(FullThumbnail))
    ->Arg(int64_t(FitWindow))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
