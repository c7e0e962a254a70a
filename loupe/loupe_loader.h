#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collection/thumb_loader.h"
#include "loupe/loupe_geometry.h"
#include "pipeline/read_whole_file.h"

namespace vistrel {

// One picture the loupe shows: the fitted picture of a file for a view size, or (with a region)
// the 1:1 pixels of that part of the upright picture.
struct LoupeJob {
    std::string path;
    bool autoRotate = true;
    LoupeSize view;    // fitted: the view the picture is fitted into
    LoupeRect region;  // 1:1: the window of the upright picture at full resolution; empty: fitted
    bool oneToOne() const { return region.width > 0 && region.height > 0; }
    auto operator<=>(const LoupeJob&) const = default;
};

// Its pixels: R, G, B, A rows top to bottom, packed, in their own malloc'ed block.
struct LoupePicture {
    int32_t imageWidth = 0;  // the upright picture at full resolution
    int32_t imageHeight = 0;
    LoupeRect covers;   // what the pixels show, in full-resolution pixels of the picture
    int32_t width = 0;  // of the pixels: the fitted size, or covers' size at 1:1
    int32_t height = 0;
    std::unique_ptr<uint8_t[], FreeDeleter> pixels;
    std::string errorText;  // set when the file could not be decoded; no pixels then

    uint64_t bytes() const { return uint64_t(width) * uint64_t(height) * 4; }
};

// Decodes one job on the calling thread: the fitted picture from the reduced-scale decode that
// stays at least the view's size, filtered down to exactly the fitted size; the 1:1 window by the
// partial decode of a JPEG or a raw file's Bayer mosaic (whole for other files).
LoupePicture loadLoupePicture(const LoupeJob& job);

// Prepares the loupe's pictures on the tile loader's workers. The list of wanted jobs is replaced
// with every request, most urgent first: the newest request wins, a decode that ends for a job no
// longer wanted is dropped, and only pictures of wanted jobs are kept, within a byte budget that is
// counted within the tile loader's.
class LoupeLoader {
public:
    // ready runs on a loading thread whenever a picture was added; keep it short. It is never
    // called once the loader is destroyed. byteBudget 0: the tile loader's side budget.
    explicit LoupeLoader(std::function<void()> ready = {}, uint64_t byteBudget = 0);
    // Pictures being decoded finish on their worker and are dropped.
    ~LoupeLoader();
    LoupeLoader(const LoupeLoader&) = delete;
    LoupeLoader& operator=(const LoupeLoader&) = delete;

    // Wants the jobs and hands their decodes to the tiles' workers: ahead of every tile while the
    // loupe is shown, after the visible tiles while the grid is.
    void want(ThumbLoader& tiles, std::vector<LoupeJob> jobs, bool aheadOfTiles = true);
    // The finished picture of a job, or null while it is not ready.
    std::shared_ptr<const LoupePicture> picture(const LoupeJob& job) const;
    // Nothing wanted is left to decode.
    bool idle() const;
    void waitIdle() const;
    uint64_t heldBytes() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vistrel
