// Validation and cost of the burst sharpness score.
//
// Validation: bursts of 6 frames made from real photographs (the folder given, by default
// build/bench-photos from scripts/get-bench-photos.sh; photograph-like pictures made in code when
// it is missing): each frame a window of the photograph shifted by up to 2 %, with sensor-like
// noise of one level per burst, and one of three kinds of blur per burst: Gaussian (sigma 0, 0.6,
// ... 3 px), motion (0, 3, ... 15 px at a random angle), or a subject in focus on a background
// blurred by sigma 3 against frames blurred all over (sigma 0.6 ... 3). Reports how often the
// sharpest frame scores highest (target at least 95 % of 200 bursts) and Kendall's tau between
// the score order and the blur order.
//
// Cost: on a 24-megapixel JPEG, the score (brightness plane and cells) next to TurboJPEG's full
// decode of the file into RGBA memory already touched, the decode's true cost, measured in the same
// run (target: at most 0.5 of it), and the score with a grey-only decode of its own for reference.
//
//   build/sharpness_bench [photo folder] [bursts = 200]

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bursts/luma_plane.h"
#include "bursts/sharpness.h"
#include "fixtures/burst_frames.h"
#include "fixtures/image_files.h"
#include "pipeline/decode_image.h"

using namespace vistrel;
using namespace fixtures;

namespace {

constexpr int framesPerBurst = 6;

// The photograph averaged down by a whole factor to at most 1600 pixels across: a whole frame's
// worth of detail at a size the blurs can be made at quickly.
LumaPlane reduced(const LumaPlane& plane) {
    const int32_t k = std::max<int32_t>(1, (plane.width + 1599) / 1600);
    if (k == 1) return plane;
    LumaPlane out;
    out.width = plane.width / k;
    out.height = plane.height / k;
    out.values.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            uint32_t sum = 0;
            for (int32_t dy = 0; dy < k; ++dy)
                for (int32_t dx = 0; dx < k; ++dx) sum += plane.at(x * k + dx, y * k + dy);
            out.values[static_cast<size_t>(y) * out.width + x] =
                static_cast<uint8_t>((sum + static_cast<uint32_t>(k * k) / 2) / (k * k));
        }
    }
    return out;
}

std::vector<LumaPlane> loadSources(const std::string& folder) {
    std::vector<LumaPlane> sources;
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        std::string error;
        std::optional<DecodedImage> image = decodeImage(path, error);
        if (!image) continue;
        LumaPlane luma = reduced(lumaOf(*image));
        if (luma.width < 400 || luma.height < 300) continue;
        // Numbered copies of one photograph add nothing.
        if (std::any_of(sources.begin(), sources.end(),
                        [&](const LumaPlane& s) { return s.values == luma.values; }))
            continue;
        sources.push_back(std::move(luma));
    }
    if (sources.empty()) {
        std::printf(
            "no photographs in %s (scripts/get-bench-photos.sh); using pictures made in code\n",
            folder.c_str());
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            sources.push_back(makeScenePlane(1056, 704, seed));
        }
    }
    return sources;
}

// The most detailed window of that size in the frame (by the score's own cells): where a
// photographer's subject in focus is.
std::pair<int32_t, int32_t> mostDetailedWindow(const LumaPlane& frame, int32_t width,
                                               int32_t height) {
    std::pair<int32_t, int32_t> best{0, 0};
    double bestScore = -1;
    for (int32_t y = 0; y + height <= frame.height; y += std::max(1, height / 8)) {
        for (int32_t x = 0; x + width <= frame.width; x += std::max(1, width / 8)) {
            const double score = sharpnessScore(cropPlane(frame, x, y, width, height));
            if (score > bestScore) {
                bestScore = score;
                best = {x, y};
            }
        }
    }
    return best;
}

// Kendall's tau between the scores and the blur ranks (0 the sharpest): 1 when the scores fall
// exactly as the blur grows.
double kendallTau(const std::vector<double>& scores, const std::vector<int>& blurRank) {
    int concordant = 0;
    int discordant = 0;
    for (size_t i = 0; i < scores.size(); ++i) {
        for (size_t j = i + 1; j < scores.size(); ++j) {
            const double s = (scores[i] - scores[j]) * (blurRank[j] - blurRank[i]);
            if (s > 0) ++concordant;
            if (s < 0) ++discordant;
        }
    }
    const int pairs = static_cast<int>(scores.size() * (scores.size() - 1) / 2);
    return static_cast<double>(concordant - discordant) / pairs;
}

