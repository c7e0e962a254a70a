// Whole-folder "Full thumbnail" throughput of the loader, next to today's full-size decode on as
// many threads and to vipsthumbnail run with as many processes, on the same folder in the same
// run; and how close the reduced-scale tiles are to those of a full-size decode (PSNR).
//
//   thumbnail_throughput [folder of JPEG files]
//
// Without a folder it makes 40 photograph-like 24-megapixel JPEG files (8 pictures, 5 copies
// each). scripts/get-bench-photos.sh extracts real photographs from Debian's wallpaper packages.
// vipsthumbnail (Debian package libvips-tools) is looked for on PATH; without it that column is
// skipped.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collection/thumb_loader.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "pipeline/decode_image.h"
#include "pipeline/tile_composer.h"
#include "platform/processor_count.h"
#include "vips_peer.h"

namespace vistrel {}
using namespace vistrel;
using enum vistrel::ViewMode;

// Times the same folder through up to three routes, one after another, then compares tile quality.
// main settles on a folder, lists its JPEG files and reads them once, and that sorted list feeds
// the full-size decode, the external tool and the quality pass, while the loader opens the folder
// by itself. The two cell constants tie the routes together, since rates and pixel differences
// mean something only for tiles of one size. The quality pass runs last and outside the timed
// parts.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Every route is given this cell size. A tile buffer holds 500 * 375 * 4 = 750000 bytes, and the
// quality pass compares two such buffers index by index, so both must have the same dimensions.
constexpr int32_t cellWidth = 500;
constexpr int32_t cellHeight = 375;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> jpegFiles(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string extension = entry.path().extension().string();
        // Lower-casing first lets names such as IMG_1.JPG through the comparison below.
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".jpeg")) {
            paths.push_back(entry.path().string());
        }
    }
    // A directory iterator gives entries in no specified order; sorting makes the order of work
    // the same from run to run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

void makePhotos(const std::string& folder) {
    for (int picture = 0; picture < 8; ++picture) {
        // Each picture is encoded once and its bytes written five times, as making 24 megapixels
        // costs far more than another copy.
        const std::vector<uint8_t> bytes =
            fixtures::encodeJpeg(fixtures::photoLike(6000, 4000, uint32_t(picture + 1)), 90);
        for (int copy = 0; copy < 5; ++copy) {
            char name[32];
            // The number is unique for each pair: copy 0 gives 01 to 08, copy 1 gives 09 to 16,
            // and copy 4 with picture 7 gives 4 * 8 + 7 + 1 = 40. In sorted order equal files are
            // therefore eight apart, not next to each other.
            std::snprintf(name, sizeof name, "/photo%02d.jpg", copy * 8 + picture + 1);
            fixtures::writeFile(folder + name, bytes);
        }
    }
}

// From setTileParams to the poll that installs the last tile.
double loaderSeconds(const std::string& folder, size_t count) {
    auto loader = fixtures::openLoader(folder);
    const Clock::time_point start = Clock::now();
    loader->setTileRequest(fixtures::tileCell(cellWidth, cellHeight, FullThumbnail, 1, 0));
    for (;;) {
        loader->poll();
        int32_t done = loader->loadedCount();
        for (int32_t i = 0; i < loader->itemCount(); ++i) {
            // Items with an error text count as finished too, so a file that fails to decode does
            // not keep the loop waiting for its tile.
            if (!loader->item(i).errorText.empty()) ++done;
        }
        // The second condition matters while the item list is still empty: 0 == 0 would otherwise
        // end the timing at once. main passes a count of at least one.
        if (done == loader->itemCount() && size_t(done) >= count) break;
        // The pause leaves the processor to the decoding, at the price of noticing the end about a
        // millisecond late.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taken before the errors are printed and the loader is destroyed, so neither counts towards
    // the time.
    const double seconds = secondsSince(start);
    for (int32_t i = 0; i < loader->itemCount(); ++i) {
        if (!loader->item(i).errorText.empty()) {
            std::fprintf(stderr, "%s: %s\n", loader->item(i).name.c_str(),
                         loader->item(i).errorText.c_str());
        }
    }
    loader.reset();
    return seconds;
}

// Today's tile: the whole image decoded at full size, then composed.
std::vector<uint8_t> fullDecodeTile(const std::string& path, ViewMode mode) {
    std::vector<uint8_t> tile(size_t(cellWidth) * cellHeight * 4);
    std::string error;
    std::optional<DecodedImage> image = decodeImage(path, error);
    if (!image) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        // Ends the whole process, also when called from a pool thread, so no rate is printed for a
        // run in which a file was skipped.
        std::exit(1);
    }
    composeTile(tile.data(), cellWidth, cellHeight, *image, mode, 0, 0);
    return tile;
}

// Composes with the same arguments as fullDecodeTile, so that a difference between the two tiles
// comes from how the image was decoded.
std::vector<uint8_t> fastTile(const std::string& path, ViewMode mode) {
    std::vector<uint8_t> tile(size_t(cellWidth) * cellHeight * 4);
    std::string error;
    std::optional<TileImage> image =
        decodeForTile(path, TileRequest{cellWidth, cellHeight, mode, 0, 0}, error);
    if (!image) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    composeTile(tile.data(), cellWidth, cellHeight, *image, mode, 0, 0);
    return tile;
}

