/*
 * Runs a callback after each left-button release, once QPushButton has handled it and sent any
 * click; key presses do not run it.
 */
#include "widgets/band_button.h"

#include <QMouseEvent>

namespace vistrel {

BandButton::BandButton(const QString& text, QWidget* parent, std::function<void()> afterMouseClick)
    : QPushButton(text, parent), afterMouseClick_(std::move(afterMouseClick)) {
    setFocusPolicy(Qt::TabFocus);
}

void BandButton::mouseReleaseEvent(QMouseEvent* event) {
    QPushButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) afterMouseClick_();
}

}  // namespace vistrel
