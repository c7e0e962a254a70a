// Move, undo and the grid's update after the undo on shoots of 2,000 to 32,000 images: the time
// per image must stay flat as the folder grows, and no single call on the user-interface thread
// (a slice of the move or the undo, the update after it) may run much past a slice.
//
// The folder lives in /dev/shm when there is one, so a file's move costs little and what grows
// with the folder's size shows; on a disk each journalled move adds its flushes.
//
// Usage: culling_scale_bench [image count ...]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "culling/culling_state.h"
#include "culling/folder_opening.h"
#include "culling/folder_undo.h"
#include "culling/selection_move.h"
#include "fixtures/image_files.h"

using namespace vistrel;

namespace {

using SteadyClock = std::chrono::steady_clock;

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

uint32_t tickCount() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch())
            .count());
}

struct Row {
    int images = 0;
    double moveMs = 0;
    double longestMoveSliceMs = 0;
    double undoMs = 0;
    double longestUndoSliceMs = 0;
    double readMs = 0;        // the folder read again and compared, off the UI thread
    double gridUpdateMs = 0;  // the grid's update from that reading, on the UI thread
};

std::string makeRoot() {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    pattern += "/vistrel-scale-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// Every other image of the folder marked and moved, then the move undone.
bool measure(int images, Row& row) {
    const std::string root = makeRoot();
    if (root.empty()) return false;
    const std::string folder = root + "/shoot";
    std::filesystem::create_directory(folder);
    for (int i = 0; i < 2 * images; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%06d.jpg", i);
        fixtures::writeFile(folder + name, {});
    }

    CullingState state;
    state.moveJournalPath = root + "/journal";
    openFolder(state, folder);
    state.target = folder + "/rejected";
    for (int32_t i = 0; i < state.itemCount(); i += 2) state.selection.toggle(i);
    row.images = images;

    {
        SelectionMove move(state, tickCount);
        const auto start = SteadyClock::now();
        if (move.start() != MoveJob::Status::Moving) return false;
        while (move.status() == MoveJob::Status::Moving) {
            const auto slice = SteadyClock::now();
            move.tick();
            row.longestMoveSliceMs = std::max(row.longestMoveSliceMs, millisecondsSince(slice));
        }
        row.moveMs = millisecondsSince(start);
        if (move.status() != MoveJob::Status::Finished || move.movedImages() != images) {
            std::fprintf(stderr, "the move stopped: %s\n", move.errorText().c_str());
            return false;
        }
    }
    {
        FolderUndo undo(state, tickCount);
        const auto start = SteadyClock::now();
        UndoJob::Status status = undo.start();
        while (status == UndoJob::Status::Moving) {
            const auto slice = SteadyClock::now();
            status = undo.tick();
            row.longestUndoSliceMs = std::max(row.longestUndoSliceMs, millisecondsSince(slice));
        }
        row.undoMs = millisecondsSince(start);
        // The dialog reads the folder on a thread of its own; only the update runs on the
        // user-interface thread.
        const auto read = SteadyClock::now();
        ListingChanges changes = undo.listingReader()();
        row.readMs = millisecondsSince(read);
        const auto update = SteadyClock::now();
        undo.finish(std::move(changes));
        row.gridUpdateMs = millisecondsSince(update);
        if (status != UndoJob::Status::Finished) return false;
    }
    const bool whole = state.itemCount() == 2 * images && state.selection.count() == images;
    state.loader.reset();
    std::filesystem::remove_all(root);
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {2000, 8000, 32000};

    std::printf(
        "| images moved (folder) | move | per image | longest slice | undo | per image | "
        "longest slice | folder read and compared after undo (thread) | grid update (UI thread) "
        "|\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const int images : counts) {
        Row row;
        if (!measure(images, row)) {
            std::fprintf(stderr, "%d images: the run failed\n", images);
            return 1;
        }
        std::printf(
            "| %d (%d) | %.0f ms | %.1f us | %.1f ms | %.0f ms | %.1f us | %.1f ms | %.1f ms | "
            "%.1f ms "
            "|\n",
            row.images, 2 * row.images, row.moveMs, 1000 * row.moveMs / row.images,
            row.longestMoveSliceMs, row.undoMs, 1000 * row.undoMs / row.images,
            row.longestUndoSliceMs, row.readMs, row.gridUpdateMs);
        std::fflush(stdout);
    }
    return 0;
}
