#pragma once

#include <QPushButton>
#include <functional>

namespace vistrel {

// A button of the band acts on the grid: a mouse click hands the keys back to it, since a button
// that kept the focus would take the next Space for itself and press again. Tab still reaches it,
// and Space then presses it with the focus staying there.
class BandButton : public QPushButton {
public:
    BandButton(const QString& text, QWidget* parent, std::function<void()> afterMouseClick);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> afterMouseClick_;
};

}  // namespace vistrel
