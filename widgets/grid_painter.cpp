#include "widgets/grid_painter.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "collection/thumb_loader.h"
#include "grid/grid_layout.h"
#include "platform/directory.h"
#include "platform/path_rules.h"

// Resources of a static library are registered only when something asks for them; the
// registration function lives outside every namespace.
static void initResources() {
    Q_INIT_RESOURCE(resources);
}

namespace vistrel {

using enum ViewMode;

static QImage builtInLoadingPicture() {
    initResources();
    return QImage(QStringLiteral(":/loading.png"));
}

namespace {

constexpr uint32_t opaqueBlack = 0xFF000000u;

// Workspace colour from (left, top) to (right, bottom), exclusive; nothing when empty.
void fillArea(QPainter& painter, int left, int top, int right, int bottom) {
    if (right > left && bottom > top)
        painter.fillRect(left, top, right - left, bottom - top, GridPainter::workspaceColor);
}

void fillFrame(QPainter& painter, int width, int height) {
    painter.fillRect(0, 0, width, height, Qt::white);
}

// The outermost pixels of a rectangle.
void drawRing(QPainter& painter, const QRect& ring, const QColor& color) {
    painter.fillRect(ring.left(), ring.top(), ring.width(), 1, color);
    painter.fillRect(ring.left(), ring.bottom(), ring.width(), 1, color);
    painter.fillRect(ring.left(), ring.top(), 1, ring.height(), color);
    painter.fillRect(ring.right(), ring.top(), 1, ring.height(), color);
}

// The black 1-pixel outline over the whole tile.
void drawOutline(QPainter& painter, int width, int height) {
    drawRing(painter, QRect(0, 0, width, height), Qt::black);
}

void drawTextAt(QPainter& painter, const QFontMetrics& metrics, int left, int top,
                const QString& text) {
    painter.drawText(left, top + metrics.ascent(), text);
}

uint32_t* rowOf(QImage& image, int y) {
    return reinterpret_cast<uint32_t*>(image.bits() + qsizetype(y) * image.bytesPerLine());
}

void horizontalLine(QImage& image, int y, int x0, int x1) {  // x1 inclusive
    if (y < 0 || y >= image.height()) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, image.width() - 1);
    uint32_t* row = rowOf(image, y);
    for (int x = x0; x <= x1; ++x) row[x] = opaqueBlack;
}

void verticalLine(QImage& image, int x, int y0, int y1) {  // y1 inclusive
    if (x < 0 || x >= image.width()) return;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, image.height() - 1);
    for (int y = y0; y <= y1; ++y) rowOf(image, y)[x] = opaqueBlack;
}

// Lines between the four corner pieces and around the centre of a "Center + corners" tile, one
// screen pixel wide at any zoom. w x h is the composed tile, z the zoom it is shown at.
void drawCornerSeparators(QImage& image, int w, int h, int z) {
    const int tileWidth = image.width();
    const int tileHeight = image.height();
    const int hw = (w + 1) / 2;
    const int hh = (h + 1) / 2;
    const int centreLeft = (hw / 2) * z;
    const int centreTop = (hh / 2) * z;
    const int centreRight = (hw / 2 + hw) * z;  // exclusive
    const int centreBottom = (hh / 2 + hh) * z;
    const int splitX = (w - hw) * z;
    const int splitY = (h - hh) * z;

    verticalLine(image, splitX, 0, centreTop - 1);
    verticalLine(image, splitX, centreBottom, tileHeight - 1);
    horizontalLine(image, splitY, 0, centreLeft - 1);
    horizontalLine(image, splitY, centreRight, tileWidth - 1);

    horizontalLine(image, centreTop, centreLeft, centreRight - 1);
    horizontalLine(image, centreBottom - 1, centreLeft, centreRight - 1);
    verticalLine(image, centreLeft, centreTop, centreBottom - 1);
    verticalLine(image, centreRight - 1, centreTop, centreBottom - 1);
}

}  // namespace

