#include "widgets/main_dialog.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <limits>

#include "culling/command_line.h"
#include "culling/folder_opening.h"
#include "culling/folder_undo.h"
#include "culling/status.h"
#include "grid/screen_fit.h"
#include "moves/undo_move.h"
#include "widgets/control_ids.h"
#include "widgets/dialog_units.h"
#include "widgets/folder_selection.h"
#include "widgets/logo_wnd.h"
#include "widgets/loupe_view.h"
#include "widgets/move_command.h"
#include "widgets/status_note.h"
#include "widgets/thumb_viewer.h"
#include "widgets/undo_dialog.h"
#include "widgets/undo_summary_fetcher.h"

namespace vistrel {

using enum ViewMode;

namespace {

constexpr uint32_t menuReopenGuardMs = 100;
// Below the band, the window keeps this much of the grid in its minimum size.
constexpr int minimumGridHeight = 64;

uint32_t steadyTicks() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A push button with a drop-down arrow. A press on the arrow does not pop up a menu by itself:
// it calls onDropDown, so that the button part and the arrow take the same road to the menu.
class SplitButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    std::function<void()> onDropDown;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            QStyleOptionToolButton option;
            initStyleOption(&option);
            const QRect arrow = style()->subControlRect(QStyle::CC_ToolButton, &option,
                                                        QStyle::SC_ToolButtonMenu, this);
            if (arrow.isValid() && arrow.contains(event->position().toPoint())) {
                event->accept();
                if (onDropDown) onDropDown();
                return;
            }
        }
        QToolButton::mousePressEvent(event);
    }
};

// A button of the band acts on the grid: a mouse click hands the keys back to it, since a button
// that kept the focus would take the next Space for itself and press again. Tab still reaches it,
// and Space then presses it with the focus staying there.
class BandButton : public QPushButton {
public:
    BandButton(const QString& text, QWidget* parent, std::function<void()> afterMouseClick)
        : QPushButton(text, parent), afterMouseClick_(std::move(afterMouseClick)) {
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QPushButton::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton) afterMouseClick_();
    }

private:
    std::function<void()> afterMouseClick_;
};

// Shows a widget's tool tip the moment the cursor enters it, not after the usual delay.
class InstantToolTip : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr) return false;
        if (event->type() == QEvent::Enter || event->type() == QEvent::ToolTip) {
            QToolTip::showText(QCursor::pos(), widget->toolTip(), widget);
            return event->type() == QEvent::ToolTip;
        }
        if (event->type() == QEvent::Leave) QToolTip::hideText();
        return false;
    }
};

QString idName(int id) {
    return QString::number(id);
}

// Combo contents: the item index is the option's value (minus one for columns and zoom).
const char* const viewModeItems[] = {"Center crop", "Center + corners", "Full thumbnail",
                                     "Fit window"};
const char* const columnItems[] = {"1 column", "2 columns", "3 columns", "4 columns"};
const char* const cornerOffsetItems[] = {"0%",  "10%", "20%", "30%", "40%",
                                         "50%", "60%", "70%", "80%", "90%"};
const char* const pixelZoomItems[] = {"1x", "2x", "3x", "4x"};

template <size_t N>
void addItems(QComboBox* combo, const char* const (&items)[N]) {
    for (const char* item : items) combo->addItem(QString::fromUtf8(item));
}

}  // namespace

void readOptions(CullingState& state, const SettingsStore& store) {
    state.columns = readDwordSetting(store, "Columns", 2);
    state.viewMode = static_cast<ViewMode>(readDwordSetting(store, "Mode", int32_t(FullThumbnail)));
    state.pixelZoom = readDwordSetting(store, "Pixel Zoom", 2);
    state.cornerOffset = readDwordSetting(store, "Corner Offset", 2);
    state.moveSidecars = readDwordSetting(store, "Move Sidecar", 0) != 0;
    state.autoRotate = readDwordSetting(store, "Auto Rotate", 1) != 0;
    normalizeOptions(state);
}

