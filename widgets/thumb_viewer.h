#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "culling/culling_state.h"
#include "grid/grid_cursor.h"

class QKeyEvent;
class QScrollBar;

namespace vistrel {

class GridPainter;

// The thumbnail grid, control 1007: shows the items of the open folder as tiles, turns clicks and
// keys into selection toggles, crop steps and moves of its keyboard cursor, scrolls vertically,
// and polls the loader every 10 ms while loads are outstanding.
// All grid geometry is in device pixels, so a 1:1 crop stays 1:1 on a scaled display.
class ThumbViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr int controlId = 1007;
    static constexpr int numberedMoveCommand = 1042;

    explicit ThumbViewer(CullingState& state, QWidget* parent = nullptr);
    ~ThumbViewer() override;

    int scrollPos() const;
    QScrollBar* scrollBar() const;
    // Grid layout for the current client size; the scroll bar follows. Does not repaint.
    void relayout();
    // A freshly opened folder: nothing selected, scrolled to the top, the cursor on the first
    // item. The same folder read again keeps the cursor's index and shows it.
    void resetGrid(bool sameFolder = false);
    // The keyboard cursor's item, -1 without items.
    int cursorIndex() const { return cursor_.index(); }
    // Puts the cursor on an item and scrolls the least to show it.
    void placeCursor(int index);
    // Scrolls the least to show the cursor's tile (after the tile size or the mode changed).
    void showCursor();
    void updateScrollRange();
    // Polls on the grid's timer until the loader has nothing outstanding; every change that
    // gives the loader work calls it.
    void startPolling();
    // Installs the finished tiles now, and stops the timer when nothing more will come.
    void pollNow();
    // For LoaderOptions::resultsWaiting: one queued pollNow whenever results wait.
    std::function<void()> resultsWaitingCallback();

    // Whether a key press starts the numbered-folder move: the grave accent, or the physical key
    // left of "1" on platforms whose scan codes are known.
    static bool isNumberedMoveKey(const QKeyEvent& event);
    static bool isNumberedMoveKey(const QKeyEvent& event, const QString& platformName);

signals:
    void statusChanged();           // the main window refreshes its status texts
    void commandRequested(int id);  // numberedMoveCommand on the grave accent key
    void openRequested(int index);  // Enter, or a double click on a tile: the loupe
    void cursorMoved(int index);    // the loupe prepares the cursor's image
    void compareRequested();        // C: the marked images side by side in the loupe

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    GridRect clientRect() const;  // device pixels, the scroll bar excluded
    QPoint toDevice(QPointF logical) const;
    void scrollTo(int requested);
    void onScrollValue(int value);
    void updateCursorAt(QPoint devicePos);
    void updateCursor();
    void press(QMouseEvent* event);
    CursorGrid cursorGrid() const;
    // Moves the cursor, scrolls the least to show it and repaints the two tiles.
    void moveCursor(CursorMove move);
    void cursorMovedFrom(int oldIndex);
    void repaintTile(int index);
    void relayoutIfSizeChanged();
    // Tells the loader which items are on screen, for its order of loading and what it keeps.
    void reportVisibleItems();

    CullingState& state_;
    QScrollBar* scrollBar_ = nullptr;
    std::unique_ptr<GridPainter> painter_;
    int shownPos_ = 0;           // the position the pixels on screen were drawn for
    bool settingRange_ = false;  // range and layout changes move no pixels; a repaint follows
    qreal paintedRatio_ = 1.0;
    int pollTimer_ = 0;
    int scrollDirection_ = 1;  // of the last scroll: 1 down, -1 up
    GridCursor cursor_;
};

}  // namespace vistrel
