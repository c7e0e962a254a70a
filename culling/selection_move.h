#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "culling/culling_state.h"
#include "moves/move_job.h"

namespace vistrel {

// Removes the moved item at index from the loader and from the selection, which then keeps naming
// the same images.
void removeMovedItem(CullingState& state, int32_t index);

// The marked images of the open folder, lowest index first, with their sidecars when the option
// asks; each moved one leaves the loader and the selection.
class SelectionMoveQueue : public MoveQueue {
public:
    explicit SelectionMoveQueue(CullingState& state) : state_(state) {}
    std::vector<std::string> nextFiles() override;
    void imageMoved() override;

private:
    CullingState& state_;
    int32_t index_ = -1;
};

// The sidecar files that go along with the marked images (none while the option is off).
int32_t selectedSidecarCount(const CullingState& state);

// The move of "Move selected" and the numbered move: the marked images into state.target,
// journalled at state.moveJournalPath.
MovePlan movePlan(const CullingState& state);

class SelectionMove : private SelectionMoveQueue, public MoveJob {
public:
    SelectionMove(CullingState& state, Clock clock, std::function<void()> itemRemoved = {})
        : SelectionMoveQueue(state),
          MoveJob(movePlan(state), *this, std::move(clock), std::move(itemRemoved)) {}
};

}  // namespace vistrel