MainDialog::MainDialog(CullingState& state, SettingsStore& store, const QImage& logo,
                       QWidget* parent)
    : QWidget(parent), state_(state), store_(store), ticks_(steadyTicks) {
    readOptions(state_, store_);
    state_.loader.reset();
    state_.tileWidth = 0;
    state_.tileHeight = 0;
    state_.gridRect = GridRect{};

    setWindowTitle(QStringLiteral("Vistrel"));
    setObjectName(QStringLiteral("109"));
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    setAcceptDrops(true);

    createControls(logo);
    fillCombos();

    // The stored values go back as 0 or 1 and set the menu's check marks.
    setMoveSidecars(state_.moveSidecars);
    setAutoRotate(state_.autoRotate);

    auto* tips = new InstantToolTip(this);
    cornerOffsetCombo_->setToolTip(QStringLiteral("Corner offset."));
    pixelZoomCombo_->setToolTip(QStringLiteral("Pixel zoom."));
    cornerOffsetCombo_->installEventFilter(tips);
    pixelZoomCombo_->installEventFilter(tips);

    // The start value is stored back at once, as the other options are.
    const std::string target = readTextSetting(store_, "Target", "rejected");
    targetField_->setText(QFile::decodeName(QByteArray::fromStdString(target)));
    writeTextSetting(store_, "Target", target);
    refreshStatus();
    restorePlacement();
    folderField_->setFocus();

    // Finished tiles are taken over whenever the event loop has done its work, as well as on the
    // grid's own timer.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &MainDialog::pollAfterEvents);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &MainDialog::pollAfterEvents);
    }

    grid_->update();
    refreshStatus();
}

MainDialog::~MainDialog() {
    storeTarget();
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        disconnect(dispatcher, nullptr, this, nullptr);
}

