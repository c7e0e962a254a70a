/*
 * Drives the move command from the typed target to the files on disk, using a real folder, a real
 * loader and real dialogs. A test first arms callbacks that act once a dialog appears, then calls
 * the command, which returns only after the dialog is done; the armed callbacks leave what they
 * saw in locals for the checks that follow. The command works on one CullingState, so the tests
 * compare disk, item names and selection afterwards, and ask the loader for tiles again to see
 * that it still works.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/file_system.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "widgets/confirm_move_dialog.h"
#include "widgets/control_ids.h"
#include "widgets/move_command.h"
#include "widgets/wait_for.h"
#include "widgets/when_shown.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

using fixtures::InsideFolder;
using fixtures::TempDir;

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Finds a control by its numeric id, which is the widget's object name. A missing one is reported
// with its id and null is returned; a fatal ASSERT is not possible in a function that returns a
// value.
template <typename T>
T* control(QWidget* dialog, int id) {
    auto* widget = dialog->findChild<T*>(QString::number(id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
}

// The defaults differ from what an error box shows, so if no box appeared the checks on these
// fields fail.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = nullptr;
};

// Call this before the command that opens the box, since that command blocks until the box is
// answered. The callback writes through the reference, so seen must outlive the command.
void closeBoxWhenShown(SeenBox& seen) {
    actWhenShown<QMessageBox>([&seen](QMessageBox* box) {
        // Copied out before the click, because OK ends the box.
        seen = {box->windowTitle(), box->text(), box->icon(), box->parentWidget()};
        box->button(QMessageBox::Ok)->click();
    });
}

// Four small images (one with a sidecar) in a folder that is open, under a visible main window.
class MoveDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(shots.c_str(), 0755), 0);
        for (int i = 0; i < 4; ++i) {
            // 60 * i stays within a byte: 0, 60, 120 and 180 for the four images.
            const auto image = fixtures::solid(16, 12, uint8_t(60 * i), 90, 200);
            fixtures::writeFile(shot(name(i)), fixtures::encodeJpeg(image));
        }
        // Shares the stem of IMG_1.jpg. The count of 4 below shows that it belongs to that image
        // and is not an item of its own.
        fixtures::writeFile(shot("IMG_1.xmp"), {'x', 'm', 'p'});
        state.folder = shots;
        state.loader = fixtures::openLoader(shots);
        ASSERT_EQ(state.itemCount(), 4);
        owner.resize(900, 640);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }

    static std::string name(int i) { return "IMG_" + std::to_string(i) + ".jpg"; }
    std::string shot(const std::string& file) const { return shots + "/" + file; }
    std::string rejected(const std::string& file) const { return shots + "/rejected/" + file; }
    // Toggles, so the indices must be unselected before and listed once; a repeated index would be
    // deselected again.
    void select(const std::vector<int32_t>& indices) {
        for (int32_t index : indices) state.selection.toggle(index);
    }
    // Looks up to index 7, past the four images, so a mark left behind beyond the last item would
    // show up.
    std::vector<int32_t> selected() const {
        std::vector<int32_t> indices;
        for (int32_t i = 0; i < 8; ++i)
            if (state.selection.contains(i)) indices.push_back(i);
        return indices;
    }
    std::vector<std::string> itemNames() const { return fixtures::itemNames(*state.loader); }
    std::string run(int command, const std::string& targetText) {
        return runMoveCommand(&owner, state, command, targetText, [this] { ++itemsChanged; });
    }
    // A paused loader would load nothing: every remaining image gets its tile once resumed.
    bool loaderRuns() {
        state.loader->setTileRequest(fixtures::tileCell(32, 32, FullThumbnail, 1, 0));
        return waitFor([this] {
            state.loader->poll();
            // itemCount shrinks with the images moved away: after two of four have left, two tiles
            // are enough.
            return state.loader->loadedCount() == state.itemCount();
        });
    }

    // Must stay above shots, whose path is taken from it: members are initialised in the order of
    // their declaration.
    TempDir dir;
    const std::string shots = dir.file("shots");
    CullingState state;
    QWidget owner;
    int itemsChanged = 0;
};

// Two callbacks watch one dialog. The first records the question as it is shown and then clicks
// Yes; the second is called by the running move and looks at the same dialog through shown, which
// is still open then.
TEST_F(MoveDialogTest, YesMovesTheSelectedImagesIntoRejected) {
    InsideFolder inside(shots);  // opening a folder makes it the current directory
    ASSERT_TRUE(inside.entered());
    select({1, 3});
    state.moveSidecars = true;
    QString question;
    int progressMaximum = -1;
    QPoint position, centred;
    std::vector<bool> buttonsEnabledWhileMoving;
    std::vector<bool> progressShownWhileMoving;
    bool progressShownBeforeYes = true;
    ConfirmMoveDialog* shown = nullptr;
    actWhenShown<ConfirmMoveDialog>([&](ConfirmMoveDialog* dialog) {
        shown = dialog;
        question = control<QLabel>(dialog, ControlId::confirmText)->text();
        const auto* progress = control<QProgressBar>(dialog, ControlId::confirmProgress);
        progressMaximum = progress->maximum();
        progressShownBeforeYes = progress->isVisible();
        // Frame geometry includes the title bar and borders, so the whole window has to be centred
        // on the owner, not just its contents.
        const QRect frame = owner.frameGeometry();
        centred = {frame.left() + (frame.width() - dialog->frameGeometry().width()) / 2,
                   frame.top() + (frame.height() - dialog->frameGeometry().height()) / 2};
        position = dialog->frameGeometry().topLeft();
        QTest::mouseClick(control<QPushButton>(dialog, ControlId::confirmYes), Qt::LeftButton);
    });
    const std::string outcome =
        runMoveCommand(&owner, state, ControlId::moveButton, "rejected", [&] {
            ++itemsChanged;
            // True if either button is enabled, so the expected false means that both are off.
            buttonsEnabledWhileMoving.push_back(
                control<QPushButton>(shown, ControlId::confirmYes)->isEnabled() ||
                control<QPushButton>(shown, ControlId::confirmNo)->isEnabled());
            progressShownWhileMoving.push_back(
                control<QProgressBar>(shown, ControlId::confirmProgress)->isVisible());
        });

    EXPECT_EQ(question.toStdString(),
              "Are you sure you want to move 2 image(s) and 1 sidecar file(s) into '" + shots +
                  "/rejected'?");
    EXPECT_EQ(progressMaximum, 2);
    EXPECT_EQ(position, centred);
    // Once per slice that moved images: both moved in the first.
    EXPECT_EQ(itemsChanged, 1);
    EXPECT_EQ(buttonsEnabledWhileMoving, (std::vector<bool>{false}));
    // No empty bar while the question is asked; the bar shows the move once it runs.
    EXPECT_FALSE(progressShownBeforeYes);
    EXPECT_EQ(progressShownWhileMoving, (std::vector<bool>{true}));
    EXPECT_EQ(outcome, "Moved 2 image(s) and 1 sidecar file(s) to 'rejected'.");
    for (const char* file : {"IMG_1.jpg", "IMG_1.xmp", "IMG_3.jpg"}) {
        EXPECT_TRUE(exists(rejected(file))) << file;
        EXPECT_FALSE(exists(shot(file))) << file;
    }
    EXPECT_EQ(itemNames(), (std::vector<std::string>{"IMG_0.jpg", "IMG_2.jpg"}));
    EXPECT_TRUE(selected().empty());
    EXPECT_TRUE(loaderRuns());
}

// The clash is found only after Yes. The file in the way must keep its bytes, and the image must
// stay on disk, in the items and in the selection.
TEST_F(MoveDialogTest, ANameTakenInTheDestinationShowsTheErrorAndChangesNothing) {
    select({1});
    ASSERT_EQ(mkdir(shot("rejected").c_str(), 0755), 0);
    fixtures::writeFile(rejected("IMG_1.jpg"), {'o', 'l', 'd'});
    SeenBox box;
    closeBoxWhenShown(box);
    ConfirmMoveDialog* shown = nullptr;
    actWhenShown<ConfirmMoveDialog>([&](ConfirmMoveDialog* dialog) {
        shown = dialog;
        QTest::mouseClick(control<QPushButton>(dialog, ControlId::confirmYes), Qt::LeftButton);
    });
    EXPECT_EQ(run(ControlId::moveButton, shots + "/rejected"), "") << "nothing moved";

    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text.toStdString(),
              "Cannot move " + shot("IMG_1.jpg") + ":\n'rejected/IMG_1.jpg' is already there");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // The box belongs to the confirm dialog because the failure comes while that is open; refusals
    // before the question belong to the main window.
    EXPECT_EQ(box.owner, shown);
    EXPECT_EQ(fixtures::readFile(rejected("IMG_1.jpg")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(exists(shot("IMG_1.jpg")));
    EXPECT_EQ(itemNames().size(), 4u);
    EXPECT_EQ(selected(), (std::vector<int32_t>{1}));
    EXPECT_EQ(itemsChanged, 0);
    EXPECT_TRUE(loaderRuns());
}

// The destination folder is created only after Yes, so Esc must leave no empty folder behind.
TEST_F(MoveDialogTest, EscBeforeYesMovesNothingAndCreatesNothing) {
    select({0, 2});
    actWhenShown<ConfirmMoveDialog>(
        [](ConfirmMoveDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    run(ControlId::moveButton, shots + "/rejected");

    EXPECT_FALSE(exists(shot("rejected")));
    EXPECT_EQ(itemNames().size(), 4u);
    EXPECT_EQ(selected(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(itemsChanged, 0);
    EXPECT_TRUE(loaderRuns());
}

TEST_F(MoveDialogTest, EscDuringARunningMoveStopsItAndKeepsWhatMoved) {
    InsideFolder inside(shots);
    ASSERT_TRUE(inside.entered());
    select({0, 1, 2, 3});
    // Starts as true, so the check also fails if the callback never ran.
    bool visibleAfterEsc = true;
    QString progressAtEsc;
    actWhenShown<ConfirmMoveDialog>([&](ConfirmMoveDialog* dialog) {
        QTest::mouseClick(control<QPushButton>(dialog, ControlId::confirmYes), Qt::LeftButton);
        // Running: the buttons are off and at least one slice has moved files.
        auto* progress = control<QProgressBar>(dialog, ControlId::confirmProgress);
        EXPECT_TRUE(waitFor([&] { return progress->value() > 0; }));
        EXPECT_FALSE(control<QPushButton>(dialog, ControlId::confirmNo)->isEnabled());
        // Taken just before Esc: the number of images moved in the end must equal what the bar
        // showed here.
        progressAtEsc = QString::number(progress->value());
        QTest::keyClick(dialog, Qt::Key_Escape);
        visibleAfterEsc = dialog->isVisible();
    });
    run(ControlId::moveButton, "rejected");

    EXPECT_FALSE(visibleAfterEsc);
    // Every image is in exactly one place, and the items and the selection name those left.
    const std::vector<std::string> left = itemNames();
    int moved = 0;
    for (int i = 0; i < 4; ++i) {
        const bool stayed = exists(shot(name(i)));
        // The two must differ: equal values would mean an image that is lost or present twice.
        EXPECT_NE(stayed, exists(rejected(name(i)))) << name(i);
        EXPECT_EQ(stayed, std::find(left.begin(), left.end(), name(i)) != left.end()) << name(i);
        moved += stayed ? 0 : 1;
    }
    EXPECT_EQ(QString::number(moved), progressAtEsc);
    // Four images moved in one slice give one call, in four slices four calls.
    EXPECT_TRUE(itemsChanged >= 1 && itemsChanged <= moved) << itemsChanged;  // once per slice
    // All four were selected, so exactly the ones left must still be selected.
    EXPECT_EQ(selected().size(), left.size());
    EXPECT_TRUE(loaderRuns());
}

// With 0001 taken the next number is 0002, and the target text plays no part. Return answers Yes,
// and the folder is made even though no image goes into it.
TEST_F(MoveDialogTest, EnterOnTheNumberedMoveWithNothingSelectedCreatesTheFolder) {
    ASSERT_EQ(mkdir(shot("0001").c_str(), 0755), 0);
    QString question;
    actWhenShown<ConfirmMoveDialog>([&](ConfirmMoveDialog* dialog) {
        question = control<QLabel>(dialog, ControlId::confirmText)->text();
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    run(ControlId::numberedMoveCommand, "ignored");

    EXPECT_EQ(question.toStdString(),
              "Are you sure you want to move 0 image(s) into '" + shot("0002") + "'?");
    EXPECT_TRUE(exists(shot("0002")));
    EXPECT_EQ(itemNames().size(), 4u);
}

// No callback is armed for a confirm dialog, as the refusal must come first.
TEST_F(MoveDialogTest, AnEmptyTargetIsRefusedBeforeAnythingIsAsked) {
    select({0});
    SeenBox box;
    closeBoxWhenShown(box);
    run(ControlId::moveButton, "");

    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.owner, &owner);
    EXPECT_FALSE(box.text.isEmpty());
    EXPECT_EQ(selected(), (std::vector<int32_t>{0}));
    EXPECT_TRUE(loaderRuns());
}

TEST_F(MoveDialogTest, ATargetThatIsAFileIsRefusedBeforeAnythingIsAsked) {
    InsideFolder inside(shots);
    ASSERT_TRUE(inside.entered());
    select({0});
    fixtures::writeFile(shot("rejected"), {'f'});
    SeenBox box;
    closeBoxWhenShown(box);
    run(ControlId::moveButton, "rejected");

    EXPECT_EQ(box.text, "'rejected' is a file, not a folder");
    EXPECT_EQ(box.owner, &owner);
    EXPECT_EQ(selected(), (std::vector<int32_t>{0}));
    EXPECT_TRUE(loaderRuns());
}

// The target lies below a regular file, so it passes the check before the question and fails only
// when the folder is created after Yes.
TEST_F(MoveDialogTest, AFolderThatCannotBeCreatedIsReported) {
    select({0});
    SeenBox box;
    closeBoxWhenShown(box);
    actWhenShown<ConfirmMoveDialog>([](ConfirmMoveDialog* dialog) {
        QTest::mouseClick(control<QPushButton>(dialog, ControlId::confirmYes), Qt::LeftButton);
    });
    run(ControlId::moveButton, shot("IMG_0.jpg") + "/rejected");

    EXPECT_EQ(box.text, "Cannot create destination directory:\nNot a directory");
    EXPECT_TRUE(exists(shot("IMG_0.jpg")));
    EXPECT_EQ(selected(), (std::vector<int32_t>{0}));
    EXPECT_TRUE(loaderRuns());
}

TEST(MoveCommand, DoesNothingWithoutAnOpenFolder) {
    CullingState state;
    // Something is selected, so the missing folder is the only reason left to do nothing.
    state.selection.toggle(0);
    QWidget owner;
    int calls = 0;
    for (int command : {ControlId::moveButton, ControlId::numberedMoveCommand}) {
        bool asked = false;
        // If the command opened a modal dialog, this timer would fire in the dialog's event loop
        // and close it; otherwise the test would hang there.
        QTimer::singleShot(0, [&asked] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                asked = true;
                modal->close();
            }
        });
        runMoveCommand(&owner, state, command, "rejected", [&] { ++calls; });
        // Without a dialog the timer is still pending. It must fire in this pass, because it
        // refers to asked, which ends with the loop body.
        QCoreApplication::processEvents();
        EXPECT_FALSE(asked) << command;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(state.target.empty());
}

}  // namespace