GridPainter::GridPainter() : GridPainter(builtInLoadingPicture()) {}

GridPainter::GridPainter(QImage loadingPicture)
    : loading_(loadingPicture.convertToFormat(QImage::Format_RGB32)) {
    setDevicePixelRatio(1.0);
}

void GridPainter::setDevicePixelRatio(qreal ratio) {
    cursorThickness_ = std::max(1, int(std::lround(cursorLogicalThickness * ratio)));
    const QFont appFont = QGuiApplication::font();
    const int pixels = QFontInfo(appFont).pixelSize();
    textFont_ = appFont;
    textFont_.setPixelSize(std::max(1, int(std::lround(pixels * ratio))));
}

QFont GridPainter::markFont(int pixelHeight) {
    QFont font;
    // Faces without the heavy X fall through to the next family that has it.
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif, QFont::PreferOutline);
    font.setPixelSize(std::max(1, pixelHeight));
    font.setWeight(QFont::Normal);
    return font;
}

QString GridPainter::labelText(const ThumbItem& item, bool moveSidecars) {
    QString label = QString::fromStdString(item.name);
    // A photographer judging a damaged file must know that the rest of it is missing.
    if (item.damaged) label += QStringLiteral(" \u00B7 damaged");
    // Which of a raw file's pictures the tile shows, or the content a misnamed file holds.
    if (!item.source.empty())
        label += QStringLiteral(" \u00B7 ") + QString::fromStdString(item.source);
    if (!moveSidecars) return label;
    // What tells the sidecars apart: the name after the image's base name ("xmp", "jpg.xmp",
    // "CR2.xmp"), else the extension.
    const std::string stem = std::string(baseName(item.name)) + ".";
    for (const std::string& sidecar : item.sidecars) {
        label += QStringLiteral(" \u00B7 ");
        const std::string_view name = fileNameOf(sidecar);
        std::string_view shown = findExtension(name);
        if (!shown.empty()) shown.remove_prefix(1);
        if (name.starts_with(stem)) shown = name.substr(stem.size());
        // A folder named after the image has nothing after its base name.
        if (shown.empty()) shown = isDirectory(sidecar) ? std::string_view("folder") : name;
        label += QString::fromUtf8(shown.data(), qsizetype(shown.size()));
    }
    return label;
}

void GridPainter::ensureSurface(int width, int height) {
    if (surface_.width() != width || surface_.height() != height)
        surface_ = QImage(width, height, QImage::Format_RGB32);
}

void GridPainter::drawImageBase(const CullingState& state, const ThumbItem& item) {
    const int tileWidth = surface_.width();
    const int tileHeight = surface_.height();
    const int w = item.request.tileWidth;
    const int h = item.request.tileHeight;

    // Pixel replication: destination pixel x shows source pixel x * w / tileWidth.
    std::vector<int> sourceX(static_cast<size_t>(tileWidth));
    for (int x = 0; x < tileWidth; ++x) sourceX[size_t(x)] = int(int64_t(x) * w / tileWidth);

    int previousSourceY = -1;
    const uint32_t* previousRow = nullptr;
    for (int y = 0; y < tileHeight; ++y) {
        uint32_t* row = rowOf(surface_, y);
        const int sourceY = int(int64_t(y) * h / tileHeight);
        if (sourceY == previousSourceY) {
            std::memcpy(row, previousRow, size_t(tileWidth) * 4);
            continue;
        }
        const uint8_t* source = item.tile.get() + size_t(sourceY) * size_t(w) * 4;
        for (int x = 0; x < tileWidth; ++x) {
            uint32_t pixel;  // B, G, R, A bytes are the little-endian 0xAARRGGBB
            std::memcpy(&pixel, source + size_t(sourceX[size_t(x)]) * 4, 4);
            row[x] = pixel | opaqueBlack;  // the tile's own alpha is ignored
        }
        previousSourceY = sourceY;
        previousRow = row;
    }

    if (item.shownMode == CenterCorners)
        drawCornerSeparators(surface_, w, h, std::max(1, state.pixelZoom));
}

