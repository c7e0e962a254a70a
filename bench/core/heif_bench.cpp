// HEIC, AVIF and WebP figures, each next to its peer measured in the same run:
//   - "Full thumbnail" of a folder of 12-megapixel HEIC photographs: the loader with one worker
//     per processor next to vipsthumbnail with as many processes (skipped without Debian's
//     libvips-tools) and to full-size decodes on as many threads;
//   - a 12-megapixel HEIC's "Center crop" tile next to one full-size decode of it;
//   - phone HEIC files (tests/samples/heic: a grid of 48 tiles of 512 x 512 and a 320 x 240
//     thumbnail, copied to a page of 12): the loader's "Full thumbnail" at the 4-column tile
//     (236 x 176) and at 500 x 375, and its "Center crop" at 500 x 375, each next to
//     vipsthumbnail at the same size with as many processes;
//   - the peak memory of one decode (a fresh process each, resident high-water mark above its
//     start) of the worst files made here and of a phone file's tiles, next to what the decode
//     budget counts for them.
//
//   heif_bench [photos]     (8 by default: 4 pictures, 2 copies each)
//   heif_bench memory       (the peak memory alone)
//   heif_bench phones       (the phone files alone)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collection/thumb_item.h"
#include "collection/thumb_loader.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "fixtures/modern_formats.h"
#include "pipeline/decode_image.h"
#include "pipeline/formats/heif.h"
#include "pipeline/formats/webp.h"
#include "pipeline/tile_composer.h"
#include "platform/memory_budget.h"
#include "platform/processor_count.h"
#include "vips_peer.h"

