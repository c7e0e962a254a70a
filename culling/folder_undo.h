#pragma once

#include <functional>
#include <set>
#include <string>

#include "culling/culling_state.h"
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

    // Call once, after the job stopped (finished, failed or cancelled).
    UndoOutcome finish();

private:
    CullingState& state_;
    UndoJob job_;
    std::set<std::string> marked_;  // paths marked when the undo started
    bool paused_ = false;
};

// Whether the journal at the state's journal path has anything to bring back.
bool undoAvailable(const CullingState& state);

}  // namespace vistrel
