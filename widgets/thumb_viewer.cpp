#include "widgets/thumb_viewer.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <cmath>
#include <utility>

#include "collection/thumb_loader.h"
#include "culling/culling_state.h"
#include "culling/status.h"
#include "grid/grid_layout.h"
#include "grid/visible_items.h"
#include "widgets/grid_painter.h"

namespace vistrel {

namespace {

constexpr int pollPeriodMs = 10;
constexpr int lineStep = 10;
// The key left of "1": X keycode TLDE on X11 and Wayland (evdev 41 + 8), VK_OEM_3 on Windows.
constexpr quint32 graveKeyX11ScanCode = 49;
constexpr quint32 graveKeyWindowsVirtualKey = 0xC0;

}  // namespace

ThumbViewer::ThumbViewer(CullingState& state, QWidget* parent)
    : QWidget(parent), state_(state), painter_(std::make_unique<GridPainter>()) {
    setObjectName(QString::number(controlId));
    // Every pixel is painted by paintGrid; erasing first would flicker while tiles arrive.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setMouseTracking(true);
    // Tab reaches the grid; a click focuses it in press(), so that the first click does no more.
    setFocusPolicy(Qt::TabFocus);

    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->setSingleStep(lineStep);
    scrollBar_->setCursor(Qt::ArrowCursor);
    // An opaque bar: moving its thumb then never repaints the grid underneath.
    scrollBar_->setAutoFillBackground(true);
    scrollBar_->installEventFilter(this);
    connect(scrollBar_, &QScrollBar::valueChanged, this, &ThumbViewer::onScrollValue);
    connect(scrollBar_, &QScrollBar::actionTriggered, this,
            [this](int) { setFocus(Qt::OtherFocusReason); });
    updateScrollRange();
    startPolling();
}

ThumbViewer::~ThumbViewer() = default;

int ThumbViewer::scrollPos() const {
    return scrollBar_->value();
}

QScrollBar* ThumbViewer::scrollBar() const {
    return scrollBar_;
}

GridRect ThumbViewer::clientRect() const {
    const qreal ratio = devicePixelRatioF();
    const int logicalWidth = width() - scrollBar_->width();
    return GridRect{0, 0, int(std::lround(logicalWidth * ratio)),
                    int(std::lround(height() * ratio))};
}

QPoint ThumbViewer::toDevice(QPointF logical) const {
    const qreal ratio = devicePixelRatioF();
    return QPoint(int(std::floor(logical.x() * ratio)), int(std::floor(logical.y() * ratio)));
}

void ThumbViewer::relayout() {
    const bool outer = std::exchange(settingRange_, true);
    const int pos = vistrel::relayout(state_, clientRect(), scrollPos());
    updateScrollRange();
    scrollBar_->setValue(pos);
    settingRange_ = outer;
    shownPos_ = scrollPos();
    reportVisibleItems();
    emit statusChanged();
    updateCursor();
}

void ThumbViewer::reportVisibleItems() {
    if (!state_.loader) return;
    state_.loader->setVisibleItems(
        visibleItems(gridGeometry(state_), scrollPos(), clientRect().bottom, scrollDirection_));
    startPolling();
}

void ThumbViewer::startPolling() {
    if (pollTimer_ == 0 && state_.loader) pollTimer_ = startTimer(pollPeriodMs);
}

std::function<void()> ThumbViewer::resultsWaitingCallback() {
    // Runs on a loading thread: the call crosses to the user-interface thread through the
    // application object, which outlives every grid, and finds the grid only if it still exists.
    return [grid = QPointer<ThumbViewer>(this)] {
        QMetaObject::invokeMethod(
            qApp,
            [grid] {
                if (grid) grid->pollNow();
            },
            Qt::QueuedConnection);
    };
}

void ThumbViewer::pollNow() {
    if (pollLoader(state_)) {
        emit statusChanged();
        update();
    }
    // The timer runs only while loads are outstanding, so an idle grid costs no processor time.
    if (!state_.loader || !state_.loader->busy()) {
        if (pollTimer_ != 0) killTimer(pollTimer_);
        pollTimer_ = 0;
    } else {
        startPolling();
    }
}

void ThumbViewer::updateScrollRange() {
    // Every change of the item count passes here: the cursor keeps its index where it can.
    cursor_.clamp(state_.itemCount());
    const bool outer = std::exchange(settingRange_, true);
    scrollBar_->setRange(0, maxScrollPos(gridGeometry(state_)));
    scrollBar_->setPageStep(rowPitch(gridGeometry(state_)));
    settingRange_ = outer;
    // The range only limits the position; pixels drawn for the old one are redrawn, not moved.
    if (!settingRange_ && scrollPos() != shownPos_) {
        shownPos_ = scrollPos();
        update();
    }
}

void ThumbViewer::resetGrid(bool sameFolder) {
    update();
    emit statusChanged();
    if (sameFolder)
        cursor_.clamp(state_.itemCount());
    else
        cursor_.reset(state_.itemCount());
    updateScrollRange();
    const bool outer = std::exchange(settingRange_, true);
    scrollBar_->setValue(
        scrollToShowItem(gridGeometry(state_), cursor_.index(), clientRect().bottom, 0));
    settingRange_ = outer;
    shownPos_ = scrollPos();
    scrollDirection_ = 1;
    reportVisibleItems();
    update();
}

void ThumbViewer::onScrollValue(int value) {
    if (settingRange_) return;
    const int dy = shownPos_ - value;
    shownPos_ = value;
    if (dy == 0) return;
    scrollDirection_ = dy < 0 ? 1 : -1;
    reportVisibleItems();
    const GridRect client = clientRect();
    if (devicePixelRatioF() == 1.0) {
        // The top pixel row holds the dark line and stays; Qt repaints the uncovered strip.
        scroll(0, dy, QRect(0, 1, client.right, client.bottom - 1));
    } else {
        // Device-pixel amounts rarely map to whole logical pixels; redraw instead of moving.
        update();
    }
    updateCursor();
}

void ThumbViewer::scrollTo(int requested) {
    scrollBar_->setValue(requested);  // limited to 0 .. contentHeight - page
    setFocus(Qt::OtherFocusReason);
}

void ThumbViewer::relayoutIfSizeChanged() {
    const GridRect client = clientRect();
    if (client.right <= 0) return;  // minimised: keep the layout for the restore
    if (client.right == state_.gridRect.right && client.bottom == state_.gridRect.bottom) return;
    relayout();
}

void ThumbViewer::resizeEvent(QResizeEvent* event) {
    const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scrollBar_);
    scrollBar_->setGeometry(width() - barWidth, 0, barWidth, height());
    relayoutIfSizeChanged();
    QWidget::resizeEvent(event);
}

