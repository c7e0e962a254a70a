/*
 * Drives an undo job from a repeating timer and, when the job needs a fresh folder listing, reads
 * that on a worker thread before the dialog closes. Control runs from start() through tick() or
 * reject() into stop(), which calls finish() directly or lets the worker queue it. The outcome is
 * stored before the dialog reports its result.
 */
#include "widgets/undo_dialog.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "moves/undo_move.h"

namespace vistrel {

namespace {

QString fromPath(const std::string& text) {
    // The folder is held as raw file name bytes, so the whole sentence is decoded the way Qt
    // decodes file names.
    return QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace

UndoDialog::UndoDialog(QWidget* owner, CullingState& state, std::function<uint32_t()> ticks)
    : QDialog(owner),
      state_(state),
      undo_(state, std::move(ticks), [this] { progress_->setValue(progress_->value() + 1); }) {
    setWindowTitle(QStringLiteral("Undo Move"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const UndoSummary summary = undoSummary(state.moveJournalPath);
    auto* layout = new QVBoxLayout(this);
    const std::string count =
        summary.counted ? std::to_string(summary.images) + " image(s)" : "the images";
    text_ = new QLabel(fromPath("Moving " + count + " back to '" + summary.folder + "'..."), this);
    text_->setWordWrap(true);
    layout->addWidget(text_);
    progress_ = new QProgressBar(this);
    // A range of 0 to 0 would turn the bar into a busy indicator, so zero images still get a
    // maximum of 1.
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

UndoDialog::~UndoDialog() {
    // The scan touches nothing of the dialog; a result it posts after this is dropped with it.
    if (reading_.joinable()) reading_.join();
}

void UndoDialog::reject() {
    // Esc and the close box: between slices, so every file back so far stays back. While the
    // folder is read again everything is back already: the reading ends by itself.
    if (reading_.joinable()) return;
    undo_.cancel();
    stop(0);
}

void UndoDialog::stop(int result) {
    // Stopped first, so no further slice runs while the listing is read.
    timer_.stop();
    if (finished_ || reading_.joinable()) return;
    if (!undo_.listingNeeded()) {
        finish(result, std::nullopt);
        return;
    }
    text_->setText(QStringLiteral("Updating the grid..."));
    reading_ = std::thread([this, result, read = undo_.listingReader()] {
        ListingChanges changes = read();
        // Queued to the dialog's thread, so the widgets and the outcome are not touched from the
        // worker.
        QMetaObject::invokeMethod(
            this,
            [this, result, changes = std::move(changes)]() mutable {
                finish(result, std::move(changes));
            },
            Qt::QueuedConnection);
    });
}

void UndoDialog::finish(int result, std::optional<ListingChanges> changes) {
    // The worker posts this call as its last act, so the join is short.
    if (reading_.joinable()) reading_.join();
    outcome_ = undo_.finish(std::move(changes));
    finished_ = true;
    // Comes last because it ends the dialog, and whoever waits for that may read the outcome at
    // once.
    done(result);
}

}  // namespace vistrel
