/*
 * Sends a left press on the arrow part to onDropDown and leaves other presses to QToolButton.
 */
#include "widgets/split_button.h"

#include <QMouseEvent>
#include <QStyleOptionToolButton>

namespace vistrel {

void SplitButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const QRect arrow = style()->subControlRect(QStyle::CC_ToolButton, &option,
                                                    QStyle::SC_ToolButtonMenu, this);
        // An arrow press ends here even with onDropDown unset, so the base class never sees it.
        if (arrow.isValid() && arrow.contains(event->position().toPoint())) {
            event->accept();
            if (onDropDown) onDropDown();
            return;
        }
    }
    QToolButton::mousePressEvent(event);
}

}  // namespace vistrel
