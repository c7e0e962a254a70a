#include "widgets/main_dialog.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <limits>

#include "culling/command_line.h"
#include "culling/folder_opening.h"
#include "culling/folder_undo.h"
#include "culling/options.h"
#include "culling/status.h"
#include "moves/undo_move.h"
#include "widgets/band_button.h"
#include "widgets/control_ids.h"
#include "widgets/dialog_template.h"
#include "widgets/error_box.h"
#include "widgets/folder_selection.h"
#include "widgets/instant_tool_tip.h"
#include "widgets/logo_wnd.h"
#include "widgets/loupe_view.h"
#include "widgets/move_command.h"
#include "widgets/option_combos.h"
#include "widgets/split_button.h"
#include "widgets/status_note.h"
#include "widgets/thumb_viewer.h"
#include "widgets/tick_count.h"
#include "widgets/undo_dialog.h"
#include "widgets/undo_summary_fetcher.h"

namespace vistrel {

namespace {

constexpr uint32_t menuReopenGuardMs = 100;
// Below the band, the window keeps this much of the grid in its minimum size.
constexpr int minimumGridHeight = 64;

QString idName(int id) {
    return QString::number(id);
}

}  // namespace

MainDialog::MainDialog(CullingState& state, SettingsStore& store, const QImage& logo,
                       QWidget* parent)
    : QWidget(parent), state_(state), store_(store), ticks_(tickCount), placer_(*this, store) {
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
    const std::string target = readTarget(store_);
    targetField_->setText(QFile::decodeName(QByteArray::fromStdString(target)));
    writeTarget(store_, target);
    refreshStatus();
    placer_.restore();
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
    const DialogTemplate controls(*this);
    auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        QPushButton* b = nullptr;
        if (id == ControlId::browseButton) {
            b = new QPushButton(QString::fromUtf8(text), this);
        } else {
            b = new BandButton(QString::fromUtf8(text), this, [this] { returnFocusToGrid(); });
        }
        b->setAutoDefault(false);
        controls.place(b, id, x, y, w, h);
        connect(b, &QPushButton::clicked, this, [this, id] { runCommand(id); });
        return b;
    };

    QFont captionFont(QStringLiteral("Tahoma"));
    captionFont.setStyleHint(QFont::SansSerif);
    captionFont.setPointSize(8);
    captionFont.setBold(true);

    // Template order, which is also the Tab order.
    controls.label(ControlId::imageFolderCaption, "Image Folder", Qt::AlignHCenter, 5, 3, 215, 8)
        ->setFont(captionFont);
    folderField_ = controls.edit(ControlId::folderField, 4, 14, 173, 14);
    button(ControlId::browseButton, "Browse...", 178, 14, 43, 14);
    controls.label(ControlId::dropHint, "(or drag-and-drop a folder)", Qt::AlignLeft, 5, 33, 82, 8);
    loadedStatus_ =
        controls.label(ControlId::loadedStatus, "0/100 loaded.", Qt::AlignRight, 117, 33, 102, 8);
    controls.separator(ControlId::folderSeparator, 224, 3, 1, 43);
    controls.label(ControlId::selectCaption, "Select", Qt::AlignHCenter, 229, 3, 84, 8)
        ->setFont(captionFont);
    allButton_ = button(ControlId::allButton, "All", 227, 14, 29, 14);
    noneButton_ = button(ControlId::noneButton, "None", 257, 14, 29, 14);
    invertButton_ = button(ControlId::invertButton, "Invert", 287, 14, 29, 14);
    selectedStatus_ = controls.label(ControlId::selectedStatus, "4 file(s) selected",
                                     Qt::AlignHCenter, 228, 33, 87, 8);
    controls.separator(ControlId::selectSeparator, 319, 3, 1, 43);
    controls.label(ControlId::actionsCaption, "Actions", Qt::AlignHCenter, 324, 3, 91, 8)
        ->setFont(captionFont);
    moveButton_ = button(ControlId::moveButton, "Move selected", 322, 14, 71, 14);
    controls.label(ControlId::targetLabel, "into \u21B4", Qt::AlignRight, 394, 18, 20, 8);
    // No length limit: a path is never cut short (the store refuses what it cannot hold).
    targetField_ = controls.edit(ControlId::targetField, 322, 30, 93, 14);
    targetField_->setMaxLength(std::numeric_limits<int>::max());
    controls.separator(ControlId::actionsSeparator, 418, 3, 1, 43);
    controls.label(ControlId::optionsCaption, "Options", Qt::AlignHCenter, 421, 3, 107, 8)
        ->setFont(captionFont);
    viewModeCombo_ = controls.combo(ControlId::viewModeCombo, 422, 16, 86);
    columnsCombo_ = controls.combo(ControlId::columnsCombo, 422, 31, 53);
    cornerOffsetCombo_ = controls.combo(ControlId::cornerOffsetCombo, 511, 16, 32);
    pixelZoomCombo_ = controls.combo(ControlId::pixelZoomCombo, 478, 31, 30);

