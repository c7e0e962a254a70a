#include "widgets/undo_dialog.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "moves/undo_move.h"

namespace vistrel {

namespace {

QString fromPath(const std::string& text) {
    return QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace

UndoDialog::UndoDialog(QWidget* owner, CullingState& state, std::function<uint32_t()> ticks)
    : QDialog(owner),
      undo_(state, std::move(ticks), [this] { progress_->setValue(progress_->value() + 1); }) {
    setWindowTitle(QStringLiteral("Undo Move"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const UndoSummary summary = undoSummary(state.moveJournalPath);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(fromPath("Moving " + std::to_string(summary.images) +
                                     " image(s) back to '" + summary.folder + "'..."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, summary.images > 0 ? summary.images : 1);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);
    timer_.setInterval(static_cast<int>(UndoJob::sliceMilliseconds));
    connect(&timer_, &QTimer::timeout, this, &UndoDialog::tick);
}

bool UndoDialog::start() {
    if (undo_.start() != UndoJob::Status::Moving) {
        outcome_ = undo_.finish();
        finished_ = true;
        return false;
    }
    timer_.start();
    return true;
}

void UndoDialog::tick() {
    const UndoJob::Status status = undo_.tick();
    if (status == UndoJob::Status::Moving) return;
    stop(status == UndoJob::Status::Finished ? 1 : 0);
}

void UndoDialog::reject() {
    // Esc and the close box: between slices, so every file back so far stays back.
    undo_.cancel();
    stop(0);
}

void UndoDialog::stop(int result) {
    timer_.stop();
    if (!finished_) outcome_ = undo_.finish();
    finished_ = true;
    done(result);
}

}  // namespace vistrel
