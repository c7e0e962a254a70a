#include "collection/thumb_loader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <utility>
#include <vector>

#include "collection/scan_folder.h"
#include "platform/processor_count.h"

namespace {

using Semaphore = std::counting_semaphore<0x7FFFFFFF>;

constexpr TileParams initialParams{0, 0, FullThumbnail, 1, 0};
// Below normal: enough for the user-interface thread to win the processor whenever it wants it.
constexpr int workerNiceSteps = 4;
constexpr int lowestNice = 19;

enum class ThreadKind { Worker, CropRequests };

}  // namespace

class ThumbLoader {
public:
    explicit ThumbLoader(int32_t slots) : workerCount(slots), decodeSlots(slots) {}

    // Guards the fields from here to the blank line.
    mutable std::mutex lock;
    std::vector<std::unique_ptr<ThumbItem>> items;  // records keep their address in the list
    std::vector<ThumbItem> results;                 // each owns its tile
    int32_t loadedCount = 0;
    TileParams params = initialParams;
    bool stopping = false;
    int32_t nextIndex = 0;
    int32_t generation = 0;
    std::deque<ThumbItem> requests;  // never own a tile
    // Stand-ins for threads that could not start; set before any thread is first woken.
    bool cropThreadTakesItems = false;
    bool workersTakeRequests = false;

    bool paused = false;  // user-interface thread only
    int32_t workerCount;  // decode slots, and the workers asked for
    std::function<bool(ThumbItem&)> load;
    std::vector<std::thread> workers;  // the ones that started
    std::thread priorityThread;        // not joinable when it could not start
    Semaphore workSignal{0};
    Semaphore decodeSlots;
    Semaphore requestSignal{0};
};

namespace {

void lowerOwnPriority() {
    const pid_t thread = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, thread, std::min(nice + workerNiceSteps, lowestNice));
}

void stamp(ThumbItem& job, const TileParams& params) {
    job.tileWidth = params.tileWidth;
    job.tileHeight = params.tileHeight;
    job.viewMode = params.viewMode;
    job.cornerOffset = params.cornerOffset;
}

bool madeWith(const ThumbItem& result, const TileParams& params) {
    return result.tileWidth == params.tileWidth && result.tileHeight == params.tileHeight &&
           result.viewMode == params.viewMode && result.cornerOffset == params.cornerOffset;
}

// Under the lock: a crop request first where this thread serves them, else the next item of the
// thread's generation. False when there is nothing to take.
bool takeJob(ThumbLoader& loader, bool servesRequests, bool servesItems, int32_t generation,
             ThumbItem& job) {
    if (servesRequests && !loader.requests.empty()) {
        job = std::move(loader.requests.front());
        loader.requests.pop_front();
    } else {
        if (!servesItems || loader.generation != generation) return false;
        // The index is used up even when it is refused.
        const int32_t index = loader.nextIndex++;
        if (index >= static_cast<int32_t>(loader.items.size()) || loader.params.tileWidth == 0) {
            return false;
        }
        job = *loader.items[index];
    }
    job.tile = nullptr;  // the item's tile stays the item's
    stamp(job, loader.params);
    return true;
}

void runLoad(ThumbLoader& loader, ThumbItem& job) {
    loader.decodeSlots.acquire();
    if (loader.load(job)) {
        job.errorText.clear();  // an image that loads now no longer shows an old failure
    } else {
        job.tile = nullptr;
    }
    {
        std::lock_guard guard(loader.lock);
        loader.results.push_back(std::move(job));
    }
    // Handed over before the slot returns, so a pause that holds every slot also finds every
    // finished result waiting.
    loader.decodeSlots.release();
}

void threadMain(ThumbLoader& loader, ThreadKind kind) {
    if (kind == ThreadKind::Worker) lowerOwnPriority();
    Semaphore& signal = kind == ThreadKind::Worker ? loader.workSignal : loader.requestSignal;
    for (;;) {
        signal.acquire();
        int32_t generation = 0;
        bool servesRequests = false;
        bool servesItems = false;
        {
            std::lock_guard guard(loader.lock);
            if (loader.stopping) return;
            generation = loader.generation;
            servesRequests = kind == ThreadKind::CropRequests || loader.workersTakeRequests;
            servesItems = kind == ThreadKind::Worker || loader.cropThreadTakesItems;
        }
        for (;;) {
            ThumbItem job;
            {
                std::lock_guard guard(loader.lock);
                if (loader.stopping) return;
                if (!takeJob(loader, servesRequests, servesItems, generation, job)) break;
            }
            runLoad(loader, job);
        }
    }
}

// Drops every tile and lets the workers walk the list again from the start, with new parameters
// when given: stored under the same lock, so that no worker takes a job with them in the old
// generation.
void requeueAll(ThumbLoader& loader, const TileParams* params = nullptr) {
    {
        std::lock_guard guard(loader.lock);
        if (params) loader.params = *params;
        for (auto& item : loader.items) {
            std::free(item->tile);
            item->tile = nullptr;
        }
        ++loader.generation;
        loader.loadedCount = 0;
        loader.nextIndex = 0;
    }
    if (!loader.workers.empty()) {
        loader.workSignal.release(static_cast<std::ptrdiff_t>(loader.workers.size()));
    }
    if (loader.cropThreadTakesItems) loader.requestSignal.release();
}

std::thread startThread(ThumbLoader& loader, ThreadKind kind, const LoaderOptions& options) {
    std::function<void()> body = [&loader, kind] { threadMain(loader, kind); };
    try {
        return options.startThread ? options.startThread(std::move(body))
                                   : std::thread(std::move(body));
    } catch (const std::system_error&) {
        return std::thread();
    }
}

}  // namespace