void MainDialog::createControls(const QImage& logo) {
    const DialogBaseUnits units = dialogBaseUnits(font());
    auto place = [&](QWidget* widget, int id, int x, int y, int w, int h) {
        widget->setObjectName(idName(id));
        widget->setGeometry(dluRect(units, x, y, w, h));
    };
    auto label = [&](int id, const char* text, Qt::Alignment align, int x, int y, int w, int h) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setAlignment(align | Qt::AlignTop);
        place(l, id, x, y, w, h);
        // Fonts wider than the one the template was drawn for would clip a text: the label then
        // grows away from its aligned edge. Labels are transparent, so a neighbour stays visible.
        const int missing = l->sizeHint().width() - l->width();
        if (missing > 0) {
            QRect r = l->geometry();
            if (align & Qt::AlignRight)
                r.setLeft(r.left() - missing);
            else if (align & Qt::AlignHCenter)
                r.adjust(-missing / 2, 0, missing - missing / 2, 0);
            else
                r.setRight(r.right() + missing);
            l->setGeometry(r);
        }
        return l;
    };
    auto separator = [&](int id, int x, int y, int w, int h) {
        auto* frame = new QFrame(this);
        frame->setFrameShape(QFrame::VLine);
        frame->setFrameShadow(QFrame::Sunken);
        place(frame, id, x, y, w, h);
        return frame;
    };
    auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        QPushButton* b = nullptr;
        if (id == ControlId::browseButton) {
            b = new QPushButton(QString::fromUtf8(text), this);
        } else {
            b = new BandButton(QString::fromUtf8(text), this, [this] { returnFocusToGrid(); });
        }
        b->setAutoDefault(false);
        place(b, id, x, y, w, h);
        connect(b, &QPushButton::clicked, this, [this, id] { runCommand(id); });
        return b;
    };
    auto edit = [&](int id, int x, int y, int w, int h) {
        auto* e = new QLineEdit(this);
        // A drop anywhere on the window opens a folder; the fields must not take it as text.
        e->setAcceptDrops(false);
        place(e, id, x, y, w, h);
        return e;
    };
    // A closed combo is as tall as a button; the template's 30 units are its open list.
    auto combo = [&](int id, int x, int y, int w) {
        auto* c = new QComboBox(this);
        c->setMaxVisibleItems(10);
        place(c, id, x, y, w, 14);
        return c;
    };

    QFont captionFont(QStringLiteral("Tahoma"));
    captionFont.setStyleHint(QFont::SansSerif);
    captionFont.setPointSize(8);
    captionFont.setBold(true);

    // Template order, which is also the Tab order.
    label(ControlId::imageFolderCaption, "Image Folder", Qt::AlignHCenter, 5, 3, 215, 8)
        ->setFont(captionFont);
    folderField_ = edit(ControlId::folderField, 4, 14, 173, 14);
    button(ControlId::browseButton, "Browse...", 178, 14, 43, 14);
    label(ControlId::dropHint, "(or drag-and-drop a folder)", Qt::AlignLeft, 5, 33, 82, 8);
    loadedStatus_ =
        label(ControlId::loadedStatus, "0/100 loaded.", Qt::AlignRight, 117, 33, 102, 8);
    separator(ControlId::folderSeparator, 224, 3, 1, 43);
    label(ControlId::selectCaption, "Select", Qt::AlignHCenter, 229, 3, 84, 8)
        ->setFont(captionFont);
    allButton_ = button(ControlId::allButton, "All", 227, 14, 29, 14);
    noneButton_ = button(ControlId::noneButton, "None", 257, 14, 29, 14);
    invertButton_ = button(ControlId::invertButton, "Invert", 287, 14, 29, 14);
    selectedStatus_ =
        label(ControlId::selectedStatus, "4 file(s) selected", Qt::AlignHCenter, 228, 33, 87, 8);
    separator(ControlId::selectSeparator, 319, 3, 1, 43);
    label(ControlId::actionsCaption, "Actions", Qt::AlignHCenter, 324, 3, 91, 8)
        ->setFont(captionFont);
    moveButton_ = button(ControlId::moveButton, "Move selected", 322, 14, 71, 14);
    label(ControlId::targetLabel, "into \u21B4", Qt::AlignRight, 394, 18, 20, 8);
    // No length limit: a path is never cut short (the store refuses what it cannot hold).
    targetField_ = edit(ControlId::targetField, 322, 30, 93, 14);
    targetField_->setMaxLength(std::numeric_limits<int>::max());
    separator(ControlId::actionsSeparator, 418, 3, 1, 43);
    label(ControlId::optionsCaption, "Options", Qt::AlignHCenter, 421, 3, 107, 8)
        ->setFont(captionFont);
    viewModeCombo_ = combo(ControlId::viewModeCombo, 422, 16, 86);
    columnsCombo_ = combo(ControlId::columnsCombo, 422, 31, 53);
    cornerOffsetCombo_ = combo(ControlId::cornerOffsetCombo, 511, 16, 32);
    pixelZoomCombo_ = combo(ControlId::pixelZoomCombo, 478, 31, 30);

    auto* more = new SplitButton(this);
    more->setText(QStringLiteral("More"));
    more->setPopupMode(QToolButton::MenuButtonPopup);
    more->setToolButtonStyle(Qt::ToolButtonTextOnly);
    more->setFocusPolicy(Qt::TabFocus);
    place(more, ControlId::moreButton, 510, 30, 33, 14);
    more->onDropDown = [this] { runCommand(ControlId::moreButton); };
    connect(more, &QToolButton::clicked, this, [this] { runCommand(ControlId::moreButton); });
    moreButton_ = more;

    optionsSeparator_ = separator(ControlId::optionsSeparator, 547, 3, 1, 43);

    const QUrl webSite(
        QString::fromStdString(readTextSetting(store_, webSiteSetting, defaultWebSite)));
    logo_ = new LogoWnd(logo, webSite, this);
    place(logo_, ControlId::logo, 549, 6, 145, 36);

    grid_ = new ThumbViewer(state_, this);
    state_.loaderOptions.resultsWaiting = grid_->resultsWaitingCallback();
    place(grid_, ControlId::grid, 0, 47, 699, 324);
    gridTemplate_ = grid_->geometry();
    connect(grid_, &ThumbViewer::statusChanged, this, &MainDialog::refreshStatus);
    connect(grid_, &ThumbViewer::commandRequested, this, &MainDialog::runCommand);
    // The loupe shares the grid's area; it returns with the grid's cursor on its last image.
    loupe_ = new LoupeView(state_, this);
    loupe_->hide();
    connect(grid_, &ThumbViewer::openRequested, this, [this](int index) {
        loupe_->setGeometry(grid_->geometry());
        loupe_->open(index);
    });
    connect(loupe_, &LoupeView::closed, this, [this](int index) {
        if (index >= 0) grid_->placeCursor(index);
        grid_->setFocus(Qt::OtherFocusReason);
    });
    connect(loupe_, &LoupeView::statusChanged, this, &MainDialog::refreshStatus);
    connect(loupe_, &LoupeView::commandRequested, this, &MainDialog::runCommand);
    connect(grid_, &ThumbViewer::cursorMoved, loupe_, &LoupeView::prepare);
    statusNote_ = new StatusNote(this);
    connect(grid_, &ThumbViewer::compareRequested, this,
            [this] { statusNote_->say(loupe_->compareMarked(grid_->cursorIndex())); });

    // The menu is shown by the "More" button itself, so the arrow is drawn but never pops it up.
    optionsMenu_ = new QMenu(QStringLiteral("Options"), this);
    moveSidecarsAction_ =
        optionsMenu_->addAction(QStringLiteral("Move sidecar files also (*.xmp etc)"));
    moveSidecarsAction_->setCheckable(true);
    moveSidecarsAction_->setData(ControlId::moveSidecarsCommand);
    moveSidecarsAction_->setObjectName(idName(ControlId::moveSidecarsCommand));
    autoRotateAction_ = optionsMenu_->addAction(QStringLiteral("Rotate by camera orientation"));
    autoRotateAction_->setCheckable(true);
    autoRotateAction_->setData(ControlId::autoRotateCommand);
    autoRotateAction_->setObjectName(idName(ControlId::autoRotateCommand));
    undoMoveAction_ = optionsMenu_->addAction(QString());
    undoSummaries_ =
        new UndoSummaryFetcher([this](const UndoSummary& s) { showUndoSummary(s); }, this);
    showUndoSummary(UndoSummary{});
    updateUndoAction();
    moreButton_->setMenu(optionsMenu_);
    // A text field keeps Ctrl+Z for its own typing.
    connect(new QShortcut(QKeySequence::Undo, this), &QShortcut::activated, this,
            [this] { undoMove(); });

    // Stored when an edit ends (Enter, the focus leaving, a move, the window closing), not per
    // keystroke: each write may wait for another instance's lock on the store.
    connect(targetField_, &QLineEdit::textEdited, this, [this] { targetEdited_ = true; });
    connect(targetField_, &QLineEdit::editingFinished, this, &MainDialog::storeTarget);
    connect(folderField_, &QLineEdit::returnPressed, this, &MainDialog::openTypedFolder);

    setTabOrder();

    const QRect client = dluRect(units, 20, 40, 699, 373);
    resize(client.size());
    move(client.topLeft());
    setMinimumSizeForBand();
}

