#pragma once

#include <cstdint>
#include <functional>

class QAction;
class MainDialog;
struct MainWindow;

// Gives the More menu's undo item its text, "Undo move of N image(s) from 'FOLDER'", greyed when
// the journal has nothing to bring back.
void updateUndoAction(QAction& action, const MainWindow& state);

// Undoes the last move (Ctrl+Z and the More menu): every file back to its old name, an error box
// for a file whose old name is taken again. When the images came from the open folder, the folder
// is read again and every image marked before, and every image brought back, is marked; when the
// open folder is the move's destination, it is read again without them.
void runUndoCommand(MainDialog& dialog, const std::function<uint32_t()>& ticks);
