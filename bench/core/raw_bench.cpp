// Camera raw files, per 24-megapixel DNG, next to LibRaw's own sample tools measured in the same
// run:
//   - "Full thumbnail" from the embedded full-size JPEG preview, against simple_dcraw -e extracting
//     the preview and vipsthumbnail thumbnailing it;
//   - "Center crop" of such a file, against "Center crop" of the preview saved as a JPEG file;
//   - "Center crop" of a file without a preview, its windows developed alone, against dcraw_emu's
//     whole development with the same options (camera white balance, sRGB, 8 bits, its default
//     demosaicing), on one OpenMP thread as here and on all of them, and against LibRaw's whole
//     development in this process (the road a file other than a Bayer mosaic takes); with the
//     PSNR of the tile against the same tile of LibRaw's development;
//   - the memory each kind of decode holds at its peak (its own process's resident peak above
//     what it held before), next to what the decode budget counts for it.
//
//   raw_bench [files = 4]
//
// The peers (Debian packages libraw-bin and libvips-tools) are looked for on PATH; a missing one
// leaves its column out.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/image_files.h"
#include "fixtures/raw_files.h"
#include "pipeline/decode_image.h"
#include "pipeline/formats/raw.h"
#include "pipeline/orientation.h"
#include "pipeline/tile_composer.h"
#include "pipeline/view_mode.h"
#include "vips_peer.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t cellWidth = 500;
constexpr int32_t cellHeight = 375;
constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program to its end, its output to /dev/null, with extra environment entries; false when
// it could not run or failed.
bool run(const std::vector<std::string>& command,
         const std::vector<std::string>& environment = {}) {
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = environment;
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const bool spawned =
        posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// One tile as the loader makes it; exits on a failure.
void tile(const std::string& path, ViewMode mode, std::vector<uint8_t>& pixels) {
    std::string error;
    std::optional<TileImage> image =
        decodeForTile(path, TileRequest{cellWidth, cellHeight, mode, 0, 0, true}, error);
    if (!image) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    composeTile(pixels.data(), cellWidth, cellHeight, *image, mode, 0, 0);
}

// Seconds per file of `work` over the files, after one round to warm up.
template <typename Work>
double perFile(const std::vector<std::string>& paths, Work work) {
    for (const std::string& path : paths) work(path);
    const Clock::time_point start = Clock::now();
    for (const std::string& path : paths) work(path);
    return secondsSince(start) / double(paths.size());
}

uint64_t statusKiB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    uint64_t kib = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0) {
            std::sscanf(line + length, " %lu", &kib);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// The resident peak of one decode above what its process held before, in MiB: measured in a
// child, whose peak starts at its resident size once reset.
double peakMiB(const std::string& path, ViewMode mode) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const int reset = open("/proc/self/clear_refs", O_WRONLY);
        if (reset >= 0) {
            [[maybe_unused]] ssize_t written = write(reset, "5", 1);
            close(reset);
        }
        const uint64_t before = statusKiB("VmRSS:");
        std::string error;
        const bool ok =
            decodeForTile(path, TileRequest{cellWidth, cellHeight, mode, 0, 0, true}, error)
                .has_value();
        const double mib = ok ? double(statusKiB("VmHWM:") - before) / 1024 : -1;
        [[maybe_unused]] ssize_t written = write(channel[1], &mib, sizeof mib);
        _exit(0);
    }
    close(channel[1]);
    double mib = -1;
    if (read(channel[0], &mib, sizeof mib) != sizeof mib) mib = -1;
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return mib;
}

// PSNR of the R, G and B bytes of two tiles, in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squares = 0;
    int64_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        squares += d * d;
        ++count;
    }
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / squares);
}

