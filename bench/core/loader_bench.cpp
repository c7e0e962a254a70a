// Throughput of the background loader on large photographs, next to what the same work reaches
// on one thread times the number of workers (the limit a perfect loader would reach).
//
//   loader_bench [images per kind = 8] [repeats = 1]
//
// Kinds: 24 MP JPEG and 12 MP JPEG at about 3 bits a pixel, 12 MP PNG, 12 MP TIFF. The files are
// made in a child process so that the peak memory reported is the loader's and decoders' own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collection/thumb_loader.h"
#include "fixtures/image_files.h"
#include "pipeline/decode_image.h"
#include "pipeline/tile_composer.h"
#include "platform/processor_count.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t cellWidth = 500;
constexpr int32_t cellHeight = 375;
// The loader's workers lower their priority by this much; the one-thread run does the same so
// that both compete alike with whatever else runs on the machine.
constexpr int workerNiceSteps = 4;

struct Kind {
    const char* suffix;
    int width;
    int height;
};
constexpr Kind kinds[] = {
    {"a.jpg", 6000, 4000}, {"b.jpg", 4000, 3000}, {"c.png", 4000, 3000}, {"d.tif", 4000, 3000}};

const char* const modeNames[] = {"Center crop", "Center + corners", "Full thumbnail", "Fit window"};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Names interleave the kinds (img01_a.jpg, img01_b.jpg, ...) so that no kind comes last alone.
std::string fileName(int index, const Kind& kind) {
    char name[64];
    std::snprintf(name, sizeof name, "img%02d_%s", index + 1, kind.suffix);
    return name;
}

void writeImages(const std::string& folder, int perKind) {
    for (const Kind& kind : kinds) {
        const fixtures::Rgba image = fixtures::photoLike(kind.width, kind.height, kind.width);
        const std::string suffix = kind.suffix;
        const std::vector<uint8_t> bytes = suffix.ends_with(".jpg")
                                               ? fixtures::encodeJpeg(image, 90)
                                           : suffix.ends_with(".png") ? fixtures::encodePng(image)
                                                                      : fixtures::encodeTiff(image);
        std::printf("  %-6s %d x %d: %.1f MB, %.2f bits a pixel\n", kind.suffix, kind.width,
                    kind.height, bytes.size() / 1e6, bytes.size() * 8.0 / kind.width / kind.height);
        for (int i = 0; i < perKind; ++i)
            fixtures::writeFile(folder + "/" + fileName(i, kind), bytes);
    }
    std::fflush(stdout);
}

void lowerOwnPriority() {
    setpriority(PRIO_PROCESS, gettid(), getpriority(PRIO_PROCESS, gettid()) + workerNiceSteps);
}

// Decode and composition as loadTile does them, on one thread, into one tile reused throughout.
double oneThreadSeconds(const std::vector<std::string>& paths, uint32_t mode) {
    double seconds = 0;
    std::thread runner([&] {
        lowerOwnPriority();
        std::vector<uint8_t> tile(size_t(cellWidth) * cellHeight * 4);
        std::string errorText;
        const Clock::time_point start = Clock::now();
        for (const std::string& path : paths) {
            std::optional<DecodedImage> image = decodeImage(path, errorText);
            if (!image) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), errorText.c_str());
                std::exit(1);
            }
            composeTile(tile.data(), cellWidth, cellHeight, *image, mode, 0, 0);
            swapRedBlue(tile.data(), int64_t(cellWidth) * cellHeight);
        }
        seconds = secondsSince(start);
    });
    runner.join();
    return seconds;
}

// From setTileParams to the poll that installs the last tile.
double loaderSeconds(const std::string& folder, uint32_t mode) {
    ThumbLoader* loader = createLoader(folder);
    const Clock::time_point start = Clock::now();
    setTileParams(*loader, cellWidth, cellHeight, mode, 1, 0);
    for (;;) {
        poll(*loader);
        int32_t done = loadedCount(loader);
        for (int32_t i = 0; i < itemCount(loader); ++i) {
            if (!item(*loader, i).errorText.empty()) ++done;
        }
        if (done == itemCount(loader)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = secondsSince(start);
    for (int32_t i = 0; i < itemCount(loader); ++i) {
        if (!item(*loader, i).errorText.empty()) {
            std::fprintf(stderr, "%s: %s\n", item(*loader, i).name.c_str(),
                         item(*loader, i).errorText.c_str());
            std::exit(1);
        }
    }
    destroyLoader(loader);
    return seconds;
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    const int perKind = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const int32_t workers = processorCount();

    fixtures::TempDir folder("vistrel-loader-bench");
    std::printf("Making %d images of each kind in %s\n", perKind, folder.path().c_str());
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        writeImages(folder.path(), perKind);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not make the images\n");
        return 1;
    }

    std::vector<std::string> paths;
    for (int i = 0; i < perKind; ++i) {
        for (const Kind& kind : kinds) paths.push_back(folder.file(fileName(i, kind)));
    }
    for (const std::string& path : paths) fixtures::readFile(path);  // into the page cache

    const double count = static_cast<double>(paths.size());
    std::printf("\n%zu images, cell %d x %d, zoom 1, %d workers, best of %d\n", paths.size(),
                cellWidth, cellHeight, workers, repeats);
    std::printf("%-18s %14s %14s %14s %7s\n", "mode", "loader img/s", "1 thread img/s",
                "limit img/s", "ratio");
    for (uint32_t mode = CenterCrop; mode <= FitWindow; ++mode) {
        double oneThread = 1e30, loader = 1e30;
        for (int r = 0; r < repeats; ++r) {
            oneThread = std::min(oneThread, oneThreadSeconds(paths, mode));
            loader = std::min(loader, loaderSeconds(folder.path(), mode));
        }
        const double limit = count / oneThread * workers;
        const double achieved = count / loader;
        std::printf("%-18s %14.2f %14.2f %14.2f %7.3f\n", modeNames[mode], achieved,
                    count / oneThread, limit, achieved / limit);
        std::fflush(stdout);
    }
    std::printf("\npeak memory (ru_maxrss): %ld MiB\n", peakMegabytes());
    return 0;
}
