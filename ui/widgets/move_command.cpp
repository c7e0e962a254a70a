/*
 * Runs one move command from choosing the target to closing the dialog. The loader is paused
 * before the target is worked out and resumed on both ways out. The move itself happens inside the
 * dialog's exec, which blocks here until the dialog closes.
 */
#include "ui/widgets/move_command.h"

#include <QFile>
#include <QMessageBox>

#include "ui/app_state.h"
#include "ui/move_job.h"
#include "ui/widgets/confirm_move_dialog.h"
#include "ui/widgets/control_ids.h"

void runMoveCommand(QWidget* mainDialog, MainWindow& state, int commandId,
                    const std::string& targetText, const std::function<void()>& itemsChanged) {
    if (!state.loader) return;
    if (commandId != ControlId::moveButton && commandId != ControlId::numberedMoveCommand) return;
    ThumbLoader& loader = *state.loader;
    // No load runs while files move; the grid keeps installing tiles that were already done.
    setPaused(loader, true);

    std::string target;
    if (commandId == ControlId::numberedMoveCommand) {
        // This command ignores targetText and numbers a new folder under the open one.
        target = nextNumberedFolder(state.folder);
    } else {
        std::string message;
        if (!resolveTarget(targetText, target, message)) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                            QFile::decodeName(QByteArray::fromStdString(message)), QMessageBox::Ok,
                            mainDialog);
            box.exec();
            setPaused(loader, false);
            return;
        }
    }
    // Set before the dialog is built, because the move takes its destination from the state.
    state.target = target;
    {
        ConfirmMoveDialog dialog(mainDialog, state, itemsChanged);
        dialog.exec();
    }
    setPaused(loader, false);
}
