#pragma once

#include <QToolButton>
#include <functional>

namespace vistrel {

// A push button with a drop-down arrow. A press on the arrow does not pop up a menu by itself:
// it calls onDropDown, so that the button part and the arrow take the same road to the menu.
class SplitButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    std::function<void()> onDropDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace vistrel
