/*
 * Decodes the pictures of the loupe on one background thread and keeps the finished ones within a
 * byte budget. The caller replaces the whole list of wanted jobs, most urgent first; the thread
 * takes the first job without a result, decodes it without holding the lock, stores it if it is
 * still wanted and then reports it. The mutex guards the wanted list, the results and the decoding
 * and stop flags, and methods whose names end in Locked expect it to be held.
 */
#include "culling/loupe_loader.h"

#include <algorithm>
#include <cstring>

#include "pipeline/decode_image.h"
#include "pipeline/decode_region.h"
#include "pipeline/scale_image.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

// A few fitted screens and 1:1 windows; pictures beyond it are decoded again when wanted.
constexpr uint64_t defaultLoupeBudget = uint64_t(512) << 20;

// On failure the size goes back to zero, so a picture without pixels never claims dimensions.
bool allocate(LoupePicture& picture, int32_t width, int32_t height) {
    picture.width = width;
    picture.height = height;
    picture.pixels.reset(static_cast<uint8_t*>(allocatePixels(pixelBlockBytes(width, height))));
    if (picture.pixels) return true;
    picture.errorText = runtimeErrorText();
    picture.width = picture.height = 0;
    return false;
}

void loadFitted(const LoupeJob& job, LoupePicture& picture) {
    // A thumbnail of half the view: the decode then keeps at least the view's size, and never
    // decodes at full resolution what is shown at a quarter of it.
    TileRequest request;
    // Rounded up and at least 1: a view 1921 wide asks for 961, and an empty view still makes a
    // valid request.
    request.tileWidth = std::max(1, (job.view.width + 1) / 2);
    request.tileHeight = std::max(1, (job.view.height + 1) / 2);
    request.viewMode = ViewMode::FullThumbnail;
    request.autoRotate = job.autoRotate;
    std::optional<TileImage> source = decodeForTile(job.path, request, picture.errorText);
    if (!source) return;
    picture.imageWidth = source->width;
    picture.imageHeight = source->height;
    picture.covers = LoupeRect{0, 0, source->width, source->height};
    const LoupePlacement fit =
        loupePlacement(LoupeZoom{}, job.view, {source->width, source->height});
    // The image size and coverage set above stay filled in even when the picture ends up without
    // pixels.
    if (fit.width <= 0 || !allocate(picture, fit.width, fit.height)) return;
    // Shift and size count unreduced pixels, whereas the decoded image is smaller by the
    // reduction. With a reduction of 4, a shift of 8 and a width of 4000, the source runs from 2
    // to 1002.
    const float r = float(source->reduction);
    scaleRegion(picture.pixels.get(), fit.width, fit.height, source->image,
                float(source->shiftX) / r, float(source->shiftY) / r,
                float(source->shiftX + source->width) / r,
                float(source->shiftY + source->height) / r);
}

void loadRegion(const LoupeJob& job, LoupePicture& picture) {
    const PixelRect wanted{job.region.x, job.region.y, job.region.width, job.region.height};
    std::optional<TileImage> source =
        decodeRegion(job.path, wanted, job.autoRotate, picture.errorText);
    if (!source) return;
    picture.imageWidth = source->width;
    picture.imageHeight = source->height;
    // The wanted window may reach past the picture. For x -50 and width 200 in a picture 1000
    // wide, x0 is 0 and x1 is 150. Using x0 as the lower bound for x1 keeps the width from going
    // negative when the window lies wholly outside.
    const int32_t x0 = std::clamp(wanted.x, 0, source->width);
    const int32_t y0 = std::clamp(wanted.y, 0, source->height);
    const int32_t x1 = std::clamp(wanted.x + wanted.width, x0, source->width);
    const int32_t y1 = std::clamp(wanted.y + wanted.height, y0, source->height);
    picture.covers = LoupeRect{x0, y0, x1 - x0, y1 - y0};
    if (x1 <= x0 || y1 <= y0 || !allocate(picture, x1 - x0, y1 - y0)) return;
    // A decode that yielded only windows of the picture is read through their bands, a complete
    // one through bands over the whole image; both are addressed in picture coordinates.
    const ImageBands bands =
        source->windows ? source->windows->bands : ImageBands::whole(source->image);
    for (int32_t y = y0; y < y1; ++y) {
        // Rows are packed without padding, four bytes a pixel; the 64-bit offset keeps large
        // windows from overflowing.
        std::memcpy(picture.pixels.get() + int64_t(y - y0) * picture.width * 4, bands.at(x0, y),
                    size_t(picture.width) * 4);
    }
}

}  // namespace

