#include "widgets/window_placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "grid/screen_fit.h"
#include "settings/settings_store.h"

namespace vistrel {

namespace {

ScreenRect toScreenRect(const QRect& r) {
    return {r.left(), r.top(), r.width(), r.height()};
}

}  // namespace

void WindowPlacer::changed() {
    finishRestoredFrame();
    save();
}

void WindowPlacer::painted() {
    if (framePainted_) return;
    framePainted_ = true;
    // Not from inside the paint: finishing may resize the window.
    QMetaObject::invokeMethod(
        &window_, [this] { finishRestoredFrame(); }, Qt::QueuedConnection);
}

// The record holds the normal-state frame rectangle in screen coordinates.
void WindowPlacer::save() {
    if (!window_.isVisible()) return;
    WindowPlacement placement;
    const Qt::WindowStates states = window_.windowState();
    placement.showCmd = states.testFlag(Qt::WindowMinimized)                        ? 2
                        : states.testFlag(Qt::WindowMaximized) || restoreMaximized_ ? 3
                                                                                    : 1;
    const QWindow* window = window_.windowHandle();
    const bool normal =
        (states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) ==
        Qt::WindowNoState;
    if (normal && window != nullptr && !window->frameMargins().isNull())
        normalMargins_ = window->frameMargins();
    QRect frame = pendingFrame_;
    if (frame.isNull()) {
        frame = window_.normalGeometry();
        if (frame.isEmpty()) frame = window_.geometry();
        frame = frame.marginsAdded(normal && window != nullptr ? window->frameMargins()
                                                               : normalMargins_);
    }
    placement.left = frame.left();
    placement.top = frame.top();
    placement.right = frame.left() + frame.width();
    placement.bottom = frame.top() + frame.height();
    writeWindowPos(store_, placement);
}

void WindowPlacer::restore() {
    const std::optional<WindowPlacement> placement = readWindowPos(store_);
    const ScreenRect stored =
        placement ? ScreenRect{placement->left, placement->top, placement->right - placement->left,
                               placement->bottom - placement->top}
                  : ScreenRect{};
    if (stored.width <= 0 || stored.height <= 0) {
        placeOnFirstStart();
        return;
    }
    std::vector<ScreenRect> workAreas;
    for (const QScreen* screen : QGuiApplication::screens())
        workAreas.push_back(toScreenRect(screen->availableGeometry()));
    const ScreenRect onScreen = keepOnScreen(stored, workAreas);
    const QRect frame(onScreen.left, onScreen.top, onScreen.width, onScreen.height);
    setFrameOnScreen(frame);
    restoreMaximized_ = placement->showCmd == 3;
}

void WindowPlacer::placeOnFirstStart() {
    // The screen the user is looking at: the one with the pointer.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The template's size in dialog units grows with the font and the scale factor: at a large
    // scale it is wider than the screen, and must shrink as a restored placement does.
    const QRect area = screen->availableGeometry();
    const ScreenRect fitted = keepOnScreen(
        toScreenRect(QRect(area.topLeft() + window_.pos(), window_.size())), {toScreenRect(area)});
    setFrameOnScreen(QRect(fitted.left, fitted.top, fitted.width, fitted.height));
}

void WindowPlacer::setFrameOnScreen(const QRect& frame) {
    // The window frame is unknown until the window is shown: place the frame's corner now and
    // trim the size once the frame is known.
    window_.move(frame.topLeft());
    window_.resize(frame.size());
    pendingFrame_ = frame;
}

void WindowPlacer::finishRestoredFrame() {
    if (pendingFrame_.isNull()) return;
    const QWindow* window = window_.windowHandle();
    if (window == nullptr || !window_.isVisible() || window_.windowState() != Qt::WindowNoState)
        return;
    const QMargins margins = window->frameMargins();
    if (margins.isNull() && !framePainted_) return;
    // Painted without a frame: there is no window manager frame, the frame is the window.
    const QRect frame = pendingFrame_;
    pendingFrame_ = QRect();
    // The band's minimum size gives way to a screen smaller than the band (a large scale factor).
    if (const QScreen* screen = QGuiApplication::screenAt(frame.center()))
        window_.setMinimumSize(window_.minimumSize().boundedTo(
            screen->availableGeometry().marginsRemoved(margins).size()));
    window_.setGeometry(frame.marginsRemoved(margins));
    // Maximized only now, over the exact normal rectangle: the window manager restores that one
    // when the user un-maximizes, and the frame seen here is the normal window's, which a
    // maximized window's frame (often without borders) is not.
    if (restoreMaximized_) {
        restoreMaximized_ = false;
        window_.setWindowState(window_.windowState() | Qt::WindowMaximized);
    }
}

}  // namespace vistrel