ThumbLoader* createLoader(const std::string& folder) {
    return createLoader(folder, {});
}

ThumbLoader* createLoader(const std::string& folder, const LoaderOptions& options) {
    const int32_t workerCount = options.workerCount > 0 ? options.workerCount : processorCount();
    auto* loader = new ThumbLoader(workerCount);
    loader->load = options.load ? options.load : loadTile;

    // A thread that cannot start is done without; the others cover its work (see LoaderOptions).
    loader->workers.reserve(static_cast<size_t>(workerCount));
    for (int32_t i = 0; i < workerCount; ++i) {
        std::thread worker = startThread(*loader, ThreadKind::Worker, options);
        if (worker.joinable()) loader->workers.push_back(std::move(worker));
    }
    loader->priorityThread = startThread(*loader, ThreadKind::CropRequests, options);
    {
        std::lock_guard guard(loader->lock);
        loader->cropThreadTakesItems = loader->workers.empty();
        loader->workersTakeRequests = !loader->priorityThread.joinable();
        loader->params = initialParams;
    }

    requeueAll(*loader);
    std::vector<ThumbItem> scanned = scanFolder(folder);
    std::vector<std::unique_ptr<ThumbItem>> records;
    records.reserve(scanned.size());
    for (ThumbItem& item : scanned) records.push_back(std::make_unique<ThumbItem>(std::move(item)));
    {
        std::lock_guard guard(loader->lock);
        for (auto& record : records) {
            record->tileWidth = loader->params.tileWidth;
            record->tileHeight = loader->params.tileHeight;
        }
        loader->items = std::move(records);
    }
    requeueAll(*loader);
    return loader;
}

void destroyLoader(ThumbLoader* loader) {
    if (!loader) return;
    // A paused loader's threads would wait for decode slots that never come back.
    setPaused(*loader, false);
    {
        std::lock_guard guard(loader->lock);
        loader->stopping = true;
    }
    requeueAll(*loader);
    loader->requestSignal.release();
    for (std::thread& worker : loader->workers) worker.join();
    if (loader->priorityThread.joinable()) loader->priorityThread.join();

    {
        std::lock_guard guard(loader->lock);
        while (!loader->items.empty()) {
            std::free(loader->items.back()->tile);
            loader->items.pop_back();
        }
        for (ThumbItem& result : loader->results) std::free(result.tile);
        loader->results.clear();
        loader->requests.clear();  // their tile references are not theirs
        loader->loadedCount = 0;
    }
    delete loader;
}

void setTileParams(ThumbLoader& loader, int32_t tileWidth, int32_t tileHeight, uint32_t viewMode,
                   int32_t pixelZoom, int32_t cornerOffset) {
    // The crop modes copy pixels 1:1 into a tile the zoom times smaller; the grid enlarges it.
    if (viewMode == CenterCrop || viewMode == CenterCorners) {
        const int32_t zoom = std::max(pixelZoom, 1);
        tileWidth /= zoom;
        tileHeight /= zoom;
    }
    const TileParams params{tileWidth, tileHeight, viewMode, pixelZoom, cornerOffset};
    requeueAll(loader, &params);
}

bool poll(ThumbLoader& loader) {
    bool installed = false;
    std::lock_guard guard(loader.lock);
    while (!loader.results.empty()) {
        ThumbItem result = std::move(loader.results.back());
        loader.results.pop_back();
        ThumbItem* target = nullptr;
        for (auto& record : loader.items) {
            if (record->path == result.path) {
                target = record.get();
                break;
            }
        }
        if (!target || !madeWith(result, loader.params)) {
            std::free(result.tile);
            continue;
        }
        if (target->tile) {
            std::free(target->tile);
            --loader.loadedCount;
        }
        *target = std::move(result);  // the tile passes to the item
        if (target->tile) ++loader.loadedCount;
        installed = true;
    }
    return installed;
}

void stepCrop(ThumbLoader& loader, int32_t index) {
    std::lock_guard guard(loader.lock);
    ThumbItem& target = *loader.items[static_cast<size_t>(index)];
    ++target.cropStep;
    ThumbItem request = target;
    request.tile = nullptr;
    loader.requests.push_back(std::move(request));
    // Releasing never blocks, so it may happen under the lock.
    (loader.workersTakeRequests ? loader.workSignal : loader.requestSignal).release();
}

void removeItem(ThumbLoader& loader, int32_t index) {
    std::lock_guard guard(loader.lock);
    const auto position = loader.items.begin() + index;
    if ((*position)->tile) {
        std::free((*position)->tile);
        --loader.loadedCount;
    }
    loader.items.erase(position);
    // The item that moves down into an index already taken would otherwise wait for the next
    // generation.
    if (index < loader.nextIndex) --loader.nextIndex;
}

void setPaused(ThumbLoader& loader, bool paused) {
    if (paused == loader.paused) return;
    loader.paused = paused;
    if (paused) {
        // Waits without the lock: each count comes back when a running load has handed over.
        for (int32_t i = 0; i < loader.workerCount; ++i) loader.decodeSlots.acquire();
    } else {
        loader.decodeSlots.release(loader.workerCount);
    }
}

int32_t itemCount(const ThumbLoader* loader) {
    return loader ? static_cast<int32_t>(loader->items.size()) : 0;
}

int32_t loadedCount(const ThumbLoader* loader) {
    return loader ? loader->loadedCount : 0;
}

const ThumbItem& item(const ThumbLoader& loader, int32_t index) {
    return *loader.items[static_cast<size_t>(index)];
}

TileParams tileParams(const ThumbLoader& loader) {
    std::lock_guard guard(loader.lock);
    return loader.params;
}
