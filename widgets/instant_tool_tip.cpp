/*
 * Shows a widget's own tip at the cursor on entry, answers Qt's delayed ToolTip event itself so
 * that the widget doesn't handle it again, and hides the tip on leave.
 */
#include "widgets/instant_tool_tip.h"

#include <QCursor>
#include <QEvent>
#include <QToolTip>
#include <QWidget>

namespace vistrel {

bool InstantToolTip::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    if (event->type() == QEvent::Enter || event->type() == QEvent::ToolTip) {
        QToolTip::showText(QCursor::pos(), widget->toolTip(), widget);
        return event->type() == QEvent::ToolTip;
    }
    if (event->type() == QEvent::Leave) QToolTip::hideText();
    return false;
}

}  // namespace vistrel