namespace vistrel {}
using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t cellWidth = 500, cellHeight = 375;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double loaderSeconds(const std::string& folder, size_t count, int32_t width = cellWidth,
                     int32_t height = cellHeight, ViewMode mode = FullThumbnail) {
    auto loader = fixtures::openLoader(folder);
    const Clock::time_point start = Clock::now();
    loader->setTileRequest(fixtures::tileCell(width, height, mode, 1, 0));
    for (;;) {
        loader->poll();
        int32_t done = loader->loadedCount();
        for (int32_t i = 0; i < loader->itemCount(); ++i) {
            if (!loader->item(i).errorText.empty()) {
                std::fprintf(stderr, "%s\n", loader->item(i).errorText.c_str());
                std::exit(1);
            }
        }
        if (done == loader->itemCount() && size_t(done) >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = secondsSince(start);
    loader.reset();
    return seconds;
}

bool loadOnce(const std::string& path, ViewMode mode, bool autoRotate = true) {
    ThumbItem item;
    item.path = path;
    item.request.tileWidth = cellWidth;
    item.request.tileHeight = cellHeight;
    item.request.viewMode = mode;
    item.request.autoRotate = autoRotate;
    if (!loadTile(item)) std::fprintf(stderr, "%s: %s\n", path.c_str(), item.errorText.c_str());
    return bool(item.tile);
}

double fullDecodeSeconds(const std::vector<std::string>& paths, int threads) {
    std::atomic<size_t> next{0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < paths.size();) {
                std::string error;
                if (!decodeImage(paths[i], error)) std::exit(1);
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    return secondsSince(start);
}

// The median of five runs.
template <typename F>
double medianSeconds(F run) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point start = Clock::now();
        run();
        times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

// A field of /proc/self/status in KiB.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

// One loadTile in this process: its resident high-water mark above where it started, MiB.
double peakHere(const std::string& path, ViewMode mode, bool autoRotate) {
    const long before = statusKiB("VmRSS:");
    loadOnce(path, mode, autoRotate);
    return double(statusKiB("VmHWM:") - before) / 1024;
}

// The same in a fresh process (this program run again): one forked from here would put the
// decode's blocks into memory this process already holds.
double peakMiB(const std::string& path, ViewMode mode, bool autoRotate) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<std::string> args{"/proc/self/exe", "peak", path,
                                  std::to_string(static_cast<uint32_t>(mode)),
                                  autoRotate ? "1" : "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const bool spawned =
        posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char text[64] = {};
    const ssize_t got = read(pipeEnds[0], text, sizeof text - 1);
    close(pipeEnds[0]);
    if (spawned) waitpid(child, nullptr, 0);
    return got > 0 ? std::atof(text) : -1;
}

// The phone files' figures: each loader mode next to vipsthumbnail at its size, and the peak
// memory of the tile decode next to what the budget counts for it.
void phoneFigures(int workers) {
    const std::string samples = std::string(VISTREL_SOURCE_DIR) + "/tests/samples/heic/";
    fixtures::TempDir folder("vistrel-heic-phones");
    std::vector<std::string> paths;
    for (const char* name : {"iphone-xr.heic", "iphone-13-pro.heic"}) {
        const std::vector<uint8_t> bytes = fixtures::readFile(samples + name);
        if (bytes.empty()) {
            std::printf("\n%s%s not found: phone figures skipped\n", samples.c_str(), name);
            return;
        }
        for (int copy = 0; copy < 6; ++copy) {
            paths.push_back(folder.file(std::to_string(copy) + "-" + name));
            fixtures::writeFile(paths.back(), bytes);
        }
    }
    const double count = double(paths.size());
    std::printf(
        "\nPhone HEIC (4032 x 3024, 48 tiles, 320 x 240 thumbnail), %zu files, %d workers "
        "/ processes:\n",
        paths.size(), workers);
    const std::optional<std::string> program = onPath("vipsthumbnail");
    struct Case {
        const char* name;
        int32_t width, height;
        ViewMode mode;
    };
    for (const Case c : {Case{"\"Full thumbnail\" 236 x 176", 236, 176, FullThumbnail},
                         Case{"\"Full thumbnail\" 500 x 375", 500, 375, FullThumbnail},
                         Case{"\"Center crop\" 500 x 375", 500, 375, CenterCrop}}) {
        const double loader =
            count / loaderSeconds(folder.path(), paths.size(), c.width, c.height, c.mode);
        fixtures::TempDir scratch("vistrel-vips-out");
        const double vips =
            program ? vipsSeconds(*program, paths, workers, scratch.path(), c.width, c.height) : -1;
        if (vips > 0) {
            std::printf(
                "  %-28s loader %6.2f photos/s, vipsthumbnail -s %dx%d %6.2f photos/s: "
                "%.2fx\n",
                c.name, loader, c.width, c.height, count / vips, loader * vips / count);
        } else {
            std::printf("  %-28s loader %6.2f photos/s (vipsthumbnail not found or failed)\n",
                        c.name, loader);
        }
        std::fflush(stdout);
    }
    // The tile road holds the file, the windows' block and one tile's codec at a time; the
    // thumbnail road what libheif's decode of the thumbnail does, far below the whole decode's.
    const std::string one = paths.front();
    const uint64_t fileBytes = fixtures::readFile(one).size();
    const std::optional<HeaderClaim> whole =
        heifHeaderClaim(HeifHead{4032, 3024, 8, false, fileBytes, {4032, 3024}});
    const uint64_t tiles = fileBytes + pixelBlockBytes(cellWidth, cellHeight) +
                           uint64_t(512) * 512 * 16 + (uint64_t(8) << 20);
    std::printf("  peak of one \"Center crop\" loadTile %7.1f MiB, budget counts %7.1f MiB\n",
                peakMiB(one, CenterCrop, true), double(tiles) / 1048576);
    std::printf("  peak of one \"Full thumbnail\" (whole) %7.1f MiB, budget counts %7.1f MiB\n",
                peakMiB(one, FullThumbnail, true), double(whole->peakBytes) / 1048576);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "peak") {
        std::printf("%.1f\n", peakHere(argv[2], ViewMode(std::atoi(argv[3])), argv[4][0] == '1'));
        return 0;
    }
    const int workers = processorCount();
    if (argc > 1 && std::string(argv[1]) == "phones") {
        phoneFigures(workers);
        return 0;
    }
    const bool memoryOnly = argc > 1 && std::string(argv[1]) == "memory";
    const int photos = memoryOnly ? 2 : argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    fixtures::TempDir folder("vistrel-heif-bench");
    std::printf("Making %d 12-megapixel HEIC photographs (4000 x 3000, 4:2:0, quality 80)\n",
                photos);
    std::fflush(stdout);
    std::vector<std::string> paths;
    for (int picture = 0; picture < photos / 2; ++picture) {
        const std::vector<uint8_t> bytes = fixtures::encodeHeif(
            fixtures::photoLike(4000, 3000, uint32_t(picture + 1)), {.lossless = false});
        for (int copy = 0; copy < 2; ++copy) {
            paths.push_back(folder.file("photo" + std::to_string(copy * 100 + picture) + ".heic"));
            fixtures::writeFile(paths.back(), bytes);
        }
    }
    std::sort(paths.begin(), paths.end());

    const std::string one = paths.front();
    const double count = double(paths.size());
    if (!memoryOnly) {
        std::printf("\n\"Full thumbnail\" %d x %d, %zu files, %d workers / threads / processes\n",
                    cellWidth, cellHeight, paths.size(), workers);
        std::printf("  %-40s %6.2f photos/s\n", "loader",
                    count / loaderSeconds(folder.path(), paths.size()));
        std::printf("  %-40s %6.2f photos/s\n", "full-size decodes",
                    count / fullDecodeSeconds(paths, workers));
        fixtures::TempDir scratch("vistrel-vips-out");
        const std::optional<std::string> program = onPath("vipsthumbnail");
        const double vips =
            program ? vipsSeconds(*program, paths, workers, scratch.path(), cellWidth, cellHeight)
                    : -1;
        if (vips > 0) {
            std::printf("  %-40s %6.2f photos/s\n", "vipsthumbnail -s", count / vips);
        } else {
            std::printf("  vipsthumbnail not found or failed: column skipped\n");
        }

        const double decode = medianSeconds([&] {
            std::string error;
            decodeImage(one, error);
        });
        const double crop = medianSeconds([&] { loadOnce(one, CenterCrop); });
        std::printf("\nOne 12 MP HEIC, median of 5, one thread:\n");
        std::printf("  %-40s %6.0f ms\n", "full-size decode", decode * 1000);
        std::printf("  %-40s %6.0f ms (%.2f of a decode)\n", "\"Center crop\" tile", crop * 1000,
                    crop / decode);
        phoneFigures(workers);
    }

    // The worst files made here for memory: everything a decode can hold at once per pixel.
    std::printf("\nPeak memory of one loadTile (fresh process), next to the budget's count:\n");
    const fixtures::Rgba big = [] {
        fixtures::Rgba image = fixtures::photoLike(4000, 3000, 7);
        for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = uint8_t(i >> 4);
        return image;
    }();
    struct Worst {
        const char* name;
        std::vector<uint8_t> bytes;
        ViewMode mode;
        bool autoRotate;
        bool alpha;
    };
    const Worst worst[] = {
        {"heic-444-lossless-alpha-turned.heic",
         fixtures::encodeHeif(big, {.orientation = 6, .alpha = true}), FitWindow, false, true},
        {"avif-444-lossless-alpha-turned.avif",
         fixtures::encodeHeif(big, {.av1 = true, .orientation = 6, .alpha = true}), FitWindow,
         false, true},
        {"heic-photo.heic", fixtures::readFile(one), FullThumbnail, true, false},
        {"webp-lossless-alpha.webp", fixtures::encodeWebp(big), FitWindow, true, true},
        {"webp-lossy-alpha.webp", fixtures::encodeWebp(big, false, 90), FitWindow, true, true},
    };
    for (const Worst& w : worst) {
        const std::string path = folder.file(w.name);
        fixtures::writeFile(path, w.bytes);
        const double mib = peakMiB(path, w.mode, w.autoRotate);
        const bool heif = std::string(w.name).find("webp") == std::string::npos;
        std::optional<HeaderClaim> claim =
            heif ? heifHeaderClaim(HeifHead{4000, 3000, 8, w.alpha, w.bytes.size(), {}})
                 : webpHeaderClaim(
                       WebpHead{4000, 3000, 4000, 3000,
                                std::string(w.name).find("lossless") != std::string::npos, w.alpha,
                                w.bytes.size()});
        std::printf("  %-40s %7.1f MiB peak, budget counts %7.1f MiB (file %.1f MiB)\n", w.name,
                    mib, double(claim->peakBytes) / 1048576, double(w.bytes.size()) / 1048576);
    }
    return 0;
}