void ThumbViewer::paintEvent(QPaintEvent* event) {
    const qreal ratio = devicePixelRatioF();
    if (ratio != paintedRatio_) {
        // Moved to a screen of another scale: the same logical size is another device size.
        paintedRatio_ = ratio;
        painter_->setDevicePixelRatio(ratio);
        relayoutIfSizeChanged();
    }
    // Removals and insertions shift items under the view without a scroll.
    reportVisibleItems();
    QPainter painter(this);
    if (ratio != 1.0) painter.scale(1.0 / ratio, 1.0 / ratio);
    const GridRect client = clientRect();
    const QRect area = event->rect();
    const int repaintTop = int(std::floor(area.top() * ratio));
    const int repaintBottom = int(std::ceil((area.bottom() + 1) * ratio));
    cursor_.clamp(state_.itemCount());
    painter_->paintGrid(painter, state_, scrollPos(), client.right, client.bottom, repaintTop,
                        repaintBottom, hasFocus() ? cursor_.index() : -1);
}

void ThumbViewer::repaintTile(int index) {
    if (index < 0 || state_.columns < 1 || state_.tileWidth < 1 || state_.tileHeight < 1) return;
    const int left = columnLeft(gridGeometry(state_), index % state_.columns);
    const int top = rowTop(gridGeometry(state_), index / state_.columns, scrollPos());
    // Device pixels to the logical pixels that cover them.
    const qreal ratio = devicePixelRatioF();
    const QPoint topLeft(int(std::floor(left / ratio)), int(std::floor(top / ratio)));
    const QPoint bottomRight(int(std::ceil((left + state_.tileWidth) / ratio)) - 1,
                             int(std::ceil((top + state_.tileHeight) / ratio)) - 1);
    update(QRect(topLeft, bottomRight));
}

