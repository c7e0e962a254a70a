/*
 * Shows one image large, or two to four marked ones side by side. show() sets the items in the
 * cells, requestPictures() hands the loader an ordered list of jobs, and the loader's callback
 * queues another request and a repaint on the user-interface thread, so that image sizes learned
 * from fitted pictures lead to 1:1 windows. paintEvent() draws what has arrived. Mouse positions,
 * cells and panning are in device pixels. One zoom_ serves all cells, and shown_, held_ and
 * heldJobs_ must keep the same length.
 */
#include "widgets/loupe_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "culling/status.h"
#include "widgets/grid_painter.h"
#include "widgets/thumb_viewer.h"

namespace vistrel {

namespace {

// Moving the mouse less than this between press and release is a click, more is a drag.
constexpr int dragThreshold = 3;
// Next and previous this far are prepared in the background.
constexpr int prepareAhead = 2;

// Equal edges count as covered. The sums are taken in 64 bits so that a far edge can't overflow.
bool covers(const LoupeRect& outer, const LoupeRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           int64_t(inner.x) + inner.width <= int64_t(outer.x) + outer.width &&
           int64_t(inner.y) + inner.height <= int64_t(outer.y) + outer.height;
}

}  // namespace

LoupeView::LoupeView(CullingState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("loupe"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    // Moves without a button must arrive too: Z and Space act at the last known mouse position.
    setMouseTracking(true);
    // Finished pictures cross to the user-interface thread through the application object, which
    // outlives the loupe; the loupe is found only if it still exists.
    loader_ = std::make_unique<LoupeLoader>([loupe = QPointer<LoupeView>(this)] {
        QMetaObject::invokeMethod(
            qApp,
            [loupe] {
                if (!loupe) return;
                loupe->requestPictures();
                loupe->update();
            },
            Qt::QueuedConnection);
    });
}

LoupeView::~LoupeView() = default;

LoupeSize LoupeView::viewSize() const {
    const qreal ratio = devicePixelRatioF();
    return LoupeSize{int32_t(std::lround(width() * ratio)), int32_t(std::lround(height() * ratio))};
}

// Rounds down, so a position just left of the view stays negative instead of becoming 0. At a
// ratio of 1.5, logical 3 is device pixel 4.
QPoint LoupeView::toDevice(QPointF logical) const {
    const qreal ratio = devicePixelRatioF();
    return QPoint(int(std::floor(logical.x() * ratio)), int(std::floor(logical.y() * ratio)));
}

int LoupeView::lineHeight() const {
    return fontMetrics().height() + 8;
}

// The view less the status line, which is measured in logical pixels: 24 of them take 36 device
// pixels at a ratio of 1.5. A view lower than the line gives height 0.
LoupeSize LoupeView::pictureSize() const {
    const LoupeSize view = viewSize();
    const auto line = int32_t(std::lround(lineHeight() * devicePixelRatioF()));
    return LoupeSize{view.width, std::max(0, view.height - line)};
}

// With nothing shown there is still one cell, the whole picture area, so callers may read
// cells()[0] then, but must not take it as proof that shown_ has an entry.
std::vector<LoupeRect> LoupeView::cells() const {
    const LoupeSize view = pictureSize();
    if (shown_.size() <= 1) return {LoupeRect{0, 0, view.width, view.height}};
    return compareCells(int32_t(shown_.size()), view, compareGap);
}

int LoupeView::cellAtDevice(QPoint device) const {
    return compareCellAt(cells(), device.x(), device.y());
}

// The job for the whole image fitted into a cell. An empty path tells that there is nothing to
// load.
LoupeJob LoupeView::fittedJob(int index, LoupeSize cell) const {
    LoupeJob job;
    // A list that changed under the loupe (a folder read again) may no longer hold the index.
    if (!state_.loader || index < 0 || index >= state_.itemCount()) return job;
    job.path = state_.loader->item(index).path;
    job.autoRotate = state_.autoRotate;
    job.view = cell;
    return job;
}

// The full image's size is known only from its fitted picture. Until that has arrived, or when it
// failed, callers see a width of 0 or less and do without zoom and pan.
LoupeSize LoupeView::imageSize(int index, LoupeSize cell) const {
    const auto fitted = loader_->picture(fittedJob(index, cell));
    if (!fitted || !fitted->errorText.empty()) return {};
    return LoupeSize{fitted->imageWidth, fitted->imageHeight};
}

// The job for the 1:1 window of a cell, which must be a valid index into shown_. The job is empty
// while the image's size is unknown.
LoupeJob LoupeView::regionJob(size_t cell) const {
    const LoupeRect rect = cells()[cell];
    const LoupeSize size{rect.width, rect.height};
    const int index = shown_[cell];
    const LoupeSize image = imageSize(index, size);
    if (image.width <= 0) return {};
    const LoupePlacement placement = loupePlacement(zoom_, size, image);
    const LoupeRect visible = visibleWindow(placement, size, image, 0);
    const std::string path = fittedJob(index, size).path;
    // The held window is kept as long as it covers what is visible. A job built afresh after each
    // small pan would have another region and need another decode. In a cell of 1200 x 800 the
    // margin below is 1200 / 4 = 300 pixels.
    if (cell < heldJobs_.size() && heldJobs_[cell].path == path &&
        heldJobs_[cell].autoRotate == state_.autoRotate && covers(heldJobs_[cell].region, visible))
        return heldJobs_[cell];
    LoupeJob job;
    job.path = path;
    job.autoRotate = state_.autoRotate;
    // A margin of a quarter view on every side: short pans need no new decode.
    job.region = visibleWindow(placement, size, image, std::max(size.width, size.height) / 4);
    return job;
}

// The loop has to run before the list is moved into the loader. Without a collection nothing is
// requested.
void LoupeView::want(std::vector<LoupeJob> jobs) {
    // Pictures already here (the neighbours prepared) are converted now, not after the key.
    for (const LoupeJob& job : jobs) screenPictures_.of(loader_->picture(job));
    // The grid's tiles go first while the grid is shown.
    if (state_.loader) loader_->want(*state_.loader, std::move(jobs), isVisible());
}

// Runs after each change of items, zoom or size and again whenever the loader reports a picture.
// Jobs stand in order of need: sharp windows, fitted pictures, then neighbours.
void LoupeView::requestPictures() {
    if (!isVisible()) {
        prepare(prepared_);  // at the view's size now
        return;
    }
    if (!state_.loader || shown_.empty()) {
        want({});
        return;
    }
    // One outdated index withdraws the whole request; itemsChanged() sets valid ones.
    for (const int index : shown_) {
        if (index < 0 || index >= state_.itemCount()) {
            want({});
            return;
        }
    }
    std::vector<LoupeJob> jobs;
    const std::vector<LoupeRect> all = cells();
    for (size_t c = 0; c < shown_.size(); ++c) {
        const LoupeSize size{all[c].width, all[c].height};
        jobs.push_back(fittedJob(shown_[c], size));
        if (zoom_.oneToOne) {
            const LoupeJob region = regionJob(c);
            // Inserting at c puts the sharp windows before the fitted pictures: with two cells the
            // list grows from r0, f0 to r0, r1, f0, f1. The position exists even if an earlier
            // window was skipped, as c + 1 fitted jobs are already in the list.
            if (region.oneToOne()) jobs.insert(jobs.begin() + int(c), region);
        }
    }
    if (!comparing()) {
        const LoupeSize size{all[0].width, all[0].height};
        for (int distance = 1; distance <= prepareAhead; ++distance) {
            // At index 10 the order is 11, 9, 12, 8: the nearer ones first, and the next before
            // the previous.
            for (const int index : {index_ + distance, index_ - distance}) {
                if (index < 0 || index >= state_.itemCount()) continue;
                jobs.push_back(fittedJob(index, size));
                // The same 1:1 window of the neighbours, once their size is known.
                const LoupeSize image = imageSize(index, size);
                if (!zoom_.oneToOne || image.width <= 0) continue;
                LoupeJob region;
                region.path = state_.loader->item(index).path;
                region.autoRotate = state_.autoRotate;
                region.region = visibleWindow(loupePlacement(zoom_, size, image), size, image,
                                              std::max(size.width, size.height) / 4);
                if (region.oneToOne()) jobs.push_back(region);
            }
        }
    }
    want(std::move(jobs));
}

// Starts fitted, whatever zoom was left from the last time. An index outside the list opens
// nothing.
void LoupeView::open(int index) {
    if (!state_.loader || index < 0 || index >= state_.itemCount()) return;
    zoom_ = LoupeZoom{};
    index_ = index;
    // Comes before show(), since requestPictures() would prepare only a single picture for a
    // hidden loupe. The class's own show() hides the one of QWidget, hence the qualified name.
    QWidget::show();
    raise();
    show({index});
    setFocus(Qt::OtherFocusReason);
}

// Replaces the items in the cells without touching index_, which is how a comparison finds its way
// back. The sharp windows held for the former items are dropped, and both lists get one entry per
// cell because paintEvent() indexes them by cell.
void LoupeView::show(std::vector<int> items) {
    shown_ = std::move(items);
    held_.assign(shown_.size(), nullptr);
    heldJobs_.assign(shown_.size(), LoupeJob{});
    requestPictures();
    update();
    emit statusChanged();
}

void LoupeView::leave() {
    shown_.clear();
    held_.clear();
    heldJobs_.clear();
    hide();
    // Only after hide(): prepare() requests nothing while the loupe is visible.
    prepare(index_);
    emit closed(index_);
}

// Loads the fitted picture of an image likely to be opened. The index is kept even if the loupe is
// visible, and requestPictures() repeats the request for a hidden loupe, for instance after a
// resize.
void LoupeView::prepare(int index) {
    prepared_ = index;
    if (isVisible()) return;
    const LoupeSize view = pictureSize();
    const LoupeJob job = fittedJob(index, view);
    // An invalid index or an empty view passes on an empty list, so nothing is prepared for it.
    const bool some = !job.path.empty() && view.width > 0 && view.height > 0;
    want(some ? std::vector<LoupeJob>{job} : std::vector<LoupeJob>{});
}

void LoupeView::step(int delta) {
    // Stops at both ends instead of wrapping. Stepping past the last image returns below without a
    // new request.
    const int next = std::clamp(index_ + delta, 0, std::max(0, state_.itemCount() - 1));
    if (next == index_) return;
    index_ = next;
    // Zoom and point stay: the next frame of a burst shows the same place.
    show({index_});
}

// Takes a point of the whole view and converts it to the cell under it. The gap between cells and
// the status line belong to no cell; a click there can only zoom out.
void LoupeView::toggleZoomAt(QPoint device) {
    const std::vector<LoupeRect> all = cells();
    int cell = compareCellAt(all, device.x(), device.y());
    if (cell < 0) {
        if (zoom_.oneToOne) {
            zoom_.oneToOne = false;
            requestPictures();
            update();
        }
        return;
    }
    const LoupeSize size{all[cell].width, all[cell].height};
    const LoupeSize image = imageSize(shown_[cell], size);
    if (image.width <= 0) return;  // nothing known to zoom into yet
    // The qualified name picks the free function, which the member of the same name hides.
    zoom_ = vistrel::toggleZoomAt(zoom_, size, image, device.x() - all[cell].x,
                                  device.y() - all[cell].y);
    requestPictures();
    update();
}

// The first cell's size and image set the limits for the move; the resulting zoom_ then applies to
// the other cells too. Does nothing in the fitted view.
void LoupeView::panBy(int dx, int dy) {
    if (!zoom_.oneToOne || shown_.empty()) return;
    const std::vector<LoupeRect> all = cells();
    const LoupeSize size{all[0].width, all[0].height};
    const LoupeSize image = imageSize(shown_[0], size);
    if (image.width <= 0) return;
    zoom_ = panned(zoom_, size, image, dx, dy);
    requestPictures();
    update();
}

void LoupeView::toggleMark(int index) {
    if (index < 0 || index >= state_.itemCount()) return;
    state_.selection.toggle(index);
    update();
    emit statusChanged();
}

// The text of a refusal goes to the status line, where it stays until the next key.
void LoupeView::startCompare() {
    const std::string needs = compareMarked(index_);
    if (needs.empty()) return;
    note_ = QString::fromStdString(needs);
    update();
}

// Returns an empty text on success, else what the comparison needs. index is the image to open the
// loupe at if it is hidden, and so the one shown after the comparison.
std::string LoupeView::compareMarked(int index) {
    std::vector<int> marked;
    // Stops after the fifth mark: that is enough to know there are too many, and a long list isn't
    // searched further.
    for (int i = 0; i < state_.itemCount() && marked.size() <= 4; ++i)
        if (state_.selection.contains(i)) marked.push_back(i);
    if (marked.size() < 2 || marked.size() > 4) return compareNeedsText(state_.selection.count());
    if (!isVisible()) open(index);
    zoom_ = LoupeZoom{};
    show(marked);
    return {};
}

// Has to run before the list changes, as itemsChanged() compares the new list with the paths kept
// here.
void LoupeView::rememberItems() {
    pathsBefore_.clear();
    shownPathBefore_.clear();
    if (!state_.loader) return;
    for (int i = 0; i < state_.itemCount(); ++i)
        pathsBefore_.push_back(state_.loader->item(i).path);
    if (index_ >= 0 && index_ < state_.itemCount())
        shownPathBefore_ = state_.loader->item(index_).path;
}

// Finds the image shown in the changed list by its path, or picks a successor, and ends a
// comparison by showing that one alone.
void LoupeView::itemsChanged() {
    if (!isVisible()) return;
    const int count = state_.itemCount();
    if (count == 0) {
        // With -1, the prepare() in leave() gets an empty job and requests nothing.
        index_ = -1;
        leave();
        return;
    }
    std::unordered_set<std::string> present;
    int found = -1;
    for (int i = 0; i < count; ++i) {
        const std::string& path = state_.loader->item(i).path;
        present.insert(path);
        if (path == shownPathBefore_) found = i;
    }
    if (found < 0 && !pathsBefore_.empty()) {
        // The image shown left: the next one that stayed takes its place.
        found = 0;
        // Counts the images before the shown one that are still there. With a, b, c, d, e and c
        // shown, moving b and c leaves a, d, e: only a is counted, and index 1 is d.
        for (int i = 0; i < index_ && i < int(pathsBefore_.size()); ++i)
            if (present.count(pathsBefore_[i]) != 0) ++found;
    }
    // If the last image left, the count is one past the end and the clamp selects the new last
    // one. Without remembered paths the old index is kept as far as the list allows.
    index_ = std::clamp(found < 0 ? index_ : found, 0, count - 1);
    if (found >= 0) shownPathBefore_ = state_.loader->item(index_).path;
    show({index_});
}

QString LoupeView::statusText() const {
    if (!state_.loader || index_ < 0 || index_ >= state_.itemCount()) return {};
    // A note replaces the whole line, also during a comparison.
    if (!note_.isEmpty()) return note_;
    if (comparing()) {
        return QStringLiteral(
                   "Comparing %1 images - Space marks the one under the mouse, Esc returns")
            .arg(shown_.size());
    }
    const ThumbItem& item = state_.loader->item(index_);
    QString text = QString::fromStdString(item.name);
    const LoupeRect all = cells()[0];
    const auto fitted = loader_->picture(fittedJob(index_, {all.width, all.height}));
    // The size is added once the fitted picture is here. A full line reads like "a.jpg · 6000 x
    // 4000 · 3/120 · 1:1 · marked" for index 2.
    if (fitted && fitted->errorText.empty())
        text +=
            QStringLiteral("  \u00B7  %1 x %2").arg(fitted->imageWidth).arg(fitted->imageHeight);
    text += QStringLiteral("  \u00B7  %1/%2").arg(index_ + 1).arg(state_.itemCount());
    if (zoom_.oneToOne) text += QStringLiteral("  \u00B7  1:1");
    if (state_.selection.contains(index_)) text += QStringLiteral("  \u00B7  marked");
    return text;
}

QPoint LoupeView::imagePixelAtLogical(QPointF logical) const {
    const QPoint device = toDevice(logical);
    const std::vector<LoupeRect> all = cells();
    const int cell = compareCellAt(all, device.x(), device.y());
    // The second test is needed because cells() yields a rectangle even when nothing is shown.
    // (-1, -1) stands for no image pixel.
    if (cell < 0 || size_t(cell) >= shown_.size()) return {-1, -1};
    const LoupeSize size{all[cell].width, all[cell].height};
    const LoupeSize image = imageSize(shown_[cell], size);
    if (image.width <= 0) return {-1, -1};
    const LoupePixel p = imagePixelAt(loupePlacement(zoom_, size, image), image,
                                      device.x() - all[cell].x, device.y() - all[cell].y);
    return {p.x, p.y};
}

void LoupeView::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    QPainter painter(this);
    // Device pixels: a 1:1 picture is one image pixel per device pixel on scaled screens too.
    painter.scale(1.0 / ratio, 1.0 / ratio);
    const LoupeSize view = viewSize();
    // Qt doesn't erase the background for this widget, so the whole view is filled first.
    painter.fillRect(QRect(0, 0, view.width, view.height), GridPainter::workspaceColor);
    if (!state_.loader) return;
    const std::vector<LoupeRect> all = cells();
    for (size_t c = 0; c < shown_.size() && c < all.size(); ++c) {
        const int index = shown_[c];
        if (index < 0 || index >= state_.itemCount()) continue;
        const LoupeRect& cell = all[c];
        const LoupeSize size{cell.width, cell.height};
        const QRect cellRect(cell.x, cell.y, cell.width, cell.height);
        // Clip, pen and font are set per cell and must not reach the next one or the status line.
        painter.save();
        painter.setClipRect(cellRect);
        const auto fitted = loader_->picture(fittedJob(index, size));
        if (!fitted) {
            painter.setPen(GridPainter::loadingTextColor);
            painter.drawText(cellRect, Qt::AlignCenter, QStringLiteral("Loading..."));
        } else if (!fitted->errorText.empty() || !fitted->pixels) {
            painter.setPen(Qt::black);
            painter.drawText(
                cellRect, Qt::AlignCenter,
                QStringLiteral("Error - ") + QString::fromStdString(fitted->errorText));
        } else {
            const LoupeSize image{fitted->imageWidth, fitted->imageHeight};
            const LoupePlacement p = loupePlacement(zoom_, size, image);
            const QImage fittedImage = screenPictures_.of(fitted);
            if (!zoom_.oneToOne) {
                painter.drawImage(QPoint(cell.x + p.left, cell.y + p.top), fittedImage);
            } else {
                // The fitted picture enlarged stands in until the sharp window arrives.
                const LoupeRect visible = visibleWindow(p, size, image, 0);
                // Scales image pixels to fitted ones. A 6000-pixel-wide image fitted to 1500 gives
                // 0.25, so a visible window at x 2000, 1200 wide, is taken from x 500, 300 wide.
                const double sx = double(fitted->width) / image.width;
                const double sy = double(fitted->height) / image.height;
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(QRectF(cell.x + p.left + visible.x, cell.y + p.top + visible.y,
                                         visible.width, visible.height),
                                  fittedImage,
                                  QRectF(visible.x * sx, visible.y * sy, visible.width * sx,
                                         visible.height * sy));
                const LoupeJob wanted = regionJob(c);
                if (auto sharp = loader_->picture(wanted); sharp && sharp->pixels) {
                    // Picture and job change together. The former window stays held until the new
                    // one has arrived, so a pan beyond the margin keeps its sharp part.
                    held_[c] = std::move(sharp);
                    heldJobs_[c] = wanted;
                }
                // The path keeps a window of another image from being drawn. It is placed by its
                // own region, not by the visible one, so it stays in register after a pan; around
                // it the enlarged picture remains.
                if (held_[c] && heldJobs_[c].path == fittedJob(index, size).path) {
                    const LoupeRect& covered = held_[c]->covers;
                    painter.drawImage(
                        QPoint(cell.x + p.left + covered.x, cell.y + p.top + covered.y),
                        screenPictures_.of(held_[c]));
                }
            }
        }
        if (state_.selection.contains(index)) {
            // The grid's mark, small in the corner so it never hides what is judged.
            QFont font(QStringLiteral("Arial"));
            // An eighth of the shorter side: 100 pixels in a cell of 1200 x 800, and 16 in cells
            // below 128.
            font.setPixelSize(std::max(16, std::min(cell.width, cell.height) / 8));
            painter.setFont(font);
            const QRect corner(cell.x + 8, cell.y + 8, font.pixelSize() * 2, font.pixelSize() * 2);
            painter.setPen(Qt::black);
            painter.drawText(corner.translated(2, 2), Qt::AlignLeft | Qt::AlignTop,
                             QStringLiteral("\u2718"));
            painter.setPen(GridPainter::markColor);
            painter.drawText(corner, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("\u2718"));
        }
        if (comparing()) {
            const QString name = QString::fromStdString(state_.loader->item(index).name);
            // The mark above may have left its large font set.
            painter.setFont(QFont());
            painter.setPen(Qt::white);
            painter.drawText(cellRect.adjusted(8, 8, -8, -8), Qt::AlignRight | Qt::AlignTop, name);
        }
        painter.restore();
    }
    // The status line, in logical pixels below the pictures: it never hides a part of one.
    painter.resetTransform();
    const QString status = statusText();
    if (status.isEmpty()) return;
    const int bandHeight = lineHeight();
    const QRect band(0, height() - bandHeight, width(), bandHeight);
    painter.fillRect(band, QColor(40, 40, 40));
    painter.setPen(Qt::white);
    painter.drawText(band.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, status);
}

// The cells have new sizes, so the held windows are dropped and the pictures requested again. If
// the loupe is hidden, that means the prepared one.
void LoupeView::resizeEvent(QResizeEvent*) {
    held_.assign(shown_.size(), nullptr);
    heldJobs_.assign(shown_.size(), LoupeJob{});
    requestPictures();
}

// Handles keys that must not reach Qt's shortcut and focus handling.
bool LoupeView::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress ||
        type == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (ThumbViewer::isNumberedMoveKey(*key)) {
            // Accepting the ShortcutOverride makes the key arrive as an ordinary press instead of
            // triggering a shortcut. The command goes out on the press alone, so one keystroke
            // doesn't send it three times.
            event->accept();
            if (type == QEvent::KeyPress) {
                rememberItems();
                emit commandRequested(ThumbViewer::numberedMoveCommand);
            }
            return true;
        }
        // Tab stays here: the arrows and Space are the loupe's, not the dialog's navigation.
        if (type == QEvent::KeyPress &&
            (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void LoupeView::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Keys of the numeric pad carry KeypadModifier and count as plain. Combinations with Ctrl, Alt
    // or Meta are ignored here and go on to the parent.
    const bool other = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (other || shown_.empty()) {
        event->ignore();
        return;
    }
    const LoupeSize view =
        cells()[0].width > 0 ? LoupeSize{cells()[0].width, cells()[0].height} : viewSize();
    const QPoint mouse = mouse_;
    // leaveEvent() sets the position to (-1, -1), so a negative x means the mouse is elsewhere.
    const bool mouseInside = mouse_.x() >= 0;
    // A note answers the key before; the next key brings the usual line back.
    if (!note_.isEmpty()) {
        note_.clear();
        update();
    }
    switch (event->key()) {
        case Qt::Key_Escape:
            if (comparing())
                show({index_});
            else
                leave();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            leave();
            break;
        case Qt::Key_Z: {
            // At the mouse when it is over the loupe, else at the middle of the first cell.
            const QPoint at = mouseInside ? mouse : QPoint(view.width / 2, view.height / 2);
            toggleZoomAt(at);
            break;
        }
        case Qt::Key_C:
            if (comparing())
                show({index_});
            else
                startCompare();
            break;
        case Qt::Key_Home:
        case Qt::Key_End:
            if (!comparing())
                step(event->key() == Qt::Key_Home ? -index_ : state_.itemCount() - 1 - index_);
            break;
        case Qt::Key_X:
            // A cull from the loupe alone: mark and go on to the next image.
            if (!comparing()) {
                toggleMark(index_);
                step(1);
            }
            break;
        case Qt::Key_Space: {
            int index = index_;
            if (comparing()) {
                const int cell = mouseInside ? cellAtDevice(mouse) : -1;
                // In a comparison Space needs a cell under the mouse. Without one nothing is
                // marked, but the key still counts as handled.
                if (cell < 0) break;
                index = shown_[cell];
            }
            toggleMark(index);
            break;
        }
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            const int key = event->key();
            if (shift) {
                // A tenth of the view; the arrow names the side to look at, so the picture
                // moves the other way.
                const int dx = key == Qt::Key_Left ? 1 : key == Qt::Key_Right ? -1 : 0;
                const int dy = key == Qt::Key_Up ? 1 : key == Qt::Key_Down ? -1 : 0;
                const LoupeSize whole = viewSize();
                // In a view 1200 wide, Shift+Left pans by +120 and Shift+Right by -120. The lower
                // limit of 1 keeps tiny views movable.
                panBy(dx * std::max(1, whole.width / 10), dy * std::max(1, whole.height / 10));
            } else if (!comparing()) {
                step(key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1);
            }
            break;
        }
        default:
            event->ignore();
            return;
    }
    event->accept();
}

void LoupeView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    mouse_ = toDevice(event->position());
    // The press alone changes no zoom; whether it was a click or a drag is known only later.
    pressed_ = true;
    dragged_ = false;
    pressPos_ = lastDragPos_ = mouse_;
}

void LoupeView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = toDevice(event->position());
    mouse_ = at;
    if (!pressed_) return;
    // The distance is the sum of both axes: 1 right and 1 down is 2 and still a click, 2 and 1 is
    // a drag. Once a drag has begun, coming back to the start doesn't make it a click again.
    if (!dragged_ && (at - pressPos_).manhattanLength() < dragThreshold) return;
    dragged_ = true;
    // The first step counts from the press, so the distance spent on the threshold isn't lost.
    const QPoint delta = at - lastDragPos_;
    lastDragPos_ = at;
    panBy(delta.x(), delta.y());
}

void LoupeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    // Zooms at the point of the press, not at that of the release. A drag in the fitted view moves
    // nothing and doesn't zoom either.
    if (!dragged_) toggleZoomAt(pressPos_);
}

void LoupeView::leaveEvent(QEvent*) {
    // Z then falls back to the middle of the first cell, and Space marks nothing in a comparison.
    mouse_ = QPoint(-1, -1);
}

// A double click is two clicks: 1:1 and back.
void LoupeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this event in place of the second press. Without it pressed_ would stay false and
    // the second release would be ignored.
    mousePressEvent(event);
}

}  // namespace vistrel
