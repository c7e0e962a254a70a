/*
 * Drives a real main window over a scratch folder of generated JPEGs through its combo boxes,
 * mouse clicks and commands, and checks what reaches the loader, the grid and the status line.
 * Window tests read their results from the CullingState that the dialog was built on, because
 * loader, selection and tile size live there. Request parameters are checked straight after an
 * action, but tiles finish in the background and are installed through the event loop, so checks
 * on them poll with waitFor. The last test needs no window: it paints one tile with GridPainter
 * and measures the mark's pixels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "collection/thumb_loader.h"
#include "culling/culling_state.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "grid/grid_layout.h"
#include "settings/settings_store.h"
#include "widgets/control_ids.h"
#include "widgets/folder_selection.h"
#include "widgets/grid_painter.h"
#include "widgets/logo_wnd.h"
#include "widgets/main_dialog.h"
#include "widgets/test_logo.h"
#include "widgets/thumb_viewer.h"
#include "widgets/wait_for.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

// The main window over a folder of 3:2 photographs (so that every view mode looks different),
// with its settings in a scratch store.
class GridInteraction : public ::testing::Test {
protected:
    // All members are built before this body runs, so it can already use folder_ and dialog_. The
    // pictures must be on disk before a test opens the folder.
    GridInteraction() : savedDirectory_(QDir::currentPath()) {
        QDir().mkpath(QString::fromStdString(folder_));
        for (int i = 0; i < imageCount; ++i)
            fixtures::writeFile(folder_ + "/IMG_" + std::to_string(i) + ".jpg",
                                fixtures::encodeJpeg(fixtures::photoLike(600, 400, 7 + i)));
        dialog_.show();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    // Opening a folder changes the current directory of the whole process. This body runs before
    // the members are destroyed, so the process has left the photo folder when temp_ goes.
    ~GridInteraction() override { QDir::setCurrent(savedDirectory_); }

    static constexpr int imageCount = 3;

    ThumbViewer* grid() const { return dialog_.grid(); }
    template <typename T>
    T* control(int id) const {
        // qobject_cast gives null for a control of another type, and callers dereference the
        // result unchecked, so T has to match the id.
        return qobject_cast<T*>(dialog_.control(id));
    }
    QString loadedText() const { return control<QLabel>(ControlId::loadedStatus)->text(); }
    // Splits the index into column and row: with 3 columns, index 4 is column 1, row 1. Only the
    // row depends on the scroll position. Geometry is read at call time, so a point taken before a
    // resize or scroll may miss its tile.
    QPoint tileCentre(int index) const {
        return QPoint(
            columnLeft(gridGeometry(state_), index % state_.columns) + state_.tileWidth / 2,
            rowTop(gridGeometry(state_), index / state_.columns, grid()->scrollPos()) +
                state_.tileHeight / 2);
    }
    // Every item shows a tile made with exactly these parameters.
    bool installedAs(ViewMode viewMode, int32_t cornerOffset) const {
        // Fetched anew on each call because opening a folder can replace the loader. There must be
        // one, so open a folder first.
        const ThumbLoader* loader = state_.loader.get();
        for (int32_t i = 0; i < loader->itemCount(); ++i) {
            const ThumbItem& it = loader->item(i);
            if (it.tile == nullptr || it.request.viewMode != viewMode ||
                it.request.cornerOffset != cornerOffset)
                return false;
        }
        // With no items the loop finds nothing wrong; the count keeps an empty or incomplete list
        // from passing.
        return loader->itemCount() == imageCount;
    }

    // Declaration order matters here: folder_ and store_ take their paths from temp_, and dialog_
    // is built from state_ and *store_. Destruction runs in reverse, so the dialog goes before the
    // state and store it was given.
    fixtures::TempDir temp_{"vistrel-grid-interaction"};
    const std::string folder_ = temp_.file("photos");
    std::unique_ptr<SettingsStore> store_ = openSettings(temp_.file("config/Vistrel.reg"));
    CullingState state_;
    MainDialog dialog_{state_, *store_, testLogo()};

private:
    QString savedDirectory_;
};

TEST_F(GridInteraction, ViewModeAndCornerOffsetChangesReachTheLoaderAndTheTiles) {
    dialog_.openFolder(folder_);
    // A new settings store starts with full thumbnails and corner offset 2; the steps below count
    // on that start.
    ASSERT_TRUE(waitFor([&] { return installedAs(FullThumbnail, 2); }));
    struct Step {
        const char* what;
        int combo;
        int index;
        ViewMode viewMode;
        int32_t cornerOffset;
    };
    // The steps build on each other. Each one changes a single combo box, and the other value must
    // survive: offset 6 from the second step still holds in the third and fourth.
    const Step steps[] = {
        {"centre plus corners", ControlId::viewModeCombo, 1, CenterCorners, 2},
        {"corner offset 60%", ControlId::cornerOffsetCombo, 6, CenterCorners, 6},
        {"centre crop", ControlId::viewModeCombo, 0, CenterCrop, 6},
        {"fit window", ControlId::viewModeCombo, 3, FitWindow, 6},
    };
    for (const Step& step : steps) {
        // Taken before the change, so that the later comparison can tell a repaint from an old
        // picture.
        const QImage before = grid()->grab().toImage();
        control<QComboBox>(step.combo)->setCurrentIndex(step.index);
        // No events are handled between the index change and this read, so the new request must
        // reach the loader within setCurrentIndex itself.
        const TileRequest params = state_.loader->tileRequest();
        EXPECT_EQ(params.viewMode, step.viewMode) << step.what;
        EXPECT_EQ(params.cornerOffset, step.cornerOffset) << step.what;
        EXPECT_TRUE(waitFor([&] { return installedAs(step.viewMode, step.cornerOffset); }))
            << step.what;
        // Installed tiles only prove the loader's side; a different grab proves that the grid drew
        // them.
        EXPECT_TRUE(waitFor([&] { return grid()->grab().toImage() != before; })) << step.what;
        EXPECT_EQ(QApplication::focusWidget(), grid()) << step.what;
    }
}

TEST_F(GridInteraction, ARightPressIntoAnUnfocusedGridStepsTheCropAtOnce) {
    // Set before a folder is open, so the mode also has to carry over to the loader that
    // openFolder creates.
    control<QComboBox>(ControlId::viewModeCombo)->setCurrentIndex(int(CenterCrop));
    dialog_.openFolder(folder_);
    ASSERT_TRUE(waitFor([&] { return installedAs(CenterCrop, 2); }));
    QLineEdit* target = control<QLineEdit>(ControlId::targetField);
    target->setFocus();
    ASSERT_TRUE(waitFor([&] { return target->hasFocus(); }));

    // One click has to do both, take the focus and step the crop. If the focus change swallowed
    // it, the step would lag by one in both checks.
    QTest::mouseClick(grid(), Qt::RightButton, {}, tileCentre(1));
    EXPECT_TRUE(grid()->hasFocus());
    EXPECT_EQ(state_.loader->item(1).request.cropStep, 1);

    QTest::mouseClick(grid(), Qt::RightButton, {}, tileCentre(1));
    EXPECT_EQ(state_.loader->item(1).request.cropStep, 2);
    EXPECT_EQ(state_.selection.count(), 0);
}

// Tiles that finish while a modal dialog or a menu runs its own loop still reach the grid. The
// loader here counts finished tiles, so the test can wait for all of them without running the
// event loop: none is installed before the modal window opens.
TEST_F(GridInteraction, TilesKeepArrivingWhileTheMoveDialogOrTheMoreMenuIsOpen) {
    struct Case {
        const char* what;
        int command;
        std::function<bool(QWidget*)> isIt;
        std::function<void(QWidget*)> close;
    };
    // The dialog is known by its object name and answered with No, the menu by its type.
    const Case cases[] = {
        {"the move dialog", ControlId::moveButton,
         [](QWidget* w) { return w->objectName() == "110"; },
         [](QWidget* w) {
             w->findChild<QPushButton*>(QString::number(ControlId::confirmNo))->click();
         }},
        {"the More menu", ControlId::moreButton,
         [](QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; },
         [](QWidget* w) { w->close(); }},
    };
    // Time stands still unless the test moves it: the first command runs at 101000, the second at
    // 102000.
    uint32_t now = 100000;
    dialog_.setTickSource([&] { return now; });
    for (const Case& c : cases) {
        std::mutex lock;
        std::condition_variable changed;
        int finished = 0;
        LoaderOptions options;
        // Counts a tile only after loadTile has returned, whether it succeeded or not. The lock is
        // needed because the count is written by the loader and read by the test's thread.
        options.load = [&](ThumbItem& job) {
            const bool loaded = loadTile(job);
            std::lock_guard guard(lock);
            ++finished;
            changed.notify_all();
            return loaded;
        };
        // What openFolder does, with the counting loader.
        state_.folder = folder_;
        QDir::setCurrent(QString::fromStdString(folder_));
        // Destroys the old loader first. Assignment alone would open the new one while the old one
        // still existed.
        state_.loader.reset();
        state_.loader = fixtures::openLoader(folder_, options);
        state_.loader->setTileRequest(fixtures::tileCell(state_.tileWidth, state_.tileHeight,
                                                         state_.viewMode, state_.pixelZoom,
                                                         state_.cornerOffset));
        grid()->resetGrid();
        state_.selection.toggle(0);
        {
            std::unique_lock guard(lock);
            // Blocks this thread without handling events. The predicate also covers tiles that
            // finished before the wait began, and the enclosing scope frees the lock before the
            // modal loop starts.
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
                                         [&] { return finished >= imageCount; }));
        }
        // Three tiles are finished and none is installed, so progress seen below must come from
        // the modal window's loop.
        EXPECT_EQ(state_.loader->loadedCount(), 0) << c.what;

        bool arrived = false;
        bool opened = false;
        QElapsedTimer waited;
        waited.start();
        QTimer poller;
        poller.setInterval(5);
        // runCommand does not return while the dialog or menu is open, so the check has to run
        // from a timer which that inner loop serves.
        QObject::connect(&poller, &QTimer::timeout, [&] {
            // A menu is a popup and not a modal widget, so both kinds have to be asked for.
            QWidget* modal = QApplication::activePopupWidget();
            if (modal == nullptr) modal = QApplication::activeModalWidget();
            if (modal == nullptr || !c.isIt(modal)) return;
            opened = true;
            // Both %1 take the same number, giving "3/3 loaded."
            arrived = loadedText() == QString("%1/%1 loaded.").arg(imageCount);
            // Closes after ten seconds even without the tiles, so a failure ends the test instead
            // of hanging it.
            if (arrived || waited.elapsed() > 10000) c.close(modal);
        });
        poller.start();
        now += 1000;
        dialog_.runCommand(c.command);
        poller.stop();
        EXPECT_TRUE(opened) << c.what;
        EXPECT_TRUE(arrived) << c.what;
    }
}

// The mark: the glyph at the tile's height, in red over a black copy 2 to 3 pixels right and
// below.
TEST(SelectionMark, IsAsTallAsTheGlyphWithItsShadowTwoToThreePixelsOff) {
    const QSize tiles[] = {{236, 176}, {162, 121}, {480, 360}};
    for (const QSize& size : tiles) {
        CullingState state;
        state.tileWidth = size.width();
        state.tileHeight = size.height();
        state.pixelZoom = 1;
        state.selection.toggle(0);
        // Four bytes a pixel: 236 x 176 needs 166144.
        const size_t bytes = size_t(size.width()) * size.height() * 4;
        ThumbItem item;
        item.tile.reset(static_cast<uint8_t*>(std::malloc(bytes)));
        // An all-white tile holds neither black nor the mark's red, so either colour found later
        // was painted by drawTile.
        std::memset(item.tile.get(), 0xFF, bytes);
        item.request.tileWidth = size.width();
        item.request.tileHeight = size.height();
        item.request.viewMode = FullThumbnail;
        item.shownMode = FullThumbnail;
        GridPainter painter;
        painter.drawTile(state, item, 0);
        const QImage& tile = painter.surface();
        QRect red;
        QRect shadow;
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x) {
                const QRgb c = tile.pixel(x, y) & 0xFFFFFF;
                // Masking drops the alpha byte. Only exact matches count, so blended edge pixels
                // are left out, which the height check's tolerance of 2 allows for. The rectangle
                // grows to enclose every match.
                if (c == (GridPainter::markColor.rgb() & 0xFFFFFF)) red |= QRect(x, y, 1, 1);
                if (c == 0) shadow |= QRect(x, y, 1, 1);
            }
        const QRectF glyph = QFontMetricsF(GridPainter::markFont(size.height()))
                                 .tightBoundingRect(QString(QChar(GridPainter::markCharacter)));
        EXPECT_FALSE(red.isEmpty()) << size.height();
        // The edges of an empty rectangle would give meaningless offsets.
        if (red.isEmpty()) continue;
        EXPECT_NEAR(red.height(), glyph.height(), 2.0) << size.height();
        // The shadow shows beyond the red mark's right and bottom edges.
        for (int offset : {shadow.right() - red.right(), shadow.bottom() - red.bottom()}) {
            // Both copies have the same shape, so the distance between their far edges is the
            // shift: red ending at 150 and black at 152 gives 2.
            EXPECT_GE(offset, 2) << size.height();
            EXPECT_LE(offset, 3) << size.height();
        }
    }
}

}  // namespace