LoupePicture loadLoupePicture(const LoupeJob& job) {
    LoupePicture picture;
    if (job.oneToOne())
        loadRegion(job, picture);
    else
        loadFitted(job, picture);
    return picture;
}

LoupeLoader::LoupeLoader(std::function<void()> ready, uint64_t byteBudget)
    : ready_(std::move(ready)), budget_(byteBudget > 0 ? byteBudget : defaultLoupeBudget) {
    // Started in the body, once the callback and budget it uses are set.
    thread_ = std::thread([this] { run(); });
}

LoupeLoader::~LoupeLoader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // Waits for a decode under way to end, so the callback cannot run after destruction.
    thread_.join();
}

void LoupeLoader::want(std::vector<LoupeJob> jobs) {
    {
        std::lock_guard lock(mutex_);
        wanted_ = std::move(jobs);
        trimLocked();
    }
    changed_.notify_all();
}

// The shared pointer keeps the picture alive for its holder even if a later trim drops it here.
std::shared_ptr<const LoupePicture> LoupeLoader::picture(const LoupeJob& job) const {
    std::lock_guard lock(mutex_);
    const auto found = done_.find(job);
    return found == done_.end() ? nullptr : found->second;
}

// The order of the wanted list is the order of urgency; jobs that already have a result are passed
// over.
bool LoupeLoader::nextJobLocked(LoupeJob& job) const {
    for (const LoupeJob& candidate : wanted_) {
        if (done_.count(candidate) == 0) {
            job = candidate;
            return true;
        }
    }
    return false;
}

bool LoupeLoader::idle() const {
    std::lock_guard lock(mutex_);
    LoupeJob ignored;
    return !decoding_ && !nextJobLocked(ignored);
}

void LoupeLoader::waitIdle() const {
    std::unique_lock lock(mutex_);
    LoupeJob ignored;
    changed_.wait(lock, [&] { return !decoding_ && !nextJobLocked(ignored); });
}

uint64_t LoupeLoader::heldBytes() const {
    std::lock_guard lock(mutex_);
    uint64_t bytes = 0;
    for (const auto& [job, picture] : done_) bytes += picture->bytes();
    return bytes;
}

void LoupeLoader::trimLocked() {
    // Only wanted pictures stay, and of those the most urgent within the budget (the first is
    // always kept: it is on screen).
    // The less urgent jobs past the budget are no longer wanted, so they are not decoded again.
    std::map<LoupeJob, std::shared_ptr<const LoupePicture>> kept;
    uint64_t bytes = 0;
    // With a budget of 512 MiB and finished pictures of 200, 250 and 100 MiB, the third would make
    // 550, so the list is cut to the first two. Jobs still without a result cost nothing here, but
    // those behind the cut go too.
    for (size_t i = 0; i < wanted_.size(); ++i) {
        const auto found = done_.find(wanted_[i]);
        if (found == done_.end()) continue;
        if (!kept.empty() && bytes + found->second->bytes() > budget_) {
            wanted_.resize(i);
            break;
        }
        bytes += found->second->bytes();
        kept.insert(*found);
    }
    done_ = std::move(kept);
}

void LoupeLoader::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        LoupeJob job;
        // The predicate also fills in the job, under the same lock hold that then sets the
        // decoding flag, so no waiter sees the loader idle in between.
        changed_.wait(lock, [&] { return stop_ || nextJobLocked(job); });
        if (stop_) return;
        decoding_ = true;
        lock.unlock();
        auto picture = std::make_shared<LoupePicture>(loadLoupePicture(job));
        lock.lock();
        decoding_ = false;
        // A request that moved on meanwhile drops the result.
        const bool wanted = std::find(wanted_.begin(), wanted_.end(), job) != wanted_.end();
        if (wanted) {
            // A failed decode is stored like any other, so it is not tried again for as long as it
            // stays wanted.
            done_[job] = std::move(picture);
            // May drop the picture just stored if it exceeds the budget; its job then leaves the
            // wanted list as well, which prevents an endless round of decoding.
            trimLocked();
        }
        changed_.notify_all();
        if (wanted && ready_) {
            // The callback runs on this thread without the lock, so it can call back into the
            // loader without a deadlock.
            lock.unlock();
            ready_();
            lock.lock();
        }
    }
}

}  // namespace vistrel
