#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace vistrel {

class SettingsStore;

// Keeps a top-level window where the user left it: restores the stored placement (normal frame
// rectangle kept on a screen, maximized state) at start, or fits the window onto the pointer's
// screen on the first start, and stores the placement on every change. The window forwards its
// move, resize, show and show-state events to changed() and its paints to painted().
class WindowPlacer {
public:
    WindowPlacer(QWidget& window, SettingsStore& store) : window_(window), store_(store) {}

    // Before the window is shown.
    void restore();
    // After a move, a resize, a show or a change of the show state: finishes a restored frame
    // once the window manager's frame is known, then stores the placement.
    void changed();
    // From the window's paint event: the first paint finishes the restored frame afterwards.
    void painted();

private:
    void save();
    void placeOnFirstStart();
    void setFrameOnScreen(const QRect& frame);
    void finishRestoredFrame();

    QWidget& window_;
    SettingsStore& store_;
    // The restored normal frame rectangle, until the window has been shown with its frame known
    // and set exactly to it; it is what is stored until then.
    QRect pendingFrame_;
    bool restoreMaximized_ = false;  // maximized once the normal rectangle is exact
    // The window manager's frame around the normal window, as last seen in the normal state: a
    // maximized window's frame may differ (no borders) and must not leak into the normal rectangle.
    QMargins normalMargins_;
    bool framePainted_ = false;  // the window has been on the screen
};

}  // namespace vistrel