void GridPainter::drawErrorBase(const ThumbItem& item) {
    const int tileWidth = surface_.width();
    const int tileHeight = surface_.height();
    QPainter painter(&surface_);
    fillFrame(painter, tileWidth, tileHeight);
    drawOutline(painter, tileWidth, tileHeight);
    const QString text = QStringLiteral("Error - ") + QString::fromStdString(item.errorText);
    const QFontMetrics metrics(textFont_);
    painter.setFont(textFont_);
    painter.setPen(errorTextColor);
    drawTextAt(painter, metrics, (tileWidth - metrics.horizontalAdvance(text)) / 2,
               (tileHeight - metrics.height()) / 2, text);
}

void GridPainter::drawLoadingBase() {
    const int tileWidth = surface_.width();
    const int tileHeight = surface_.height();
    QPainter painter(&surface_);
    fillFrame(painter, tileWidth, tileHeight);
    drawOutline(painter, tileWidth, tileHeight);
    const int pictureTop = (tileHeight - loadingPictureHeight) / 2;
    painter.drawImage((tileWidth - loadingPictureWidth) / 2, pictureTop, loading_);
    const QString text = QStringLiteral("Loading...");
    const QFontMetrics metrics(textFont_);
    painter.setFont(textFont_);
    painter.setPen(loadingTextColor);
    drawTextAt(painter, metrics, (tileWidth - metrics.horizontalAdvance(text)) / 2,
               pictureTop + loadingPictureHeight, text);
    // The picture may be larger than the tile; the frame stays complete.
    drawOutline(painter, tileWidth, tileHeight);
}

void GridPainter::drawLabelBand(QImage& surface, int tileWidth, const QString& text,
                                const QFont& font) {
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(text);
    const int bandHeight = std::min(metrics.height() + 10, surface.height());
    const int bandWidth = std::min(tileWidth, surface.width());
    const int fade = std::max(0, tileWidth - textWidth - 10);

    // Black at opacity a(i) per column: 128 up to the text's end plus 10, then fading to the right.
    std::vector<uint32_t> keep(size_t(std::max(bandWidth, 0)));
    for (int i = 0; i < bandWidth; ++i) {
        int alpha = 128;
        if (fade > 0) alpha = int(std::min(128.0f, float(tileWidth - i) * 128.0f / float(fade)));
        keep[size_t(i)] = uint32_t(255 - alpha);
    }
    for (int y = 0; y < bandHeight; ++y) {
        uint32_t* row = rowOf(surface, y);
        for (int i = 0; i < bandWidth; ++i) {
            const uint32_t k = keep[size_t(i)];
            const uint32_t pixel = row[i];
            const uint32_t r = (((pixel >> 16) & 0xFF) * k + 127) / 255;
            const uint32_t g = (((pixel >> 8) & 0xFF) * k + 127) / 255;
            const uint32_t b = ((pixel & 0xFF) * k + 127) / 255;
            row[i] = opaqueBlack | (r << 16) | (g << 8) | b;
        }
    }

    QPainter painter(&surface);
    painter.setFont(font);
    painter.setPen(Qt::black);
    drawTextAt(painter, metrics, 6, 6, text);
    painter.setPen(Qt::white);
    drawTextAt(painter, metrics, 5, 5, text);
}