void MainDialog::setMinimumSizeForBand() {
    // The logo at its leftmost place, and every control of the band (labels grown for a wide
    // font included) inside the window.
    QRect band = QRect(QPoint(optionsSeparator_->geometry().right() + 1 + 5, 10), logo_->size());
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == grid_ || child == logo_ || child->isWindow()) continue;
        band = band.united(child->geometry());
    }
    setMinimumSize(band.right() + 1, gridTemplate_.top() + minimumGridHeight);
}

void MainDialog::fillCombos() {
    addItems(viewModeCombo_, viewModeItems);
    addItems(columnsCombo_, columnItems);
    addItems(cornerOffsetCombo_, cornerOffsetItems);
    addItems(pixelZoomCombo_, pixelZoomItems);
    // Selected before the change signals are connected: setting the start values stores nothing.
    viewModeCombo_->setCurrentIndex(static_cast<int>(state_.viewMode));
    columnsCombo_->setCurrentIndex(state_.columns - 1);
    cornerOffsetCombo_->setCurrentIndex(state_.cornerOffset);
    pixelZoomCombo_->setCurrentIndex(state_.pixelZoom - 1);
    for (QComboBox* combo : {viewModeCombo_, columnsCombo_, cornerOffsetCombo_, pixelZoomCombo_}) {
        const int id = combo->objectName().toInt();
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, id](int index) { optionChanged(id, index); });
    }
}

