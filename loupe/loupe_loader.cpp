#include "loupe/loupe_loader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "pipeline/decode_image.h"
#include "pipeline/decode_region.h"
#include "pipeline/scale_image.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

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
    request.tileWidth = std::max(1, (job.view.width + 1) / 2);
    request.tileHeight = std::max(1, (job.view.height + 1) / 2);
    request.viewMode = ViewMode::FullThumbnail;
    request.autoRotate = job.autoRotate;
    std::optional<TileImage> source = decodeForTile(job.path, request, picture.errorText);
    // The loupe measures the picture by its fitted view: a stand-in smaller than it will not do.
    if (source && source->standIn) {
        source = decodeForTile(job.path, wholePictureRequest(job.autoRotate), picture.errorText);
    }
    if (!source) return;
    picture.imageWidth = source->width;
    picture.imageHeight = source->height;
    picture.covers = LoupeRect{0, 0, source->width, source->height};
    const LoupePlacement fit =
        loupePlacement(LoupeZoom{}, job.view, {source->width, source->height});
    if (fit.width <= 0 || !allocate(picture, fit.width, fit.height)) return;
    const float r = float(source->reduction);
    const float x0 = float(source->shiftX) / r, y0 = float(source->shiftY) / r;
    const float x1 = float(source->shiftX + source->width) / r;
    const float y1 = float(source->shiftY + source->height) / r;
    // A photograph is shrunk by the area average: the filter would cost as much as the decode.
    if (!scaleAreaOpaque(picture.pixels.get(), fit.width, fit.height, source->image, x0, y0, x1,
                         y1))
        scaleRegion(picture.pixels.get(), fit.width, fit.height, source->image, x0, y0, x1, y1);
}

void loadRegion(const LoupeJob& job, LoupePicture& picture) {
    const PixelRect wanted{job.region.x, job.region.y, job.region.width, job.region.height};
    std::optional<TileImage> source =
        decodeRegion(job.path, wanted, job.autoRotate, picture.errorText);
    if (!source) return;
    picture.imageWidth = source->width;
    picture.imageHeight = source->height;
    const int32_t x0 = std::clamp(wanted.x, 0, source->width);
    const int32_t y0 = std::clamp(wanted.y, 0, source->height);
    const int32_t x1 = std::clamp(wanted.x + wanted.width, x0, source->width);
    const int32_t y1 = std::clamp(wanted.y + wanted.height, y0, source->height);
    picture.covers = LoupeRect{x0, y0, x1 - x0, y1 - y0};
    if (x1 <= x0 || y1 <= y0 || !allocate(picture, x1 - x0, y1 - y0)) return;
    const ImageBands bands =
        source->windows ? source->windows->bands : ImageBands::whole(source->image);
    for (int32_t y = y0; y < y1; ++y) {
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

struct LoupeLoader::Shared {
    // Guards every field but held's value.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // a picture finished
    std::function<void()> ready;
    uint64_t configuredBudget = 0;
    uint64_t budget = 0;
    std::vector<LoupeJob> wanted;
    std::map<LoupeJob, std::shared_ptr<const LoupePicture>> done;
    std::set<LoupeJob> running;
    bool closed = false;
    // The bytes of done, read by the tile loader without this lock.
    const std::shared_ptr<std::atomic<uint64_t>> held = std::make_shared<std::atomic<uint64_t>>(0);

    bool wantedLocked(const LoupeJob& job) const {
        return std::find(wanted.begin(), wanted.end(), job) != wanted.end();
    }
    bool pendingLocked() const {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const LoupeJob& job) { return done.count(job) == 0; });
    }
    void trimLocked();
    void run(const LoupeJob& job);
};

void LoupeLoader::Shared::trimLocked() {
    // Only wanted pictures stay, and of those the most urgent within the budget (the first is
    // always kept: it is on screen). The less urgent jobs past the budget are no longer wanted, so
    // they are not decoded again.
    std::map<LoupeJob, std::shared_ptr<const LoupePicture>> kept;
    uint64_t bytes = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto found = done.find(wanted[i]);
        if (found == done.end()) continue;
        if (!kept.empty() && bytes + found->second->bytes() > budget) {
            wanted.resize(i);
            break;
        }
        bytes += found->second->bytes();
        kept.insert(*found);
    }
    done = std::move(kept);
    held->store(bytes);
}

// On a tile loader's worker.
void LoupeLoader::Shared::run(const LoupeJob& job) {
    {
        std::lock_guard lock(mutex);
        if (closed || !wantedLocked(job) || done.count(job) != 0 || running.count(job) != 0) return;
        running.insert(job);
    }
    auto picture = std::make_shared<const LoupePicture>(loadLoupePicture(job));
    std::lock_guard lock(mutex);
    running.erase(job);
    // A request that moved on meanwhile drops the result.
    if (closed || !wantedLocked(job)) return;
    done[job] = std::move(picture);
    trimLocked();
    changed.notify_all();
    // Under the lock, so that it never runs once the destructor took it.
    if (ready) ready();
}

LoupeLoader::LoupeLoader(std::function<void()> ready, uint64_t byteBudget)
    : shared_(std::make_shared<Shared>()) {
    shared_->ready = std::move(ready);
    shared_->configuredBudget = byteBudget;
}

LoupeLoader::~LoupeLoader() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->ready = nullptr;
    shared_->wanted.clear();
    shared_->done.clear();
    shared_->held->store(0);
    shared_->changed.notify_all();
}

void LoupeLoader::want(ThumbLoader& tiles, std::vector<LoupeJob> jobs, bool aheadOfTiles) {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->budget =
            shared_->configuredBudget > 0 ? shared_->configuredBudget : tiles.sideBudget();
        shared_->wanted = std::move(jobs);
        shared_->trimLocked();
        for (const LoupeJob& job : shared_->wanted) {
            if (shared_->done.count(job) != 0 || shared_->running.count(job) != 0) continue;
            tasks.push_back([shared = shared_, job] { shared->run(job); });
        }
    }
    // Outside this lock: the tile loader's lock is never taken under it.
    tiles.setSideWork(std::move(tasks), aheadOfTiles, shared_->held);
}

std::shared_ptr<const LoupePicture> LoupeLoader::picture(const LoupeJob& job) const {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->done.find(job);
    return found == shared_->done.end() ? nullptr : found->second;
}

bool LoupeLoader::idle() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->pendingLocked();
}

void LoupeLoader::waitIdle() const {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !shared_->pendingLocked(); });
}

uint64_t LoupeLoader::heldBytes() const {
    return shared_->held->load();
}

}  // namespace vistrel
