/*
 * Drives the main dialog with Qt events and checks that the widgets, the CullingState and the
 * settings store agree afterwards. Tests build an App on a store kept in a temporary directory,
 * act on its controls, and often build a second App on the same store to see what the next start
 * reads back. Modal windows and popup menus block inside their own event loops, so the helpers
 * start a short timer before the triggering action and do their work from within that loop.
 * Results that arrive later, such as loaded tiles, window activation or new geometry, are polled
 * with waitFor. The clock that guards the options menu against reopening is replaced where a test
 * opens that menu by clicks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QWindow>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "fixtures/oriented_files.h"
#include "grid/grid_layout.h"
#include "settings/settings_store.h"
#include "widgets/control_ids.h"
#include "widgets/folder_selection.h"
#include "widgets/logo_wnd.h"
#include "widgets/loupe_view.h"
#include "widgets/main_dialog.h"
#include "widgets/test_logo.h"
#include "widgets/thumb_viewer.h"
#include "widgets/wait_for.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

// One run of the application on a given store: the state outlives the window, as at start-up.
struct App {
    // Members are constructed in declaration order and destroyed in reverse, so the state exists
    // before the dialog receives it and is still there while the dialog goes down. Swapping the
    // two declarations would hand the dialog an object that has not been constructed yet.
    explicit App(SettingsStore& store) : dialog(state, store, testLogo()) {}
    CullingState state;
    MainDialog dialog;

    // EXPECT does not end the function: a control that is missing or of another class is reported
    // with its id, and null is still returned. Callers use the result at once, so T has to be the
    // control's class or one of its base classes.
    template <typename T>
    T* get(int id) const {
        auto* widget = qobject_cast<T*>(dialog.control(id));
        EXPECT_NE(widget, nullptr) << "control " << id;
        return widget;
    }
    QString text(int id) const { return get<QLabel>(id)->text(); }
    // The window system maps a window some time after show(), so this waits until it is exposed. A
    // failing ASSERT leaves only this function; the calling test goes on.
    void show() {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
};

// Runs `act` on the options menu if it pops up while `trigger` runs; tells whether it did. The
// menu runs its own loop inside trigger, so it is looked for from a timer.
bool withOptionsMenu(const std::function<void()>& trigger, const std::function<void(QMenu*)>& act) {
    bool opened = false;
    QTimer poller;
    // The timer is started before trigger because trigger does not return while the menu is open.
    // Its ticks are delivered by the menu's own loop, and a tick that finds no popup yet simply
    // waits for the next one.
    poller.setInterval(5);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        opened = true;
        // Stopped before act runs, because act may spin an event loop itself, as the undo test
        // does when it waits for an item's text. A timer still running would call act again from
        // inside that wait.
        poller.stop();
        act(menu);
    });
    poller.start();
    trigger();
    poller.stop();
    return opened;
}

// Runs act on the first modal window of type T that opens while trigger runs, from inside the
// window's own loop; tells whether one opened. A modal window of another type, or one that act
// leaves open, is closed after ten seconds so that a fault fails instead of hanging.
template <typename T>
bool withModal(const std::function<void()>& trigger, const std::function<void(T*)>& act) {
    bool opened = false;
    // Counts from before trigger, so the ten seconds cover the time until the window opens as well
    // as the time act spends in it.
    QElapsedTimer waited;
    waited.start();
    QTimer poller;
    poller.setInterval(5);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The flag is set before act is called, so a tick delivered while act runs a nested loop
        // does not enter it a second time. Unlike in withOptionsMenu the poller keeps running:
        // once act has had its turn, further ticks fall through to the branch below, which closes
        // a window that is still open after the time limit.
        if (auto* found = qobject_cast<T*>(modal); found != nullptr && !opened) {
            opened = true;
            act(found);
        } else if (modal != nullptr && waited.elapsed() > 10000) {
            modal->close();
        }
    });
    poller.start();
    trigger();
    poller.stop();
    return opened;
}

// Holds copies of what a message box showed, so a test can check them after the box has closed.
// Left at its defaults, with empty strings and NoIcon, when no box appeared.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Closes the error box that trigger opens, noting what it said; an empty title when none opened.
SeenBox closeErrorBox(const std::function<void()>& trigger) {
    SeenBox seen;
    withModal<QMessageBox>(trigger, [&](QMessageBox* box) {
        // Read before the click on Ok, because the click ends the box's loop and the box need not
        // exist once trigger has returned.
        seen = {box->windowTitle(), box->text(), box->icon()};
        box->button(QMessageBox::Ok)->click();
    });
    return seen;
}

// The menu item whose text starts with the given text, or null.
QAction* menuItem(QMenu* menu, const QString& text) {
    // Matching by prefix lets one search text serve an item whose text grows: "Undo move" also
    // finds "Undo move of 3 image(s) from ...". The first match in menu order wins, so a prefix
    // shared by several items gives the topmost.
    for (QAction* action : menu->actions())
        if (action->text().startsWith(text)) return action;
    return nullptr;
}

// Picks the item by keyboard: it is made the active one and Return triggers it, which needs no
// item geometry. Triggering also closes the menu, and that lets the click that opened it return.
void chooseMenuItem(QMenu* menu, const QString& text) {
    QAction* action = menuItem(menu, text);
    ASSERT_NE(action, nullptr) << text.toStdString();
    menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Return);
}

// Has the signature withOptionsMenu expects, so it can be passed as act directly. It also pins the
// sidecar option to the first place in the menu, which other tests rely on when they read
// actions().first().
void chooseSidecarItem(QMenu* menu) {
    EXPECT_EQ(menu->actions().first()->text(), "Move sidecar files also (*.xmp etc)");
    chooseMenuItem(menu, "Move sidecar files also (*.xmp etc)");
}

// Runs trigger and answers "Yes" in the move's confirmation from inside its own loop; gives the
// question asked.
QString answeringYes(const std::function<void()>& trigger) {
    QString question;
    QTimer poller;
    poller.setInterval(5);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The confirmation is told from other modal windows by its object name. Anything else is
        // left alone and looked at again on the next tick; if the confirmation does not appear,
        // the returned question stays empty.
        if (modal == nullptr || modal->objectName() != "110") return;
        // Stopped before Yes is clicked, since the click lets the move go on and a later tick must
        // not press the button twice. The question is copied first, while the label is sure to
        // exist.
        poller.stop();
        question = modal->findChild<QLabel*>(QString::number(ControlId::confirmText))->text();
        QTest::mouseClick(modal->findChild<QPushButton*>(QString::number(ControlId::confirmYes)),
                          Qt::LeftButton);
    });
    poller.start();
    trigger();
    return question;
}

// googletest builds a new fixture object for each test, so every test gets its own temporary
// directory and its own store in it, and no setting or image carries over from one test to the
// next.
class MainWindowTest : public ::testing::Test {
protected:
    // Taken at construction, before a test body can open a folder and so change the process's
    // directory.
    MainWindowTest() : savedDirectory_(QDir::currentPath()) {}
    // A destructor's body runs before the members are destroyed, so the process has left the
    // folder while temp_ still exists.
    ~MainWindowTest() override {
        // Opening a folder changes the process's directory; later tests must not sit in a folder
        // that is about to be removed.
        QDir::setCurrent(savedDirectory_);
    }

    // A folder of count small PNG images named img0.png, img1.png, ...
    std::string makeImageFolder(const std::string& name, int count) {
        // Creates missing parent directories as well, and returns the absolute path that
        // openFolder and the path comparisons use. Calling it with another name gives an
        // independent folder inside the same temporary directory.
        const std::string folder = temp_.file(name);
        QDir().mkpath(QString::fromStdString(folder));
        // Names with a single digit sort alike as text and as numbers, so with up to ten images
        // grid index i stands for img<i>.png. The move and undo tests depend on this when they
        // toggle an index and then look for the file.
        for (int i = 0; i < count; ++i)
            fixtures::writeFile(folder + "/img" + std::to_string(i) + ".png",
                                fixtures::encodePng(fixtures::solid(40, 30, 200, 50, 50)));
        return folder;
    }

    // Controls carry their numeric id, in decimal, as object name, which is the form findChild
    // needs.
    static QString id(int value) { return QString::number(value); }

    // The window's keyboard focus is on the grid, and the window is the active one.
    static bool gridHasTheKeys(App& app) {
        // Both conditions count. After a modal window or a menu closes, the window system hands
        // activation back with a delay, so callers that come from one poll this with waitFor
        // instead of checking it once.
        return QApplication::activeWindow() == &app.dialog &&
               QApplication::focusWidget() == app.dialog.grid();
    }

    // Declared before store_, whose initialiser asks it for a path. Destruction runs the other way
    // round, so the store is closed while its directory still exists.
    fixtures::TempDir temp_{"vistrel-main-window"};
    std::unique_ptr<SettingsStore> store_ = openSettings(temp_.file("config/Korvane/Vistrel.reg"));

private:
    QString savedDirectory_;
};

// The last argument of the read functions is what they give for a value that is not there. With -1
// and "unset" as fallbacks, an option that was not stored cannot be mistaken for a stored 0 or for
// the default target.
TEST_F(MainWindowTest, FirstStartShowsDefaultsAndStoresSidecarAndTarget) {
    App app(*store_);
    EXPECT_EQ(app.dialog.windowTitle(), "Vistrel");
    EXPECT_EQ(app.get<QComboBox>(ControlId::viewModeCombo)->currentText(), "Full thumbnail");
    EXPECT_EQ(app.get<QComboBox>(ControlId::columnsCombo)->currentText(), "2 columns");
    EXPECT_EQ(app.get<QComboBox>(ControlId::cornerOffsetCombo)->currentText(), "20%");
    EXPECT_EQ(app.get<QComboBox>(ControlId::pixelZoomCombo)->currentText(), "2x");
    EXPECT_EQ(app.get<QLineEdit>(ControlId::targetField)->text(), "rejected");
    EXPECT_EQ(app.get<QLineEdit>(ControlId::folderField)->text(), "");
    EXPECT_EQ(app.text(ControlId::selectedStatus), "0/0 selected.");
    EXPECT_EQ(app.text(ControlId::loadedStatus), "0/0 loaded.");
    // Before any folder is open these buttons have nothing to work on. What counts for the All
    // button is the open folder, not the number of images: opening a folder that does not exist
    // enables it although the count is 0.
    for (int button : {ControlId::allButton, ControlId::noneButton, ControlId::invertButton,
                       ControlId::moveButton})
        EXPECT_FALSE(app.get<QPushButton>(button)->isEnabled()) << button;
    EXPECT_FALSE(app.dialog.optionsMenu()->actions().first()->isChecked());
    EXPECT_TRUE(menuItem(app.dialog.optionsMenu(), "Rotate by camera orientation")->isChecked());

    // Initialisation writes the menu's options back and stores the target through the field.
    EXPECT_EQ(readDwordSetting(*store_, "Move Sidecar", -1), 0);
    EXPECT_EQ(readDwordSetting(*store_, "Auto Rotate", -1), 1);
    EXPECT_EQ(readTextSetting(*store_, "Target", "unset"), "rejected");
    EXPECT_FALSE(readWindowPos(*store_).has_value());
    // Putting the start values into the combos stores nothing.
    for (const char* name : {"Columns", "Mode", "Pixel Zoom", "Corner Offset"})
        EXPECT_EQ(readDwordSetting(*store_, name, -1), -1) << name;
}

TEST_F(MainWindowTest, ControlsCarryTheirTextsAndTabOrderFollowsTheTemplate) {
    App app(*store_);
    const std::vector<std::pair<int, QString>> labels = {
        {ControlId::imageFolderCaption, "Image Folder"},
        {ControlId::dropHint, "(or drag-and-drop a folder)"},
        {ControlId::selectCaption, "Select"},
        {ControlId::actionsCaption, "Actions"},
        {ControlId::targetLabel, QString::fromUtf8("into \u21B4")},
        {ControlId::optionsCaption, "Options"},
    };
    for (const auto& [labelId, text] : labels) EXPECT_EQ(app.text(labelId), text) << labelId;
    const std::vector<std::pair<int, QString>> buttons = {
        {ControlId::browseButton, "Browse..."},   {ControlId::allButton, "All"},
        {ControlId::noneButton, "None"},          {ControlId::invertButton, "Invert"},
        {ControlId::moveButton, "Move selected"},
    };
    for (const auto& [buttonId, text] : buttons)
        EXPECT_EQ(app.get<QPushButton>(buttonId)->text(), text) << buttonId;
    EXPECT_EQ(app.get<QToolButton>(ControlId::moreButton)->text(), "More");
    EXPECT_TRUE(app.get<QLabel>(ControlId::optionsCaption)->font().bold());

    app.show();
    // Tab walks the tab stops in template order, starting at the folder field.
    const std::vector<int> order = {ControlId::folderField,    ControlId::browseButton,
                                    ControlId::allButton,      ControlId::noneButton,
                                    ControlId::invertButton,   ControlId::moveButton,
                                    ControlId::targetField,    ControlId::viewModeCombo,
                                    ControlId::columnsCombo,   ControlId::cornerOffsetCombo,
                                    ControlId::pixelZoomCombo, ControlId::moreButton,
                                    ControlId::logo,           ControlId::grid};
    // Follows Qt's focus chain rather than pressing Tab, because Tab skips disabled widgets and
    // without an open folder the selection and move buttons are disabled. The walk takes exactly
    // as many steps as the expected list has entries, so a surplus or misplaced stop shifts the
    // result and fails the comparison.
    std::vector<int> walked;
    QWidget* widget = app.dialog.control(ControlId::folderField);
    for (size_t i = 0; i < order.size(); ++i) {
        walked.push_back(widget->objectName().toInt());
        do {
            // The chain also runs through widgets that do not accept Tab focus, such as labels,
            // and through inner parts of the controls, which are not direct children of the
            // dialog. Both are passed over. The chain is circular, so the search cannot run off
            // its end.
            widget = widget->nextInFocusChain();
        } while (!(widget->focusPolicy() & Qt::TabFocus) || widget->parentWidget() != &app.dialog);
    }
    EXPECT_EQ(walked, order);
    EXPECT_EQ(QApplication::focusWidget(), app.dialog.control(ControlId::folderField));
}

TEST_F(MainWindowTest, ControlsSitWhereTheirDialogUnitsSay) {
    App app(*store_);
    // Pixels from the dialog font's base units: x * baseX / 4 and y * baseY / 8, rounded, for
    // each edge.
    const QFontMetrics metrics(app.dialog.font());
    // The average width of the 52 letters, rounded by adding half of 52 before the integer
    // division. Letters that measure 390 pixels together average 7.5, and (390 + 26) / 52 gives 8.
    const int baseX =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 26) /
        52;
    const int baseY = metrics.height();
    // Scales with rounding to nearest in integers, for values that are not negative. With a base
    // of 7 the folder field's right edge at 177 units becomes (177 * 7 + 2) / 4 = 310, where the
    // exact value is 309.75.
    auto px = [](int dlu, int base, int per) { return (dlu * base + per / 2) / per; };
    struct Case {
        int id;
        int x, y, width, height;
    };
    const Case cases[] = {
        {ControlId::folderField, 4, 14, 173, 14},     {ControlId::browseButton, 178, 14, 43, 14},
        {ControlId::invertButton, 287, 14, 29, 14},   {ControlId::moveButton, 322, 14, 71, 14},
        {ControlId::targetField, 322, 30, 93, 14},    {ControlId::actionsSeparator, 418, 3, 1, 43},
        {ControlId::pixelZoomCombo, 478, 31, 30, 14}, {ControlId::moreButton, 510, 30, 33, 14},
    };
    for (const Case& c : cases) {
        // Both edges are converted and the size follows from them; converting the width by itself
        // can be one pixel off. With baseX 7 the target field runs from 322 to 415 units, that is
        // from pixel 564 to 726, 162 wide, while its width of 93 alone would give 163. The -1 is
        // there because QRect's bottom right point is the last pixel inside.
        const QRect expected(
            QPoint(px(c.x, baseX, 4), px(c.y, baseY, 8)),
            QPoint(px(c.x + c.width, baseX, 4) - 1, px(c.y + c.height, baseY, 8) - 1));
        EXPECT_EQ(app.dialog.control(c.id)->geometry(), expected) << c.id;
    }
    // The grid starts at the template's left and top edge; the logo keeps the template's size.
    EXPECT_EQ(app.dialog.grid()->pos(), QPoint(0, px(47, baseY, 8)));
    // The size is again a difference of two rounded edges. The position is left out here because
    // it follows the window's width, which the resizing test covers.
    EXPECT_EQ(app.dialog.logo()->size(), QSize(px(549 + 145, baseX, 4) - px(549, baseX, 4),
                                               px(6 + 36, baseY, 8) - px(6, baseY, 8)));
}

TEST_F(MainWindowTest, ViewModeEnablesTheCornerOffsetAndZoomCombos) {
    struct Case {
        int mode;
        bool cornerOffsetEnabled;
        bool pixelZoomEnabled;
    };
    // The combo's index, the stored number and the ViewMode value are the same; 1 is
    // CenterCorners, the one mode with both combos enabled. A QComboBox sends no change signal
    // when it is set to the index it already has, so a case has an effect only if it differs from
    // the one before, and the first must differ from the start mode.
    const Case cases[] = {{0, false, true}, {1, true, true}, {2, false, false}, {3, false, false}};
    App app(*store_);
    auto* mode = app.get<QComboBox>(ControlId::viewModeCombo);
    for (const Case& c : cases) {
        mode->setCurrentIndex(c.mode);
        EXPECT_EQ(app.state.viewMode, ViewMode(c.mode));
        EXPECT_EQ(readDwordSetting(*store_, "Mode", -1), c.mode);
        EXPECT_EQ(app.dialog.control(ControlId::cornerOffsetCombo)->isEnabled(),
                  c.cornerOffsetEnabled)
            << "mode " << c.mode;
        EXPECT_EQ(app.dialog.control(ControlId::pixelZoomCombo)->isEnabled(), c.pixelZoomEnabled)
            << "mode " << c.mode;
    }
}

// The inner scope closes the first window completely before the second App is built on the store,
// so the second one sees what a new start would see.
TEST_F(MainWindowTest, OptionsAreStoredAtOnceAndComeBackAtTheNextStart) {
    {
        App app(*store_);
        app.show();
        app.get<QComboBox>(ControlId::viewModeCombo)->setCurrentIndex(1);
        // The stored number relates to the list index in two ways. Columns and pixel zoom store
        // index + 1, so index 3 is stored as 4 and index 2 as 3. Mode and corner offset store the
        // index itself, and offset 5 comes back as "50%".
        app.get<QComboBox>(ControlId::columnsCombo)->setCurrentIndex(3);
        app.get<QComboBox>(ControlId::cornerOffsetCombo)->setCurrentIndex(5);
        app.get<QComboBox>(ControlId::pixelZoomCombo)->setCurrentIndex(2);
        auto* target = app.get<QLineEdit>(ControlId::targetField);
        // Selecting everything makes the typed text replace the default target instead of
        // extending it. Return then ends the edit, and that is what stores the new target.
        target->selectAll();
        QTest::keyClicks(target, "/tmp/out/bad");
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(readDwordSetting(*store_, "Mode", -1), 1);
        EXPECT_EQ(readDwordSetting(*store_, "Columns", -1), 4);
        EXPECT_EQ(readDwordSetting(*store_, "Corner Offset", -1), 5);
        EXPECT_EQ(readDwordSetting(*store_, "Pixel Zoom", -1), 3);
        EXPECT_EQ(readTextSetting(*store_, "Target", ""), "/tmp/out/bad");
        // Columns and zoom go through the grid's layout: 4 columns at 3x give tiles that are
        // whole multiples of the zoom.
        EXPECT_GT(app.state.tileWidth, 0);
        EXPECT_EQ(app.state.tileWidth % 3, 0);
        // Return in the target field hands the keys to the grid. Asking the dialog for its focus
        // widget works whether or not the window is active, so no wait is needed here, unlike with
        // gridHasTheKeys.
        EXPECT_EQ(app.dialog.focusWidget(), app.dialog.grid());
    }
    App next(*store_);
    EXPECT_EQ(next.state.viewMode, ViewMode::CenterCorners);
    EXPECT_EQ(next.state.columns, 4);
    EXPECT_EQ(next.state.cornerOffset, 5);
    EXPECT_EQ(next.state.pixelZoom, 3);
    EXPECT_EQ(next.get<QComboBox>(ControlId::viewModeCombo)->currentText(), "Center + corners");
    EXPECT_EQ(next.get<QComboBox>(ControlId::columnsCombo)->currentText(), "4 columns");
    EXPECT_EQ(next.get<QComboBox>(ControlId::cornerOffsetCombo)->currentText(), "50%");
    EXPECT_EQ(next.get<QComboBox>(ControlId::pixelZoomCombo)->currentText(), "3x");
    EXPECT_EQ(next.get<QLineEdit>(ControlId::targetField)->text(), "/tmp/out/bad");
}

// The values are written before the App exists because options are read at start-up. Each one lies
// outside its list: no grid has 0 columns, modes end at 3, and -1 is below the first corner
// offset. Every option falls back on its own to the value a first start shows, while the sidecar
// flag has no list and accepts other numbers.
TEST_F(MainWindowTest, StoredOptionsOutsideTheirListsFallBackToDefaults) {
    writeDwordSetting(*store_, "Columns", 0);
    writeDwordSetting(*store_, "Mode", 7);
    writeDwordSetting(*store_, "Pixel Zoom", 5);
    writeDwordSetting(*store_, "Corner Offset", -1);
    writeDwordSetting(*store_, "Move Sidecar", 5);
    App app(*store_);
    EXPECT_EQ(app.get<QComboBox>(ControlId::columnsCombo)->currentText(), "2 columns");
    EXPECT_EQ(app.get<QComboBox>(ControlId::viewModeCombo)->currentText(), "Full thumbnail");
    EXPECT_EQ(app.get<QComboBox>(ControlId::pixelZoomCombo)->currentText(), "2x");
    EXPECT_EQ(app.get<QComboBox>(ControlId::cornerOffsetCombo)->currentText(), "20%");
    // Any non-zero value means on, and it is written back as 1.
    EXPECT_TRUE(app.state.moveSidecars);
    EXPECT_TRUE(app.dialog.optionsMenu()->actions().first()->isChecked());
    EXPECT_EQ(readDwordSetting(*store_, "Move Sidecar", -1), 1);
}

TEST_F(MainWindowTest, SelectionButtonsWorkOnTheOpenFolder) {
    const std::string folder = makeImageFolder("ten", 10);
    App app(*store_);
    app.dialog.openFolder(folder);
    EXPECT_EQ(app.text(ControlId::selectedStatus), "0/10 selected.");
    EXPECT_TRUE(app.get<QPushButton>(ControlId::invertButton)->isEnabled());
    EXPECT_FALSE(app.get<QPushButton>(ControlId::moveButton)->isEnabled());

    // Toggling in the state directly does not touch the labels or buttons; the click on Invert
    // that follows works on the new marks and brings the window up to date. Three of ten images
    // are marked, so inverting leaves 7.
    for (int index : {1, 4, 8}) app.state.selection.toggle(index);
    QTest::mouseClick(app.get<QPushButton>(ControlId::invertButton), Qt::LeftButton);
    EXPECT_EQ(app.text(ControlId::selectedStatus), "7/10 selected.");
    for (int index = 0; index < 10; ++index)
        EXPECT_EQ(app.state.selection.contains(index), index != 1 && index != 4 && index != 8)
            << index;
    EXPECT_TRUE(app.get<QPushButton>(ControlId::moveButton)->isEnabled());

    QTest::mouseClick(app.get<QPushButton>(ControlId::noneButton), Qt::LeftButton);
    EXPECT_EQ(app.text(ControlId::selectedStatus), "0/10 selected.");
    EXPECT_FALSE(app.get<QPushButton>(ControlId::moveButton)->isEnabled());

    QTest::mouseClick(app.get<QPushButton>(ControlId::allButton), Qt::LeftButton);
    EXPECT_EQ(app.text(ControlId::selectedStatus), "10/10 selected.");
}

// A click on a button of the band leaves the keys with the grid, wherever the focus was: the
// next Space marks the cursor's image instead of pressing the button again.
TEST_F(MainWindowTest, ABandButtonClickedWithTheMouseLeavesTheKeysWithTheGrid) {
    const std::string folder = makeImageFolder("band", 6);
    App app(*store_);
    // Each click on More is far from the menu's last closing.
    uint32_t now = 100000;
    app.dialog.setTickSource([&] { return now += 1000; });
    app.show();
    app.dialog.openFolder(folder);
    struct Case {
        const char* what;
        int button;
        std::function<void(App&)> click;
    };
    // Builds the click for one of the plain buttons. The id is captured by value because the
    // returned function is kept in the table after this call has ended.
    auto plainClick = [](int button) {
        return [button](App& app) {
            QTest::mouseClick(app.get<QAbstractButton>(button), Qt::LeftButton);
        };
    };
    const Case cases[] = {
        {"All", ControlId::allButton, plainClick(ControlId::allButton)},
        {"None", ControlId::noneButton, plainClick(ControlId::noneButton)},
        {"Invert", ControlId::invertButton, plainClick(ControlId::invertButton)},
        {"Move selected, answered No", ControlId::moveButton,
         [](App& app) {
             // Marks are set directly in the state, so refreshStatus has to run before the click:
             // it is what enables the Move button, and a disabled button ignores the mouse.
             app.state.selection.selectAll(app.state.itemCount());
             app.dialog.refreshStatus();
             // Rejecting the confirmation stands for the answer No. The images stay where they
             // are, which the cases after this one need: they still expect six in the grid.
             withModal<QDialog>(
                 [&] {
                     QTest::mouseClick(app.get<QPushButton>(ControlId::moveButton), Qt::LeftButton);
                 },
                 [](QDialog* dialog) { dialog->reject(); });
         }},
        {"More, menu closed", ControlId::moreButton,
         [](App& app) {
             withOptionsMenu(
                 [&] {
                     QTest::mouseClick(app.get<QToolButton>(ControlId::moreButton), Qt::LeftButton);
                 },
                 [](QMenu* menu) { menu->close(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The focus starts on the button itself, as the old click left it, or in a text field.
        for (QWidget* before :
             {app.dialog.control(c.button), static_cast<QWidget*>(app.dialog.folderField())}) {
            before->setFocus();
            c.click(app);
            // Polled because the cases that opened a dialog or a menu get the window's activation
            // back later than the click returns.
            ASSERT_TRUE(waitFor([&] { return gridHasTheKeys(app); }));
            // End and Home show that keys reach the grid and not the button. With six images the
            // cursor goes to index 5 and back to 0, which also places it on the image that Space
            // is about to change.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
            EXPECT_EQ(app.dialog.grid()->cursorIndex(), 5);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
            EXPECT_EQ(app.dialog.grid()->cursorIndex(), 0);
            // Read just before Space, because the outcome depends on which button was clicked.
            // After All, image 0 is marked, so Space clears it and the count goes from 6 to 5;
            // after None it goes from 0 to 1.
            const bool marked = app.state.selection.contains(0);
            const int32_t count = app.state.selection.count();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            EXPECT_EQ(app.state.selection.contains(0), !marked);
            EXPECT_EQ(app.state.selection.count(), count + (marked ? -1 : 1));
        }
    }
}

// A keyboard user reaches the buttons with Tab, and Space presses the one with the focus.
TEST_F(MainWindowTest, TabReachesTheBandButtonsAndSpacePressesThem) {
    const std::string folder = makeImageFolder("tab", 4);
    App app(*store_);
    app.show();
    app.dialog.openFolder(folder);
    // Opening a folder gives the focus to the grid, so it is put back on the folder field, where
    // the tab order starts. Move selected is missing from the list below because with nothing
    // marked it is disabled, and Tab passes over it.
    app.dialog.folderField()->setFocus();
    const int order[] = {ControlId::browseButton, ControlId::allButton, ControlId::noneButton,
                         ControlId::invertButton};
    for (int button : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), app.dialog.control(button)) << button;
    }
    // The loop has ended on Invert. With nothing marked, Space there marks all 4 images, and a
    // second Space clears them again. One Backtab leads to None, where the count stays 0, and
    // another to All, which gives 4.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(app.state.selection.count(), 4);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(app.state.selection.count(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(app.state.selection.count(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(app.state.selection.count(), 4);
}

TEST_F(MainWindowTest, OpeningAFolderLoadsItResetsTheSelectionAndMakesItCurrent) {
    const std::string first = makeImageFolder("first", 3);
    const std::string second = makeImageFolder("second", 2);
    App app(*store_);
    app.show();
    app.dialog.openFolder(first);
    EXPECT_TRUE(
        waitFor([&] { return app.text(ControlId::loadedStatus) == QString("3/3 loaded."); }));
    // A mark that has to be gone after the same folder is opened again; without it the "0/3
    // selected." check would pass even if the old selection were kept.
    app.state.selection.toggle(2);

    // The same folder again reads it from scratch and drops the selection.
    app.dialog.openFolder(first);
    EXPECT_EQ(app.text(ControlId::selectedStatus), "0/3 selected.");
    EXPECT_TRUE(
        waitFor([&] { return app.text(ControlId::loadedStatus) == QString("3/3 loaded."); }));

    app.dialog.openFolder(second);
    EXPECT_EQ(app.state.folder, second);
    EXPECT_EQ(app.dialog.folderField()->text().toStdString(), second);
    // The process's directory is reported with symbolic links resolved, so the expected path is
    // made canonical too; the temporary directory may lie behind a link.
    EXPECT_EQ(QDir::currentPath(), QDir(QString::fromStdString(second)).canonicalPath());
    EXPECT_EQ(app.dialog.focusWidget(), app.dialog.grid());
    EXPECT_TRUE(
        waitFor([&] { return app.text(ControlId::loadedStatus) == QString("2/2 loaded."); }));

    // A folder that does not exist opens all the same, empty.
    const std::string missing = temp_.file("missing");
    app.dialog.openFolder(missing);
    EXPECT_EQ(app.state.folder, missing);
    EXPECT_EQ(app.text(ControlId::selectedStatus), "0/0 selected.");
    EXPECT_EQ(app.text(ControlId::loadedStatus), "0/0 loaded.");
    EXPECT_TRUE(app.get<QPushButton>(ControlId::allButton)->isEnabled());
}

// The window is not shown: the events go straight to its handlers with sendEvent, which returns
// when they have been dealt with, so the state can be checked right after the drop.
TEST_F(MainWindowTest, ADropOpensTheFolderOfItsFirstItem) {
    const std::string photos = makeImageFolder("photos", 3);
    const std::string other = makeImageFolder("other", 1);
    struct Case {
        const char* what;
        std::vector<std::string> dropped;
        std::string expectedFolder;
        int expectedCount;
    };
    const Case cases[] = {
        {"an image file opens its whole folder", {photos + "/img1.png"}, photos, 3},
        {"a folder opens itself", {other}, other, 1},
        {"only the first of several counts", {photos, other}, photos, 3},
        {"a sidecar-like file opens its folder", {other + "/notes.txt"}, other, 1},
    };
    // Shares the folder with one image. The expected count of 1 for that folder therefore also
    // shows that a file which is no image is not listed.
    fixtures::writeFile(other + "/notes.txt", {'x'});
    for (const Case& c : cases) {
        // A new window for each case, so no folder is open before the drop and a drop that does
        // nothing cannot pass on the result of the previous case.
        App app(*store_);
        auto mime = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const std::string& path : c.dropped)
            urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
        mime->setUrls(urls);
        // Qt delivers a drop only to a widget that has accepted the drag's enter event, so both
        // are sent in that order. The events merely point to the mime data, which has to live
        // until the drop has been handled.
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, mime.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&app.dialog, &enter);
        EXPECT_TRUE(enter.isAccepted()) << c.what;
        QDropEvent drop(QPointF(300, 200), Qt::CopyAction, mime.get(), Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(&app.dialog, &drop);
        EXPECT_EQ(app.state.folder, c.expectedFolder) << c.what;
        EXPECT_EQ(app.state.itemCount(), c.expectedCount) << c.what;
        EXPECT_EQ(app.dialog.folderField()->text().toStdString(), c.expectedFolder) << c.what;
    }
}

// An existing directory maps to itself and a path that is not one maps to its parent. The file
// need not exist, as gone.jpg shows, and for a file directly below the root the result is "/" and
// not an empty string.
TEST_F(MainWindowTest, DroppedPathsMapToTheirFolders) {
    const std::string folder = makeImageFolder("map", 1);
    EXPECT_EQ(folderOfDroppedPath(folder), folder);
    EXPECT_EQ(folderOfDroppedPath(folder + "/img0.png"), folder);
    EXPECT_EQ(folderOfDroppedPath(folder + "/gone.jpg"), folder);
    EXPECT_EQ(folderOfDroppedPath("/top.jpg"), "/");
}

// In a plain QDialog, Enter presses the default button and Escape closes the dialog. The main
// window must do neither, whichever control has the focus. Return and Enter are separate key codes
// in Qt, the second being the one on the keypad, so both are tried.
TEST_F(MainWindowTest, EnterAndEscapeLeaveTheWindowOpenAndOpenNothing) {
    App app(*store_);
    app.show();
    bool dialogOpened = false;
    for (int focused : {ControlId::folderField, ControlId::browseButton, ControlId::targetField,
                        ControlId::moveButton}) {
        app.dialog.control(focused)->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            // Anything modal that opens is reported and closed from inside its own loop.
            QTimer::singleShot(0, [&] {
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    dialogOpened = true;
                    modal->close();
                }
            });
            // Sent to whatever has the focus now and not to the control named by the loop, because
            // the key before may have moved it: Return in the target field passes it to the grid.
            QTest::keyClick(QApplication::focusWidget(), key);
            // If nothing modal opened, the single shot is still pending. Running it here keeps it
            // within its own round, so an opened window is counted for the key that caused it.
            QCoreApplication::processEvents();
            EXPECT_TRUE(app.dialog.isVisible()) << focused << " key " << key;
        }
    }
    EXPECT_FALSE(dialogOpened);
    EXPECT_TRUE(app.state.folder.empty());
}

TEST_F(MainWindowTest, MoreOpensTheOptionsMenuFromButtonAndArrowAndTogglesSidecars) {
    const std::string folder = temp_.file("sidecars");
    QDir().mkpath(QString::fromStdString(folder));
    fixtures::writeFile(folder + "/shot.png",
                        fixtures::encodePng(fixtures::solid(400, 300, 30, 90, 160)));
    fixtures::writeFile(folder + "/shot.xmp", {'x'});
    App app(*store_);
    uint32_t now = 100000;
    // The clock stands still unless the test moves it, which makes the limit for reopening the
    // menu testable to the millisecond.
    app.dialog.setTickSource([&] { return now; });
    app.show();
    app.dialog.openFolder(folder);
    // The grid's picture is compared further down, so the tile has to be finished before the
    // reference is grabbed; otherwise the arriving tile itself would count as a change.
    EXPECT_TRUE(
        waitFor([&] { return app.text(ControlId::loadedStatus) == QString("1/1 loaded."); }));
    // Compared with the grid's cursor frame: the focus goes back to the grid after the menu.
    app.dialog.grid()->setFocus();
    ASSERT_TRUE(waitFor([&] { return app.dialog.grid()->hasFocus(); }));
    const QImage withoutSidecars = app.dialog.grid()->grab().toImage();

    auto* more = app.get<QToolButton>(ControlId::moreButton);
    // Asks the style where the arrow part of the button lies instead of assuming a width for it.
    // The option has to name the menu features, since the style lays out the arrow from them.
    QStyleOptionToolButton option;
    option.initFrom(more);
    option.subControls = QStyle::SC_ToolButton | QStyle::SC_ToolButtonMenu;
    option.features = QStyleOptionToolButton::MenuButtonPopup | QStyleOptionToolButton::HasMenu;
    const QRect arrow = more->style()->subControlRect(QStyle::CC_ToolButton, &option,
                                                      QStyle::SC_ToolButtonMenu, more);
    ASSERT_TRUE(arrow.isValid());
    const QPoint arrowPoint = arrow.center();
    // Two pixels from the left edge, in the part that is not the arrow. The assertion below makes
    // sure that the two steps really click different parts.
    const QPoint buttonPoint(2, more->height() / 2);
    ASSERT_FALSE(arrow.contains(buttonPoint));

    struct Step {
        QPoint at;
        bool expectedOn;
    };
    // The option starts off. The first step turns it on through the button and the second turns it
    // off again through the arrow, so each part is seen to open the same working menu.
    const Step steps[] = {{buttonPoint, true}, {arrowPoint, false}};
    for (const Step& step : steps) {
        now += 1000;
        EXPECT_TRUE(withOptionsMenu([&] { QTest::mouseClick(more, Qt::LeftButton, {}, step.at); },
                                    chooseSidecarItem));
        EXPECT_EQ(app.state.moveSidecars, step.expectedOn);
        EXPECT_EQ(readDwordSetting(*store_, "Move Sidecar", -1), step.expectedOn ? 1 : 0);
        EXPECT_EQ(app.dialog.optionsMenu()->actions().first()->isChecked(), step.expectedOn);
        // The tile's label lists the sidecar's extension only while the option is on. The keys
        // come back to the grid after the menu, so it is compared with its cursor frame shown.
        EXPECT_TRUE(waitFor([&] { return app.dialog.grid()->hasFocus(); }));
        EXPECT_TRUE(waitFor([&] {
            // The condition reads both ways. With the option on, the picture has to differ from
            // the reference, because the label names the sidecar's extension; with it off, it has
            // to be identical again. It is polled because the label need not have been redrawn
            // yet.
            return (app.dialog.grid()->grab().toImage() == withoutSidecars) == !step.expectedOn;
        })) << (step.expectedOn ? "on" : "off");
    }

    // A click within 100 ms after the menu closed is the click that closed it: ignored.
    now += 99;
    // The clock has not moved since the second menu closed, so this click comes 99 ms after it and
    // is refused. The next one, 1 ms later, is at exactly 100 and opens the menu, which puts the
    // limit itself on the allowed side.
    EXPECT_FALSE(withOptionsMenu([&] { QTest::mouseClick(more, Qt::LeftButton, {}, buttonPoint); },
                                 [](QMenu* menu) { menu->close(); }));
    now += 1;
    EXPECT_TRUE(withOptionsMenu([&] { QTest::mouseClick(more, Qt::LeftButton, {}, buttonPoint); },
                                [](QMenu* menu) { menu->close(); }));
    // Closing the menu without a choice changes nothing.
    EXPECT_FALSE(app.state.moveSidecars);
}

// The option turns a picture stored on its side upright; each change loads every tile again and
// is stored at once, and the next start reads it back.
TEST_F(MainWindowTest, RotateByCameraOrientationReloadsTheTilesAndIsStored) {
    const std::string folder = temp_.file("portrait");
    QDir().mkpath(QString::fromStdString(folder));
    fixtures::Rgba portrait = fixtures::solid(300, 400, 30, 90, 160);
    // Paints the top 100 of 400 rows in another colour, so that the tile shows which side is up
    // and not just whether the picture is tall or wide.
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 300; ++x) std::memcpy(portrait.at(x, y), "\xff\x20\x20\xff", 4);
    }
    // The pixels are first laid out the way a picture tagged with orientation 6 is stored, and the
    // file then gets that tag. Both calls need the same number: only then does applying the tag
    // give back the upright portrait.
    fixtures::writeFile(
        folder + "/portrait.jpg",
        fixtures::withExifOrientation(fixtures::encodeJpeg(fixtures::storedAs(portrait, 6)), 6));
    App app(*store_);
    uint32_t now = 100000;
    app.dialog.setTickSource([&] { return now; });
    app.show();
    app.dialog.openFolder(folder);
    const auto loaded = [&] { return app.text(ControlId::loadedStatus) == QString("1/1 loaded."); };
    // The tile as the grid shows it (the grid's own frame depends on the focus, which the menu
    // takes).
    const auto tile = [&] {
        // Gives a copy of the tile's pixels, four bytes each, because the loader's own buffer does
        // not have to outlast the reload that the option causes. The cast comes first so that the
        // size is multiplied in size_t.
        const ThumbItem& shown = app.state.loader->item(0);
        const uint8_t* pixels = shown.tile.get();
        return std::vector<uint8_t>(
            pixels, pixels + size_t(shown.request.tileWidth) * shown.request.tileHeight * 4);
    };
    ASSERT_TRUE(waitFor(loaded));
    EXPECT_TRUE(app.state.loader->item(0).request.autoRotate);
    const std::vector<uint8_t> upright = tile();

    auto* more = app.get<QToolButton>(ControlId::moreButton);
    const auto toggle = [&] {
        now += 1000;  // long after the menu last closed
        EXPECT_TRUE(withOptionsMenu(
            [&] { QTest::mouseClick(more, Qt::LeftButton); },
            [](QMenu* menu) { chooseMenuItem(menu, "Rotate by camera orientation"); }));
    };
    toggle();
    EXPECT_FALSE(app.state.autoRotate);
    EXPECT_EQ(readDwordSetting(*store_, "Auto Rotate", -1), 0);
    EXPECT_FALSE(menuItem(app.dialog.optionsMenu(), "Rotate by camera orientation")->isChecked());
    // The label alone is not enough, since it can still show the earlier "1/1 loaded." just after
    // the toggle. The request's flag tells that the tile belongs to the load made with the new
    // option.
    ASSERT_TRUE(waitFor([&] { return loaded() && !app.state.loader->item(0).request.autoRotate; }));
    EXPECT_NE(tile(), upright);

    toggle();
    EXPECT_EQ(readDwordSetting(*store_, "Auto Rotate", -1), 1);
    ASSERT_TRUE(waitFor([&] { return loaded() && app.state.loader->item(0).request.autoRotate; }));
    // Compared byte for byte with the first tile: turning the option off and on again has to end
    // in the same picture, not merely in a different one.
    EXPECT_EQ(tile(), upright);

    // Changed behind the first window's back, so the second App can only learn it from the store.
    // Its menu item has to agree with its state.
    writeDwordSetting(*store_, "Auto Rotate", 0);
    App next(*store_);
    EXPECT_FALSE(next.state.autoRotate);
    EXPECT_FALSE(menuItem(next.dialog.optionsMenu(), "Rotate by camera orientation")->isChecked());
}

// Both commands go through the same confirmation and the same updates of the window, and differ in
// the destination. Each case has a folder of its own, so the numbered destination starts at 0001
// because no numbered folder exists there yet.
TEST_F(MainWindowTest, MoveCommandsReachTheMoveAndTheWindowFollowsIt) {
    struct Case {
        const char* what;
        std::function<void(App&)> trigger;
        std::string destination;
    };
    const Case cases[] = {
        {"Move selected into the target field's folder",
         [](App& app) {
             QTest::mouseClick(app.get<QPushButton>(ControlId::moveButton), Qt::LeftButton);
         },
         "rejected"},
        {"the grid's grave accent key into the next numbered folder",
         [](App& app) { QTest::keyClick(app.dialog.grid(), '`'); }, "0001"},
    };
    for (const Case& c : cases) {
        const std::string folder = makeImageFolder(std::string("move-") + c.destination, 3);
        App app(*store_);
        app.show();
        app.dialog.openFolder(folder);
        app.state.selection.toggle(1);
        // The mark was set in the state directly; this enables the Move button for the first case.
        // The key press of the second case does not go through the button.
        app.dialog.refreshStatus();

        const QString question = answeringYes([&] { c.trigger(app); });

        const std::string destination = folder + "/" + c.destination;
        EXPECT_TRUE(question.contains(QString::fromStdString(destination))) << c.what;
        EXPECT_TRUE(QFile::exists(QString::fromStdString(destination + "/img1.png"))) << c.what;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/img1.png"))) << c.what;
        // The window followed every removed item.
        EXPECT_EQ(app.text(ControlId::selectedStatus), "0/2 selected.") << c.what;
        EXPECT_FALSE(app.get<QPushButton>(ControlId::moveButton)->isEnabled()) << c.what;
        EXPECT_EQ(app.dialog.focusWidget(), app.dialog.grid()) << c.what;
    }
}

TEST_F(MainWindowTest, CtrlZAndTheMoreMenuUndoTheLastMoveBackIntoTheGridMarked) {
    const std::string folder = makeImageFolder("undo", 5);
    App app(*store_);
    // Points the journal of the last move into the temporary directory before anything is moved,
    // so the test works with a journal of its own.
    app.state.moveJournalPath = temp_.file("state/Korvane/Vistrel-last-move.journal");
    uint32_t now = 100000;
    app.dialog.setTickSource([&] { return now; });
    app.show();
    app.dialog.openFolder(folder);
    auto* more = app.get<QToolButton>(ControlId::moreButton);
    // Clicks near the left edge, away from the arrow part of the button.
    const auto openMore = [&] { QTest::mouseClick(more, Qt::LeftButton, {}, QPoint(2, 5)); };
    // Opens the menu, checks the undo item and closes the menu again without a choice. The wait
    // for the text runs inside the menu's loop, which works because withOptionsMenu has stopped
    // its timer by then.
    const auto checkUndoItem = [&](const QString& text, bool enabled) {
        now += 1000;  // past the guard against reopening the menu at once
        EXPECT_TRUE(withOptionsMenu(openMore, [&](QMenu* menu) {
            QAction* undo = menuItem(menu, "Undo move");
            ASSERT_NE(undo, nullptr);
            // The summary is made off the window's thread and arrives a moment later.
            EXPECT_TRUE(waitFor([&] { return undo->text() == text; }))
                << undo->text().toStdString();
            EXPECT_EQ(undo->isEnabled(), enabled);
            menu->close();
        }));
    };
    checkUndoItem("Undo move", false);

    for (int32_t index : {1, 2, 4}) app.state.selection.toggle(index);
    app.dialog.refreshStatus();
    answeringYes(
        [&] { QTest::mouseClick(app.get<QPushButton>(ControlId::moveButton), Qt::LeftButton); });
    ASSERT_EQ(fixtures::itemNames(*app.state.loader),
              (std::vector<std::string>{"img0.png", "img3.png"}));
    app.state.selection.toggle(1);  // img3, marked after the move
    checkUndoItem(QString::fromStdString("Undo move of 3 image(s) from '" + folder + "'"), true);

    // Both remaining tiles must be finished before the undo; only then do the checks on items 0
    // and 3 show that existing tiles were kept. img3, at index 1 now, will be at index 3 again.
    ASSERT_TRUE(
        waitFor([&] { return app.text(ControlId::loadedStatus) == QString("2/2 loaded."); }));
    // Kept only to compare addresses: the same loader after the undo means that the folder was not
    // opened anew.
    const ThumbLoader* loaderBefore = app.state.loader.get();
    // The confirmation and the menu have taken the activation from the window, so it is requested
    // and awaited before the key is sent.
    app.dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.dialog));
    app.dialog.grid()->setFocus();
    QTest::keyClick(app.dialog.grid(), Qt::Key_Z, Qt::ControlModifier);
    // The images come back into the same list: the tiles already made stay.
    EXPECT_EQ(app.state.loader.get(), loaderBefore);
    EXPECT_TRUE(app.state.loader->item(0).tile);
    EXPECT_TRUE(app.state.loader->item(3).tile);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(
            QFile::exists(QString::fromStdString(folder + "/img" + std::to_string(i) + ".png")));
    }
    EXPECT_EQ(
        fixtures::itemNames(*app.state.loader),
        (std::vector<std::string>{"img0.png", "img1.png", "img2.png", "img3.png", "img4.png"}));
    std::vector<int32_t> marked;
    for (int32_t i = 0; i < 5; ++i)
        if (app.state.selection.contains(i)) marked.push_back(i);
    // Images 1, 2 and 4 come back marked by the undo. Image 3 was marked at index 1 after the
    // move, and its mark has to travel with it to index 3 when the others are inserted around it.
    EXPECT_EQ(marked, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(app.text(ControlId::selectedStatus), "4/5 selected.");
    checkUndoItem("Undo move", false);

    // The menu item does the same.
    app.state.selection.clear();
    app.state.selection.toggle(0);
    app.dialog.refreshStatus();
    answeringYes(
        [&] { QTest::mouseClick(app.get<QPushButton>(ControlId::moveButton), Qt::LeftButton); });
    ASSERT_FALSE(QFile::exists(QString::fromStdString(folder + "/img0.png")));
    now += 1000;
    EXPECT_TRUE(withOptionsMenu(openMore, [](QMenu* menu) {
        // The item's text is completed later, so the menu is kept open until the summary names
        // this move of one image. Choosing earlier would find no item with that prefix.
        ASSERT_TRUE(waitFor([&] { return menuItem(menu, "Undo move of 1") != nullptr; }));
        chooseMenuItem(menu, "Undo move of 1");
    }));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/img0.png")));
    EXPECT_EQ(app.state.itemCount(), 5);
    EXPECT_TRUE(app.state.selection.contains(0));

    // With the destination open, the images leave its grid.
    app.state.selection.clear();
    // The earlier moves have been undone, so img3.png is the only file in "rejected" when that
    // folder is opened. The undo then has to empty the grid while the file returns to its first
    // folder.
    app.state.selection.toggle(3);
    app.dialog.refreshStatus();
    answeringYes(
        [&] { QTest::mouseClick(app.get<QPushButton>(ControlId::moveButton), Qt::LeftButton); });
    app.dialog.openFolder(folder + "/rejected");
    ASSERT_EQ(fixtures::itemNames(*app.state.loader), std::vector<std::string>{"img3.png"});
    app.dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.dialog));
    QTest::keyClick(app.dialog.grid(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(app.state.itemCount(), 0);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/img3.png")));
}

// The line saying what the last action did or needs, shown until the next key or click.
QString statusNote(App& app) {
    // A missing label and a hidden one both give an empty string, so an empty result means that
    // nothing is shown. Visibility includes the parents', so the window has to be shown before a
    // note can be seen here.
    auto* note = app.dialog.findChild<QLabel*>(QStringLiteral("statusNote"));
    return note != nullptr && note->isVisible() ? note->text() : QString();
}

TEST_F(MainWindowTest, TheStatusLineSaysWhatAMoveDidAndWhatCompareNeedsUntilTheNextKey) {
    const std::string folder = makeImageFolder("said", 4);
    fixtures::writeFile(folder + "/img1.xmp", {'x'});
    App app(*store_);
    app.state.moveJournalPath = temp_.file("state/Korvane/Vistrel-last-move.journal");
    app.show();
    app.dialog.openFolder(folder);
    ASSERT_TRUE(waitFor([&] { return gridHasTheKeys(app); }));
    ThumbViewer* grid = app.dialog.grid();
    EXPECT_EQ(statusNote(app), "");

    app.state.moveSidecars = true;
    // Marks img1 and img2, of which only img1 has a sidecar next to it. That is where the "2
    // image(s) and 1 sidecar file(s)" of the note comes from.
    for (int32_t index : {1, 2}) app.state.selection.toggle(index);
    answeringYes([&] { QTest::keyClick(grid, '`'); });
    EXPECT_EQ(statusNote(app), "Moved 2 image(s) and 1 sidecar file(s) to '0001'.");
    ASSERT_TRUE(waitFor([&] { return gridHasTheKeys(app); }));
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(statusNote(app), "") << "gone at the next key";

    // One of the two images left is marked, one short of what comparing needs, so the key leaves
    // the loupe closed and gives the count in the note.
    app.state.selection.toggle(0);
    QTest::keyClick(grid, Qt::Key_C);
    EXPECT_EQ(statusNote(app), "Compare needs 2 to 4 marked images (1 marked)");
    EXPECT_FALSE(app.dialog.loupe()->isVisible());
    // The mark on image 0 has to survive this click: together with the next toggle it makes the
    // two that let the same key open the comparison.
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(grid->width() - 2, grid->height() - 2));
    EXPECT_EQ(statusNote(app), "") << "gone at the next click";
    app.state.selection.toggle(1);
    QTest::keyClick(grid, Qt::Key_C);
    EXPECT_EQ(statusNote(app), "");
    EXPECT_TRUE(app.dialog.loupe()->comparing());

    // The undo item gets the move's summary once it has been made off the window's thread.
    const QAction* undo = menuItem(app.dialog.optionsMenu(), "Undo move");
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(waitFor([&] {
        return undo->isEnabled() &&
               undo->text().toStdString() == "Undo move of 2 image(s) from '" + folder + "'";
    })) << undo->text().toStdString();
}

// A setting the store cannot write (another instance hangs with its lock) is told once on the
// status line, after the event that wrote it.
TEST_F(MainWindowTest, ASettingHeldInMemoryIsToldOnceOnTheStatusLine) {
    App app(*store_);
    app.show();
    const std::string lockPath = temp_.file("config/Korvane/.Vistrel.reg.lock");
    // Stands for another instance that does not let go of the lock. flock belongs to the open file
    // description, so this separate open conflicts with one made elsewhere in the same process,
    // and no second process is needed.
    const int hung = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(hung, 0);
    ASSERT_EQ(flock(hung, LOCK_EX), 0);
    auto* columns = app.get<QComboBox>(ControlId::columnsCombo);
    // Picks an index that differs from the current one, because a combo set to its present index
    // reports no change and nothing would be written.
    columns->setCurrentIndex(columns->currentIndex() == 2 ? 1 : 2);
    EXPECT_TRUE(waitFor([&] { return statusNote(app).contains(QString::fromStdString(lockPath)); }))
        << statusNote(app).toStdString();
    QTest::keyClick(app.dialog.grid(), Qt::Key_Right);
    ASSERT_EQ(statusNote(app), "");
    // A second write while the lock is still held. The note is given after the event that wrote
    // the setting, so events are processed before the check; otherwise an unwanted second note
    // would be missed.
    columns->setCurrentIndex(columns->currentIndex() == 2 ? 1 : 2);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(statusNote(app), "") << "told once";
    // Gives up the lock while the window and the store still exist, so whatever they write on
    // closing finds it free.
    close(hung);
}

TEST_F(MainWindowTest, KeysAloneMarkMoveAndUndoBackMarkedWithTheCursorInPlace) {
    const std::string folder = makeImageFolder("keys", 6);
    App app(*store_);
    app.state.moveJournalPath = temp_.file("state/Korvane/Vistrel-last-move.journal");
    app.show();
    app.dialog.openFolder(folder);
    ASSERT_TRUE(waitFor([&] { return gridHasTheKeys(app); }));
    ThumbViewer* grid = app.dialog.grid();
    // Two columns: 1 right of 0, 3 below 1.
    for (Qt::Key key :
         {Qt::Key_Right, Qt::Key_Space, Qt::Key_Down, Qt::Key_Space, Qt::Key_Left, Qt::Key_Space})
        QTest::keyClick(grid, key);
    EXPECT_EQ(app.text(ControlId::selectedStatus), "3/6 selected.");

    answeringYes([&] { QTest::keyClick(grid, '`'); });
    ASSERT_EQ(fixtures::itemNames(*app.state.loader),
              (std::vector<std::string>{"img0.png", "img4.png", "img5.png"}));
    // The keys marked images 1, 3 and 2 in this order and left the cursor on 2. Its index stays
    // the same after the move, where that place now holds img5, and after the undo, where it is
    // img2's place again.
    EXPECT_EQ(grid->cursorIndex(), 2);

    ASSERT_TRUE(waitFor([&] { return gridHasTheKeys(app); }));
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(
            QFile::exists(QString::fromStdString(folder + "/img" + std::to_string(i) + ".png")));
    ASSERT_EQ(app.state.itemCount(), 6);
    std::vector<int32_t> marked;
    for (int32_t i = 0; i < 6; ++i)
        if (app.state.selection.contains(i)) marked.push_back(i);
    EXPECT_EQ(marked, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(grid->cursorIndex(), 2);
}

// After a change of columns, mode or zoom the cursor's tile is on screen, and the More menu hands
// the keys back to the grid.
TEST_F(MainWindowTest, TheCursorStaysInViewAcrossOptionChangesAndTheMenu) {
    const std::string folder = makeImageFolder("cursor", 12);
    App app(*store_);
    app.show();
    app.dialog.openFolder(folder);
    ThumbViewer* grid = app.dialog.grid();
    // Index 9 of 12 lies in row 9, 4 or 2 with one, two or four columns, counting from 0. A change
    // of columns therefore moves its tile far up or down, and the view has to follow.
    grid->placeCursor(9);
    const auto cursorShown = [&] {
        const GridGeometry geometry = gridGeometry(app.state);
        const int top = rowTop(geometry, 9 / app.state.columns, grid->scrollPos());
        // The grid's height is in logical pixels while the layout it is compared with counts
        // device pixels, hence the ratio. At a ratio of 2, a grid 400 high shows 800 of them.
        const int viewHeight = int(grid->height() * grid->devicePixelRatioF());
        // Whole, or from its top when it is taller than the view.
        return top >= 0 && (top + app.state.tileHeight <= viewHeight || top <= gridSpacing);
    };
    ASSERT_TRUE(cursorShown());
    auto* columns = app.get<QComboBox>(ControlId::columnsCombo);
    // These indices mean 1, 4 and 2 columns. The grid starts with 2, so each step is a real
    // change.
    for (int index : {0, 3, 1}) {
        columns->setCurrentIndex(index);
        EXPECT_TRUE(cursorShown()) << "columns " << index + 1;
        EXPECT_TRUE(grid->hasFocus());
    }
    app.get<QComboBox>(ControlId::pixelZoomCombo)->setCurrentIndex(3);
    EXPECT_TRUE(cursorShown());
    EXPECT_EQ(grid->cursorIndex(), 9);
}

TEST_F(MainWindowTest, TooltipsOfTheTwoCombosShowAtOnce) {
    App app(*store_);
    app.show();
    // Selects the mode in which both combos are enabled; in the start-up mode they need not be.
    app.get<QComboBox>(ControlId::viewModeCombo)->setCurrentIndex(1);
    const std::pair<int, QString> tips[] = {{ControlId::cornerOffsetCombo, "Corner offset."},
                                            {ControlId::pixelZoomCombo, "Pixel zoom."}};
    for (const auto& [comboId, text] : tips) {
        QWidget* combo = app.dialog.control(comboId);
        // Sends the pointer's arrival by hand and reads the tip right afterwards. No time passes
        // for Qt's usual hover delay, so the tip has to be put up by the handling of this event.
        QEnterEvent enter(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)),
                          combo->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(combo, &enter);
        EXPECT_EQ(QToolTip::text(), text);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(combo, &leave);
    }
}

TEST_F(MainWindowTest, ResizingKeepsTheGridBelowTheBandAndTheLogoAtTheRight) {
    App app(*store_);
    app.show();
    const QRect gridStart = app.dialog.grid()->geometry();
    const QWidget* separator = app.dialog.control(ControlId::optionsSeparator);
    // QRect's right() is the last column inside, so + 1 gives the first one past the separator,
    // and 5 more is the gap that remains when the window is as narrow as it can be.
    const int leftmostLogo = separator->geometry().right() + 1 + 5;
    const int logoWidth = app.dialog.logo()->width();
    struct Case {
        int width;
        int height;
        int expectedLogoX;
    };
    // The logo keeps to the right edge: its position is the window's width less its own. A window
    // 300 wider than the narrowest has it 300 further right, and at the narrowest it stands
    // exactly at leftmostLogo. The grid takes the full width and all the height below its top.
    const Case cases[] = {
        {leftmostLogo + logoWidth + 300, 700, leftmostLogo + 300},
        {leftmostLogo + logoWidth + 1, 500, leftmostLogo + 1},
        {leftmostLogo + logoWidth, 400, leftmostLogo},  // as narrow as it gets
    };
    for (const Case& c : cases) {
        app.dialog.resize(c.width, c.height);
        EXPECT_TRUE(waitFor([&] { return app.dialog.size() == QSize(c.width, c.height); }));
        EXPECT_EQ(app.dialog.grid()->geometry(),
                  QRect(gridStart.left(), gridStart.top(), c.width, c.height - gridStart.top()));
        EXPECT_EQ(app.dialog.logo()->pos(), QPoint(c.expectedLogoX, 10)) << c.width;
    }
}

TEST_F(MainWindowTest, PlacementIsStoredOnChangesAndRestoredWithMinimizedAsNormal) {
    QRect normal;
    QSize size;
    {
        App app(*store_);
        app.show();
        // Larger than the minimum in both directions, so the resize is not cut back and the size
        // read at the next start can only be the one set here.
        size = app.dialog.minimumSize() + QSize(60, 40);
        app.dialog.move(120, 90);
        app.dialog.resize(size);
        EXPECT_TRUE(waitFor([&] { return app.dialog.size() == size; }));
        // Waits until the stored record matches the frame, window borders included, since the
        // geometry changes are reported by the window system over time.
        EXPECT_TRUE(waitFor([&] {
            return readWindowPos(*store_).has_value() &&
                   readWindowPos(*store_)->right - readWindowPos(*store_)->left ==
                       app.dialog.frameGeometry().width();
        }));
        // Taken while the window is normal; this is the rectangle the next start has to restore
        // although the window was minimized last.
        normal = app.dialog.frameGeometry();
        const WindowPlacement stored = *readWindowPos(*store_);
        EXPECT_EQ(stored.showCmd, 1);
        EXPECT_EQ(
            QRect(stored.left, stored.top, stored.right - stored.left, stored.bottom - stored.top),
            normal);

        app.dialog.showMinimized();
        EXPECT_TRUE(waitFor([&] { return app.dialog.isMinimized(); }));
        // Stored as minimized; read back as normal.
        const std::optional<SettingValue> raw = readRawSetting(*store_, "WindowPos");
        ASSERT_TRUE(raw.has_value());
        // Looks at the bytes as stored, because the placement reader is not what is under test
        // here. The byte at offset 8 holds the show command: 2 for the minimized window, where a
        // normal one stores 1 and a maximized one 3.
        ASSERT_EQ(raw->data.size(), 44u);
        EXPECT_EQ(raw->data[8], 2);
    }
    App next(*store_);
    next.show();
    EXPECT_FALSE(next.dialog.isMinimized());
    EXPECT_FALSE(next.dialog.isMaximized());
    EXPECT_EQ(next.dialog.frameGeometry(), normal);
    EXPECT_EQ(next.dialog.size(), size);
}

// A stored frame rectangle, as the placement record holds it.
QRect storedFrame(const SettingsStore& store) {
    // The record's right and bottom lie one past the frame, while QRect counts the last pixel as
    // inside. A left of 50 and a right of 750 thus give a width of 700 and a QRect right of 749.
    // Without a record the result is a null rectangle.
    const std::optional<WindowPlacement> placement = readWindowPos(store);
    if (!placement) return QRect();
    return QRect(QPoint(placement->left, placement->top),
                 QPoint(placement->right - 1, placement->bottom - 1));
}

// The counterpart of storedFrame. Right and bottom are computed from position plus size, because
// QRect's own right() and bottom() are one less and would shrink the frame by a pixel on each
// round trip.
void storePlacement(SettingsStore& store, int showCmd, const QRect& frame) {
    WindowPlacement placement;
    placement.showCmd = showCmd;
    placement.left = frame.left();
    placement.top = frame.top();
    placement.right = frame.left() + frame.width();
    placement.bottom = frame.top() + frame.height();
    writeWindowPos(store, placement);
}

TEST_F(MainWindowTest, MaximizedCloseAndRestartCyclesKeepTheNormalRectangle) {
    QRect normal;
    {
        App first(*store_);
        // This window is built only to learn the minimum size. It is gone before the placement is
        // written, so nothing it stores can replace the record the cycles start from.
        normal = QRect(QPoint(50, 60), first.dialog.minimumSize() + QSize(100, 80));
    }
    storePlacement(*store_, 3, normal);
    // Each run starts maximized from the previous run's record and closes maximized; the window
    // frame differs between the maximized and the normal state, which must not creep in.
    std::vector<QRect> stored;
    for (int cycle = 0; cycle < 3; ++cycle) {
        App app(*store_);
        app.show();
        EXPECT_TRUE(waitFor([&] { return app.dialog.isMaximized(); })) << cycle;
        // Lets geometry events that are still queued reach the window before its record is read,
        // since a late one could store another rectangle.
        QCoreApplication::processEvents();
        stored.push_back(storedFrame(*store_));
        EXPECT_EQ(readWindowPos(*store_)->showCmd, 3) << cycle;
    }
    // All three records must equal the first rectangle. An error of one frame width per run would
    // add up over the cycles, which a single run might not reveal.
    EXPECT_EQ(stored, std::vector<QRect>(3, normal));

    // Un-maximized, the window takes exactly that rectangle, and a normal close keeps it.
    {
        App app(*store_);
        app.show();
        EXPECT_TRUE(waitFor([&] { return app.dialog.isMaximized(); }));
        app.dialog.showNormal();
        EXPECT_TRUE(waitFor([&] { return app.dialog.frameGeometry() == normal; }))
            << "frame " << app.dialog.frameGeometry().x() << "," << app.dialog.frameGeometry().y()
            << " " << app.dialog.frameGeometry().width() << "x"
            << app.dialog.frameGeometry().height();
        EXPECT_EQ(storedFrame(*store_), normal);
        EXPECT_EQ(readWindowPos(*store_)->showCmd, 1);
    }
    // Maximized during a run: the normal rectangle is stored with the normal window's frame.
    {
        App app(*store_);
        app.show();
        // The block before ended with a normal window, so this run starts normal. The frame has to
        // be in place before maximizing, as it is the one to be kept.
        EXPECT_TRUE(waitFor([&] { return app.dialog.frameGeometry() == normal; }));
        app.dialog.showMaximized();
        EXPECT_TRUE(waitFor([&] { return app.dialog.isMaximized(); }));
        EXPECT_EQ(storedFrame(*store_), normal);
    }
}

TEST_F(MainWindowTest, APlacementOffEveryScreenIsMovedOntoTheNearestOne) {
    // Supplies the minimum size from which the stored frames are built, so that the window can
    // take their size unchanged.
    App probe(*store_);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = probe.dialog.minimumSize() + QSize(10, 10);
    struct Case {
        const char* what;
        QPoint corner;
        QPoint expectedCorner;
    };
    // A frame that is already visible stays where it is; others are moved just far enough. On a
    // work area 1920 wide and starting at 0, a window 900 wide stored far to the right ends at
    // 1920 - 900 = 1020. The max with 0 keeps the left edge in view when the window is wider than
    // the screen.
    const Case cases[] = {
        {"on the screen", screen.topLeft() + QPoint(5, 7), screen.topLeft() + QPoint(5, 7)},
        {"far to the right", QPoint(screen.right() + 3000, screen.top()),
         QPoint(screen.left() + std::max(0, screen.width() - size.width()), screen.top())},
        {"far above and left", QPoint(screen.left() - 5000, screen.top() - 5000), screen.topLeft()},
    };
    for (const Case& c : cases) {
        storePlacement(*store_, 1, QRect(c.corner, size));
        App app(*store_);
        app.show();
        EXPECT_TRUE(waitFor([&] {
            return app.dialog.frameGeometry().topLeft() == c.expectedCorner;
        })) << c.what;
    }
}

// A first start opens on the screen with the pointer, inside its work area: also on one as small
// as a 1920 x 1200 screen at scale factor 2, narrower than the window's template and its band.
TEST_F(MainWindowTest, TheFirstPlacementFitsTheScreenWithThePointer) {
    // The pointer is shared with the rest of the session, so its position is put back at the end.
    const QPoint savedPointer = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens()) {
        SCOPED_TRACE(screen->name().toStdString());
        const QRect area = screen->availableGeometry();
        QCursor::setPos(area.center());
        // Some platforms do not let a program move the pointer. Stopping here names that cause,
        // where the checks below would report a wrong screen.
        ASSERT_EQ(QGuiApplication::screenAt(QCursor::pos()), screen);
        // Each screen needs a store without a placement, since a stored one would decide the
        // position instead of the pointer. It is declared before the App that uses it and so
        // outlives it.
        const std::unique_ptr<SettingsStore> fresh =
            openSettings(temp_.file("first-" + screen->name().toStdString() + "/Vistrel.reg"));
        App app(*fresh);
        app.show();
        EXPECT_TRUE(waitFor([&] { return area.contains(app.dialog.frameGeometry()); }))
            << "frame " << app.dialog.frameGeometry().width() << " x "
            << app.dialog.frameGeometry().height() << " in " << area.width() << " x "
            << area.height();
        EXPECT_EQ(app.dialog.screen(), screen);
    }
    QCursor::setPos(savedPointer);
}

TEST_F(MainWindowTest, TheMinimumSizeShowsEveryControlOfTheBand) {
    App app(*store_);
    app.show();
    // Asks for less than the minimum, which Qt raises to minimumSize(), so the window ends at the
    // smallest size it can have.
    app.dialog.resize(200, 100);
    EXPECT_TRUE(waitFor([&] { return app.dialog.size() == app.dialog.minimumSize(); }));
    EXPECT_GT(app.dialog.height(), app.dialog.grid()->y());
    for (QWidget* child :
         app.dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The grid is not part of the band. Children that are windows themselves, such as menus,
        // have their geometry in screen coordinates, so comparing it with the dialog's rectangle
        // would mean nothing.
        if (child == app.dialog.grid() || child->isWindow()) continue;
        EXPECT_TRUE(app.dialog.rect().contains(child->geometry()))
            << child->objectName().toStdString();
    }
    // At the minimum width the logo stands 5 pixels past the separator, the same leftmost place
    // that the resizing test computes.
    const QWidget* separator = app.dialog.control(ControlId::optionsSeparator);
    EXPECT_EQ(app.dialog.logo()->x(), separator->geometry().right() + 1 + 5);
}

// A placement record is 44 bytes long, so the two sizes lie just below and just above it. A record
// of either length must leave the window at the size it has without any record, which the
// reference window supplies.
TEST_F(MainWindowTest, APlacementOfAnotherSizeIsIgnored) {
    App reference(*store_);
    const QSize templateSize = reference.dialog.size();
    for (size_t size : {40u, 48u}) {
        writeRawSetting(*store_, "WindowPos", SettingValue{3, std::vector<uint8_t>(size, 1)});
        App app(*store_);
        EXPECT_EQ(app.dialog.size(), templateSize) << size;
    }
}

TEST_F(MainWindowTest, EnterInTheFolderFieldOpensTheTypedFolder) {
    const std::string open = makeImageFolder("open", 1);
    const std::string typed = makeImageFolder("typed", 2);
    const QByteArray savedHome = qgetenv("HOME");
    // Makes "~" stand for the temporary directory, so "~/open" names a folder made by this test
    // and not one in the user's home.
    qputenv("HOME", QByteArray::fromStdString(temp_.path()));
    App app(*store_);
    app.show();
    QLineEdit* field = app.dialog.folderField();
    struct Case {
        const char* what;
        QString text;
        std::string expectedFolder;
        QString errorPart;  // empty: no message
    };
    // The cases build on each other and have to stay in this order. "../typed/" is resolved from
    // the folder that the case before opened, and the two failing cases expect the folder opened
    // by the case with blanks to stay open.
    const Case cases[] = {
        {"an absolute path", QString::fromStdString(typed), typed, ""},
        {"a path from home", "~/open", open, ""},
        {"a path relative to the open folder", "../typed/", typed, ""},
        {"blanks around the path", "  " + QString::fromStdString(open) + " ", open, ""},
        {"a file", QString::fromStdString(typed + "/img0.png"), open, "Not a directory"},
        {"a missing folder", "~/nowhere", open, "No such file or directory"},
    };
    app.dialog.openFolder(open);
    for (const Case& c : cases) {
        field->setFocus();
        field->setText(c.text);
        const SeenBox box = closeErrorBox([&] { QTest::keyClick(field, Qt::Key_Return); });
        EXPECT_EQ(app.state.folder, c.expectedFolder) << c.what;
        if (c.errorPart.isEmpty()) {
            EXPECT_TRUE(box.title.isEmpty()) << c.what << ": " << box.text.toStdString();
            // The two folders differ in size, 2 images in typed and 1 in open, so the count tells
            // which one is really in the grid.
            EXPECT_EQ(app.state.itemCount(), c.expectedFolder == typed ? 2 : 1);
        } else {
            EXPECT_EQ(box.title, "Error") << c.what;
            EXPECT_EQ(box.icon, QMessageBox::Critical) << c.what;
            EXPECT_TRUE(box.text.contains(c.errorPart)) << box.text.toStdString();
        }
        // The field shows the open folder again, and the grid takes the keys.
        EXPECT_EQ(field->text().toStdString(), app.state.folder) << c.what;
        EXPECT_TRUE(waitFor([&] { return gridHasTheKeys(app); })) << c.what;
    }
    // An empty field opens nothing and says nothing.
    field->setFocus();
    field->clear();
    // closeErrorBox gives an empty title when no box has opened, so this one check shows that the
    // empty field caused no message.
    EXPECT_TRUE(closeErrorBox([&] { QTest::keyClick(field, Qt::Key_Return); }).title.isEmpty());
    EXPECT_EQ(app.state.folder, open);
    qputenv("HOME", savedHome);
}

TEST_F(MainWindowTest, BrowseStartsInTheOpenFolderAndCancellingKeepsIt) {
    const std::string open = makeImageFolder("browsed", 3);
    App app(*store_);
    app.show();
    app.dialog.openFolder(open);
    // Marked so that the cancelled dialog has something to lose: opening the same folder again
    // would reset the selection.
    app.state.selection.toggle(1);
    QString title;
    QString directory;
    const bool shown = withModal<QFileDialog>(
        [&] { QTest::mouseClick(app.get<QPushButton>(ControlId::browseButton), Qt::LeftButton); },
        [&](QFileDialog* picker) {
            // The title and directory are read before the dialog is rejected, because rejecting
            // ends its loop and it may be gone when withModal returns.
            title = picker->windowTitle();
            directory = picker->directory().absolutePath();
            picker->reject();
        });
    ASSERT_TRUE(shown);
    EXPECT_EQ(title, "Select a folder to browse for images:");
    EXPECT_EQ(directory.toStdString(), open);
    EXPECT_EQ(app.state.folder, open);
    EXPECT_TRUE(app.state.selection.contains(1));
    EXPECT_EQ(app.state.itemCount(), 3);
}

TEST_F(MainWindowTest, AFolderFromTheCommandLineOpensOrSaysWhyNot) {
    const std::string folder = makeImageFolder("argument", 2);
    struct Case {
        const char* what;
        std::string path;
        std::string expectedFolder;
        QString errorPart;
        // The cursor's place after opening. Cases that leave it out expect the first image; the
        // one that names img1.png expects the cursor on index 1.
        int cursor = 0;
    };
    const Case cases[] = {
        {"a folder", folder, folder, ""},
        {"an image opens its folder with the cursor on it", folder + "/img1.png", folder, "", 1},
        {"a missing folder", folder + "/gone", "", "No such file or directory"},
        {"a missing image", folder + "/gone.png", "", "No such file or directory"},
    };
    for (const Case& c : cases) {
        App app(*store_);
        app.show();
        bool opened = false;
        // The call blocks while its error box is open, so opened gets its value only after the box
        // has been closed. With ItsFolder a file is accepted and its folder opened, whereas a file
        // typed into the folder field is reported as not a directory.
        const SeenBox box = closeErrorBox(
            [&] { opened = app.dialog.openFolderFromUser(c.path, FileOpens::ItsFolder); });
        EXPECT_EQ(opened, c.errorPart.isEmpty()) << c.what;
        EXPECT_EQ(app.state.folder, c.expectedFolder) << c.what;
        EXPECT_EQ(app.dialog.folderField()->text().toStdString(), c.expectedFolder) << c.what;
        if (c.errorPart.isEmpty()) {
            EXPECT_TRUE(box.title.isEmpty()) << c.what;
            EXPECT_EQ(app.state.itemCount(), 2) << c.what;
            EXPECT_EQ(app.dialog.grid()->cursorIndex(), c.cursor) << c.what;
        } else {
            // A failed open in a new window leaves it as it started: no loader, and neither a
            // folder nor a text in the field.
            EXPECT_FALSE(app.state.loader) << c.what;
            EXPECT_TRUE(box.text.contains(QString::fromStdString(c.path))) << c.what;
            EXPECT_TRUE(box.text.contains(c.errorPart)) << box.text.toStdString();
        }
    }
}

TEST_F(MainWindowTest, TheTargetIsStoredWhenItsEditEndsNotPerKeystroke) {
    App app(*store_);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.dialog));
    auto* field = app.get<QLineEdit>(ControlId::targetField);
    field->setFocus();
    // A widget has the focus only while its window is active, so both are awaited before typing.
    // The later checks depend on the edit really being under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    field->selectAll();
    QTest::keyClicks(field, "culled");
    // The typing has changed the field alone; the store still has the target that start-up wrote,
    // until Return ends the edit.
    EXPECT_EQ(readTextSetting(*store_, "Target", "unset"), "rejected");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(readTextSetting(*store_, "Target", "unset"), "culled");

    // The focus leaving the field ends the edit too.
    QTest::keyClicks(field, "/2026");
    EXPECT_EQ(readTextSetting(*store_, "Target", "unset"), "culled");
    app.dialog.grid()->setFocus();
    EXPECT_TRUE(
        waitFor([&] { return readTextSetting(*store_, "Target", "unset") == "culled/2026"; }));
}

TEST_F(MainWindowTest, ATargetLongerThanTheOldLimitIsKeptWhole) {
    // Makes 5 + 600 + 9 = 614 characters, with a recognisable end, so a cut anywhere would show in
    // the comparison.
    const QString target = "/tmp/" + QString(600, QChar('t')) + "/rejected";
    {
        App app(*store_);
        auto* field = app.get<QLineEdit>(ControlId::targetField);
        field->selectAll();
        QTest::keyClicks(field, target);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), target);
        EXPECT_EQ(readTextSetting(*store_, "Target", ""), target.toStdString());
        // Typing goes on past it too, and is kept when the window closes.
        field->end(false);
        QTest::keyClicks(field, "/x");
        EXPECT_EQ(field->text(), target + "/x");
    }
    App next(*store_);
    EXPECT_EQ(next.get<QLineEdit>(ControlId::targetField)->text(), target + "/x");
    EXPECT_EQ(readTextSetting(*store_, "Target", ""), (target + "/x").toStdString());
}

TEST_F(MainWindowTest, TheGridHasTheKeysAfterEveryErrorOfAMove) {
    struct Case {
        const char* what;
        std::vector<int> selected;
        bool sidecars;
        QString errorPart;
    };
    // img1 is already in "rejected": a collision in the middle of the selection; img3's sidecar
    // collides with one already there.
    const Case cases[] = {
        {"a collision in the middle of the selection", {0, 1, 2}, false, "img1.png"},
        {"a sidecar collision", {3}, true, "img3.xmp"},
    };
    for (const Case& c : cases) {
        const std::string folder = makeImageFolder(std::string("focus-") + c.what, 4);
        // The files are the same in both cases, yet only one collision applies to each. The first
        // does not mark image 3 and leaves sidecars off; in the second, img3.png itself has no
        // counterpart in "rejected", so only its sidecar collides.
        fixtures::writeFile(folder + "/img3.xmp", {'x'});
        QDir().mkpath(QString::fromStdString(folder + "/rejected"));
        fixtures::writeFile(folder + "/rejected/img1.png", {'x'});
        fixtures::writeFile(folder + "/rejected/img3.xmp", {'x'});
        App app(*store_);
        app.show();
        app.dialog.openFolder(folder);
        app.state.moveSidecars = c.sidecars;
        for (int index : c.selected) app.state.selection.toggle(index);
        app.dialog.refreshStatus();
        // Puts the focus away from the grid first, so that finding it there at the end is a result
        // of the move and not a leftover from opening the folder.
        app.get<QPushButton>(ControlId::moveButton)->setFocus();

        SeenBox box;
        // One click leads to a confirmation and to an error box, each with its own loop, so a
        // single timer serves both and is not stopped after the first. answeringYes and
        // closeErrorBox each deal with one kind of window only.
        QTimer poller;
        poller.setInterval(5);
        QObject::connect(&poller, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* error = qobject_cast<QMessageBox*>(modal)) {
                box = {error->windowTitle(), error->text(), error->icon()};
                error->button(QMessageBox::Ok)->click();
            } else if (modal != nullptr && modal->objectName() == "110") {
                // The timer keeps ticking while the confirmation is open, so a Yes button that is
                // disabled at one tick is left alone and looked at again at the next.
                if (auto* yes = modal->findChild<QPushButton*>(id(ControlId::confirmYes));
                    yes->isEnabled())
                    yes->click();
            }
        });
        poller.start();
        QTest::mouseClick(app.get<QPushButton>(ControlId::moveButton), Qt::LeftButton);
        poller.stop();

        EXPECT_EQ(box.title, "Error") << c.what;
        EXPECT_TRUE(box.text.contains(c.errorPart)) << c.what << ": " << box.text.toStdString();
        EXPECT_TRUE(waitFor([&] { return gridHasTheKeys(app); })) << c.what;
    }
}

}  // namespace
