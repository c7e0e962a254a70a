#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "culling/culling_state.h"
#include "loupe/loupe_geometry.h"
#include "loupe/loupe_loader.h"
#include "widgets/screen_pictures.h"

namespace vistrel {

// One image alone over the grid's area, fitted or at 1:1 (one image pixel per device pixel), or
// 2 to 4 marked images side by side (compare) sharing one zoom and point, above a status line.
// Marks are the grid's selection; moves go through the main dialog as the grid's do. All geometry
// in device pixels.
class LoupeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int compareGap = 4;

    explicit LoupeView(CullingState& state, QWidget* parent = nullptr);
    ~LoupeView() override;

    // Shows the item at index alone, fitted, and takes the focus.
    void open(int index);
    // The items changed under the loupe (a move, an undo): the image shown stays when it is still
    // there, else the one that followed it is shown; no items left closes the loupe.
    void itemsChanged();
    // Called before a move or undo changes the items, so that itemsChanged can tell which moved.
    void rememberItems();
    // Back to the grid (closed is emitted with the image last shown).
    void leave();
    // While the grid is shown: prepares the fitted picture of the image Enter would show, after
    // the visible tiles; the loupe's other pictures are let go.
    void prepare(int index);
    // Shows the 2 to 4 marked images side by side (opening the loupe on index when it is closed;
    // Esc then shows index alone). With another count nothing changes, and the text says what
    // compare needs.
    std::string compareMarked(int index);

    int currentIndex() const { return index_; }
    bool comparing() const { return shown_.size() > 1; }
    const std::vector<int>& shownItems() const { return shown_; }
    const LoupeZoom& zoom() const { return zoom_; }
    LoupeLoader& loader() { return *loader_; }
    // The status line's text, and its height below the pictures in logical pixels.
    QString statusText() const;
    int lineHeight() const;
    // The image pixel (full resolution, upright) under a point in logical coordinates of the
    // cell there, or none (-1, -1) while that image's size is not known yet.
    QPoint imagePixelAtLogical(QPointF logical) const;

signals:
    void closed(int index);  // back to the grid with the cursor on index
    void statusChanged();    // the main window refreshes its status texts
    void commandRequested(int id);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    LoupeSize viewSize() const;  // device pixels
    // The view above the status line, where the pictures go; device pixels.
    LoupeSize pictureSize() const;
    QPoint toDevice(QPointF logical) const;
    std::vector<LoupeRect> cells() const;
    LoupeJob fittedJob(int index, LoupeSize cell) const;
    // The image's upright size once its fitted picture is known, else {0, 0}.
    LoupeSize imageSize(int index, LoupeSize cell) const;
    // The 1:1 window to decode for the cell: the one held when it still covers what shows.
    LoupeJob regionJob(size_t cell) const;
    void want(std::vector<LoupeJob> jobs);
    void requestPictures();
    void show(std::vector<int> items);
    void step(int delta);
    void toggleZoomAt(QPoint device);
    void panBy(int dx, int dy);
    void toggleMark(int index);
    void startCompare();
    int cellAtDevice(QPoint device) const;

    CullingState& state_;
    std::unique_ptr<LoupeLoader> loader_;
    int index_ = -1;          // the image the loupe returns to the grid with
    int prepared_ = -1;       // the grid's cursor while the grid is shown
    std::vector<int> shown_;  // one item, or the compared ones
    LoupeZoom zoom_;
    // Per cell: the sharp 1:1 window last shown, kept while panning inside it.
    std::vector<std::shared_ptr<const LoupePicture>> held_;
    std::vector<LoupeJob> heldJobs_;
    ScreenPictures screenPictures_;
    std::vector<std::string> pathsBefore_;
    std::string shownPathBefore_;
    QString note_;          // shown on the status line instead of its usual text until the next key
    QPoint mouse_{-1, -1};  // device pixels; (-1, -1) while the mouse is elsewhere
    QPoint pressPos_;
    QPoint lastDragPos_;
    bool pressed_ = false;
    bool dragged_ = false;
};

}  // namespace vistrel
