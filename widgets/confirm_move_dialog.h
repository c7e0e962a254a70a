#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>

#include "culling/selection_move.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vistrel {

// Dialog 110 "Confirm Move": asks whether to move the selected images into state.target and, on
// "Yes", moves them in slices on a 100 ms timer with a progress bar, one step per image. Esc or the
// close box cancel between slices. Ends with result 1 once everything moved, else 0.
class ConfirmMoveDialog : public QDialog {
    Q_OBJECT

public:
    // itemsChanged runs after every moved image, so the owner can repaint its grid and status.
    ConfirmMoveDialog(QWidget* owner, CullingState& state, std::function<void()> itemsChanged);

    MoveJob::Status status() const { return job_.status(); }
    // What the move did, for the status line; empty when nothing moved.
    std::string outcomeText() const { return job_.outcomeText(); }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void yes();
    void tick();

    std::function<void()> itemsChanged_;
    SelectionMove job_;
    QTimer timer_;
    QLabel* text_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* yesButton_ = nullptr;
    QPushButton* noButton_ = nullptr;
};

}  // namespace vistrel
