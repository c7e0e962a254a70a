#include "culling/folder_undo.h"

#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "collection/scan_folder.h"
#include "culling/folder_opening.h"
#include "culling/listing_changes.h"

namespace vistrel {

namespace {

bool sameFolder(const std::string& a, const std::string& b) {
    char first[PATH_MAX], second[PATH_MAX];
    if (realpath(a.c_str(), first) && realpath(b.c_str(), second))
        return std::string(first) == second;
    return a == b;
}

}  // namespace

FolderUndo::FolderUndo(CullingState& state, UndoJob::Clock clock, std::function<void()> imageBack)
    : state_(state),
      job_(state.moveJournalPath, std::move(clock),
           [imageBack = std::move(imageBack)](const std::string&) {
               if (imageBack) imageBack();
           }) {}

FolderUndo::~FolderUndo() {
    if (paused_ && state_.loader) state_.loader->setPaused(false);
}

UndoJob::Status FolderUndo::start() {
    if (state_.moveJournalPath.empty()) return job_.status();
    if (state_.loader && !paused_) {
        for (int32_t i = 0; i < state_.loader->itemCount(); ++i)
            if (state_.selection.contains(i)) marked_.insert(state_.loader->item(i).path);
        // No load runs while files move, as during a move.
        state_.loader->setPaused(true);
        paused_ = true;
    }
    return job_.start();
}

UndoJob::Status FolderUndo::tick() {
    return job_.tick();
}

void FolderUndo::cancel() {
    job_.cancel();
}

UndoOutcome FolderUndo::finish() {
    if (paused_ && state_.loader) state_.loader->setPaused(false);
    paused_ = false;
    UndoOutcome outcome;
    if (job_.imagesBack().empty() || !state_.loader) return outcome;
    if (sameFolder(state_.folder, job_.folder())) {
        marked_.insert(job_.imagesBack().begin(), job_.imagesBack().end());
    } else if (!sameFolder(state_.folder, job_.target())) {
        return outcome;
    }
    ThumbLoader& loader = *state_.loader;
    std::vector<std::string> openPaths;
    openPaths.reserve(size_t(loader.itemCount()));
    for (int32_t i = 0; i < loader.itemCount(); ++i) openPaths.push_back(loader.item(i).path);
    ListingChanges changes = listingChanges(openPaths, scanFolder(state_.folder));
    outcome.itemsChanged = true;
    if (!changes.inPlace) {
        openFolder(state_, state_.folder);
        for (int32_t i = 0; i < state_.loader->itemCount(); ++i)
            if (marked_.count(state_.loader->item(i).path)) state_.selection.toggle(i);
        outcome.reopened = true;
        return outcome;
    }
    for (const int32_t index : changes.removed) {
        loader.removeItem(index);
        state_.selection.removeIndex(index);
    }
    for (auto& [index, added] : changes.inserted) {
        const bool mark = marked_.count(added.path) > 0;
        if (!loader.insertItem(index, std::move(added))) continue;
        state_.selection.insertIndex(index);
        if (mark) state_.selection.toggle(index);
    }
    return outcome;
}

bool undoAvailable(const CullingState& state) {
    return !state.moveJournalPath.empty() && undoSummary(state.moveJournalPath).images > 0;
}

}  // namespace vistrel
