#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>

#include "culling/folder_undo.h"

class QLabel;
class QProgressBar;

namespace vistrel {

// The undo of the last move with a progress bar, one step per image, moving files back in slices
// on a 100 ms timer so the window keeps painting and taking input. Esc or the close box cancel
// between slices; what is back stays back and the rest stays undoable. Ends with result 1 once
// everything is back, else 0; outcome() then tells what the grid must show.
class UndoDialog : public QDialog {
    Q_OBJECT

public:
    UndoDialog(QWidget* owner, CullingState& state, std::function<uint32_t()> ticks);

    // Starts the undo; false when there is nothing to undo or it failed at once (errorText).
    bool start();
    UndoJob::Status status() const { return undo_.job().status(); }
    const std::string& errorText() const { return undo_.job().errorText(); }
    // Files found at a name of the move that were not the ones it moved, left where they are.
    const std::vector<std::string>& reports() const { return undo_.job().reports(); }
    // The grid's changes, applied once the job stopped.
    const UndoOutcome& outcome() const { return outcome_; }

public slots:
    void reject() override;

private:
    void tick();
    void stop(int result);

    FolderUndo undo_;
    QTimer timer_;
    QProgressBar* progress_ = nullptr;
    UndoOutcome outcome_;
    bool finished_ = false;
};

}  // namespace vistrel
