#include "ui/widgets/move_command.h"

void runMoveCommand(QWidget* mainDialog, MainWindow& state, int commandId,
                    const std::string& targetText, const std::function<void()>& itemsChanged) {
    (void)mainDialog;
    (void)state;
    (void)commandId;
    (void)targetText;
    (void)itemsChanged;
}