void printRow(const char* what, double ours, const char* peerName, double peer) {
    if (peer > 0) {
        std::printf("%-44s %8.1f ms   %-36s %8.1f ms   %.2fx\n", what, ours * 1000, peerName,
                    peer * 1000, peer / ours);
    } else {
        std::printf("%-44s %8.1f ms   %-36s %11s\n", what, ours * 1000, peerName, "(absent)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    fixtures::TempDir folder("vistrel-raw-bench");
    std::printf(
        "Making %d photograph-like %d x %d DNG files with and without a full-size JPEG "
        "preview in %s\n",
        count, photoWidth, photoHeight, folder.path().c_str());
    std::fflush(stdout);
    std::vector<std::string> withPreview, previews, rawOnly;
    for (int i = 0; i < count; ++i) {
        fixtures::DngParts parts;
        parts.sensor = fixtures::photoLike(photoWidth, photoHeight, uint32_t(i + 1));
        const std::string stem = folder.file("photo" + std::to_string(i));
        rawOnly.push_back(stem + "-raw.dng");
        fixtures::writeFile(rawOnly.back(), fixtures::encodeDng(parts));
        parts.fullPreview = fixtures::encodeJpeg(parts.sensor, 90);
        parts.smallPreview = fixtures::encodeJpeg(fixtures::photoLike(256, 171, 1), 90);
        withPreview.push_back(stem + ".dng");
        fixtures::writeFile(withPreview.back(), fixtures::encodeDng(parts));
        previews.push_back(stem + "-preview.jpg");
        fixtures::writeFile(previews.back(), parts.fullPreview);
    }
    std::vector<uint8_t> pixels(size_t(cellWidth) * cellHeight * 4);
    const auto simpleDcraw = onPath("simple_dcraw");
    const auto vips = onPath("vipsthumbnail");
    const auto dcrawEmu = onPath("dcraw_emu");

    std::printf("\nPer file, one at a time, cell %d x %d\n", cellWidth, cellHeight);
    const double thumb =
        perFile(withPreview, [&](const std::string& p) { tile(p, FullThumbnail, pixels); });
    double peer = -1;
    if (simpleDcraw && vips) {
        const std::string size = std::to_string(cellWidth) + "x" + std::to_string(cellHeight);
        const std::string output = folder.path() + "/%s.v";
        bool ok = true;
        peer = perFile(withPreview, [&](const std::string& p) {
            ok = run({*simpleDcraw, "-e", p}) &&
                 run({*vips, p + ".thumb.jpg", "-s", size, "-o", output}) && ok;
        });
        if (!ok) peer = -1;
    }
    printRow("Full thumbnail of a DNG (preview)", thumb, "simple_dcraw -e + vipsthumbnail", peer);

    const double crop =
        perFile(withPreview, [&](const std::string& p) { tile(p, CenterCrop, pixels); });
    const double jpegCrop =
        perFile(previews, [&](const std::string& p) { tile(p, CenterCrop, pixels); });
    printRow("Center crop of a DNG (preview)", crop, "Center crop of the preview as .jpg",
             jpegCrop);

    const double developed =
        perFile(rawOnly, [&](const std::string& p) { tile(p, CenterCrop, pixels); });
    std::vector<uint8_t> whole(pixels.size());
    const double wholeDevelopment = perFile(rawOnly, [&](const std::string& p) {
        std::string error;
        std::optional<DecodedImage> image = decodeImage(p, error);
        if (!image) {
            std::fprintf(stderr, "%s: %s\n", p.c_str(), error.c_str());
            std::exit(1);
        }
        composeTile(whole.data(), cellWidth, cellHeight, *image, CenterCrop, 0, 0);
    });
    printRow("Raw windows, Center crop", developed, "LibRaw's whole development, here",
             wholeDevelopment);
    tile(rawOnly.back(), CenterCrop, pixels);  // the file `whole` was made of last
    std::printf("%-44s %.1f dB against LibRaw's whole development\n", "  the tile's PSNR",
                psnr(pixels, whole));
    for (const bool oneThread : {true, false}) {
        double tool = -1;
        if (dcrawEmu) {
            bool ok = true;
            tool = perFile(rawOnly, [&](const std::string& p) {
                ok = run({*dcrawEmu, "-w", "-o", "1", "-Z", "-", p},
                         oneThread ? std::vector<std::string>{"OMP_NUM_THREADS=1"}
                                   : std::vector<std::string>{}) &&
                     ok;
            });
            if (!ok) tool = -1;
        }
        printRow("Raw windows, Center crop", developed,
                 oneThread ? "dcraw_emu -w -o 1, OMP_NUM_THREADS=1" : "dcraw_emu -w -o 1", tool);
        if (tool > 0) {
            std::printf("%-44s %.3f of its time (target at most 0.15)\n", "", developed / tool);
        }
    }
    const double half =
        perFile(rawOnly, [&](const std::string& p) { tile(p, FullThumbnail, pixels); });
    printRow("Developed raw at half size, Full thumbnail", half, "", -1);

    std::printf("\nPeak memory of one decode, MiB (resident peak above the process's own)\n");
    std::string error;
    const std::optional<RawFacts> facts = inspectRaw(rawOnly.front(), error);
    if (!facts) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    struct Row {
        const char* what;
        std::string path;
        ViewMode mode;
        double claimed;  // MiB the budget counts, where known here
    };
    const double mib = 1024.0 * 1024.0;
    const Row rows[] = {
        {"preview, Full thumbnail", withPreview.front(), FullThumbnail, -1},
        {"preview, Center crop", withPreview.front(), CenterCrop, -1},
        {"developed at half size, Full thumbnail", rawOnly.front(), FullThumbnail,
         double(facts->halfDevelopPeakBytes) / mib},
        {"raw windows, Center crop", rawOnly.front(), CenterCrop,
         double(facts->unpackPeakBytes) / mib},
        {"LibRaw's whole development (loupe, non-Bayer)", "", CenterCrop,
         double(facts->developPeakBytes) / mib},
    };
    for (const Row& row : rows) {
        if (row.path.empty()) {
            std::printf("%-44s %16s   counted %7.1f\n", row.what, "", row.claimed);
            continue;
        }
        const double measured = peakMiB(row.path, row.mode);
        if (row.claimed > 0) {
            std::printf("%-44s measured %7.1f   counted %7.1f\n", row.what, measured, row.claimed);
        } else {
            std::printf("%-44s measured %7.1f\n", row.what, measured);
        }
    }
    return 0;
}
