/*
 * Wraps one modal move in a pause of the loader. The destination is settled first and stored in
 * state.target, then the dialog runs on the same state and its outcome text goes back to the
 * caller. Both returns after the pause lift it again.
 */
#include "widgets/move_command.h"

#include "culling/culling_state.h"
#include "moves/move_job.h"
#include "widgets/confirm_move_dialog.h"
#include "widgets/control_ids.h"
#include "widgets/error_box.h"

namespace vistrel {

std::string runMoveCommand(QWidget* mainDialog, CullingState& state, int commandId,
                           const std::string& targetText,
                           const std::function<void()>& itemsChanged) {
    if (!state.loader) return {};
    if (commandId != ControlId::moveButton && commandId != ControlId::numberedMoveCommand)
        return {};
    ThumbLoader& loader = *state.loader;
    // No load runs while files move; the grid keeps installing tiles that were already done.
    loader.setPaused(true);

    std::string target;
    if (commandId == ControlId::numberedMoveCommand) {
        target = nextNumberedFolder(state.folder);
    } else {
        std::string message;
        if (!resolveTarget(targetText, target, message)) {
            showErrorBox(mainDialog, message);
            loader.setPaused(false);
            return {};
        }
    }
    state.target = target;
    std::string outcome;
    {
        // The inner block destroys the dialog before the loader resumes, so the outcome text has
        // to be copied out within it.
        ConfirmMoveDialog dialog(mainDialog, state, itemsChanged);
        dialog.exec();
        outcome = dialog.outcomeText();
    }
    loader.setPaused(false);
    return outcome;
}

}  // namespace vistrel