void validate(const std::vector<LumaPlane>& sources, int bursts) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const char* kinds[] = {"Gaussian", "motion", "subject"};
    int firstRight[3] = {};
    int counted[3] = {};
    double tauSum[3] = {};
    for (int b = 0; b < bursts; ++b) {
        const int kind = b % 3;
        const LumaPlane& source = sources[static_cast<size_t>(b) % sources.size()];
        // Each frame 96 % of the photograph, shifted by up to 2 % of it.
        const int32_t frameWidth = source.width * 24 / 25;
        const int32_t frameHeight = source.height * 24 / 25;
        const int32_t maxDx = source.width / 50;
        const int32_t maxDy = source.height / 50;
        const int32_t baseX =
            static_cast<int32_t>(unit(random) * (source.width - frameWidth - maxDx));
        const int32_t baseY =
            static_cast<int32_t>(unit(random) * (source.height - frameHeight - maxDy));
        const auto [subjectX, subjectY] =
            mostDetailedWindow(cropPlane(source, baseX, baseY, frameWidth, frameHeight),
                               frameWidth / 4, frameHeight / 4);
        const double noise = 1.0 + 2.0 * unit(random);
        const double angle = unit(random) * 180.0;
        std::vector<double> scores;
        std::vector<int> ranks(framesPerBurst);
        std::iota(ranks.begin(), ranks.end(), 0);
        std::shuffle(ranks.begin(), ranks.end(), random);
        for (const int rank : ranks) {
            const int32_t dx = static_cast<int32_t>(unit(random) * maxDx);
            const int32_t dy = static_cast<int32_t>(unit(random) * maxDy);
            LumaPlane frame = cropPlane(source, baseX + dx, baseY + dy, frameWidth, frameHeight);
            if (kind == 0) {
                frame = gaussianBlur(frame, 0.6 * rank);
            } else if (kind == 1) {
                frame = motionBlur(frame, 3 * rank, angle);
            } else if (rank == 0) {
                frame = blurOutside(frame, subjectX - dx, subjectY - dy, frameWidth / 4,
                                    frameHeight / 4, 3.0);
            } else {
                // Blurred all over: a missed focus, visibly soft (sigma 1 to 3).
                frame = gaussianBlur(frame, 0.5 + 0.5 * rank);
            }
            frame = addSensorNoise(frame, noise, static_cast<uint32_t>(b * 16 + rank));
            scores.push_back(sharpnessScore(frame));
        }
        const size_t best =
            static_cast<size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
        // Each miss is listed, scores by blur rank, to show how near it was.
        if (ranks[best] != 0) {
            std::printf("missed: %s burst %d, noise %.2f, scores:", kinds[kind], b, noise);
            for (int rank = 0; rank < framesPerBurst; ++rank) {
                const size_t at = static_cast<size_t>(std::find(ranks.begin(), ranks.end(), rank) -
                                                      ranks.begin());
                std::printf(" %.1f", scores[at]);
            }
            std::printf("\n");
        }
        firstRight[kind] += ranks[best] == 0 ? 1 : 0;
        ++counted[kind];
        tauSum[kind] += kendallTau(scores, ranks);
    }
    int allRight = 0;
    double allTau = 0;
    std::printf("%-10s %8s %16s %12s\n", "blur", "bursts", "sharpest first", "mean tau");
    for (int k = 0; k < 3; ++k) {
        if (counted[k] == 0) continue;
        std::printf("%-10s %8d %15.1f%% %12.3f\n", kinds[k], counted[k],
                    100.0 * firstRight[k] / counted[k], tauSum[k] / counted[k]);
        allRight += firstRight[k];
        allTau += tauSum[k];
    }
    std::printf("%-10s %8d %15.1f%% %12.3f   (target: at least 95 %%)\n", "all", bursts,
                100.0 * allRight / bursts, allTau / bursts);
}

template <typename F>
double bestMs(int runs, F&& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    return best;
}

void measureCost() {
    TempDir dir("vistrel-bench");
    const std::string path = dir.file("24mp.jpg");
    const Rgba picture = photoLike(6000, 4000, 3);
    const std::vector<uint8_t> jpeg = encodeJpeg(picture, 90);
    writeFile(path, jpeg);
    std::string error;
    std::optional<DecodedImage> decoded = decodeImage(path, error);
    if (!decoded) {
        std::printf("decode failed: %s\n", error.c_str());
        return;
    }
    const int runs = 5;
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> rgba(static_cast<size_t>(6000) * 4000 * 4, 1);
    const double fullDecode = bestMs(runs, [&] {
        tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgba.data(),
                      6000, 6000 * 4, 4000, TJPF_RGBA, 0);
    });
    double sink = 0;
    const double score = bestMs(runs, [&] { sink += sharpnessScore(lumaOf(*decoded)); });
    LumaPlane grey{6000, 4000, std::vector<uint8_t>(static_cast<size_t>(6000) * 4000, 1)};
    const double greyDecodeAndScore = bestMs(runs, [&] {
        tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      grey.values.data(), 6000, 6000, 4000, TJPF_GRAY, 0);
        sink += sharpnessScore(grey);
    });
    tjDestroy(handle);
    std::printf("\n24-megapixel JPEG, best of %d, one thread:\n", runs);
    std::printf("  full decode to RGBA, touched memory %8.1f ms\n", fullDecode);
    std::printf(
        "  score of the decoded picture        %8.1f ms  %.2f of the decode (target <= 0.5)\n",
        score, score / fullDecode);
    std::printf("  grey-only decode + score            %8.1f ms  %.2f of the decode\n",
                greyDecodeAndScore, greyDecodeAndScore / fullDecode);
    if (sink < 0) std::printf("%f\n", sink);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string folder = argc > 1 ? argv[1] : "build/bench-photos";
    const int bursts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const std::vector<LumaPlane> sources = loadSources(folder);
    std::printf("%zu source pictures, %d bursts of %d frames\n", sources.size(), bursts,
                framesPerBurst);
    validate(sources, bursts);
    measureCost();
    return 0;
}