void MainDialog::setTabOrder() {
    const int order[] = {ControlId::folderField,    ControlId::browseButton,
                         ControlId::allButton,      ControlId::noneButton,
                         ControlId::invertButton,   ControlId::moveButton,
                         ControlId::targetField,    ControlId::viewModeCombo,
                         ControlId::columnsCombo,   ControlId::cornerOffsetCombo,
                         ControlId::pixelZoomCombo, ControlId::moreButton,
                         ControlId::logo,           ControlId::grid};
    QWidget* previous = nullptr;
    for (int id : order) {
        QWidget* next = control(id);
        if (previous != nullptr) QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

QWidget* MainDialog::control(int id) const {
    return findChild<QWidget*>(idName(id), Qt::FindDirectChildrenOnly);
}

void MainDialog::setTickSource(std::function<uint32_t()> ticks) {
    ticks_ = std::move(ticks);
}

void MainDialog::refreshStatus() {
    const StatusView status = computeStatus(state_);
    allButton_->setEnabled(status.selectionButtonsEnabled);
    noneButton_->setEnabled(status.selectionButtonsEnabled);
    invertButton_->setEnabled(status.selectionButtonsEnabled);
    moveButton_->setEnabled(status.moveEnabled);
    cornerOffsetCombo_->setEnabled(status.cornerOffsetEnabled);
    pixelZoomCombo_->setEnabled(status.pixelZoomEnabled);
    selectedStatus_->setText(QString::fromStdString(status.selectedText));
    loadedStatus_->setText(QString::fromStdString(status.loadedText));
}

void MainDialog::runCommand(int id) {
    const int32_t count = state_.itemCount();
    switch (id) {
        case ControlId::browseButton: {
            const std::string path = browseForFolder(this, state_.folder);
            if (!path.empty()) openFolder(path);
            break;
        }
        case ControlId::moveButton:
        case ControlId::numberedMoveCommand:
            startMove(id);
            break;
        case ControlId::allButton:
            state_.selection.selectAll(count);
            grid_->update();
            refreshStatus();
            break;
        case ControlId::noneButton:
            state_.selection.clear();
            grid_->update();
            refreshStatus();
            break;
        case ControlId::invertButton:
            state_.selection.invert(count);
            grid_->update();
            refreshStatus();
            break;
        case ControlId::moreButton:
            showOptionsMenu();
            break;
        default:
            break;
    }
}

void MainDialog::optionChanged(int comboId, int index) {
    if (index < 0) return;
    auto sendTileParams = [this] {
        if (state_.loader) state_.loader->setTileRequest(cellRequest(state_));
        grid_->startPolling();
    };
    switch (comboId) {
        case ControlId::viewModeCombo:
            state_.viewMode = static_cast<ViewMode>(index);
            sendTileParams();
            writeDwordSetting(store_, "Mode", static_cast<int32_t>(state_.viewMode));
            break;
        case ControlId::columnsCombo:
            state_.columns = index + 1;
            grid_->relayout();
            writeDwordSetting(store_, "Columns", state_.columns);
            break;
        case ControlId::cornerOffsetCombo:
            state_.cornerOffset = index;
            sendTileParams();
            writeDwordSetting(store_, "Corner Offset", state_.cornerOffset);
            break;
        case ControlId::pixelZoomCombo:
            state_.pixelZoom = index + 1;
            grid_->relayout();
            writeDwordSetting(store_, "Pixel Zoom", state_.pixelZoom);
            break;
        default:
            return;
    }
    refreshStatus();
    grid_->showCursor();
    grid_->update();
    grid_->setFocus();
}

void MainDialog::setMoveSidecars(bool value) {
    state_.moveSidecars = value;
    writeDwordSetting(store_, "Move Sidecar", value ? 1 : 0);
    moveSidecarsAction_->setChecked(value);
    // The tile labels list the sidecars' extensions while the option is on.
    grid_->update();
}

void MainDialog::setAutoRotate(bool value) {
    state_.autoRotate = value;
    writeDwordSetting(store_, "Auto Rotate", value ? 1 : 0);
    autoRotateAction_->setChecked(value);
    // Every tile loads again, as after a change of view mode.
    if (state_.loader) {
        state_.loader->setAutoRotate(value);
        grid_->startPolling();
        refreshStatus();
    }
    grid_->update();
}

void MainDialog::showOptionsMenu() {
    // A click on the button that closed the menu must not open it again at once.
    if (ticks_() - lastMenuClose_ < menuReopenGuardMs) return;
    updateUndoAction();
    const QAction* chosen =
        optionsMenu_->exec(moreButton_->mapToGlobal(QPoint(0, moreButton_->height())));
    if (chosen == moveSidecarsAction_) setMoveSidecars(!state_.moveSidecars);
    if (chosen == autoRotateAction_) setAutoRotate(!state_.autoRotate);
    if (chosen == undoMoveAction_) undoMove();
    lastMenuClose_ = ticks_();
    returnFocusToGrid();
}

void MainDialog::storeTarget() {
    if (!targetEdited_) return;
    targetEdited_ = false;
    writeTextSetting(store_, "Target", QFile::encodeName(targetField_->text()).toStdString());
}

void MainDialog::openTypedFolder() {
    const std::string typed = QFile::encodeName(folderField_->text().trimmed()).toStdString();
    if (typed.empty()) return;
    const std::string path = expandHome(typed, QFile::encodeName(QDir::homePath()).toStdString());
    // A path that is no folder leaves the open folder as it was, and says so.
    if (!openFolderFromUser(path, FileOpens::Nothing))
        folderField_->setText(QFile::decodeName(QByteArray::fromStdString(state_.folder)));
}

void MainDialog::showError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QFile::decodeName(QByteArray::fromStdString(text)), QMessageBox::Ok, this);
    box.exec();
    returnFocusToGrid();
}

