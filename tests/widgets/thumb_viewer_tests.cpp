/*
 * Checks the thumbnail grid from two sides: the widget, driven by key, mouse and wheel events, and
 * its painter alone on a tile surface. The widget tests write files to a temporary folder, open a
 * loader on it and show the grid in a small host window. Grid and test share one CullingState,
 * from which layout sizes, marks and crop steps are read back. Tiles arrive from worker threads,
 * so the tests wait for loads, focus and repaints before they judge pixels. Expected positions and
 * colours follow from the window width, columns and zoom set by the fixtures.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collection/thumb_loader.h"
#include "culling/culling_state.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "grid/grid_layout.h"
#include "widgets/grid_painter.h"
#include "widgets/thumb_viewer.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

// Milliseconds allowed for tile loads. A wait ends as soon as its condition holds, so the length
// costs time only when a load does not arrive.
constexpr int loadTimeoutMs = 20000;

QRgb rgb(int r, int g, int b) {
    return qRgb(r, g, b);
}

// Sets the alpha byte to opaque, so pixels from images with and without alpha compare equal to
// qRgb colours, whose alpha is 0xFF.
QRgb pixelAt(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}

// Records the areas the widget is asked to repaint.
class PaintRecorder : public QObject {
public:
    // The filter sees a paint event before the widget does. Qt removes a filter when its object is
    // destroyed, so a recorder can live for just one pass of a loop.
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        // False passes the event on, so the widget still paints while it is recorded.
        return false;
    }
};

// "x,y wxh" of each rectangle, for messages.
std::string describe(const QRegion& region) {
    std::string text;
    for (const QRect& r : region)
        text += std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                std::to_string(r.width()) + "x" + std::to_string(r.height()) + "; ";
    return text;
}

// Counts key presses that travel on to a parent.
class KeyRecorder : public QObject {
public:
    // Meant for the grid's host: Qt hands a key press that the focused widget ignores to its
    // parent, so a key recorded there is one the grid did not take.
    explicit KeyRecorder(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<int> keys;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            keys.push_back(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
};

// A grid in a small dialog-like host: a text field before it and a button after it in tab order.
// The grid's client area (without the scroll bar) is clientWidth wide.
class GridWindow : public ::testing::Test {
protected:
    // The order of these members matters on the way out. They are destroyed from the last to the
    // first: host takes the viewer with it while state still exists, and the folder is removed
    // after the loader in state is gone.
    fixtures::TempDir dir{"vistrel-grid"};
    CullingState state;
    QWidget host;
    // The three pointers are set in open and owned by host as its children, so no test deletes
    // them.
    QLineEdit* field = nullptr;
    ThumbViewer* viewer = nullptr;
    QPushButton* after = nullptr;
    LoaderOptions loaderOptions;

    // Encodes once and writes the same bytes under every name. With up to ten images the names
    // sort in index order, so item i is img followed by i.
    void writeImages(int count, const fixtures::Rgba& image) {
        const std::vector<uint8_t> png = fixtures::encodePng(image);
        for (int i = 0; i < count; ++i)
            fixtures::writeFile(dir.file("img" + std::to_string(i) + ".png"), png);
    }

    // Write the images and set loaderOptions before this call, since the loader is opened here.
    // The children are created in tab order: field, grid, button. The grid is reset last, once the
    // window is active and has its final size.
    void open(int clientWidth, int height, int columns, int zoom, ViewMode viewMode) {
        state.columns = columns;
        state.pixelZoom = zoom;
        state.viewMode = viewMode;
        state.folder = dir.path();
        state.loader = fixtures::openLoader(dir.path(), loaderOptions);
        field = new QLineEdit(&host);
        field->setGeometry(0, 0, 100, 20);
        viewer = new ThumbViewer(state, &host);
        after = new QPushButton(QStringLiteral("after"), &host);
        after->setGeometry(0, 25, 60, 20);
        // The bar's width depends on the style. It is added to the widget's width so that the area
        // left for tiles is exactly clientWidth, on which the worked numbers of the tests rest.
        const int barWidth =
            viewer->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, viewer->scrollBar());
        viewer->setGeometry(0, 50, clientWidth + barWidth, height);
        host.resize(clientWidth + barWidth, height + 50);
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        viewer->resetGrid();
    }

    // Focus may arrive only after events have been processed, so it is waited for. Keys and the
    // cursor frame depend on it.
    void focusGrid() {
        viewer->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->hasFocus(); }));
    }

    // Point in the grid widget's coordinates (device pixels equal logical ones here).
    QPoint tileCentre(int index) const {
        // Uses the current scroll position, so take the point right before the click. With 2
        // columns, tiles of 500 x 375 and position 0, index 3 is row 1, column 1: x = 520 + 250 =
        // 770, y = 395 + 187 = 582.
        const int row = index / state.columns;
        const int column = index % state.columns;
        return QPoint(columnLeft(gridGeometry(state), column) + state.tileWidth / 2,
                      rowTop(gridGeometry(state), row, viewer->scrollPos()) + state.tileHeight / 2);
    }

    bool allLoaded() const { return state.loader->loadedCount() == state.itemCount(); }

    QImage grabGrid() { return viewer->grab().toImage(); }

    // Only the angle is filled in and the pixel delta stays empty, as from a plain mouse wheel,
    // where 120 is one notch. Positive values scroll up. sendEvent delivers at once, so the new
    // position can be read after the call.
    void sendWheel(int angleDelta) {
        const QPointF pos(50, 50);
        QWheelEvent wheel(pos, viewer->mapToGlobal(pos), QPoint(), QPoint(0, angleDelta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer, &wheel);
    }
};

// Width 1031 with 2 columns at zoom 1: tiles 500 x 375, rowPitch 385; 7 items make 4 rows,
// content 1550 high, maximum position 1165.
class ScrollingGrid : public GridWindow {
protected:
    void SetUp() override {
        writeImages(7, fixtures::solid(40, 30, 90, 140, 200));
        open(1031, 600, 2, 1, FullThumbnail);
        // The positions in the tests below rest on these two sizes: 10 + 500 + 10 puts column 1 at
        // x 520, and 375 + 10 is the row pitch of 385.
        ASSERT_EQ(state.tileWidth, 500);
        ASSERT_EQ(state.tileHeight, 375);
        focusGrid();
        // Arriving tiles repaint; the scrolling checks want a quiet grid.
        ASSERT_TRUE(QTest::qWaitFor([&] { return allLoaded(); }, loadTimeoutMs));
        QCoreApplication::processEvents();
    }
};

// The maximum of 1165 is the content height of 1550 less one row pitch, not less the view height
// of 600: the last row can be scrolled up to the top edge. A page is one row.
TEST_F(ScrollingGrid, ScrollBarHoldsTheRangeAndPage) {
    EXPECT_EQ(viewer->scrollBar()->minimum(), 0);
    EXPECT_EQ(viewer->scrollBar()->maximum(), 1165);
    EXPECT_EQ(viewer->scrollBar()->pageStep(), 385);
    EXPECT_EQ(viewer->scrollBar()->singleStep(), 10);
    EXPECT_EQ(viewer->objectName(), QStringLiteral("1007"));
}

// The steps build on each other. From the end at 1165 a further page down stays there, and a page
// up gives 1165 - 385 = 780.
TEST_F(ScrollingGrid, PageKeysHomeAndEnd) {
    const std::pair<Qt::Key, int> steps[] = {
        {Qt::Key_PageDown, 385},  {Qt::Key_PageUp, 0},   {Qt::Key_End, 1165},
        {Qt::Key_PageDown, 1165}, {Qt::Key_PageUp, 780}, {Qt::Key_Home, 0},
    };
    for (const auto& [key, expected] : steps) {
        QTest::keyClick(viewer, key);
        EXPECT_EQ(viewer->scrollPos(), expected) << "after key " << key;
    }
}

TEST_F(ScrollingGrid, WheelNotchMovesThePictureByTheLimitedAmount) {
    // At 50 a notch of 120 can move only the 50 pixels that are left to the top, which is the
    // limited amount checked here.
    viewer->scrollBar()->setValue(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->scrollPos() == 50; }));
    QCoreApplication::processEvents();
    const QImage before = grabGrid();
    // Installed after the grab, because a grab paints the widget too and would be recorded as a
    // full repaint.
    PaintRecorder paints(viewer);

    sendWheel(120);  // one notch away from the user: up
    EXPECT_EQ(viewer->scrollPos(), 0);
    QCoreApplication::processEvents();

    // Only the uncovered strip under the fixed top line is repainted; the rest was moved.
    QRegion repainted;
    for (const QRegion& region : paints.regions) repainted += region;
    // The picture moved down by 50, so rows 1 to 50 are uncovered. Row 0 holds the dark top line,
    // which does not scroll.
    EXPECT_EQ(repainted.boundingRect(), QRect(0, 1, 1031, 50));

    const QImage after = grabGrid();
    // A pixel from y before must now be at y + 50. The points lie in tiles and in the left margin.
    for (const QPoint p : {QPoint(20, 100), QPoint(520, 300), QPoint(700, 540), QPoint(15, 60)})
        EXPECT_EQ(pixelAt(after, p.x(), p.y() + 50), pixelAt(before, p.x(), p.y()))
            << p.x() << "," << p.y();
    EXPECT_EQ(pixelAt(after, 300, 0), GridPainter::darkShadowColor.rgb());
}

TEST_F(ScrollingGrid, ScrolledScreenMatchesAFullRepaint) {
    // What is on screen after moving pixels and repainting strips, in both directions, must be
    // what a paint of the whole grid at the final position draws.
    const auto onScreen = [&] {
        // Lets pending paints finish, then reads the window as it is on the screen, with whatever
        // the moved pixels left there.
        QCoreApplication::processEvents();
        const QPoint origin = viewer->mapTo(&host, QPoint(0, 0));
        return viewer->screen()
            ->grabWindow(host.winId(), origin.x(), origin.y(), 1031, viewer->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // A grab has the widget paint itself anew, so it carries nothing over from earlier scrolling.
    const auto fullPaint = [&] {
        return grabGrid().copy(0, 0, 1031, viewer->height()).convertToFormat(QImage::Format_RGB32);
    };
    // Positions reached: 120, 240, 270, 150 and 535. The last step is bigger than a row and goes
    // down after a step up.
    for (const int delta : {-120, -120, -30, 120, -385}) {
        sendWheel(delta);
        EXPECT_EQ(onScreen(), fullPaint()) << "after a wheel delta of " << delta;
    }
}

TEST_F(ScrollingGrid, WheelDownScrollsByTheDelta) {
    sendWheel(-120);
    EXPECT_EQ(viewer->scrollPos(), 120);
    sendWheel(-30);  // a finer wheel: proportionally
    EXPECT_EQ(viewer->scrollPos(), 150);
}

// Four ways to scroll up while already at 0. None may move the position or cause a paint.
TEST_F(ScrollingGrid, NothingMovesAtTheTop) {
    // Paints still pending from the set-up must be done before recording starts, or they would
    // count as caused by the keys.
    QCoreApplication::processEvents();
    PaintRecorder paints(viewer);
    QTest::keyClick(viewer, Qt::Key_PageUp);
    QTest::keyClick(viewer, Qt::Key_Home);
    viewer->scrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    sendWheel(120);
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer->scrollPos(), 0);
    EXPECT_TRUE(paints.regions.empty());
}

// Using the bar must leave the keys with the grid, so that the arrows work right after the
// scrolling.
TEST_F(ScrollingGrid, ScrollingFromTheScrollBarFocusesTheGrid) {
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    viewer->scrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(viewer->scrollPos(), 10);
    EXPECT_TRUE(viewer->hasFocus());
}

TEST_F(ScrollingGrid, HeightChangeRelaysOutAndReloadsSameSizeDoesNot) {
    const QRect geometry = viewer->geometry();
    // Only the height changes, from 600 to 500. The tile size comes from the width, so it stays
    // 500 even though the tiles are loaded again.
    viewer->setGeometry(geometry.adjusted(0, 0, 0, -100));
    EXPECT_EQ(state.gridRect.bottom, geometry.height() - 100);
    EXPECT_EQ(state.tileWidth, 500);
    EXPECT_EQ(state.loader->loadedCount(), 0);  // every relayout reloads every item
    ASSERT_TRUE(QTest::qWaitFor([&] { return allLoaded(); }, loadTimeoutMs));
}

TEST_F(ScrollingGrid, ClickTogglesDoubleClickTogglesTwice) {
    QSignalSpy status(viewer, &ThumbViewer::statusChanged);
    const QPoint tile = tileCentre(1);

    // Marks tile 1. The double click below toggles it off and on again, so it ends marked, and the
    // last single click clears it.
    QTest::mouseClick(viewer, Qt::LeftButton, {}, tile);
    EXPECT_TRUE(state.selection.contains(1));
    EXPECT_EQ(state.selection.count(), 1);
    EXPECT_GE(status.count(), 1);

    // The platform's own double click: press, release, double-click, release.
    QTest::mouseDClick(viewer->window()->windowHandle(), Qt::LeftButton, {},
                       viewer->mapTo(viewer->window(), tile));
    EXPECT_TRUE(state.selection.contains(1));
    EXPECT_EQ(state.selection.count(), 1);

    QTest::mouseClick(viewer, Qt::LeftButton, {}, tile);
    EXPECT_EQ(state.selection.count(), 0);
}

TEST_F(ScrollingGrid, ClicksOutsideTilesDoNothing) {
    // Gap between columns, left margin, gap between rows.
    for (const QPoint p : {QPoint(515, 20), QPoint(5, 20), QPoint(20, 390)})
        QTest::mouseClick(viewer, Qt::LeftButton, {}, p);
    // The empty place after item 6 in the last row, whose top edge is at the top at the maximum.
    viewer->scrollBar()->setValue(viewer->scrollBar()->maximum());
    // At the maximum, row 3 starts at y 0 and holds item 6 in its left place. The right place
    // would be item 7, which does not exist, so a click there must not mark anything.
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(520 + 100, 100));
    EXPECT_EQ(state.selection.count(), 0);
    QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(state.selection.contains(6));
}

// A culler who clicks None and then two tiles has marked two tiles.
TEST_F(ScrollingGrid, EveryClickMarksAlsoIntoAnUnfocusedGrid) {
    // Focus is taken away on purpose: the click that brings it back has to mark its tile as well.
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));

    QTest::mouseClick(viewer, Qt::LeftButton, {}, tileCentre(0));
    EXPECT_TRUE(viewer->hasFocus());
    EXPECT_TRUE(state.selection.contains(0));
    EXPECT_EQ(viewer->cursorIndex(), 0);
    QTest::mouseClick(viewer, Qt::LeftButton, {}, tileCentre(1));
    EXPECT_EQ(state.selection.count(), 2);

    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    // Tile 0 was marked by the first click, so this click, which also brings the focus back,
    // unmarks it.
    QTest::mouseClick(viewer, Qt::LeftButton, {}, tileCentre(0));
    EXPECT_FALSE(state.selection.contains(0));
}

// The key is turned into a command signal that carries the command's id. It must not reach the
// host as well, or the press could be handled twice.
TEST_F(ScrollingGrid, GraveKeyRequestsTheNumberedMoveAndStaysInTheGrid) {
    QSignalSpy commands(viewer, &ThumbViewer::commandRequested);
    KeyRecorder hostKeys(&host);
    QTest::keyClick(viewer, Qt::Key_QuoteLeft, Qt::NoModifier);
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands.at(0).at(0).toInt(), 1042);
    EXPECT_TRUE(hostKeys.keys.empty());
    EXPECT_TRUE(viewer->hasFocus());
}

// The grid takes the plain arrow, from index 0 to 2 in the same column. With Ctrl or Alt held the
// same kind of keys pass to the host and change neither cursor nor marks, and Tab moves on to the
// button.
TEST_F(ScrollingGrid, ArrowsBelongToTheGridTabAndModifiedArrowsToTheDialog) {
    KeyRecorder hostKeys(&host);
    QTest::keyClick(viewer, Qt::Key_Down);
    EXPECT_EQ(viewer->cursorIndex(), 2);
    EXPECT_TRUE(hostKeys.keys.empty());

    QTest::keyClick(viewer, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(viewer, Qt::Key_Space, Qt::AltModifier);
    // The modifiers are pressed as keys of their own and reach the host too; only the modified
    // keys are of interest.
    std::erase_if(hostKeys.keys,
                  [](int key) { return key == Qt::Key_Control || key == Qt::Key_Alt; });
    EXPECT_EQ(hostKeys.keys, (std::vector<int>{Qt::Key_Down, Qt::Key_Space}));
    EXPECT_EQ(viewer->cursorIndex(), 2);
    EXPECT_EQ(state.selection.count(), 0);

    QTest::keyClick(viewer, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
}

// The cursor walks the 4 rows of 2 (the last one partly filled) in a view 600 high; each step
// scrolls the least that shows the tile whole with its spacing. The page keys scroll as the
// scroll bar's page does and take the cursor one page of rows along.
TEST_F(ScrollingGrid, CursorKeysMoveTheCursorAndScrollTheLeast) {
    struct Step {
        Qt::Key key;
        int cursor;
        int scrollPos;
    };
    // Row r starts at 10 + 385 * r. Going down, the tile's bottom plus its spacing must fit: row 1
    // ends at 770, so 770 + 10 - 600 = 180. Going up, the top less the spacing counts: row 2 gives
    // 780 - 10 = 770. End and the page keys scroll by the bar's rule instead, hence 1165 and 780.
    // At the first and last item the cursor stays where it is.
    const Step steps[] = {
        {Qt::Key_Right, 1, 0},    {Qt::Key_Down, 3, 180},     {Qt::Key_Left, 2, 180},
        {Qt::Key_Down, 4, 565},   {Qt::Key_Down, 6, 950},     {Qt::Key_Down, 6, 950},
        {Qt::Key_Right, 6, 950},  {Qt::Key_Up, 4, 770},       {Qt::Key_Up, 2, 385},
        {Qt::Key_Up, 0, 0},       {Qt::Key_Left, 0, 0},       {Qt::Key_End, 6, 1165},
        {Qt::Key_PageUp, 4, 780}, {Qt::Key_Up, 2, 385},       {Qt::Key_PageDown, 4, 770},
        {Qt::Key_Home, 0, 0},     {Qt::Key_PageDown, 2, 385}, {Qt::Key_PageUp, 0, 0},
    };
    ASSERT_EQ(viewer->cursorIndex(), 0);
    int number = 0;
    for (const Step& step : steps) {
        QTest::keyClick(viewer, step.key);
        EXPECT_EQ(viewer->cursorIndex(), step.cursor) << "step " << number;
        EXPECT_EQ(viewer->scrollPos(), step.scrollPos) << "step " << number;
        ++number;
    }
}

// One press gives one status signal, and a second press takes the mark back.
TEST_F(ScrollingGrid, SpaceTogglesTheMarkUnderTheCursorAndShowsIt) {
    QSignalSpy status(viewer, &ThumbViewer::statusChanged);
    QTest::keyClick(viewer, Qt::Key_Right);
    QTest::keyClick(viewer, Qt::Key_Space);
    EXPECT_TRUE(state.selection.contains(1));
    EXPECT_EQ(state.selection.count(), 1);
    EXPECT_EQ(status.count(), 1);
    QTest::keyClick(viewer, Qt::Key_Space);
    EXPECT_EQ(state.selection.count(), 0);

    // Scrolled away by the wheel, the cursor's tile comes back into view with its mark.
    sendWheel(-720);
    // Row 0 ends at 385, so at 720 tile 1 is out of view. Space acts on the cursor, not on what is
    // visible, and scrolls back so that the change can be seen.
    ASSERT_EQ(viewer->scrollPos(), 720);
    QTest::keyClick(viewer, Qt::Key_Space);
    EXPECT_TRUE(state.selection.contains(1));
    EXPECT_EQ(viewer->scrollPos(), 0);
}

// A plain click sets the anchor. A shift click gives the whole range from the anchor to the
// clicked tile the anchor's present state, marked or unmarked.
TEST_F(ScrollingGrid, ClicksPlaceTheCursorShiftClicksSetARangeAsTheAnchorIs) {
    const auto click = [&](int index, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(viewer, Qt::LeftButton, modifiers, tileCentre(index));
    };
    const auto marked = [&] {
        std::vector<int> out;
        for (int i = 0; i < 7; ++i)
            if (state.selection.contains(i)) out.push_back(i);
        return out;
    };
    click(0);
    click(3, Qt::ShiftModifier);  // from a marked tile: marks
    EXPECT_EQ(marked(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(viewer->cursorIndex(), 3);

    click(1);  // unmarks it, and it is the anchor now
    EXPECT_EQ(viewer->cursorIndex(), 1);
    // The cursor is on tile 0 now, which is marked. If the key had moved the anchor along, the
    // next shift click would mark 0 to 2 instead of clearing 1 and 2.
    QTest::keyClick(viewer, Qt::Key_Left);  // keys move the cursor, not the anchor
    click(2, Qt::ShiftModifier);            // from an unmarked tile: unmarks
    EXPECT_EQ(marked(), (std::vector<int>{0, 3}));

    // A right click places the cursor too, but leaves the marks alone.
    QTest::mouseClick(viewer, Qt::RightButton, {}, tileCentre(0));
    EXPECT_EQ(viewer->cursorIndex(), 0);
    EXPECT_EQ(marked(), (std::vector<int>{0, 3}));
}

// This is a shift click, unlike the plain clicks into an unfocused grid above, which do mark. No
// tile is marked beforehand, so the range taken from an unmarked anchor leaves the count at 0.
TEST_F(ScrollingGrid, TheFocusingClickPlacesTheCursorAndMarksNothing) {
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    QTest::mouseClick(viewer, Qt::LeftButton, Qt::ShiftModifier, tileCentre(3));
    EXPECT_TRUE(viewer->hasFocus());
    EXPECT_EQ(viewer->cursorIndex(), 3);
    EXPECT_EQ(state.selection.count(), 0);
}

// The grid as painted with the cursor at index, or with none (-1), at the current position.
QImage paintedWithCursor(const CullingState& state, int scrollPos, int width, int height,
                         int index) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter target(&image);
    GridPainter painter;
    // A fresh painter draws from y 0 to the full height, so the result depends only on the state
    // and the arguments, not on anything the widget did before.
    painter.paintGrid(target, state, scrollPos, width, height, 0, height, index);
    return image;
}

// The pixels where two pictures of one size differ.
QRegion difference(const QImage& a, const QImage& b) {
    // Compares pixel by pixel; both images must have the same size, since only the first one's
    // bounds are used.
    QRegion region;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (pixelAt(a, x, y) != pixelAt(b, x, y)) region += QRect(x, y, 1, 1);
    return region;
}

TEST_F(ScrollingGrid, TheCursorFrameShowsOnlyWhileTheGridHasTheFocus) {
    const auto client = [&] {
        return grabGrid().copy(0, 0, 1031, 600).convertToFormat(QImage::Format_RGB32);
    };
    // Painted without a cursor as the reference; the focused grid may differ from it only by the
    // frame.
    const QImage plain = paintedWithCursor(state, 0, 1031, 600, -1);
    QTest::keyClick(viewer, Qt::Key_Right);
    QImage focused = client();
    // Two rings of two pixels along tile 1's edges and nothing else: blue outside, white inside.
    const QRect tile(520, 10, 500, 375);
    // The tile less its inside, cut by 4 on each side, leaves a band 4 pixels wide. The xor below
    // is empty only if the changed pixels are exactly this band, so both a missing and an extra
    // pixel fail.
    const QRegion rings = QRegion(tile) - QRegion(tile.adjusted(4, 4, -4, -4));
    EXPECT_TRUE(difference(focused, plain).xored(rings).isEmpty())
        << describe(difference(focused, plain));
    for (const QPoint p : {tile.topLeft(), tile.bottomRight(), QPoint(700, 11), QPoint(521, 200)})
        EXPECT_EQ(pixelAt(focused, p.x(), p.y()), GridPainter::cursorOuterColor.rgb());
    // On the left the outer ring covers x 520 and 521, the inner one 522 and 523. On the far side
    // the tile ends at (1019, 384), so (1016, 381) is the innermost corner of the inner ring.
    for (const QPoint p : {QPoint(522, 12), QPoint(1016, 381), QPoint(523, 200)})
        EXPECT_EQ(pixelAt(focused, p.x(), p.y()), GridPainter::cursorInnerColor.rgb());

    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client() == plain; }));
    viewer->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client() == focused; }));
}

TEST_F(ScrollingGrid, MovingTheCursorRepaintsOnlyItsTwoTiles) {
    // Finishes the paints of the set-up first, so that the first step records only its own.
    QCoreApplication::processEvents();
    const QRegion tile0(10, 10, 500, 375);
    const QRegion tile1(520, 10, 500, 375);
    struct Step {
        Qt::Key key;
        QRegion repainted;
    };
    // After scrolling by 180, tile 1 lies from -170 to 205 and shows its lower 205 rows, tile 3
    // starts at 395 - 180 = 215, and the strip uncovered at the bottom is 420 to 600.
    const Step steps[] = {
        {Qt::Key_Right, tile0 + tile1},
        {Qt::Key_Left, tile0 + tile1},
        {Qt::Key_Space, tile0},
        {Qt::Key_Right, tile0 + tile1},
        // Down to tile 3 scrolls by 180: the moved pixels are not painted again, only the strip
        // they uncover and the two tiles where they are now.
        {Qt::Key_Down,
         QRegion(0, 420, 1031, 180) + QRegion(520, 0, 500, 205) + QRegion(520, 215, 500, 375)},
    };
    for (const Step& step : steps) {
        // A new recorder for every step, so the regions of one key do not mix with those of the
        // next.
        PaintRecorder paints(viewer);
        QTest::keyClick(viewer, step.key);
        // A repaint is only requested by the key and comes later through the event loop. The first
        // paint is waited for, and the pass after it collects the rest.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.regions.empty(); }));
        QCoreApplication::processEvents();
        QRegion repainted;
        for (const QRegion& region : paints.regions) repainted += region;
        EXPECT_TRUE(repainted.xored(step.repainted).isEmpty())
            << "key " << step.key << " repainted " << describe(repainted);
    }
}

// No image is written, so there are no items and the cursor index is -1. The keys that need a tile
// are ignored by the grid and travel on to the host.
TEST_F(GridWindow, AnEmptyFolderHasNoCursorAndLeavesTheKeysToTheDialog) {
    open(1031, 600, 2, 1, FullThumbnail);
    focusGrid();
    EXPECT_EQ(viewer->cursorIndex(), -1);
    KeyRecorder hostKeys(&host);
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Space, Qt::Key_Period})
        QTest::keyClick(viewer, key);
    EXPECT_EQ(hostKeys.keys,
              (std::vector<int>{Qt::Key_Down, Qt::Key_Right, Qt::Key_Space, Qt::Key_Period}));
    QTest::keyClick(viewer, Qt::Key_End);
    EXPECT_EQ(viewer->cursorIndex(), -1);
    // Even with the focus no frame is drawn, as there is no tile for it to surround.
    EXPECT_EQ(grabGrid().copy(0, 0, 1031, 600).convertToFormat(QImage::Format_RGB32),
              paintedWithCursor(state, 0, 1031, 600, -1));
}

TEST_F(ScrollingGrid, TheCursorKeepsItsIndexThroughRemovalsAndReloads) {
    QTest::keyClick(viewer, Qt::Key_End);
    ASSERT_EQ(viewer->cursorIndex(), 6);
    // What the move does for each image it moved away.
    for (int i = 0; i < 2; ++i) state.loader->removeItem(0);
    // Removing items from the loader does not tell the widget. This call brings the range and the
    // cursor up to date: of 7 items 5 are left, so index 6 becomes the last one, 4.
    viewer->updateScrollRange();
    EXPECT_EQ(viewer->cursorIndex(), 4);
    QTest::keyClick(viewer, Qt::Key_Up);
    EXPECT_EQ(viewer->cursorIndex(), 2);

    // The same folder read again: same index, in view; another folder starts on the first item.
    state.loader = fixtures::openLoader(dir.path(), loaderOptions);
    // True keeps the cursor's index, which suits a folder that is read again; without it the
    // cursor starts at 0.
    viewer->resetGrid(true);
    EXPECT_EQ(viewer->cursorIndex(), 2);
    // Row 1 would also be in view at 385, where the grid was before. 180 is the least scroll from
    // the top, so the reset starts at 0 and then brings the cursor's tile into view.
    EXPECT_EQ(viewer->scrollPos(), 180);
    viewer->resetGrid();
    EXPECT_EQ(viewer->cursorIndex(), 0);
    EXPECT_EQ(viewer->scrollPos(), 0);
}

// The hand means that a tile will answer a click. Without the focus the pointer stays an arrow,
// even over the same tile.
TEST_F(ScrollingGrid, HandCursorOnlyOverATileOfTheFocusedGrid) {
    QTest::mouseMove(viewer, tileCentre(0));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return viewer->cursor().shape() == Qt::PointingHandCursor; }));
    QTest::mouseMove(viewer, QPoint(515, 20));  // gap
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->cursor().shape() == Qt::ArrowCursor; }));

    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    QTest::mouseMove(viewer, tileCentre(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->cursor().shape() == Qt::ArrowCursor; }));
}

// The marks are the open folder's: opening a folder clears them, an undo that reads the folder
// again sets them again before the grid resets.
TEST_F(ScrollingGrid, ResetGridScrollsToTheTopAndShowsTheMarksItIsGiven) {
    // Marked before the reset: the grid must leave the selection as it finds it, while the
    // position goes back to 0.
    state.selection.toggle(2);
    viewer->scrollBar()->setValue(400);
    QSignalSpy status(viewer, &ThumbViewer::statusChanged);
    viewer->resetGrid();
    EXPECT_EQ(state.selection.count(), 1);
    EXPECT_EQ(viewer->scrollPos(), 0);
    EXPECT_GE(status.count(), 1);
}

// Loads that wait until let go and record the order in which they start. Shared with the loader's
// threads, which may outlive the test's own members.
class GatedLoads {
public:
    std::function<bool(ThumbItem&)> function() {
        // The copied shared_ptr keeps the gate alive for as long as a worker still holds this
        // function, even after the test object is gone.
        return [gate = gate_](ThumbItem& job) {
            std::unique_lock lock(gate->mutex);
            // Noted before the wait and under the lock, so names holds the loads in the order they
            // began, including one that is still held back.
            gate->names.push_back(job.name);
            // With the condition given, a load that comes after the gate was opened does not wait
            // at all, and a chance wakeup does not let it through early.
            gate->opened.wait(lock, [&] { return gate->open; });
            // A zeroed tile of the requested size at 4 bytes per pixel. The cast to size_t comes
            // first, so the product is not computed in int.
            job.tile.reset(static_cast<uint8_t*>(
                std::calloc(size_t(job.request.tileWidth) * job.request.tileHeight * 4, 1)));
            return true;
        };
    }
    void letGo() {
        {
            // Set under the lock the loads wait with. Otherwise a worker could test the flag, miss
            // the notification and then sleep for good.
            std::lock_guard lock(gate_->mutex);
            gate_->open = true;
        }
        gate_->opened.notify_all();
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(gate_->mutex);
        return gate_->names;
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::vector<std::string> names;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

class LoadingGrid : public GridWindow {
protected:
    // Opens the gate even when a test stopped early at an ASSERT, so that no worker is still
    // blocked when the loader is destroyed.
    void TearDown() override { loads.letGo(); }
    GatedLoads loads;
};

TEST_F(LoadingGrid, EndLoadsTheLastPageFirst) {
    for (int i = 0; i < 40; ++i) {
        char name[16];
        // Two digits keep the names in numeric order, so img36.png is item 36. The files can be
        // empty because the gated load does not read them.
        std::snprintf(name, sizeof name, "img%02d.png", i);
        fixtures::writeFile(dir.file(name), {});
    }
    // With a single worker the loads start strictly one after another, which makes their order a
    // fair thing to compare.
    loaderOptions.workerCount = 1;
    loaderOptions.load = loads.function();
    // Tiles 245 x 183 in 4 columns, 10 rows: the End key shows row 9 alone.
    open(1031, 400, 4, 1, FullThumbnail);
    focusGrid();
    // One load must have started before End is pressed. It holds the only worker, so the rest of
    // the queue can still be reordered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loads.names().empty(); }));
    QTest::keyClick(viewer, Qt::Key_End);
    loads.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return allLoaded(); }, loadTimeoutMs));
    const std::vector<std::string> names = loads.names();
    ASSERT_GE(names.size(), 6u);
    // The first name is skipped, since that load began before the key. Then come the four items of
    // row 9 in order, followed by the nearest one above them, item 35.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.begin() + 6),
              (std::vector<std::string>{"img36.png", "img37.png", "img38.png", "img39.png",
                                        "img35.png"}));
}

// The key counts by its character or key code on every platform, and also by its physical place
// where the platform's codes are known: scan code 49 on xcb and wayland, the virtual key on
// Windows. The false cases make sure that a number is not applied to the wrong platform or to a
// neighbouring key.
TEST(NumberedMoveKey, KeyTextOrPhysicalKeyByPlatform) {
    struct Case {
        Qt::Key key;
        const char* text;
        quint32 scanCode;
        quint32 virtualKey;
        const char* platform;
        bool expected;
    };
    const Case cases[] = {
        {Qt::Key_QuoteLeft, "`", 0, 0, "offscreen", true},
        {Qt::Key_unknown, "`", 0, 0, "offscreen", true},              // the character alone
        {Qt::Key_Dead_Grave, "", 0, 0, "xcb", true},                  // dead-key layouts
        {Qt::Key_AsciiCircum, "^", 49, 0, "xcb", true},               // same key, other layout
        {Qt::Key_AsciiTilde, "~", 49, 0, "wayland", true},            // shifted
        {Qt::Key_AsciiCircum, "^", 49, 0, "offscreen", false},        // scan code means nothing
        {Qt::Key_N, "n", 49, 0x4E, "windows", false},                 // 49 is N on Windows
        {Qt::Key_Odiaeresis, "\xc3\xb6", 39, 0xC0, "windows", true},  // VK_OEM_3
        {Qt::Key_1, "1", 10, 0, "xcb", false},
        {Qt::Key_Apostrophe, "'", 48, 0, "xcb", false},
    };
    for (const Case& c : cases) {
        // The event is built by hand because QTest would not let the native scan code and virtual
        // key be chosen.
        QKeyEvent event(QEvent::KeyPress, c.key, Qt::NoModifier, c.scanCode, c.virtualKey, 0,
                        QString::fromUtf8(c.text));
        EXPECT_EQ(ThumbViewer::isNumberedMoveKey(event, QString::fromLatin1(c.platform)),
                  c.expected)
            << "key " << c.key << " text " << c.text << " on " << c.platform;
    }
}

// 1000 wide with 4 columns at zoom 2 in "Center crop": tiles 236 x 176 on screen, composed at
// 118 x 88. Images larger than the tile, so crop steps move the window.
class CropGrid : public GridWindow {
protected:
    void SetUp() override {
        // The pattern writes a pixel's own position into its colour, so a test can tell from one
        // screen pixel which part of the image is shown.
        writeImages(6, fixtures::coordinatePattern(1000, 800));
        open(1000, 700, 4, 2, CenterCrop);
        ASSERT_EQ(state.tileWidth, 236);
        ASSERT_EQ(state.tileHeight, 176);
        focusGrid();
    }
};

TEST_F(CropGrid, TilesAreShownEnlargedByTheZoom) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return allLoaded(); }, loadTimeoutMs));
    field->setFocus();  // no cursor frame over the edges of tile 0
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    const QImage screen = grabGrid();
    // Window of 118 x 88 at the centre of 1000 x 800: image pixel (441 + x, 356 + y).
    for (const auto& [x, y] : {std::pair{0, 40}, std::pair{5, 50}, std::pair{117, 87}}) {
        // Red and green hold the low 8 bits of the column and row, blue the higher bits of both.
        // For (0, 40) the image pixel is (441, 396): red 185, green 140, blue 1 | 16 = 17. The
        // row's high bits are 1 for all three points, as 396 to 443 lie between 256 and 511.
        const QRgb expected = rgb((441 + x) & 255, (356 + y) & 255, (441 + x) >> 8 | 1 << 4);
        // Zoom 2 turns one composed pixel into a block of 2 x 2 on the screen, and all four must
        // have its colour.
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                EXPECT_EQ(pixelAt(screen, 10 + 2 * x + dx, 10 + 2 * y + dy), expected)
                    << x << "," << y;
    }
}

TEST_F(CropGrid, RightClickStepsTheCropAndKeepsTheSelection) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return allLoaded(); }, loadTimeoutMs));
    // Tile 1 is marked, and the right click goes to tile 0: neither mark may change.
    state.selection.toggle(1);
    const QPoint tile = tileCentre(0);

    QTest::mouseClick(viewer, Qt::RightButton, {}, tile);
    EXPECT_EQ(state.selection.count(), 1);
    EXPECT_TRUE(state.selection.contains(1));
    // The request changes at once; the new pixels come later from a worker, so the screen is
    // waited for below.
    EXPECT_EQ(state.loader->item(0).request.cropStep, 1);

    // One tile width to the right: the window's left column is image column 441 + 118.
    field->setFocus();  // no cursor frame over the edges of tile 0
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    // Reads composed column 0, row 40 of tile 0. Red is 441 & 255 = 185 before the step and 559 &
    // 255 = 47 after it, so an old tile cannot pass for the new one.
    const auto shownRed = [&] { return qRed(pixelAt(grabGrid(), 10, 10 + 2 * 40)); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownRed() == ((441 + 118) & 255); }, loadTimeoutMs));
    EXPECT_EQ(state.loader->item(1).request.cropStep, 0);
}

TEST_F(CropGrid, DotStepsTheCropOfTheCursorsTile) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return allLoaded(); }, loadTimeoutMs));
    QTest::keyClick(viewer, Qt::Key_Right);
    QTest::keyClick(viewer, Qt::Key_Period);
    EXPECT_EQ(state.loader->item(1).request.cropStep, 1);
    EXPECT_EQ(state.loader->item(0).request.cropStep, 0);
    EXPECT_EQ(state.selection.count(), 0);
    // Tile 1 starts at x 10 + 236 + 10 = 256. The point lies 20 composed pixels inside, clear of
    // the cursor frame, as the grid keeps the focus here. Red goes from 461 & 255 = 205 to 579 &
    // 255 = 67.
    const auto shownRed = [&] { return qRed(pixelAt(grabGrid(), 256 + 2 * 20, 10 + 2 * 40)); };
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return shownRed() == ((441 + 118 + 20) & 255); }, loadTimeoutMs));
}

// The painted page: 3 items in 2 columns at width 1031, so the second row has an empty place.
class PaintedGrid : public GridWindow {
protected:
    void SetUp() override {
        writeImages(3, fixtures::solid(40, 30, 90, 140, 200));
        open(1031, 800, 2, 1, FullThumbnail);
        ASSERT_TRUE(QTest::qWaitFor([&] { return allLoaded(); }, loadTimeoutMs));
    }
};

TEST_F(PaintedGrid, BackgroundLineGapsAndEmptyPlaces) {
    const QImage screen = grabGrid();
    const QRgb workspace = GridPainter::workspaceColor.rgb();
    const QRgb line = GridPainter::darkShadowColor.rgb();
    for (const int x : {0, 5, 515, 1030}) EXPECT_EQ(pixelAt(screen, x, 0), line) << x;
    // Column 0 covers x 10 to 509 and column 1 x 520 to 1019; the rows cover y 10 to 384 and 395
    // to 769. The points lie just outside these or in the place where a fourth item would be.
    const QPoint background[] = {
        {5, 100},                 // left margin
        {100, 5},                 // top margin
        {515, 20},                // gap between the columns
        {20, 390},                // gap between the rows
        {1025, 200},              // right of the last column
        {520 + 250, 395 + 180},   // the empty place of the last row
        {520, 395},               // its corner: no frame
        {100, 10 + 2 * 385 + 5},  // below the last row
    };
    for (const QPoint p : background)
        EXPECT_EQ(pixelAt(screen, p.x(), p.y()), workspace) << p.x() << "," << p.y();
    EXPECT_EQ(pixelAt(screen, 250, 250), rgb(90, 140, 200));        // item 0
    EXPECT_EQ(pixelAt(screen, 250, 395 + 250), rgb(90, 140, 200));  // item 2
}

TEST_F(PaintedGrid, ScrolledPageKeepsTheTopLine) {
    // Two rows make 780 of content, less one row pitch of 385 gives 395, which is also where row 1
    // starts.
    viewer->scrollBar()->setValue(viewer->scrollBar()->maximum());
    QCoreApplication::processEvents();
    const QImage screen = grabGrid();
    EXPECT_EQ(pixelAt(screen, 200, 0), GridPainter::darkShadowColor.rgb());
    // The last row's top edge meets the top: its first row, under the label band, is at y 1.
    const QRgb first = pixelAt(screen, 20, 1);
    // The band leaves 127 of 255 of the tile's colour: 90, 140 and 200 become about 45, 70 and
    // 100. One step of rounding is allowed.
    EXPECT_NEAR(qRed(first), 45, 1);
    EXPECT_NEAR(qGreen(first), 70, 1);
    EXPECT_NEAR(qBlue(first), 100, 1);
}

// The painter alone, on its tile surface.
class TilePainting : public ::testing::Test {
protected:
    GridPainter painter;
    CullingState state;

    void SetUp() override {
        // Normally the grid's layout sets these sizes; here they are given directly, as no widget
        // is involved. The surface is 236 x 176, composed at 118 x 88 for zoom 2.
        state.tileWidth = 236;
        state.tileHeight = 176;
        state.pixelZoom = 2;
    }

    // A composed tile in B, G, R, A order; alpha deliberately 0 (painting ignores it).
    ThumbItem imageItem(const fixtures::Rgba& image, ViewMode shownMode) {
        const size_t bytes = size_t(image.width) * image.height * 4;
        // The pixel buffer is handed over to the item, which owns it from then on.
        TilePixels tile(static_cast<uint8_t*>(std::malloc(bytes)));
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const uint8_t* p = image.at(x, y);
                uint8_t* q = tile.get() + (size_t(y) * image.width + x) * 4;
                // Swaps red and blue, since the pattern is in R, G, B order.
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 0;
            }
        ThumbItem item;
        // No label text, so just the dark band itself lies over the top of the picture.
        item.name = "";
        item.tile = std::move(tile);
        item.request.tileWidth = image.width;
        item.request.tileHeight = image.height;
        item.request.viewMode = shownMode;
        item.shownMode = shownMode;
        return item;
    }

    // The font's height plus 10. It is worked out from the painter's own font, so the checks hold
    // with whatever font the machine has.
    int bandHeight() const { return QFontMetrics(painter.textFont()).height() + 10; }

    static bool isBlack(QRgb c) { return (c & 0xFFFFFFu) == 0; }
};

TEST_F(TilePainting, PixelReplicationAtTheZoomIgnoringAlpha) {
    const fixtures::Rgba image = fixtures::coordinatePattern(118, 88);
    painter.drawTile(state, imageItem(image, CenterCrop), 0);
    const QImage& tile = painter.surface();
    ASSERT_EQ(tile.size(), QSize(236, 176));
    // Starts below the label band, which darkens the pixels. y counts composed rows: with a band
    // of 24 it starts at 13, which is screen row 26.
    for (int y = bandHeight() / 2 + 1; y < 88; y += 7)
        for (int x = 0; x < 118; x += 13) {
            const uint8_t* p = image.at(x, y);
            // d walks through the 2 x 2 block: d % 2 is the column and d / 2 the row, so d = 3 is
            // the lower right pixel.
            for (int d = 0; d < 4; ++d)
                ASSERT_EQ(tile.pixel(2 * x + d % 2, 2 * y + d / 2), qRgb(p[0], p[1], p[2]))
                    << x << "," << y;
        }
}

TEST_F(TilePainting, FullSizeTileMapsOneToOne) {
    state.pixelZoom = 1;
    const fixtures::Rgba image = fixtures::coordinatePattern(236, 176);
    painter.drawTile(state, imageItem(image, FullThumbnail), 0);
    for (const auto& [x, y] : {std::pair{0, 60}, std::pair{235, 175}, std::pair{117, 99}}) {
        const uint8_t* p = image.at(x, y);
        EXPECT_EQ(painter.surface().pixel(x, y), qRgb(p[0], p[1], p[2]));
    }
}

TEST_F(TilePainting, CornerSeparatorsAtZoomTwo) {
    // Composed 118 x 88 shown as 236 x 176: the lines of the worked example.
    std::set<std::pair<int, int>> expected;
    // The lines split the space around a centre box of 118 x 88, half the tile each way. One
    // vertical line at x 118 and one horizontal line at y 88 stop where the box begins and go on
    // behind it; the box has its own outline.
    for (int y = 0; y <= 43; ++y) expected.insert({118, y});
    for (int y = 132; y <= 175; ++y) expected.insert({118, y});
    for (int x = 0; x <= 57; ++x) expected.insert({x, 88});
    for (int x = 176; x <= 235; ++x) expected.insert({x, 88});
    for (int i = 44; i <= 131; ++i) expected.insert({58, i}), expected.insert({175, i});
    for (int i = 58; i <= 175; ++i) expected.insert({i, 44}), expected.insert({i, 131});

    painter.drawTile(state, imageItem(fixtures::solid(118, 88, 200, 180, 160), CenterCorners), 0);
    // All black pixels are collected and compared as a set, so a line that is too long fails just
    // like one that is missing. The picture's colour stays far from black even under the band.
    std::set<std::pair<int, int>> black;
    const QImage& tile = painter.surface();
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x)
            if (isBlack(tile.pixel(x, y))) black.insert({x, y});
    EXPECT_EQ(black, expected);
}

// The separators belong to the corner mode. A tile shown as a plain crop must not get them, even
// at the same size and with the same picture.
TEST_F(TilePainting, PlainCropFallbackHasNoSeparators) {
    painter.drawTile(state, imageItem(fixtures::solid(118, 88, 200, 180, 160), CenterCrop), 0);
    const QImage& tile = painter.surface();
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x)
            ASSERT_FALSE(isBlack(tile.pixel(x, y))) << x << "," << y;
}

TEST_F(TilePainting, LabelBandFadesToTheRight) {
    state.pixelZoom = 1;
    ThumbItem item = imageItem(fixtures::solid(236, 176, 255, 255, 255), FullThumbnail);
    item.name = "a";
    painter.drawTile(state, item, 0);
    const QImage& tile = painter.surface();
    const int band = bandHeight();
    // The band keeps its full strength up to here, 10 pixels past the end of the text, and fades
    // from here to the tile's right edge.
    const int textEnd =
        QFontMetrics(painter.textFont()).horizontalAdvance(QStringLiteral("a")) + 10;
    const int row = band - 1;  // below the text, inside the band

    // White times (255 - 128) / 255 up to the text's end plus 10, then lighter towards the edge.
    for (int x = 0; x <= textEnd; ++x) EXPECT_NEAR(qRed(tile.pixel(x, row)), 127, 1) << x;
    int previous = 0;
    for (int x = 0; x < 236; ++x) {
        const int value = qRed(tile.pixel(x, row));
        // Brightness may only grow from left to right; a drop would show as a visible step in the
        // fade.
        EXPECT_GE(value, previous) << x;
        previous = value;
    }
    EXPECT_GE(qRed(tile.pixel(235, row)), 250);
    const int middle = (textEnd + 236) / 2;  // half way along the fade: about half the opacity
    EXPECT_NEAR(qRed(tile.pixel(middle, row)), 255 - 64, 3);
    EXPECT_EQ(tile.pixel(100, band), qRgb(255, 255, 255));  // nothing below the band
}

TEST_F(TilePainting, LabelWiderThanTheTileDarkensTheWholeBand) {
    state.pixelZoom = 1;
    ThumbItem item = imageItem(fixtures::solid(236, 176, 255, 255, 255), FullThumbnail);
    // Far wider than 236 pixels in any usable font, so no room is left for a fade and the band
    // keeps its full strength up to the edge.
    item.name = std::string(200, 'W') + ".jpg";
    painter.drawTile(state, item, 0);
    const int row = bandHeight() - 1;
    for (const int x : {0, 100, 200, 235})
        EXPECT_NEAR(qRed(painter.surface().pixel(x, row)), 127, 1);
    // The white text reaches the right edge and is cut there.
    bool ink = false;
    // The band alone gives about 127 on white, so a value above 200 in the last column can only
    // come from the white text.
    for (int y = 5; y < row; ++y) ink |= qRed(painter.surface().pixel(235, y)) > 200;
    EXPECT_TRUE(ink);
}

TEST(LabelText, SidecarExtensionsWhenTheyMove) {
    fixtures::TempDir dir;
    // A real directory, because its expected label is the word folder and not an extension. The
    // paths under /photos are used only as names.
    const std::string folderSidecar = dir.file("a");
    ASSERT_EQ(mkdir(folderSidecar.c_str(), 0755), 0);
    ThumbItem item;
    item.name = "a.jpg";
    item.sidecars = {"/photos/a.xmp", "/photos/a", "/photos/a.pp3"};
    struct Case {
        bool moveSidecars;
        std::vector<std::string> sidecars;
        QString expected;
    };
    const Case cases[] = {
        {false, {"/photos/a.xmp"}, QStringLiteral("a.jpg")},
        {true, {"/photos/a.xmp"}, QStringLiteral("a.jpg \u00B7 xmp")},
        {true,
         {"/photos/a.xmp", folderSidecar, "/photos/a.pp3"},
         QStringLiteral("a.jpg \u00B7 xmp \u00B7 folder \u00B7 pp3")},
        {true, {}, QStringLiteral("a.jpg")},
        {true,
         {"/photos/a.jpg.xmp", "/photos/a.CR2", "/photos/a.CR2.xmp", "/photos/a.xmp"},
         QStringLiteral("a.jpg \u00B7 jpg.xmp \u00B7 CR2 \u00B7 CR2.xmp \u00B7 xmp")},
    };
    for (const Case& c : cases) {
        // Each label is the name, then one part per sidecar with what follows the common stem. For
        // a.jpg the stem is a, so a.jpg.xmp adds jpg.xmp and a.xmp adds xmp.
        item.sidecars = c.sidecars;
        EXPECT_EQ(GridPainter::labelText(item, c.moveSidecars), c.expected);
    }
    // A damaged file says so whatever the option.
    item.sidecars = {"/photos/a.xmp"};
    item.damaged = true;
    EXPECT_EQ(GridPainter::labelText(item, false), QStringLiteral("a.jpg \u00B7 damaged"));
    EXPECT_EQ(GridPainter::labelText(item, true),
              QStringLiteral("a.jpg \u00B7 damaged \u00B7 xmp"));
}

TEST_F(TilePainting, ErrorTileFramedWithCentredGreyText) {
    ThumbItem item;
    item.name = "broken.jpg";
    item.errorText = "Not a JPEG file";
    painter.drawTile(state, item, 0);
    const QImage& tile = painter.surface();
    for (int x = 0; x < 236; x += 5) {
        EXPECT_TRUE(isBlack(tile.pixel(x, 175))) << x;
        // The corners are left out, as the side lines cross row 174 there. White just above the
        // black bottom row shows that the frame is one pixel thick.
        if (x > 0 && x < 235) {
            EXPECT_EQ(tile.pixel(x, 174), qRgb(255, 255, 255)) << x;
        }
    }
    // Starts below the band, where the tile shows only its own background and frame.
    for (int y = bandHeight(); y < 176; y += 5) {
        EXPECT_TRUE(isBlack(tile.pixel(0, y)));
        EXPECT_TRUE(isBlack(tile.pixel(235, y)));
    }
    // The text's ink: grey, around the tile's centre.
    QRect ink;
    bool exactGrey = false;
    for (int y = bandHeight(); y < 175; ++y)
        for (int x = 1; x < 235; ++x) {
            const QRgb c = tile.pixel(x, y);
            // All that is not white inside the frame counts as text. Its edges are blended with
            // the background, so only some pixels have the exact grey, and one is enough.
            if (c == qRgb(255, 255, 255)) continue;
            ink |= QRect(x, y, 1, 1);
            exactGrey |= c == qRgb(96, 96, 96);
        }
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(exactGrey);
    EXPECT_NEAR(ink.center().x(), 118, 4);
    EXPECT_NEAR(ink.center().y(), 88, 5);
}

// The tile is smaller than the loading picture, which is cut at the edges; the frame must still be
// complete on all four sides.
TEST_F(TilePainting, LoadingTileInASmallTileKeepsItsFrame) {
    state.tileWidth = 162;
    state.tileHeight = 121;
    ThumbItem item;
    painter.drawTile(state, item, 0);
    const QImage& tile = painter.surface();
    for (int x = 0; x < 162; ++x) {
        EXPECT_TRUE(isBlack(tile.pixel(x, 120))) << x;
        EXPECT_TRUE(isBlack(tile.pixel(x, 0))) << x;
    }
    for (int y = 0; y < 121; ++y) {
        EXPECT_TRUE(isBlack(tile.pixel(0, y))) << y;
        EXPECT_TRUE(isBlack(tile.pixel(161, y))) << y;
    }
}

TEST_F(TilePainting, LoadingPicturePlacedByTheRule) {
    // A picture of known pixels: each one says where it came from.
    QImage picture(179, 162, QImage::Format_RGB32);
    // Both coordinates stay below 256, so red and green name the source column and row without
    // wrapping.
    for (int y = 0; y < 162; ++y)
        for (int x = 0; x < 179; ++x) picture.setPixel(x, y, qRgb(x, y, 77));
    GridPainter marked(picture);
    // Centred: (236 - 179) / 2 = 28 and (176 - 162) / 2 = 7. Column 27, just left of the picture,
    // is still white.
    marked.drawTile(state, ThumbItem{}, 0);  // 236 x 176: at (28, 7)
    EXPECT_EQ(marked.surface().pixel(28 + 100, 7 + 150), qRgb(100, 150, 77));
    EXPECT_EQ(marked.surface().pixel(28 + 178, 7 + 60), qRgb(178, 60, 77));
    EXPECT_EQ(marked.surface().pixel(27, 100), qRgb(255, 255, 255));

    state.tileWidth = 162;
    state.tileHeight = 121;
    marked.drawTile(state, ThumbItem{}, 0);  // at (-8, -20), cut
    // (162 - 179) / 2 is -8 and (121 - 162) / 2 is -20, as integer division cuts towards zero.
    // Tile pixel (1, 100) therefore shows picture pixel (9, 120).
    EXPECT_EQ(marked.surface().pixel(1, 100), qRgb(9, 120, 77));
    EXPECT_EQ(marked.surface().pixel(150, 80), qRgb(158, 100, 77));
}

TEST_F(TilePainting, LoadingTextBelowThePicture) {
    // 236 x 176: the picture ends at 169, where "Loading..." starts in light grey.
    QImage picture(179, 162, QImage::Format_RGB32);
    // An all-white picture leaves the text as the only thing that is not white between the band
    // and the frame.
    picture.fill(Qt::white);
    GridPainter blank(picture);
    blank.drawTile(state, ThumbItem{}, 0);
    bool grey = false;
    for (int y = 1; y < 175; ++y)
        for (int x = 1; x < 235; ++x) {
            const QRgb c = blank.surface().pixel(x, y);
            if (y < bandHeight() || c == qRgb(255, 255, 255)) continue;
            // 7 + 162 = 169 is the first row below the picture, so nothing of the text may lie
            // above it.
            EXPECT_GE(y, 169) << x << "," << y;
            EXPECT_GE(qRed(c), 192);
            grey = true;
        }
    EXPECT_TRUE(grey);
}

TEST_F(TilePainting, SelectionMarkRedWithShadowCentredAtFullHeight) {
    state.pixelZoom = 1;
    ThumbItem item = imageItem(fixtures::solid(236, 176, 255, 255, 255), FullThumbnail);
    // Index 4 is not selected yet, so no pixel may have the mark's red. The same item is drawn
    // again after the toggle, and only the selection has changed.
    painter.drawTile(state, item, 4);
    for (int y = 0; y < 176; ++y)
        for (int x = 0; x < 236; ++x)
            ASSERT_NE(painter.surface().pixel(x, y), qRgb(192, 0, 0)) << "unselected is unmarked";

    state.selection.toggle(4);
    painter.drawTile(state, item, 4);
    const QImage& tile = painter.surface();
    // Bounding boxes of the exact red and of pure black. An empty QRect takes on the first pixel
    // united with it, so no start value is needed.
    QRect red;
    QRect shadow;
    for (int y = 0; y < 176; ++y)
        for (int x = 0; x < 236; ++x) {
            const QRgb c = tile.pixel(x, y);
            if (c == qRgb(192, 0, 0)) red |= QRect(x, y, 1, 1);
            if (isBlack(c)) shadow |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(red.isEmpty());
    EXPECT_NEAR(red.center().x(), 118, 8);
    EXPECT_NEAR(red.center().y(), 88, 20);
    // The exact glyph depends on the font, so its size and place are only bounded: more than 58
    // rows high and near the tile's centre.
    EXPECT_GT(red.height(), 176 / 3);  // a glyph of the full tile height
    // Drawn after the band: the glyph's top reaches into it in full red.
    EXPECT_LT(red.top(), bandHeight());
    // The shadow is set off to the right and down, so it must reach past the red on these two
    // sides.
    EXPECT_GT(shadow.right(), red.right());
    EXPECT_GT(shadow.bottom(), red.bottom());
}

TEST(GridPainting, EmptyGridIsTheTopLineAndWorkspace) {
    GridPainter painter;
    // No loader and no items: the painter must manage with the sizes alone.
    CullingState state;
    state.tileWidth = 236;
    state.tileHeight = 176;
    QImage screen(400, 300, QImage::Format_RGB32);
    // Filled with a colour the grid does not use, so a place the painter leaves out would show up
    // as green.
    screen.fill(Qt::green);
    QPainter target(&screen);
    painter.paintGrid(target, state, 0, 400, 300, 0, 300);
    target.end();
    for (int x = 0; x < 400; x += 7)
        EXPECT_EQ(screen.pixel(x, 0), GridPainter::darkShadowColor.rgb());
    for (int y = 1; y < 300; y += 7)
        for (int x = 0; x < 400; x += 7)
            ASSERT_EQ(screen.pixel(x, y), GridPainter::workspaceColor.rgb()) << x << "," << y;
}

}  // namespace