    auto* more = new SplitButton(this);
    more->setText(QStringLiteral("More"));
    more->setPopupMode(QToolButton::MenuButtonPopup);
    more->setToolButtonStyle(Qt::ToolButtonTextOnly);
    more->setFocusPolicy(Qt::TabFocus);
    controls.place(more, ControlId::moreButton, 510, 30, 33, 14);
    more->onDropDown = [this] { runCommand(ControlId::moreButton); };
    connect(more, &QToolButton::clicked, this, [this] { runCommand(ControlId::moreButton); });
    moreButton_ = more;

    optionsSeparator_ = controls.separator(ControlId::optionsSeparator, 547, 3, 1, 43);

    const QUrl webSite(QString::fromStdString(readWebSite(store_)));
    logo_ = new LogoWnd(logo, webSite, this);
    controls.place(logo_, ControlId::logo, 549, 6, 145, 36);

    grid_ = new ThumbViewer(state_, this);
    state_.loaderOptions.resultsWaiting = grid_->resultsWaitingCallback();
    controls.place(grid_, ControlId::grid, 0, 47, 699, 324);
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

    const QRect client = dluRect(controls.units(), 20, 40, 699, 373);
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
    for (const OptionCombo& entry : optionCombos()) {
        auto* combo = static_cast<QComboBox*>(control(entry.controlId));
        for (const char* item : entry.items) combo->addItem(QString::fromUtf8(item));
        // Selected before the change signal is connected: setting the start value stores nothing.
        combo->setCurrentIndex(optionValue(state_, entry.option) - entry.firstValue);
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, entry](int index) { optionChanged(entry, index); });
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

void MainDialog::optionChanged(const OptionCombo& combo, int index) {
    if (index < 0) return;
    changeOption(combo.option, index + combo.firstValue);
    refreshStatus();
    grid_->showCursor();
    grid_->update();
    grid_->setFocus();
}

void MainDialog::changeOption(Option option, int32_t value) {
    switch (setOption(state_, store_, option, value)) {
        case OptionEffect::Relayout:
            grid_->relayout();
            break;
        case OptionEffect::Reload:
            grid_->startPolling();
            break;
        case OptionEffect::Repaint:
            break;
    }
}

void MainDialog::setMoveSidecars(bool value) {
    changeOption(Option::MoveSidecars, value ? 1 : 0);
    moveSidecarsAction_->setChecked(value);
    // The tile labels list the sidecars' extensions while the option is on.
    grid_->update();
}

void MainDialog::setAutoRotate(bool value) {
    changeOption(Option::AutoRotate, value ? 1 : 0);
    autoRotateAction_->setChecked(value);
    // Every tile loads again, as after a change of view mode.
    if (state_.loader) refreshStatus();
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
    writeTarget(store_, QFile::encodeName(targetField_->text()).toStdString());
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
    showErrorBox(this, text);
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
    placer_.changed();
}

void MainDialog::moveEvent(QMoveEvent*) {
    placer_.changed();
}

void MainDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing is a change of the show state too.
    placer_.changed();
}

void MainDialog::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) placer_.changed();
}

void MainDialog::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    placer_.painted();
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

}  // namespace vistrel
