#pragma once

#include <functional>
#include <string>

class QWidget;

namespace vistrel {

struct CullingState;

// Runs the move of the selected images for command 1010 ("Move selected") or 1042 (the
// numbered-folder move): pauses the loader, finds the destination (targetText for 1010, the next
// numbered folder of state.folder for 1042), asks in the "Confirm Move" dialog owned by mainDialog
// and moves, then resumes the loader whatever the outcome. Does nothing without an open folder.
// itemsChanged runs after every removed item so the caller can repaint the grid and refresh its
// status; the caller focuses the grid afterwards. Returns what the move did, for the status line
// (empty when nothing moved).
std::string runMoveCommand(QWidget* mainDialog, CullingState& state, int commandId,
                           const std::string& targetText,
                           const std::function<void()>& itemsChanged);

}  // namespace vistrel