void ThumbViewer::cursorMovedFrom(int oldIndex) {
    if (cursor_.index() == oldIndex) return;
    repaintTile(oldIndex);
    repaintTile(cursor_.index());
    emit cursorMoved(cursor_.index());
}

void ThumbViewer::placeCursor(int index) {
    if (index < 0 || index >= state_.itemCount()) return;
    const int old = cursor_.index();
    cursor_.moveTo(index);
    showCursor();
    cursorMovedFrom(old);
}

void ThumbViewer::showCursor() {
    if (cursor_.index() < 0) return;
    scrollBar_->setValue(
        scrollToShowItem(gridGeometry(state_), cursor_.index(), clientRect().bottom, scrollPos()));
}

CursorGrid ThumbViewer::cursorGrid() const {
    const int pitch = rowPitch(gridGeometry(state_));
    return CursorGrid{state_.itemCount(), state_.columns,
                      pitch > 0 ? std::max(1, scrollBar_->pageStep() / pitch) : 1};
}

void ThumbViewer::moveCursor(CursorMove move) {
    cursor_.clamp(state_.itemCount());
    const int oldIndex = cursor_.index();
    cursor_.move(move, cursorGrid());
    // Scrolled first: the repaints then name the tiles where they are now.
    showCursor();
    cursorMovedFrom(oldIndex);
}

void ThumbViewer::press(QMouseEvent* event) {
    const QPoint point = toDevice(event->position());
    const int index = hitTest(gridGeometry(state_), point.x(), point.y(), scrollPos());
    const bool left = event->button() == Qt::LeftButton;
    const bool right = event->button() == Qt::RightButton;
    const int oldCursor = cursor_.index();
    if (!hasFocus()) {
        // A press into a grid without focus focuses it and then counts like any other: a fast
        // culler clicking right after a button must not lose a mark.
        setFocus(Qt::MouseFocusReason);
        updateCursorAt(point);
    }
    if (index < 0) return;
    if (left) {
        if (event->modifiers() & Qt::ShiftModifier) {
            const GridCursor::Range range = cursor_.shiftClick(index);
            state_.selection.markLike(range.first, range.last, range.anchor);
        } else {
            state_.selection.toggle(index);
            cursor_.click(index);
        }
        update();
        emit statusChanged();
    } else if (right) {
        cursor_.moveTo(index);
        cursorMovedFrom(oldCursor);
        // The recomposed tile arrives later through the poll.
        if (state_.loader) state_.loader->stepCrop(index);
        startPolling();
    }
}

void ThumbViewer::mousePressEvent(QMouseEvent* event) {
    press(event);
}

// The second press of a double click is a press like any other (the mark toggled twice stays as
// it was); on a tile it then opens the loupe.
void ThumbViewer::mouseDoubleClickEvent(QMouseEvent* event) {
    press(event);
    const QPoint point = toDevice(event->position());
    const int index = hitTest(gridGeometry(state_), point.x(), point.y(), scrollPos());
    if (event->button() == Qt::LeftButton && index >= 0) emit openRequested(index);
}

void ThumbViewer::mouseMoveEvent(QMouseEvent* event) {
    updateCursorAt(toDevice(event->position()));
}

void ThumbViewer::updateCursorAt(QPoint devicePos) {
    const bool overTile =
        hasFocus() && devicePos.x() < clientRect().right &&
        hitTest(gridGeometry(state_), devicePos.x(), devicePos.y(), scrollPos()) >= 0;
    const Qt::CursorShape shape = overTile ? Qt::PointingHandCursor : Qt::ArrowCursor;
    if (cursor().shape() != shape) setCursor(shape);
}

void ThumbViewer::updateCursor() {
    updateCursorAt(toDevice(mapFromGlobal(QCursor::pos())));
}

// The cursor frame shows only while the grid has the focus: its tile is all that changes, where
// QWidget's own handlers would repaint the whole grid.
void ThumbViewer::focusInEvent(QFocusEvent*) {
    updateCursor();
    repaintTile(cursor_.index());
}

void ThumbViewer::focusOutEvent(QFocusEvent*) {
    updateCursor();
    repaintTile(cursor_.index());
}