void MainDialog::returnFocusToGrid() {
    // A closed modal window hands the activation back to whichever window the window manager
    // picks; the main window takes it back, so the grid's keys work without a click.
    if (isVisible() && !isMinimized()) activateWindow();
    (loupe_->isVisible() ? static_cast<QWidget*>(loupe_) : grid_)->setFocus(Qt::OtherFocusReason);
}

void MainDialog::startMove(int commandId) {
    storeTarget();
    const std::string targetText = QFile::encodeName(targetField_->text()).toStdString();
    loupe_->rememberItems();
    statusNote_->say(
        runMoveCommand(this, state_, commandId, targetText, [this] { itemsChanged(); }));
    updateUndoAction();
    returnFocusToGrid();
}

void MainDialog::itemsChanged() {
    // Fewer items may mean fewer rows: the scroll range follows so the grid cannot scroll past
    // its content.
    grid_->updateScrollRange();
    grid_->update();
    grid_->startPolling();
    refreshStatus();
    loupe_->itemsChanged();
}

void MainDialog::openFolder(const std::string& path) {
    if (loupe_->isVisible()) loupe_->leave();
    const bool sameFolder = vistrel::openFolder(state_, path);
    folderField_->setText(QFile::decodeName(QByteArray::fromStdString(path)));
    grid_->resetGrid(sameFolder);
    loupe_->prepare(grid_->cursorIndex());
    refreshStatus();
    grid_->setFocus();
}

bool MainDialog::openFolderFromUser(const std::string& path, FileOpens file) {
    std::string folder;
    std::string errorText;
    if (!folderToOpen(path, file, folder, errorText)) {
        showError(errorText);
        return false;
    }
    openFolder(folder);
    // An image opens its folder with the cursor on it.
    if (folder != path) grid_->placeCursor(indexOfImage(state_, path));
    return true;
}

void MainDialog::updateUndoAction() {
    // The menu keeps the last summary until the new one arrives.
    undoSummaries_->request(state_.moveJournalPath);
}

void MainDialog::showUndoSummary(const UndoSummary& summary) {
    undoMoveAction_->setText(QFile::decodeName(QByteArray::fromStdString(undoMenuText(summary))));
    undoMoveAction_->setEnabled(summary.available());
}

void MainDialog::undoMove() {
    if (!undoAvailable(state_)) return;
    loupe_->rememberItems();
    UndoDialog dialog(this, state_, ticks_);
    if (dialog.start()) dialog.exec();
    const UndoOutcome& outcome = dialog.outcome();
    if (outcome.reopened) grid_->resetGrid(true);
    if (outcome.itemsChanged) itemsChanged();
    updateUndoAction();
    // The main window's error box hands the keys back to the grid.
    // Files that were not the ones moved stay where they are; the undo says which.
    std::string text = dialog.status() == UndoJob::Status::Failed ? dialog.errorText() : "";
    for (const std::string& report : dialog.reports()) text += (text.empty() ? "" : "\n") + report;
    if (!text.empty()) {
        showError(text);
    } else {
        returnFocusToGrid();
    }
}

void MainDialog::pollAfterEvents() {
    // Whatever wrote a setting is over by now; a value the store could not write is told once.
    statusNote_->sayLater(store_.takeNotice());
    if (pollLoader(state_)) {
        refreshStatus();
        grid_->update();
    }
}

void MainDialog::layoutControls() {
    const int clientWidth = width();
    const int clientHeight = height();
    grid_->setGeometry(gridTemplate_.left(), gridTemplate_.top(), clientWidth,
                       clientHeight - gridTemplate_.top());
    loupe_->setGeometry(grid_->geometry());
    statusNote_->placeAlong(grid_->geometry());
    const int logoWidth = logo_->width();
    const int leftmost = optionsSeparator_->geometry().right() + 1 + 5;
    logo_->move(std::max(clientWidth - logoWidth, leftmost), 10);
}

