#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "culling/command_line.h"
#include "culling/culling_state.h"
#include "culling/options.h"
#include "moves/undo_move.h"
#include "settings/settings_store.h"
#include "widgets/window_placement.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QToolButton;

namespace vistrel {

class LogoWnd;
class LoupeView;
class StatusNote;
class ThumbViewer;
struct OptionCombo;
class UndoSummaryFetcher;

// The application's one window (dialog 109): the band of controls along the top and the grid
// filling the rest. Every option takes effect and is stored the moment it changes; the window's
// placement is stored on every move, resize and show-state change and restored at the next start.
class MainDialog : public QWidget {
    Q_OBJECT
public:
    // Reads the options from store into state first; logo must already be premultiplied.
    MainDialog(CullingState& state, SettingsStore& store, const QImage& logo,
               QWidget* parent = nullptr);
    ~MainDialog() override;

    CullingState& state() { return state_; }
    ThumbViewer* grid() const { return grid_; }
    LoupeView* loupe() const { return loupe_; }
    LogoWnd* logo() const { return logo_; }
    QLineEdit* folderField() const { return folderField_; }
    QMenu* optionsMenu() const { return optionsMenu_; }
    // The control with the given id, or null.
    QWidget* control(int id) const;

    // Brings the status texts and the enabled states of the controls up to date.
    void refreshStatus();
    // Runs a command as a control of the dialog would send it; unknown ids do nothing.
    void runCommand(int id);
    // A message box with the caption "Error" over the window; the grid has the focus afterwards.
    void showError(const std::string& text);
    // After items left or joined the list: scroll range, painting and status follow.
    void itemsChanged();

    // Makes path the open folder (see openFolder in the culling layer); the grid starts at the top
    // with its cursor on the first image. Opening the open folder again reloads it from scratch;
    // the grid's cursor then keeps its index, scrolled into view.
    void openFolder(const std::string& path);
    // Opens a folder the user named by path (on the command line, or typed): see folderToOpen.
    // When it cannot be opened, the open folder stays and a message box gives the system's reason.
    // True when the folder was opened.
    bool openFolderFromUser(const std::string& path, FileOpens file);
    // Undoes the last move (Ctrl+Z and the More menu) with a progress dialog; an error box for a
    // file whose old name is taken again.
    void undoMove();

    // Milliseconds of a wrapping 32-bit clock; replaceable so tests need not wait.
    void setTickSource(std::function<uint32_t()> ticks);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createControls(const QImage& logo);
    void fillCombos();
    void setTabOrder();
    void layoutControls();

    void optionChanged(const OptionCombo& combo, int index);
    // Sets the option through the culling state, and has the grid follow.
    void changeOption(Option option, int32_t value);
    void setMoveSidecars(bool value);
    void setAutoRotate(bool value);
    void showOptionsMenu();
    void updateUndoAction();
    void showUndoSummary(const UndoSummary& summary);
    void storeTarget();
    void openTypedFolder();
    void returnFocusToGrid();
    void startMove(int commandId);
    void pollAfterEvents();

    void setMinimumSizeForBand();

    CullingState& state_;
    SettingsStore& store_;
    std::function<uint32_t()> ticks_;
    uint32_t lastMenuClose_ = 0;
    WindowPlacer placer_;

    QLineEdit* folderField_ = nullptr;
    QLineEdit* targetField_ = nullptr;
    QLabel* loadedStatus_ = nullptr;
    QLabel* selectedStatus_ = nullptr;
    QPushButton* allButton_ = nullptr;
    QPushButton* noneButton_ = nullptr;
    QPushButton* invertButton_ = nullptr;
    QPushButton* moveButton_ = nullptr;
    QComboBox* viewModeCombo_ = nullptr;
    QComboBox* columnsCombo_ = nullptr;
    QComboBox* cornerOffsetCombo_ = nullptr;
    QComboBox* pixelZoomCombo_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    QFrame* optionsSeparator_ = nullptr;
    LogoWnd* logo_ = nullptr;
    ThumbViewer* grid_ = nullptr;
    LoupeView* loupe_ = nullptr;  // over the grid's area while open
    QMenu* optionsMenu_ = nullptr;
    QAction* moveSidecarsAction_ = nullptr;
    QAction* autoRotateAction_ = nullptr;
    QAction* undoMoveAction_ = nullptr;
    StatusNote* statusNote_ = nullptr;
    UndoSummaryFetcher* undoSummaries_ = nullptr;

    QRect gridTemplate_;         // the grid keeps its template's left and top edge
    bool targetEdited_ = false;  // the user typed into the target field since it was stored
};

}  // namespace vistrel