// Today's path on `threads` threads taking the files in turn.
double fullDecodeSeconds(const std::vector<std::string>& paths, int threads) {
    std::atomic<size_t> next{0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // The atomic increment hands each index to exactly one thread, and a slow file holds
            // up only its own thread. Each thread stops on its first index past the end, so the
            // counter finishes at the file count plus the thread count.
            for (size_t i; (i = next++) < paths.size();) fullDecodeTile(paths[i], FullThumbnail);
        });
    }
    for (std::thread& thread : pool) thread.join();
    return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int workers = processorCount();
    // Declared out here rather than in the else branch, so that the object lives until main
    // returns, past the last read of the folder.
    std::optional<fixtures::TempDir> made;
    std::string folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        made.emplace("vistrel-thumbnail-bench");
        folder = made->path();
        std::printf("Making 40 photograph-like 24-megapixel JPEG files in %s\n", folder.c_str());
        // Making the pictures takes a while, and buffered output would otherwise hold the message
        // back.
        std::fflush(stdout);
        makePhotos(folder);
    }
    const std::vector<std::string> paths = jpegFiles(folder);
    if (paths.empty()) {
        std::fprintf(stderr, "no JPEG files in %s\n", folder.c_str());
        return 1;
    }
    // The loader is timed first and would otherwise pay for disk reads that the later routes find
    // already cached.
    for (const std::string& path : paths) fixtures::readFile(path);  // into the page cache

    std::printf("\n%zu JPEG files in %s, cell %d x %d, \"Full thumbnail\", %d workers\n",
                paths.size(), folder.c_str(), cellWidth, cellHeight, workers);
    const double count = double(paths.size());
    const double loader = loaderSeconds(folder, paths.size());
    const double today = fullDecodeSeconds(paths, workers);
    std::printf("%-44s %8.2f photos/s\n", "loader", count / loader);
    std::printf("%-44s %8.2f photos/s\n", "full-size decode + compose, same threads",
                count / today);
    if (const std::optional<std::string> vips = onPath("vipsthumbnail")) {
        fixtures::TempDir scratch("vistrel-vips-out");
        const double seconds =
            vipsSeconds(*vips, paths, workers, scratch.path(), cellWidth, cellHeight);
        // Only a positive time counts as success; anything else would make the rate meaningless.
        if (seconds > 0) {
            std::printf("%-44s %8.2f photos/s\n",
                        ("vipsthumbnail -s, " + std::to_string(workers) + " processes").c_str(),
                        count / seconds);
        } else {
            std::printf("vipsthumbnail failed; column skipped\n");
        }
    } else {
        std::printf("vipsthumbnail not found (Debian package libvips-tools); column skipped\n");
    }

    // Distinct pictures only: copies would weigh the mean. Pictures too small for a reduced
    // decode come out identical and are counted apart.
    std::printf("\nPSNR of the tiles against those of a full-size decode (colour bytes, dB):\n");
    for (ViewMode mode : {FullThumbnail, FitWindow}) {
        double worst = 1e9, sum = 0;
        int reduced = 0, identical = 0;
        // Starts afresh for each mode and keeps one full-decode tile per distinct picture.
        // Duplicates are found by comparing tiles, not files, so of the 40 generated files 8 are
        // compared.
        std::vector<std::vector<uint8_t>> seen;
        for (const std::string& path : paths) {
            const std::vector<uint8_t> want = fullDecodeTile(path, mode);
            if (std::find(seen.begin(), seen.end(), want) != seen.end()) continue;
            seen.push_back(want);
            const std::vector<uint8_t> got = fastTile(path, mode);
            double squares = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                // Skips the fourth byte of each pixel, which is not colour. The mean below divides
                // to match: 750000 * 3 / 4 = 562500 bytes.
                if (i % 4 == 3) continue;
                const double d = double(want[i]) - double(got[i]);
                squares += d * d;
            }
            // Equal tiles have no finite PSNR: the division by a zero error would give infinity
            // and spoil the mean.
            if (squares == 0) {
                ++identical;
                continue;
            }
            const double mse = squares / (double(want.size()) * 3 / 4);
            // 255 is the largest difference a byte can have. A mean squared error of 6.5 gives 10
            // * log10(65025 / 6.5), about 40 dB; a lower figure means a larger difference, hence
            // the minimum for the worst.
            const double psnr = 10 * std::log10(255.0 * 255.0 / mse);
            worst = std::min(worst, psnr);
            sum += psnr;
            ++reduced;
        }
        // With nothing reduced, worst still holds its starting 1e9 and the mean would divide by
        // zero, so both print as 0.0.
        std::printf("  %-16s %d reduced: worst %.1f, mean %.1f; %d identical\n",
                    mode == FullThumbnail ? "Full thumbnail" : "Fit window", reduced,
                    reduced ? worst : 0.0, reduced ? sum / reduced : 0.0, identical);
    }
    return 0;
}