void ThumbViewer::wheelEvent(QWheelEvent* event) {
    // One standard notch is 120 and scrolls 120 pixels; finer wheels scroll proportionally.
    scrollTo(scrollPos() - event->angleDelta().y());
    event->accept();
}

bool ThumbViewer::eventFilter(QObject* watched, QEvent* event) {
    // The wheel over the scroll bar scrolls like the wheel over the grid.
    if (watched == scrollBar_ && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ThumbViewer::keyPressEvent(QKeyEvent* event) {
    // The page keys scroll as the scroll bar's page and ends do, then take the cursor along.
    static constexpr std::pair<int, std::pair<QAbstractSlider::SliderAction, CursorMove>>
        pageKeys[] = {
            {Qt::Key_PageUp, {QAbstractSlider::SliderPageStepSub, CursorMove::PageUp}},
            {Qt::Key_PageDown, {QAbstractSlider::SliderPageStepAdd, CursorMove::PageDown}},
            {Qt::Key_Home, {QAbstractSlider::SliderToMinimum, CursorMove::First}},
            {Qt::Key_End, {QAbstractSlider::SliderToMaximum, CursorMove::Last}},
        };
    static constexpr std::pair<int, CursorMove> arrowKeys[] = {
        {Qt::Key_Left, CursorMove::Left},
        {Qt::Key_Right, CursorMove::Right},
        {Qt::Key_Up, CursorMove::Up},
        {Qt::Key_Down, CursorMove::Down},
    };
    const int key = event->key();
    for (const auto& [pageKey, action] : pageKeys) {
        if (key != pageKey) continue;
        scrollBar_->triggerAction(action.first);
        moveCursor(action.second);
        event->accept();
        return;
    }
    // With a modifier, or without items, these keys go on to the dialog as every other key does
    // (Tab, Enter, Escape and the rest belong to the dialog's navigation).
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain || state_.itemCount() == 0) {
        event->ignore();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        cursor_.clamp(state_.itemCount());
        emit openRequested(cursor_.index());
        event->accept();
        return;
    }
    if (key == Qt::Key_C) {
        cursor_.clamp(state_.itemCount());
        emit compareRequested();
        event->accept();
        return;
    }
    for (const auto& [arrowKey, move] : arrowKeys) {
        if (key != arrowKey) continue;
        moveCursor(move);
        event->accept();
        return;
    }
    if (key != Qt::Key_Space && key != Qt::Key_Period) {
        event->ignore();
        return;
    }
    // What changes is always in view.
    cursor_.clamp(state_.itemCount());
    showCursor();
    const int index = cursor_.index();
    if (key == Qt::Key_Space) {
        state_.selection.toggle(index);
        repaintTile(index);
        emit statusChanged();
    } else if (state_.loader) {
        state_.loader->stepCrop(index);  // as a right click: the new tile comes with the poll
        startPolling();
    }
    event->accept();
}

bool ThumbViewer::isNumberedMoveKey(const QKeyEvent& event) {
    return isNumberedMoveKey(event, QGuiApplication::platformName());
}

bool ThumbViewer::isNumberedMoveKey(const QKeyEvent& event, const QString& platformName) {
    if (event.key() == Qt::Key_QuoteLeft || event.key() == Qt::Key_Dead_Grave) return true;
    if (event.text() == QStringLiteral("`")) return true;
    if ((platformName == QStringLiteral("xcb") ||
         platformName.startsWith(QStringLiteral("wayland"))) &&
        event.nativeScanCode() == graveKeyX11ScanCode)
        return true;
    if (platformName == QStringLiteral("windows") &&
        event.nativeVirtualKey() == graveKeyWindowsVirtualKey)
        return true;
    return false;
}

bool ThumbViewer::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Claim the key before any shortcut or mnemonic of the dialog sees it.
            if (isNumberedMoveKey(*static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (isNumberedMoveKey(*static_cast<QKeyEvent*>(event))) {
                event->accept();
                emit commandRequested(numberedMoveCommand);
                return true;
            }
            break;
        case QEvent::KeyRelease:
            if (isNumberedMoveKey(*static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void ThumbViewer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != pollTimer_) {
        QWidget::timerEvent(event);
        return;
    }
    pollNow();
}

}  // namespace vistrel
