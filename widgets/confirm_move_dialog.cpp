#include "widgets/confirm_move_dialog.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "widgets/control_ids.h"
#include "widgets/dialog_units.h"
#include "widgets/error_box.h"
#include "widgets/tick_count.h"

namespace vistrel {

namespace {

QString fromPath(const std::string& text) {
    return QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace

ConfirmMoveDialog::ConfirmMoveDialog(QWidget* owner, CullingState& state,
                                     std::function<void()> itemsChanged)
    : QDialog(owner),
      itemsChanged_(std::move(itemsChanged)),
      job_(state, tickCount, [this] { progress_->setValue(progress_->value() + 1); }) {
    setObjectName(QStringLiteral("110"));
    setWindowTitle(QStringLiteral("Confirm Move"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    const DialogBaseUnits units = dialogBaseUnits(font());
    setFixedSize(dluToPixelsX(units, 309), dluToPixelsY(units, 55));

    yesButton_ = new QPushButton(QStringLiteral("Yes"), this);
    yesButton_->setObjectName(QString::number(ControlId::confirmYes));
    yesButton_->setGeometry(dluRect(units, 200, 34, 50, 14));
    yesButton_->setDefault(true);

    noButton_ = new QPushButton(QStringLiteral("No"), this);
    noButton_->setObjectName(QString::number(ControlId::confirmNo));
    noButton_->setGeometry(dluRect(units, 252, 34, 50, 14));
    noButton_->setAutoDefault(false);

    const int32_t count = state.selection.count();
    text_ = new QLabel(fromPath(moveQuestionText(count, selectedSidecarCount(state), state.target)),
                       this);
    text_->setObjectName(QString::number(ControlId::confirmText));
    text_->setGeometry(dluRect(units, 7, 7, 295, 24));
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setWordWrap(true);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QString::number(ControlId::confirmProgress));
    progress_->setGeometry(dluRect(units, 7, 34, 188, 14));
    // An empty range would show as a busy indicator; with nothing to move the bar stays empty.
    progress_->setRange(0, count > 0 ? count : 1);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    // An empty bar before "Yes" reads as a blank box: it appears when the move runs.
    progress_->hide();

    connect(yesButton_, &QPushButton::clicked, this, &ConfirmMoveDialog::yes);
    connect(noButton_, &QPushButton::clicked, this, &ConfirmMoveDialog::reject);
    timer_.setInterval(static_cast<int>(MoveJob::sliceMilliseconds));
    connect(&timer_, &QTimer::timeout, this, &ConfirmMoveDialog::tick);
    yesButton_->setFocus();
}

void ConfirmMoveDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred over the owner's frame; integer division truncates toward zero.
    if (QWidget* owner = parentWidget()) {
        const QRect frame = owner->window()->frameGeometry();
        const QSize size = frameGeometry().size();
        move(frame.left() + (frame.width() - size.width()) / 2,
             frame.top() + (frame.height() - size.height()) / 2);
    }
}

void ConfirmMoveDialog::yes() {
    if (job_.start() == MoveJob::Status::Failed) {
        showErrorBox(this, job_.errorText());
        done(0);
        return;
    }
    yesButton_->setEnabled(false);
    noButton_->setEnabled(false);
    progress_->show();
    // The first files move at the first tick, so the dialog paints its new state first.
    timer_.start();
}

void ConfirmMoveDialog::tick() {
    const int32_t movedBefore = job_.movedImages();
    const MoveJob::Status status = job_.tick();
    // The grid catches up once per slice, after the slice's images left the list.
    if (job_.movedImages() != movedBefore && itemsChanged_) itemsChanged_();
    switch (status) {
        case MoveJob::Status::Failed:
            timer_.stop();
            showErrorBox(this, job_.errorText());
            done(0);
            break;
        case MoveJob::Status::Finished:
            timer_.stop();
            // Files rewritten while they moved were saved beside them: the user must know.
            if (!job_.notes().empty()) {
                std::string text;
                for (const std::string& note : job_.notes()) text += note + "\n";
                QMessageBox box(QMessageBox::Information, QStringLiteral("Move"), fromPath(text),
                                QMessageBox::Ok, this);
                box.exec();
            }
            done(1);
            break;
        default:
            break;
    }
}

void ConfirmMoveDialog::reject() {
    // Esc, the close box and "No": between slices, so every image moved so far stays moved.
    timer_.stop();
    job_.cancel();
    QDialog::reject();
}

}  // namespace vistrel