void MainDialog::resizeEvent(QResizeEvent*) {
    layoutControls();
    finishRestoredFrame();
    savePlacement();
}

void MainDialog::moveEvent(QMoveEvent*) {
    finishRestoredFrame();
    savePlacement();
}

void MainDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    finishRestoredFrame();
    // Showing is a change of the show state too.
    savePlacement();
}

void MainDialog::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        finishRestoredFrame();
        savePlacement();
    }
}

void MainDialog::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (framePainted_) return;
    framePainted_ = true;
    // Not from inside the paint: finishing may resize the window.
    QMetaObject::invokeMethod(this, &MainDialog::finishRestoredFrame, Qt::QueuedConnection);
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc neither open anything nor close the window.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void MainDialog::dragMoveEvent(QDragMoveEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void MainDialog::dropEvent(QDropEvent* event) {
    // Only the first dropped item counts.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    const std::string path = QFile::encodeName(urls.first().toLocalFile()).toStdString();
    if (path.empty()) return;
    event->acceptProposedAction();
    const std::string folder = folderOfDroppedPath(path);
    openFolder(folder);
    if (folder != path) grid_->placeCursor(indexOfImage(state_, path));
}

// The record holds the normal-state frame rectangle in screen coordinates.
void MainDialog::savePlacement() {
    if (!isVisible()) return;
    WindowPlacement placement;
    const Qt::WindowStates states = windowState();
    placement.showCmd = states.testFlag(Qt::WindowMinimized)                        ? 2
                        : states.testFlag(Qt::WindowMaximized) || restoreMaximized_ ? 3
                                                                                    : 1;
    const QWindow* window = windowHandle();
    const bool normal =
        (states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) ==
        Qt::WindowNoState;
    if (normal && window != nullptr && !window->frameMargins().isNull())
        normalMargins_ = window->frameMargins();
    QRect frame = pendingFrame_;
    if (frame.isNull()) {
        frame = normalGeometry();
        if (frame.isEmpty()) frame = geometry();
        frame = frame.marginsAdded(normal && window != nullptr ? window->frameMargins()
                                                               : normalMargins_);
    }
    placement.left = frame.left();
    placement.top = frame.top();
    placement.right = frame.left() + frame.width();
    placement.bottom = frame.top() + frame.height();
    writeWindowPos(store_, placement);
}

namespace {

ScreenRect toScreenRect(const QRect& r) {
    return {r.left(), r.top(), r.width(), r.height()};
}

}  // namespace

void MainDialog::restorePlacement() {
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

void MainDialog::placeOnFirstStart() {
    // The screen the user is looking at: the one with the pointer.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The template's size in dialog units grows with the font and the scale factor: at a large
    // scale it is wider than the screen, and must shrink as a restored placement does.
    const QRect area = screen->availableGeometry();
    const ScreenRect fitted =
        keepOnScreen(toScreenRect(QRect(area.topLeft() + pos(), size())), {toScreenRect(area)});
    setFrameOnScreen(QRect(fitted.left, fitted.top, fitted.width, fitted.height));
}

void MainDialog::setFrameOnScreen(const QRect& frame) {
    // The window frame is unknown until the window is shown: place the frame's corner now and
    // trim the size once the frame is known.
    move(frame.topLeft());
    resize(frame.size());
    pendingFrame_ = frame;
}

void MainDialog::finishRestoredFrame() {
    if (pendingFrame_.isNull()) return;
    const QWindow* window = windowHandle();
    if (window == nullptr || !isVisible() || windowState() != Qt::WindowNoState) return;
    const QMargins margins = window->frameMargins();
    if (margins.isNull() && !framePainted_) return;
    // Painted without a frame: there is no window manager frame, the frame is the window.
    const QRect frame = pendingFrame_;
    pendingFrame_ = QRect();
    // The band's minimum size gives way to a screen smaller than the band (a large scale factor).
    if (const QScreen* screen = QGuiApplication::screenAt(frame.center()))
        setMinimumSize(
            minimumSize().boundedTo(screen->availableGeometry().marginsRemoved(margins).size()));
    setGeometry(frame.marginsRemoved(margins));
    // Maximized only now, over the exact normal rectangle: the window manager restores that one
    // when the user un-maximizes, and the frame seen here is the normal window's, which a
    // maximized window's frame (often without borders) is not.
    if (restoreMaximized_) {
        restoreMaximized_ = false;
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

}  // namespace vistrel
