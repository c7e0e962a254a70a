#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <cstdint>

#include "collection/thumb_item.h"
#include "culling/culling_state.h"

class QPainter;

namespace vistrel {

// Draws the thumbnail grid onto any painter whose coordinates are device pixels. Each tile is
// composed on one reused tile-sized surface and copied to the target once; the background is
// never erased first, every pixel is painted exactly by what lies there.
class GridPainter {
public:
    static inline const QColor workspaceColor{171, 171, 171};
    static inline const QColor darkShadowColor{105, 105, 105};
    static inline const QColor errorTextColor{96, 96, 96};
    static inline const QColor loadingTextColor{192, 192, 192};
    static inline const QColor markColor{192, 0, 0};
    // The keyboard cursor's two rings: a saturated blue outside, white inside. One of the two
    // stands out on any photo, the blue also on the grey gaps and on white loading and error
    // tiles, and neither is the red of the mark or the black of the frames and label band.
    static inline const QColor cursorOuterColor{0, 102, 255};
    static inline const QColor cursorInnerColor{255, 255, 255};
    static constexpr char16_t markCharacter = 0x2718;  // heavy ballot X
    static constexpr int loadingPictureWidth = 179;
    static constexpr int loadingPictureHeight = 162;

    // Takes the loading picture from the built-in resources.
    GridPainter();
    explicit GridPainter(QImage loadingPicture);

    // Texts are drawn at the application font scaled by the device pixel ratio.
    void setDevicePixelRatio(qreal ratio);

    // Paints a client area of clientWidth x clientHeight, at least the rows from repaintTop to
    // repaintBottom (exclusive); tiles wholly outside them are not composed. The tile of
    // cursorIndex carries the cursor frame; -1 draws none.
    void paintGrid(QPainter& painter, const CullingState& state, int scrollPos, int clientWidth,
                   int clientHeight, int repaintTop, int repaintBottom, int cursorIndex = -1);

    // Composes the tile of one item (index into the loader's list) on the surface.
    void drawTile(const CullingState& state, const ThumbItem& item, int index);
    const QImage& surface() const { return surface_; }

    // The cursor frame along the tile's edges: two rings of one device pixel each.
    // Each colour of the frame is thickness device pixels wide.
    static void drawCursorFrame(QImage& surface, int thickness);
    // Logical pixels per colour of the cursor frame, at any scale.
    static constexpr int cursorLogicalThickness = 2;

    // The darkened band with the label at the tile's top-left corner.
    static void drawLabelBand(QImage& surface, int tileWidth, const QString& text,
                              const QFont& font);

    // The tile's label: the name, then with moveSidecars each sidecar's extension.
    static QString labelText(const ThumbItem& item, bool moveSidecars);
    // Heavy X font of the given em height: "Arial", falling back to a face that has the mark.
    static QFont markFont(int pixelHeight);

    const QFont& textFont() const { return textFont_; }

private:
    void ensureSurface(int width, int height);
    void drawImageBase(const CullingState& state, const ThumbItem& item);
    void drawErrorBase(const ThumbItem& item);
    void drawLoadingBase();

    QImage surface_;
    QImage loading_;
    QFont textFont_;
    int cursorThickness_ = cursorLogicalThickness;  // device pixels per colour of the frame
    QFont markFont_;
    int markFontHeight_ = -1;
};

}  // namespace vistrel
