#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "culling/culling_state.h"
#include "moves/move_job.h"

namespace vistrel {

// The marked images of the open folder, lowest index first, each with its raw partners and, when
// the option asks, its other sidecars. Each moved one is unmarked at once and leaves the loader and
// the selection at the end of its slice, all of the slice's together, so a move of N images stays
// linear in N. Whatever a slice's images left in the folder joins the list then, and the folder's
// stored marks follow.
class SelectionMoveQueue : public MoveQueue {
public:
    explicit SelectionMoveQueue(CullingState& state) : state_(state) {}
    std::vector<std::string> nextFiles() override;
    void imageMoved() override;
    void sliceEnded() override;
    // The files that left with the moved images.
    int32_t movedSidecars() const { return movedSidecars_; }

private:
    CullingState& state_;
    int32_t index_ = -1;
    int32_t searchFrom_ = 0;               // no marked image below it is left to move
    std::vector<int32_t> moved_;           // ascending, still in the list
    std::vector<std::string> handedOut_;   // the files of the image being moved
    std::vector<std::string> sliceFiles_;  // the files of the slice's moved images
    std::set<std::string> taken_;          // every file this move took
    int32_t movedSidecars_ = 0;
};

// The files that go along with the marked images: their raw partners, and their other sidecars
// while the option is on.
int32_t selectedSidecarCount(const CullingState& state);

// The move of "Move selected" and the numbered move: the marked images into state.target,
// journalled at state.moveJournalPath.
MovePlan movePlan(const CullingState& state);

// What a move did, for the status line: "Moved 4 image(s) and 7 sidecar file(s) to 'rejected'."
// (the sidecars named only when some went along); empty when nothing moved.
std::string movedText(int32_t images, int32_t sidecars, const std::string& target);

class SelectionMove : private SelectionMoveQueue, public MoveJob {
public:
    SelectionMove(CullingState& state, Clock clock, std::function<void()> itemRemoved = {})
        : SelectionMoveQueue(state),
          MoveJob(movePlan(state), *this, std::move(clock), std::move(itemRemoved)),
          target_(state.target) {}
    std::string outcomeText() const { return movedText(movedImages(), movedSidecars(), target_); }

private:
    std::string target_;
};

}  // namespace vistrel