void GridPainter::drawTile(const CullingState& state, const ThumbItem& item, int index) {
    ensureSurface(state.tileWidth, state.tileHeight);
    if (!item.errorText.empty())
        drawErrorBase(item);
    else if (item.tile && item.request.tileWidth > 0 && item.request.tileHeight > 0)
        drawImageBase(state, item);
    else
        drawLoadingBase();

    drawLabelBand(surface_, state.tileWidth, labelText(item, state.moveSidecars), textFont_);

    if (state.selection.contains(index)) {
        if (markFontHeight_ != state.tileHeight) {
            markFont_ = markFont(state.tileHeight);
            markFontHeight_ = state.tileHeight;
        }
        const QString mark = QString(QChar(markCharacter));
        QPainter painter(&surface_);
        painter.setFont(markFont_);
        painter.setPen(Qt::black);
        painter.drawText(QRect(5, 5, state.tileWidth - 5, state.tileHeight - 5), Qt::AlignCenter,
                         mark);
        painter.setPen(markColor);
        painter.drawText(QRect(0, 0, state.tileWidth, state.tileHeight), Qt::AlignCenter, mark);
    }
}

void GridPainter::drawCursorFrame(QImage& surface, int thickness) {
    QPainter painter(&surface);
    QRect ring = surface.rect();
    // Blue outside and white inside: one of the two stands out on any photograph.
    for (const QColor& color : {cursorOuterColor, cursorInnerColor}) {
        for (int i = 0; i < thickness && !ring.isEmpty(); ++i) {
            drawRing(painter, ring, color);
            ring.adjust(1, 1, -1, -1);
        }
    }
}

void GridPainter::paintGrid(QPainter& painter, const CullingState& state, int scrollPos,
                            int clientWidth, int clientHeight, int repaintTop, int repaintBottom,
                            int cursorIndex) {
    // The dark line along the top never moves and nothing else draws over it.
    painter.fillRect(0, 0, clientWidth, 1, darkShadowColor);
    painter.save();
    painter.setClipRect(0, 1, clientWidth, std::max(0, clientHeight - 1), Qt::IntersectClip);

    const GridGeometry grid = gridGeometry(state);
    const int count = grid.itemCount;
    if (count == 0 || state.tileWidth <= 0 || state.tileHeight <= 0) {
        painter.fillRect(0, 0, clientWidth, clientHeight, workspaceColor);
        painter.restore();
        return;
    }

    const int tileWidth = state.tileWidth;
    const int tileHeight = state.tileHeight;
    int largestRight = 0;
    int largestBottom = 0;
    for (int row = firstVisibleRow(grid, scrollPos);; ++row) {
        const int y = rowTop(grid, row, scrollPos);
        if (y >= repaintBottom) break;
        // A scrolled strip at the bottom needs none of the rows above it: composing a large
        // tile costs more than the strip itself.
        const bool aboveArea = y + tileHeight + gridSpacing <= repaintTop;
        for (int column = 0; column < state.columns; ++column) {
            const int x = columnLeft(grid, column);
            largestRight = std::max(largestRight, x + tileWidth);
            largestBottom = std::max(largestBottom, y + tileHeight);
            if (aboveArea) continue;
            fillArea(painter, x + tileWidth, y, x + tileWidth + gridSpacing,
                     y + tileHeight + gridSpacing);
            fillArea(painter, x, y + tileHeight, x + tileWidth, y + tileHeight + gridSpacing);
            const int64_t index = int64_t(row) * state.columns + column;
            if (index >= count) {
                fillArea(painter, x, y, x + tileWidth, y + tileHeight);
            } else {
                drawTile(state, state.loader->item(int32_t(index)), int32_t(index));
                if (index == cursorIndex) drawCursorFrame(surface_, cursorThickness_);
                painter.drawImage(x, y, surface_);
            }
        }
    }

    fillArea(painter, 0, 0, gridSpacing, clientHeight);
    fillArea(painter, largestRight, 0, clientWidth, clientHeight);
    fillArea(painter, 0, -scrollPos, clientWidth, gridSpacing - scrollPos);
    fillArea(painter, 0, largestBottom, clientWidth, clientHeight);
    painter.restore();
}

}  // namespace vistrel
