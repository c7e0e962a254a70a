#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "culling/culling_state.h"
#include "fixtures/image_files.h"
#include "grid/grid_layout.h"
#include "settings/settings_store.h"
#include "widgets/confirm_move_dialog.h"
#include "widgets/control_ids.h"
#include "widgets/loupe_view.h"
#include "widgets/main_dialog.h"
#include "widgets/test_logo.h"
#include "widgets/thumb_viewer.h"
#include "widgets/wait_for.h"
#include "widgets/when_shown.h"

using namespace vistrel;

namespace {

constexpr int longSide = 2400, shortSide = 1600;

// Lossless pictures larger than the view whose every pixel names its coordinates, so a grab of
// the loupe tells which image pixel is drawn where; encoded once.
const std::vector<uint8_t>& patternPng(bool portrait) {
    static const std::vector<uint8_t> landscape =
        fixtures::encodePng(fixtures::coordinatePattern(longSide, shortSide));
    static const std::vector<uint8_t> upright =
        fixtures::encodePng(fixtures::coordinatePattern(shortSide, longSide));
    return portrait ? upright : landscape;
}

// The main window over a folder of those pictures; the third is upright (portrait).
class LoupeTest : public ::testing::Test {
protected:
    LoupeTest() : savedDirectory_(QDir::currentPath()) {
        QDir().mkpath(QString::fromStdString(folder_));
        for (int i = 0; i < imageCount; ++i) fixtures::writeFile(path(i), patternPng(i == 2));
        dialog_.resize(900, 700);
        dialog_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
        dialog_.openFolder(folder_);
        grid()->setFocus();
    }

    // Opening a folder makes it the current directory; the next test must not start in it.
    ~LoupeTest() override { QDir::setCurrent(savedDirectory_); }

    static constexpr int imageCount = 5;
    std::string path(int i) const { return folder_ + "/IMG_" + std::to_string(i) + ".png"; }
    ThumbViewer* grid() const { return dialog_.grid(); }
    LoupeView* loupe() const { return dialog_.loupe(); }
    QString selectedText() const {
        return qobject_cast<QLabel*>(dialog_.control(ControlId::selectedStatus))->text();
    }
    // Opens the loupe with Enter on the grid's cursor, at index, and waits for its pictures.
    void openAt(int index) {
        grid()->placeCursor(index);
        QTest::keyClick(grid(), Qt::Key_Return);
        ASSERT_TRUE(loupe()->isVisible());
        settle();
    }
    void settle() {
        ASSERT_TRUE(waitFor([&] {
            loupe()->loader().waitIdle();
            QApplication::processEvents();
            return loupe()->loader().idle();
        }));
        QApplication::processEvents();
    }
    // The image coordinates painted at a loupe point, moved by some device pixels: the pattern's
    // R and G are x and y mod 256. On a scaled screen the grab holds the device pixels.
    QPoint paintedAt(QPoint at, QPoint deviceStep = {}) const {
        const QImage image = loupe()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QPoint device(int(std::floor(at.x() * ratio)), int(std::floor(at.y() * ratio)));
        const QRgb c = image.pixel(device + deviceStep);
        return QPoint(qRed(c), qGreen(c));
    }
    static QPoint mod256(QPoint p) { return QPoint(p.x() & 255, p.y() & 255); }

