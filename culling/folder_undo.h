#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "culling/culling_state.h"
#include "culling/listing_changes.h"
#include "moves/undo_move.h"

namespace vistrel {

// What an undo changed in the open grid, for the widgets to show.
struct UndoOutcome {
    bool itemsChanged = false;  // images joined or left the open list
    bool reopened = false;      // the folder was read again from scratch
};

// The undo of the last move as the open folder lives through it, run in slices like the move: no
// load starts while files move back. Once the job has stopped, finish brings the grid in line with
// the files: when the images came from the open folder, they join the list at their places,
// marked, and every image marked before stays marked; when the open folder is the move's
// destination, they leave it. The tiles already made and the view stay.
class FolderUndo {
public:
    FolderUndo(CullingState& state, UndoJob::Clock clock, std::function<void()> imageBack = {});
    ~FolderUndo();
    FolderUndo(const FolderUndo&) = delete;
    FolderUndo& operator=(const FolderUndo&) = delete;

    UndoJob::Status start();
    UndoJob::Status tick();
    void cancel();
    const UndoJob& job() const { return job_; }

    // Whether finish has to read the open folder again: images came back into it or left it.
    bool listingNeeded() const;
    // Once the job stopped: the reading of the folder and its comparison with the open list,
    // which may run on any thread while the user-interface thread goes on.
    std::function<ListingChanges()> listingReader() const;
    // Call once, after the job stopped (finished, failed or cancelled), with what listingReader's
    // function returned; without it finish reads the folder itself.
    UndoOutcome finish(std::optional<ListingChanges> changes = std::nullopt);

private:
    CullingState& state_;
    UndoJob job_;
    std::set<std::string> marked_;  // paths marked when the undo started
    bool paused_ = false;
};

// Whether the journal at the state's journal path has anything to bring back.
bool undoAvailable(const CullingState& state);

}  // namespace vistrel