    QString savedDirectory_;
    fixtures::TempDir temp_{"vistrel-loupe"};
    const std::string folder_ = temp_.file("photos");
    std::unique_ptr<SettingsStore> store_ = openSettings(temp_.file("config/Vistrel.reg"));
    CullingState state_;
    MainDialog dialog_{state_, *store_, testLogo()};
};

// A whole cull from the loupe: Home and End reach the ends, X marks and shows the next image, and
// C with too few marks says what it needs until the next key.
TEST_F(LoupeTest, HomeEndAndXRunACullAndCompareSaysWhatItNeeds) {
    openAt(2);
    struct Step {
        Qt::Key key;
        int index;
        std::vector<int> marked;
    };
    const Step steps[] = {
        {Qt::Key_Home, 0, {}},     {Qt::Key_End, 4, {}},   {Qt::Key_Home, 0, {}},
        {Qt::Key_X, 1, {0}},       {Qt::Key_X, 2, {0, 1}}, {Qt::Key_End, 4, {0, 1}},
        {Qt::Key_X, 4, {0, 1, 4}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(QTest::toString(QKeySequence(step.key)));
        QTest::keyClick(loupe(), step.key);
        EXPECT_EQ(loupe()->currentIndex(), step.index);
        for (int i = 0; i < imageCount; ++i)
            EXPECT_EQ(state_.selection.contains(i),
                      std::count(step.marked.begin(), step.marked.end(), i) > 0)
                << i;
        EXPECT_EQ(selectedText(), QString("%1/5 selected.").arg(step.marked.size()));
    }

    state_.selection.clear();
    state_.selection.toggle(3);
    QTest::keyClick(loupe(), Qt::Key_C);
    EXPECT_FALSE(loupe()->comparing());
    EXPECT_EQ(loupe()->statusText(), "Compare needs 2 to 4 marked images (1 marked)");
    QTest::keyClick(loupe(), Qt::Key_Left);
    EXPECT_EQ(loupe()->currentIndex(), 3);
    EXPECT_FALSE(loupe()->statusText().contains("Compare"));
    EXPECT_TRUE(loupe()->statusText().startsWith("IMG_3.png"));
}

TEST_F(LoupeTest, EnterOpensTheCursorsImageArrowsStepAndEscReturnsWithTheCursorOnTheLastShown) {
    openAt(1);
    EXPECT_EQ(loupe()->currentIndex(), 1);
    EXPECT_TRUE(loupe()->hasFocus());
    EXPECT_EQ(loupe()->geometry(), grid()->geometry());
    EXPECT_TRUE(loupe()->statusText().contains(QStringLiteral("IMG_1.png")));
    EXPECT_TRUE(loupe()->statusText().contains(QStringLiteral("2400 x 1600")));
    EXPECT_TRUE(loupe()->statusText().contains(QStringLiteral("2/5")));
    QTest::keyClick(loupe(), Qt::Key_Right);
    QTest::keyClick(loupe(), Qt::Key_Right);
    QTest::keyClick(loupe(), Qt::Key_Left);
    EXPECT_EQ(loupe()->currentIndex(), 2);
    // The ends hold.
    for (int i = 0; i < 8; ++i) QTest::keyClick(loupe(), Qt::Key_Right);
    EXPECT_EQ(loupe()->currentIndex(), imageCount - 1);
    QTest::keyClick(loupe(), Qt::Key_Escape);
    EXPECT_FALSE(loupe()->isVisible());
    EXPECT_EQ(grid()->cursorIndex(), imageCount - 1);
    EXPECT_TRUE(grid()->hasFocus());
    // Enter leaves as Esc does.
    openAt(0);
    QTest::keyClick(loupe(), Qt::Key_Down);
    QTest::keyClick(loupe(), Qt::Key_Enter);
    EXPECT_FALSE(loupe()->isVisible());
    EXPECT_EQ(grid()->cursorIndex(), 1);
}

// The status line sits below the picture: an upright image filling the height ends above it.
TEST_F(LoupeTest, TheStatusLineCoversNoPartOfThePicture) {
    openAt(2);
    const int lineTop = loupe()->height() - loupe()->lineHeight();
    const QPoint lastRow(loupe()->width() / 2, lineTop - 1);
    EXPECT_NEAR(loupe()->imagePixelAtLogical(lastRow).y(), longSide - 1, 2);
    EXPECT_EQ(paintedAt(lastRow).y(), mod256(loupe()->imagePixelAtLogical(lastRow)).y());
    const QImage image = loupe()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRgb inLine = image.pixel(int(lastRow.x() * ratio), image.height() - 1);
    EXPECT_EQ(QColor(inLine), QColor(40, 40, 40)) << "the line's own colour, no picture under it";
}

TEST_F(LoupeTest, TheGridsCursorImageIsPreparedSoEnterShowsItAtOnce) {
    grid()->placeCursor(3);
    ASSERT_TRUE(waitFor([&] {
        QApplication::processEvents();
        return loupe()->loader().idle() && loupe()->loader().heldBytes() > 0;
    }));
    // Only that picture is held meanwhile, and within the tiles' budget.
    EXPECT_EQ(loupe()->loader().heldBytes() + state_.loader->tileBudget(),
              state_.loaderOptions.tileBudget > 0 ? state_.loaderOptions.tileBudget
                                                  : defaultTileBudget());
    QTest::keyClick(grid(), Qt::Key_Return);
    // Its size is known from the fitted picture, with no event handled since.
    EXPECT_TRUE(loupe()->statusText().contains(QStringLiteral("2400 x 1600")));
    EXPECT_TRUE(loupe()->statusText().contains(QStringLiteral("4/5")));
}

TEST_F(LoupeTest, DoubleClickOnATileOpensItWithItsMarkUnchanged) {
    const int index = 2;
    const QPoint centre(
        columnLeft(gridGeometry(state_), index % state_.columns) + state_.tileWidth / 2,
        rowTop(gridGeometry(state_), index / state_.columns, grid()->scrollPos()) +
            state_.tileHeight / 2);
    // What a window system delivers: the second press comes as the double click.
    QTest::mousePress(grid(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseRelease(grid(), Qt::LeftButton, Qt::NoModifier, centre);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(centre),
                      grid()->mapToGlobal(QPointF(centre)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grid(), &twice);
    ASSERT_TRUE(loupe()->isVisible());
    EXPECT_EQ(loupe()->currentIndex(), index);
    EXPECT_FALSE(state_.selection.contains(index));
}

TEST_F(LoupeTest, FittedShowsTheWholePictureAndAClickShowsOneImagePixelPerDevicePixelThere) {
    openAt(0);
    const QPoint at(loupe()->width() / 2 - 37, loupe()->height() / 2 + 23);
    // Fitted: the 2400 x 1600 picture is smaller in the view than at 1:1.
    const QPoint before = loupe()->imagePixelAtLogical(at);
    ASSERT_GE(before.x(), 0);
    EXPECT_GT(loupe()->imagePixelAtLogical(at + QPoint(10, 0)).x() - before.x(), 10);
    QTest::mouseClick(loupe(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(loupe()->zoom().oneToOne);
    EXPECT_EQ(loupe()->imagePixelAtLogical(at), before);
    settle();
    // The sharp window: exactly the clicked pixel under the mouse, its neighbours in the next
    // device pixels (also with QT_SCALE_FACTOR=2).
    EXPECT_EQ(paintedAt(at), mod256(before));
    EXPECT_EQ(paintedAt(at, QPoint(1, 0)), mod256(before + QPoint(1, 0)));
    EXPECT_EQ(paintedAt(at, QPoint(0, 1)), mod256(before + QPoint(0, 1)));
    EXPECT_EQ(paintedAt(at, QPoint(7, 5)), mod256(before + QPoint(7, 5)));
    EXPECT_TRUE(loupe()->statusText().contains(QStringLiteral("1:1")));
    // Z goes back to fitted.
    QTest::keyClick(loupe(), Qt::Key_Z);
    EXPECT_FALSE(loupe()->zoom().oneToOne);
}

TEST_F(LoupeTest, NextAndPreviousKeepTheZoomAndTheRelativePoint) {
    openAt(0);
    const QPoint at(loupe()->width() / 2 + 41, loupe()->height() / 2 - 19);
    QTest::mouseClick(loupe(), Qt::LeftButton, Qt::NoModifier, at);
    const QPoint first = loupe()->imagePixelAtLogical(at);
    QTest::keyClick(loupe(), Qt::Key_Right);
    settle();
    EXPECT_TRUE(loupe()->zoom().oneToOne);
    // Same size: the same pixel, sharp.
    EXPECT_EQ(loupe()->imagePixelAtLogical(at), first);
    EXPECT_EQ(paintedAt(at), mod256(first));
    // The portrait one: the same fraction of its own width and height.
    QTest::keyClick(loupe(), Qt::Key_Right);
    settle();
    const QPoint turned = loupe()->imagePixelAtLogical(at);
    EXPECT_NEAR((turned.x() + 0.5) / shortSide, (first.x() + 0.5) / longSide, 0.001);
    EXPECT_NEAR((turned.y() + 0.5) / longSide, (first.y() + 0.5) / shortSide, 0.001);
    EXPECT_EQ(paintedAt(at), mod256(turned));
}

TEST_F(LoupeTest, DragAndShiftArrowsPanAtOneToOne) {
    openAt(0);
    const QPoint centre(loupe()->width() / 2, loupe()->height() / 2);
    QTest::keyClick(loupe(), Qt::Key_Z);  // the mouse is outside: zoom at the middle
    ASSERT_TRUE(loupe()->zoom().oneToOne);
    const QPoint start = loupe()->imagePixelAtLogical(centre);
    QTest::keyClick(loupe(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(loupe()->imagePixelAtLogical(centre), start + QPoint(loupe()->width() / 10, 0));
    QTest::keyClick(loupe(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(loupe()->imagePixelAtLogical(centre),
              start + QPoint(loupe()->width() / 10, -loupe()->height() / 10));
    EXPECT_EQ(loupe()->currentIndex(), 0);  // Shift pans, it does not step
    const QPoint before = loupe()->imagePixelAtLogical(centre);
    QTest::mousePress(loupe(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseMove(loupe(), centre + QPoint(-20, -10));
    QTest::mouseMove(loupe(), centre + QPoint(-40, -30));
    QTest::mouseRelease(loupe(), Qt::LeftButton, Qt::NoModifier, centre + QPoint(-40, -30));
    EXPECT_TRUE(loupe()->zoom().oneToOne);  // a drag is no click
    EXPECT_EQ(loupe()->imagePixelAtLogical(centre), before + QPoint(40, 30));
    settle();
    EXPECT_EQ(paintedAt(centre), mod256(before + QPoint(40, 30)));
}

TEST_F(LoupeTest, SpaceMarksTheGridsSelection) {
    openAt(3);
    QTest::keyClick(loupe(), Qt::Key_Space);
    EXPECT_TRUE(state_.selection.contains(3));
    EXPECT_TRUE(loupe()->statusText().contains(QStringLiteral("marked")));
    EXPECT_EQ(selectedText(), QStringLiteral("1/5 selected."));
    QTest::keyClick(loupe(), Qt::Key_Escape);
    // The grid's cursor came back on it: its Space unmarks what the loupe marked.
    QTest::keyClick(grid(), Qt::Key_Space);
    EXPECT_FALSE(state_.selection.contains(3));
    QTest::keyClick(grid(), Qt::Key_Space);
    QTest::keyClick(grid(), Qt::Key_Return);
    EXPECT_TRUE(loupe()->statusText().contains(QStringLiteral("marked")));
    QTest::keyClick(loupe(), Qt::Key_Space);
    EXPECT_FALSE(state_.selection.contains(3));
    EXPECT_EQ(selectedText(), QStringLiteral("0/5 selected."));
}

TEST_F(LoupeTest, CompareShowsTheMarkedImagesZoomsThemTogetherAndMarksTheOneUnderTheMouse) {
    openAt(0);
    QTest::keyClick(loupe(), Qt::Key_C);  // nothing marked: nothing to compare
    EXPECT_FALSE(loupe()->comparing());
    for (const int i : {0, 1, 3}) state_.selection.toggle(i);
    QTest::keyClick(loupe(), Qt::Key_C);
    ASSERT_TRUE(loupe()->comparing());
    EXPECT_EQ(loupe()->shownItems(), (std::vector<int>{0, 1, 3}));
    settle();
    // A click in the second cell zooms all three at the same relative point.
    const QPoint inSecond(loupe()->width() * 3 / 4, loupe()->height() / 4);
    const QPoint inFirst = inSecond - QPoint(loupe()->width() / 2 + LoupeView::compareGap / 2, 0);
    const QPoint before = loupe()->imagePixelAtLogical(inSecond);
    QTest::mouseClick(loupe(), Qt::LeftButton, Qt::NoModifier, inSecond);
    ASSERT_TRUE(loupe()->zoom().oneToOne);
    EXPECT_EQ(loupe()->imagePixelAtLogical(inSecond), before);
    EXPECT_NEAR(loupe()->imagePixelAtLogical(inFirst).x(), before.x(), 3);
    EXPECT_NEAR(loupe()->imagePixelAtLogical(inFirst).y(), before.y(), 3);
    settle();
    EXPECT_EQ(paintedAt(inSecond), mod256(before));
    // Panning moves them together.
    const QPoint firstBefore = loupe()->imagePixelAtLogical(inFirst);
    const QPoint secondBefore = loupe()->imagePixelAtLogical(inSecond);
    QTest::keyClick(loupe(), Qt::Key_Left, Qt::ShiftModifier);
    const QPoint moved = loupe()->imagePixelAtLogical(inSecond) - secondBefore;
    EXPECT_LT(moved.x(), 0);
    EXPECT_EQ(loupe()->imagePixelAtLogical(inFirst) - firstBefore, moved);
    // Space marks the one under the mouse: the third cell shows item 3.
    QTest::mouseMove(loupe(), QPoint(loupe()->width() / 4, loupe()->height() * 3 / 4));
    QTest::keyClick(loupe(), Qt::Key_Space);
    EXPECT_FALSE(state_.selection.contains(3));
    EXPECT_TRUE(state_.selection.contains(0));
    QTest::keyClick(loupe(), Qt::Key_Escape);
    EXPECT_FALSE(loupe()->comparing());
    EXPECT_TRUE(loupe()->isVisible());
    QTest::keyClick(loupe(), Qt::Key_Escape);
    EXPECT_FALSE(loupe()->isVisible());
}

TEST_F(LoupeTest, TheGraveKeyMovesAsTheGridDoesAndTheLoupeShowsTheNextImage) {
    openAt(1);
    QTest::keyClick(loupe(), Qt::Key_Space);
    actWhenShown<ConfirmMoveDialog>([](ConfirmMoveDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::number(ControlId::confirmYes)),
                          Qt::LeftButton);
    });
    QTest::keyClick(loupe(), Qt::Key_QuoteLeft);
    ASSERT_TRUE(waitFor([&] { return state_.itemCount() == imageCount - 1; }));
    ASSERT_TRUE(waitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(loupe()->isVisible());
    EXPECT_EQ(state_.loader->item(loupe()->currentIndex()).path, path(2));
    EXPECT_TRUE(waitFor([&] { return loupe()->hasFocus(); }));
    EXPECT_EQ(state_.selection.count(), 0);
}

}  // namespace
